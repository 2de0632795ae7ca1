// The field detail window opened from the result grid of real packed queries over SQLite and
// PostgreSQL: a PNG and a JPEG shown on the document tab at their size, a PDF written and handed
// to the desktop's opener, a Base64 CLOB recognised, a damaged picture reported without a crash,
// a Null; the grid menu item; the facts window, "Esporta", the Office type chooser, and the
// outcome of "Conferma" in edit state.
#include "app/widgets/mainwindow.h"
#include "core/base64.h"
#include "core/dbaccess.h"
#include "core/helpers.h"
#include "core/startup.h"
#include "run/widgets/infofield.h"
#include "run/widgets/resultgrid.h"
#include "windowtestsupport.h"

#include <QAction>
#include <QBuffer>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTableWidget>
#include <QUuid>
#include <QtTest>

using namespace pkq;
using namespace windowtest;

namespace {

// A real picture of the given size in a format, drawn with a few shapes.
QByteArray picture(const char *format, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(30, 90, 160));
    QPainter p(&image);
    p.setBrush(QColor(240, 200, 40));
    p.drawEllipse(QRect(width / 6, height / 6, width * 2 / 3, height * 2 / 3));
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// A small complete PDF document.
QByteArray pdfDocument()
{
    return QByteArray("%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
                      "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
                      "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>endobj\n"
                      "trailer<</Root 1 0 R>>\n%%EOF\n");
}

// A text as the editor holds it: line ends as LF.
QString asEditorText(const QString &text)
{
    QString out = text;
    return out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The PostgreSQL test server, when scripts/test-servers.sh started one; without it the test skips,
// or fails when the whole run promises every server (PKQ_TEST_REQUIRE_ALL=1).
bool postgresRequired()
{
    if (!qEnvironmentVariableIsEmpty("PKQ_TEST_PG_PORT"))
        return true;
    if (qEnvironmentVariable("PKQ_TEST_REQUIRE_ALL") == QLatin1String("1"))
        qWarning("the PostgreSQL test server is missing, and PKQ_TEST_REQUIRE_ALL=1 makes it part of the run");
    return false;
}

QStringList pgSettings()
{
    return {QStringLiteral("DriverID=PG"), QStringLiteral("Server=") + qEnvironmentVariable("PKQ_TEST_PG_HOST"),
            QStringLiteral("Port=") + qEnvironmentVariable("PKQ_TEST_PG_PORT"),
            QStringLiteral("Database=") + qEnvironmentVariable("PKQ_TEST_PG_DB"),
            QStringLiteral("User_Name=") + qEnvironmentVariable("PKQ_TEST_PG_USER"),
            QStringLiteral("Password=") + qEnvironmentVariable("PKQ_TEST_PG_PASSWORD")};
}

} // namespace

class FieldDetailWindowTest : public PackedQueryWindowTest {
    Q_OBJECT
private:
    struct Window {
        PkqSession session;
        AppController ctl{session, false, {}};
        TMainForm w{ctl};
    };

    // The rows of both databases: ID, NOME, DOC (binary), TESTO (text).
    const QByteArray png = picture("PNG", 40, 30);
    const QByteArray jpeg = picture("JPEG", 64, 48);
    const QByteArray pdf = pdfDocument();
    const QByteArray damaged = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(120, '\x55');
    const QString base64Text = QString::fromLatin1(tmBase64Lines(png));
    QString pgTable;
    QString openedLog;

    std::unique_ptr<Window> openWindow(const QString &caption)
    {
        auto win = std::make_unique<Window>();
        win->w.show();
        if (!QTest::qWaitForWindowExposed(&win->w))
            return nullptr;
        run(win->w, caption);
        return win;
    }

    // Double-clicks a cell of the current grid; fn runs on the field detail once it shows and must
    // close it.
    static void openDetail(TMainForm &w, int row, int column, std::function<void(TfrmInfoField *)> fn)
    {
        ResultGrid *grid = w.currentGrid();
        QVERIFY(grid);
        const QModelIndex index = grid->resultModel()->index(row, column);
        grid->scrollTo(index);
        const QPoint at = grid->visualRect(index).center();
        bool shown = false;
        whenShown<TfrmInfoField>([&shown, fn](TfrmInfoField *d) {
            shown = true;
            fn(d);
            if (d->isVisible())
                d->btnExit->click();
        });
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, at);
        QVERIFY(shown);
    }

private slots:
    void initTestCase()
    {
        setUpFolder();
        openedLog = path(QStringLiteral("opened.txt"));
        // the desktop's opener: a program that notes the file it is given
        const QString opener = path(QStringLiteral("opener.sh"));
        QFile o(opener);
        QVERIFY(o.open(QIODevice::WriteOnly));
        o.write(("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + openedLog + "'\n").toLocal8Bit());
        o.close();
        o.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("CORVINA_PKQ_OPENER", opener.toLocal8Bit());

        DbConnection c({QStringLiteral("DriverID=SQLITE"), QStringLiteral("Database=") + dbFile});
        c.open();
        c.execute(QStringLiteral("CREATE TABLE F (ID INTEGER, NOME VARCHAR(20), DOC BLOB, TESTO TEXT)"));
        DbQuery ins(&c);
        ins.setSQL(QStringLiteral("INSERT INTO F VALUES (:i, :n, :d, :t)"));
        ins.prepare();
        const QList<std::tuple<int, QString, QVariant, QVariant>> rows = {
            {1, QStringLiteral("png"), png, QVariant()},
            {2, QStringLiteral("jpeg"), jpeg, QStringLiteral("C1C2")},
            {3, QStringLiteral("pdf"), pdf, QVariant()},
            {4, QStringLiteral("rotta"), damaged, QVariant()},
            {5, QStringLiteral("b64"), QVariant(), base64Text},
        };
        for (const auto &[id, name, doc, text] : rows) {
            ins.setParam(0, id), ins.setParam(1, name), ins.setParam(2, doc), ins.setParam(3, text);
            ins.execute();
        }
        c.close();
        catalogue({{QStringLiteral("Documenti"), QStringLiteral("SELECT ID, NOME, DOC, TESTO FROM F ORDER BY ID")}});

        if (postgresRequired()) {
            pgTable = QStringLiteral("fd_") + QUuid::createUuid().toString(QUuid::Id128).left(10);
            DbConnection pg(pgSettings());
            pg.open();
            pg.execute(QStringLiteral("CREATE TABLE ") + pgTable
                       + QStringLiteral(" (id INTEGER, nome VARCHAR(20), doc BYTEA, testo TEXT)"));
            DbQuery pins(&pg);
            pins.setSQL(QStringLiteral("INSERT INTO ") + pgTable + QStringLiteral(" VALUES (:i, :n, :d, :t)"));
            pins.prepare();
            for (const auto &[id, name, doc, text] : rows) {
                pins.setParam(0, id), pins.setParam(1, name), pins.setParam(2, doc), pins.setParam(3, text);
                pins.execute();
            }
            PackedConnectionSpec connection;
            connection.driverId = QStringLiteral("PG");
            connection.server = qEnvironmentVariable("PKQ_TEST_PG_HOST");
            connection.port = qEnvironmentVariable("PKQ_TEST_PG_PORT");
            connection.dataBase = qEnvironmentVariable("PKQ_TEST_PG_DB");
            connection.userName = qEnvironmentVariable("PKQ_TEST_PG_USER");
            connection.password = qEnvironmentVariable("PKQ_TEST_PG_PASSWORD");
            connection.expiry = QStringLiteral("31.12.2099");
            connection.allowedUsers = {QStringLiteral("*ALL")};
            tmPackedWriteFile(path(QStringLiteral("pg.pkq")), connection,
                              QStringLiteral("SELECT id, nome, doc, testo FROM ") + pgTable + QStringLiteral(" ORDER BY id"));
            // the catalogue gets a second entry: the same rows on PostgreSQL
            QFile pilot(path(QStringLiteral("pilota.txt")));
            QVERIFY(pilot.open(QIODevice::Append));
            pilot.write(("Prove;Documenti PG;" + path(QStringLiteral("pg.pkq")) + "\r\n").toUtf8());
        }
    }

    void cleanupTestCase()
    {
        if (!pgTable.isEmpty()) {
            DbConnection pg(pgSettings());
            pg.open();
            pg.execute(QStringLiteral("DROP TABLE ") + pgTable);
        }
    }

    // Each value of both databases opened from the grid by a double click.
    void valuesOpenedFromTheGrid_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::newRow("SQLite") << QStringLiteral("Documenti");
        QTest::newRow("PostgreSQL") << QStringLiteral("Documenti PG");
    }
    void valuesOpenedFromTheGrid()
    {
        QFETCH(QString, entry);
        if (entry.contains(QLatin1String("PG")) && pgTable.isEmpty()) {
            if (qEnvironmentVariable("PKQ_TEST_REQUIRE_ALL") == QLatin1String("1"))
                QFAIL("the PostgreSQL test server is missing");
            QSKIP("no PostgreSQL test server");
        }
        auto win = openWindow(entry);
        QVERIFY(win);
        TMainForm &w = win->w;
        QVERIFY(w.currentGrid());
        QCOMPARE(w.currentGrid()->resultModel()->rowCount(), 5);

        // pictures: the document tab with the picture at its size; the editor shows the label
        const QList<std::tuple<int, int, QSize, QString>> pictures = {
            {0, int(ContentKind::Png), QSize(40, 30), QStringLiteral("..Immagine PNG..")},
            {1, int(ContentKind::Jpeg), QSize(64, 48), QStringLiteral("..Immagine JPEG..")},
        };
        for (const auto &[row, kind, size, label] : pictures) {
            openDetail(w, row, 2, [&](TfrmInfoField *d) {
                QCOMPARE(int(d->detail().kind()), kind);
                QCOMPARE(d->windowTitle(), QStringLiteral("Dettaglio attributo [") + d->detail().source().fieldName()
                                               + QLatin1Char(']'));
                QCOMPARE(d->pgcInfo->currentWidget(), d->tabDocument);
                QCOMPARE(d->picture().size(), size);
                QVERIFY(!d->imgField->pixmap().isNull());
                QCOMPARE(d->memInfo->toPlainText(), label);
                QCOMPARE(d->btnOK->text(), QStringLiteral("Copia"));
                QVERIFY(d->btnExport->isVisibleTo(d) && !d->btnImport->isVisibleTo(d));
                QCOMPARE(d->stsMode->text(), QStringLiteral("Visualizzazione"));
                if (row == 0)
                    screenshot(d, QStringLiteral("fielddetail_picture.png"));
                // the double click draws it at its own size, another stretches it again
                QVERIFY(d->isStretched());
                QTest::mouseDClick(d->imgField, Qt::LeftButton);
                QVERIFY(!d->isStretched());
                QCOMPARE(d->imgField->pixmap().size(), size);
                // "Conversione in formato B64": the picture's bytes in 76-character lines
                d->cmbView->setCurrentIndex(1);
                QCOMPARE(d->memInfo->toPlainText(), asEditorText(QString::fromLatin1(tmBase64Lines(row == 0 ? png : jpeg))));
                d->cmbView->setCurrentIndex(0);
                QCOMPARE(d->memInfo->toPlainText(), label);
                // "Copia": the label and the picture on the clipboard
                d->btnOK->click();
                QCOMPARE(QApplication::clipboard()->text(), label);
                QCOMPARE(QApplication::clipboard()->image().size(), size);
            });
        }

        // the PDF: written under BLOB and handed to the opener when its tab is chosen
        QFile::remove(openedLog);
        openDetail(w, 2, 2, [&](TfrmInfoField *d) {
            QCOMPARE(d->detail().kind(), ContentKind::Pdf);
            QCOMPARE(d->pgcInfo->currentWidget(), d->tabContent);
            QCOMPARE(d->memInfo->toPlainText(), QStringLiteral("..Documento PDF.."));
            d->pgcInfo->setCurrentWidget(d->tabDocument);
            const QString file = d->srcBlobFileName();
            QVERIFY(file.startsWith(tmp.path() + QStringLiteral("/base/BLOB/DocExpFld_")));
            QVERIFY(file.endsWith(QStringLiteral(".PDF")));
            QCOMPARE(fileBytes(file), pdf);
            QCOMPARE(d->panDocument->text(),
                     QStringLiteral("Il documento [") + file + QStringLiteral(" ] è stato aperto correttamente."));
            QTRY_COMPARE(QString::fromLocal8Bit(fileBytes(openedLog)).trimmed(), QFileInfo(file).absoluteFilePath());
        });

        // a damaged picture: the message, no picture, the window still opens
        QString message;
        answerMessageBox(&message);
        openDetail(w, 3, 2, [&](TfrmInfoField *d) {
            QCOMPARE(d->detail().kind(), ContentKind::Png);
            QVERIFY(d->picture().isNull());
            QCOMPARE(d->panDocument->text(), QStringLiteral("Nessuna immagine disponibile"));
        });
        QCOMPARE(message, QStringLiteral("Errore in lettura immagine [PNG]."));

        // the Base64 text: recognised, its own text as the second view; a Null large object
        openDetail(w, 4, 3, [&](TfrmInfoField *d) {
            QCOMPARE(d->detail().kind(), ContentKind::Base64);
            QCOMPARE(d->memInfo->toPlainText(), QStringLiteral("..Documento B64.."));
            QCOMPARE(d->cmbView->itemText(0), QStringLiteral("Tipologia originaria"));
            QCOMPARE(d->cmbView->itemText(1), QStringLiteral("Visualizza valore in formato B64"));
            d->cmbView->setCurrentIndex(1);
            QCOMPARE(d->memInfo->toPlainText(), asEditorText(base64Text));
        });
        openDetail(w, 4, 2, [&](TfrmInfoField *d) {
            QCOMPARE(d->stsNull->text(), QStringLiteral("NULL"));
            QCOMPARE(d->detail().kind(), ContentKind::None);
            QCOMPARE(d->pgcInfo->indexOf(d->tabDocument), -1);
            QVERIFY(!d->btnExport->isEnabled());
        });
        // a text value: the conversions, and back to the first value
        openDetail(w, 1, 1, [&](TfrmInfoField *d) {
            QCOMPARE(d->memInfo->toPlainText(), QStringLiteral("jpeg"));
            QCOMPARE(d->cmbView->count(), 6);
            d->cmbView->setCurrentIndex(4); // ASCII to HEX
            QCOMPARE(d->memInfo->toPlainText(), QStringLiteral("6A706567"));
            d->cmbView->setCurrentIndex(0);
            QCOMPARE(d->memInfo->toPlainText(), QStringLiteral("jpeg"));
        });
    }

    // The grid menu's item opens the detail of the clicked cell; "Info dettaglio" lists the facts;
    // "Esporta" writes the whole content.
    void menuItemFactsAndExport()
    {
        auto win = openWindow(QStringLiteral("Documenti"));
        QVERIFY(win);
        ResultGrid *grid = win->w.currentGrid();
        QVERIFY(grid);
        grid->updateMenuState();
        QVERIFY(!grid->edSqlCpyDet->isEnabled()); // no cell clicked yet
        const QModelIndex index = grid->resultModel()->index(2, 2);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(index).center());
        grid->updateMenuState();
        QVERIFY(grid->edSqlCpyDet->isEnabled());
        QCOMPARE(grid->edSqlCpyDet->text(), QStringLiteral("Dettaglio valore colonna selezionata [DOC]"));

        const QString exported = path(QStringLiteral("esportato.pdf"));
        QStringList facts;
        bool shown = false;
        whenShown<TfrmInfoField>([&](TfrmInfoField *d) {
            shown = true;
            whenShown<TfrmInfoFieldDett>([&](TfrmInfoFieldDett *f) {
                for (int r = 0; r < f->lstInfo->rowCount(); ++r)
                    facts << f->lstInfo->item(r, 0)->text() + QLatin1Char('=') + f->lstInfo->item(r, 1)->text();
                QVERIFY(f->lstInfo->item(0, 0)->font().bold());
                f->accept();
            });
            d->btnInfo->click();
            d->askFileName = [&](const QString &, const QString &, bool save) { return save ? exported : QString(); };
            d->btnExport->click();
            d->btnExit->click();
        });
        grid->edSqlCpyDet->trigger();
        QVERIFY(shown);
        QCOMPARE(facts, QStringList({QStringLiteral("Nome Tabella=nd"), QStringLiteral("Attributo=DOC"),
                                     QStringLiteral("Tipologia=") + fieldTypeName(grid->resultModel()->resultColumns().at(2).type),
                                     QStringLiteral("Lunghezza=") + tmSetNumFmt(pdf.size()),
                                     QStringLiteral("Effettiva=") + tmSetNumFmt(pdf.size()),
                                     QStringLiteral("Origine documento=Documento PDF")}));
        QCOMPARE(fileBytes(exported), pdf);
    }

    // An Office document: the type chooser preselects the remembered extension, "Altro" takes a
    // typed one; "Conferma" writes the document with it and opens it.
    void officeTypeChooser()
    {
        QByteArray office("PK\x03\x04\x14\x00\x06\x00", 8);
        office += QByteArray(200, 'z');
        BytesFieldSource source(QStringLiteral("ALLEGATO"), FieldType::ftBlob, office);
        rememberedDocumentExtension() = QStringLiteral("docx");
        TfrmInfoField d(source, QString(), InfoFieldContext{});
        d.show();
        QCOMPARE(d.detail().kind(), ContentKind::Office);
        QCOMPARE(d.memInfo->toPlainText(), QStringLiteral("..Documento MS Office.."));
        d.pgcInfo->setCurrentWidget(d.tabDocument);
        QCOMPARE(d.panDocument->text(), QStringLiteral("..seleziona.."));
        QVERIFY(d.panDocType->isVisible());
        QCOMPARE(d.cmbDocType->currentText(), QStringLiteral("Word"));
        QVERIFY(d.edtDocExt->isReadOnly());
        d.cmbDocType->setCurrentIndex(d.cmbDocType->count() - 1);
        QCOMPARE(d.cmbDocType->currentText(), QStringLiteral("Altro"));
        QVERIFY(!d.edtDocExt->isReadOnly());
        d.edtDocExt->setText(QStringLiteral(" odt "));
        QFile::remove(openedLog);
        d.btnDocOK->click();
        QCOMPARE(rememberedDocumentExtension(), QStringLiteral("odt"));
        QVERIFY(d.srcBlobFileName().endsWith(QStringLiteral(".odt")));
        QCOMPARE(fileBytes(d.srcBlobFileName()), office);
        QTRY_VERIFY(fileBytes(openedLog).contains(d.srcBlobFileName().toLocal8Bit()));
    }

    // In edit state: the views of editing, "Importa" loads a file in place of the picture, the
    // Null view confirmed hands SetNull back, a typed value NewValue.
    void editStateOutcomes()
    {
        BytesFieldSource picture(QStringLiteral("FOTO"), FieldType::ftBlob, png);
        InfoFieldContext edit;
        edit.editState = true;
        {
            TfrmInfoField d(picture, QString(), edit);
            QCOMPARE(d.btnOK->text(), QStringLiteral("Conferma"));
            QCOMPARE(d.stsMode->text(), QStringLiteral("Modifica"));
            QVERIFY(d.btnImport->isVisibleTo(&d));
            QCOMPARE(d.cmbView->itemText(1), QStringLiteral("Imposta valore attributo a NULL"));
            const QString newPicture = path(QStringLiteral("nuova.jpg"));
            QFile f(newPicture);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(jpeg);
            f.close();
            d.askFileName = [&](const QString &, const QString &, bool) { return newPicture; };
            d.btnImport->click();
            QCOMPARE(d.picture().size(), QSize(64, 48));
            QCOMPARE(d.srcBlobLengthNew(), jpeg.size());
            QCOMPARE(fileBytes(d.loadedFileName()), jpeg);
            d.btnOKClick();
            QCOMPARE(d.outcome().change, FieldDetailOutcome::Change::LoadedLargeObject);
            QCOMPARE(d.outcome().largeObjectFile, d.loadedFileName());
            QVERIFY(QFile::exists(d.loadedFileName()));
        }
        {
            TfrmInfoField d(picture, QString(), edit);
            d.cmbView->setCurrentIndex(1);
            d.btnOKClick();
            QCOMPARE(d.outcome().change, FieldDetailOutcome::Change::SetNull);
        }
        {
            BytesFieldSource text(QStringLiteral("NOME"), FieldType::ftString, QStringLiteral("Rossi"));
            TfrmInfoField d(text, QStringLiteral("Rossi"), edit);
            QVERIFY(!d.btnImport->isVisibleTo(&d));
            d.memInfo->setPlainText(QStringLiteral("Bianchi"));
            d.btnOKClick();
            QCOMPARE(d.outcome().change, FieldDetailOutcome::Change::NewValue);
            QCOMPARE(d.outcome().value, QStringLiteral("Bianchi"));
        }
        // a file loaded and then left: nothing handed back, the temporary file removed
        QString left;
        {
            TfrmInfoField d(picture, QString(), edit);
            const QString src = path(QStringLiteral("altro.png"));
            QFile f(src);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(png);
            f.close();
            d.askFileName = [&](const QString &, const QString &, bool) { return src; };
            d.btnImport->click();
            left = d.loadedFileName();
            QVERIFY(QFile::exists(left));
            d.btnExit->click();
            QCOMPARE(d.outcome().change, FieldDetailOutcome::Change::Unchanged);
        }
        QVERIFY(!QFile::exists(left));
    }
};

QTEST_MAIN(FieldDetailWindowTest)
#include "test_fielddetail_window.moc"
