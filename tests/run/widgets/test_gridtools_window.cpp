// The result area's tools on real results of packed queries over an SQLite file: the export
// button of the main window against the headless export of the same rows, its menu (formats,
// separator, removal), "Apre File" and its log item; the grid menu's enabled states, the copies,
// the selection statistics, the row positioning and the column choice; the confirmation box.
#include "app/widgets/mainwindow.h"
#include "core/dbaccess.h"
#include "core/helpers.h"
#include "core/startup.h"
#include "core/widgets/commitbox.h"
#include "export/exportformats.h"
#include "export/spreadsheet/spreadsheet.h"
#include "run/resulttabs.h"
#include "run/widgets/progressbar.h"
#include "run/widgets/resultgrid.h"
#include "windowtestsupport.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QTimer>
#include <QtTest>

using namespace pkq;
using namespace windowtest;

namespace {

// Answers the next input box with a text (keeping its caption and prompt).
void answerInputBox(const QString &answer, QString *caption = nullptr, QString *prompt = nullptr)
{
    whenShown<QInputDialog>([=](QInputDialog *box) {
        if (caption)
            *caption = box->windowTitle();
        if (prompt)
            *prompt = box->labelText();
        box->setTextValue(answer);
        box->accept();
    });
}

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The cells of the first sheet of a workbook, one text a cell ("type:value").
QStringList workbookCells(const QString &path)
{
    QStringList cells;
    XlsxReader reader(path);
    const XlsxRange range = reader.readUsedRange(0);
    for (int r = 0; r < range.rowCount; ++r)
        for (int c = 0; c < range.columnCount; ++c) {
            const XlsxCell &cell = range.cell(r, c);
            cells << QStringLiteral("%1:%2:%3").arg(int(cell.type)).arg(cell.text).arg(cell.number, 0, 'g', 17);
        }
    cells << reader.sheetNames().join(QLatin1Char('|'));
    return cells;
}

// scripts/screenshots.sh: the whole screen, so that open menus show over the window.
void screenshotScreen(const QString &name)
{
    const QString dir = qEnvironmentVariable("PKQ_SCREENSHOTS");
    QTest::qWait(150);
    if (!dir.isEmpty() && QGuiApplication::primaryScreen())
        QGuiApplication::primaryScreen()->grabWindow(0).save(dir + QLatin1Char('/') + name);
}

void selectRows(ResultGrid *grid, const QList<int> &rows)
{
    grid->clearSelection();
    for (int r : rows)
        grid->selectionModel()->select(grid->resultModel()->index(r, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

} // namespace

class GridToolsWindowTest : public PackedQueryWindowTest {
    Q_OBJECT
private:
    // The statement of the shown tab, and the same rows as the grid will show them after its
    // filter (CITTA containing "or") and its sort (SALDO descending).
    const QString base = QStringLiteral("SELECT ID, NOME, CITTA, SALDO, NOTA FROM T");
    const QString expected =
        QStringLiteral("SELECT ID, NOME, CITTA, SALDO, NOTA FROM T WHERE CITTA LIKE '%or%' ORDER BY SALDO DESC");

    struct Window {
        PkqSession session;
        AppController ctl{session, false, {}};
        TMainForm w{ctl};
    };

    // A window with the base tab (position 0) and, when asked, the expected one (position 1).
    std::unique_ptr<Window> openWindow(bool withExpected)
    {
        auto win = std::make_unique<Window>();
        win->w.show();
        if (!QTest::qWaitForWindowExposed(&win->w))
            return nullptr;
        run(win->w, QStringLiteral("Base"));
        if (withExpected)
            run(win->w, QStringLiteral("Atteso"));
        win->w.pgcResult->setCurrentIndex(0);
        return win;
    }

    // Sets the grid of tab 0 as the export test wants it: filter, sort, picked rows, columns.
    static void shapeGrid(ResultGrid *grid, const QList<int> &picked, const QList<bool> &columns)
    {
        grid->tmFormatGrid(ResultGrid::ModeFilter);
        QLineEdit *city = grid->filterHeader()->editor(2);
        QTest::keyClicks(city, QStringLiteral("OR"));
        QTest::keyClick(city, Qt::Key_Return);
        grid->filterHeader()->setSortIndicator(3, Qt::DescendingOrder);
        selectRows(grid, picked);
        grid->applyColumnChoice(columns);
    }

private slots:
    void initTestCase()
    {
        setUpFolder();
        DbConnection c({QStringLiteral("DriverID=SQLITE"), QStringLiteral("Database=") + dbFile});
        c.open();
        c.execute(QStringLiteral("CREATE TABLE T (ID INTEGER, NOME VARCHAR(40), CITTA VARCHAR(40), SALDO DOUBLE, "
                                 "NOTA BLOB)"));
        // 40 rows; every fifth name holds the separator, every seventh a line break and an
        // apostrophe; SALDO is unique, so the sorted orders are one
        c.execute(QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) "
            "INSERT INTO T SELECT i, 'Nome ' || i || CASE WHEN i % 5 = 0 THEN ';x|y' WHEN i % 7 = 0 THEN "
            "char(13, 10) || 'l''ultimo' ELSE '' END, "
            "CASE i % 4 WHEN 0 THEN 'Torino' WHEN 1 THEN 'Roma' WHEN 2 THEN 'Orvieto' ELSE 'Bari' END, "
            "((i * 37) % 101) * 1000.25, X'0102' FROM n"));
        c.close();
        catalogue({{QStringLiteral("Base"), base},
                   {QStringLiteral("Atteso"), expected},
                   {QStringLiteral("Vuoto"), QStringLiteral("SELECT ID, NOME FROM T WHERE ID < 0")},
                   {QStringLiteral("Grande"),
                    QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300000) "
                                   "SELECT i AS ID, 'riga numero ' || i AS NOME FROM n")}});
    }

    // The export button writes the rows as the grid shows them (filter, sort, picked rows,
    // chosen columns) exactly as the headless export of the same rows does, in every format;
    // the final message and the "Apre File" hint name the file.
    void exportMatchesTheHeadlessExport_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<QList<int>>("picked");
        QTest::addColumn<QList<bool>>("columns");
        const QList<bool> three{true, false, true, true, false};
        const QList<bool> one{false, true, false, false, false};
        QTest::newRow("csv picked, three columns") << int(ExportFormat::Csv) << QList<int>{0, 1, 3, 7} << three;
        QTest::newRow("json picked, three columns") << int(ExportFormat::Json) << QList<int>{0, 1, 3, 7} << three;
        QTest::newRow("txt all rows, all columns") << int(ExportFormat::Txt) << QList<int>{} << QList<bool>{};
        QTest::newRow("xlsx picked, three columns") << int(ExportFormat::Xlsx) << QList<int>{2, 4} << three;
        QTest::newRow("csv one column") << int(ExportFormat::Csv) << QList<int>{1, 2} << one;
        QTest::newRow("json all rows, one column") << int(ExportFormat::Json) << QList<int>{} << one;
    }
    void exportMatchesTheHeadlessExport()
    {
        QFETCH(int, format);
        QFETCH(QList<int>, picked);
        QFETCH(QList<bool>, columns);
        auto win = openWindow(true);
        QVERIFY(win);
        TMainForm &w = win->w;
        ResultGrid *grid = w.currentGrid();
        QVERIFY(grid);
        shapeGrid(grid, picked, columns);
        QCOMPARE(grid->resultModel()->rowCount(), 20); // Torino and Orvieto

        QAction *item = QList<QAction *>{w.selExpXlsx, w.selExpTxt, w.selExpCSV, w.selExpJSON}.at(format);
        item->trigger();
        QVERIFY(item->isChecked());
        QString message;
        answerMessageBox(&message);
        QTest::mouseClick(w.btxExpDat, Qt::LeftButton, {}, QPoint(8, w.btxExpDat->height() / 2));
        const QString file = tmLastExportFile().file;
        QVERIFY(QFileInfo(file).isFile());
        QVERIFY(file.startsWith(tmp.path() + QStringLiteral("/base/") + exportFormatName(ExportFormat(format))));
        QCOMPARE(message, QStringLiteral("[Esporta Dati]\r\n\r\nPreparazione file [") + file
                              + QStringLiteral("], eseguita correttamente"));
        QCOMPARE(w.btxOpnExp->toolTip(), QStringLiteral(" Apertura del file generato [") + file + QStringLiteral("]"));

        // the same rows, already filtered and sorted by the statement, exported headless
        ExportOptions o;
        o.format = ExportFormat(format);
        o.target = path(QStringLiteral("atteso.") + exportFormatName(o.format));
        QFile::remove(o.target);
        for (int r : picked)
            o.pickedRows << r + 1;
        o.columns = grid->exportColumns();
        o.sheetTitle = w.results().tab(0).text;
        tmExportResultTable(w.results().db(), w.results().tableOf(1), o);
        if (o.format == ExportFormat::Xlsx)
            QCOMPARE(workbookCells(file), workbookCells(o.target));
        else
            QCOMPARE(fileBytes(file), fileBytes(o.target));
        if (columns == QList<bool>{false, true, false, false, false}) {
            // a choice of one column exports that column alone
            QCOMPARE(o.columns, QList<int>{1});
            if (o.format == ExportFormat::Csv)
                QVERIFY(fileBytes(file).startsWith("NOME\r\n"));
        }
    }

    // An export stopped from the window's stop button ("Interrompe" in its question) ends early:
    // the message says "parzialmente", the file holds the rows written until then, and the window
    // is idle again.
    void stoppedExportSaysPartially()
    {
        auto win = openWindow(false);
        QVERIFY(win);
        TMainForm &w = win->w;
        run(w, QStringLiteral("Grande"));
        QCOMPARE(w.currentGrid()->resultModel()->rowCount(), 300000);
        w.selExpCSV->trigger();
        // the stop button is pressed as soon as the export shows it, and its question answered
        bool asked = false;
        QTimer stopper;
        stopper.setInterval(1);
        connect(&stopper, &QTimer::timeout, [&] {
            if (!w.btnStopExec->isVisible())
                return;
            stopper.stop();
            whenShown<TfrmProgressBar>([&](TfrmProgressBar *dlg) {
                asked = true;
                QTest::mouseClick(dlg->btnInterrompe, Qt::LeftButton);
            });
            QTest::mouseClick(w.btnStopExec, Qt::LeftButton);
        });
        stopper.start();
        QString message;
        answerMessageBox(&message);
        QTest::mouseClick(w.btxExpDat, Qt::LeftButton, {}, QPoint(8, w.btxExpDat->height() / 2));
        QVERIFY(asked);
        const QString file = tmLastExportFile().file;
        QCOMPARE(message, QStringLiteral("[Esporta Dati]\r\n\r\nPreparazione file [") + file
                              + QStringLiteral("], eseguita parzialmente"));
        const QByteArray bytes = fileBytes(file);
        QVERIFY(bytes.startsWith(" ID;NOME\r\n1;riga numero 1\r\n")); // a first field named ID gets a blank
        QVERIFY(bytes.count('\n') < 300001);
        QVERIFY(!w.btnStopExec->isVisible());
        QVERIFY(w.btxExpDat->isEnabled());
    }

    // The export menu: formats tick one at a time and name the button; the separator asked in
    // its input box (trimmed, empty gives ";") names the item and reaches the file; "Elimina
    // carattere di separazione" ticked turns separators and line breaks into blanks, unticked
    // encloses the values that hold them.
    void exportMenuSeparatorAndRemoval()
    {
        auto win = openWindow(false);
        QVERIFY(win);
        TMainForm &w = win->w;
        QVERIFY(w.selExpXlsx->isChecked());
        QCOMPARE(w.btxExpDat->text(), QStringLiteral("Esporta Dati in Excel"));
        QVERIFY(w.srcSelDotv->isChecked());
        QCOMPARE(w.srcSelDotv->text(), QStringLiteral("Elimina carattere di separazione"));
        QCOMPARE(w.expChrSepAtt->text(), QStringLiteral("Carattere separatore attributi [;]"));
        const struct {
            QAction *item;
            QString caption;
        } formats[] = {{w.selExpTxt, QStringLiteral("Esporta Dati in Testo")},
                       {w.selExpCSV, QStringLiteral("Esporta Dati in CSV")},
                       {w.selExpJSON, QStringLiteral("Esporta Dati in JSON")},
                       {w.selExpXlsx, QStringLiteral("Esporta Dati in Excel")}};
        for (const auto &f : formats) {
            f.item->trigger();
            QCOMPARE(w.btxExpDat->text(), f.caption);
            for (QAction *other : {w.selExpXlsx, w.selExpTxt, w.selExpCSV, w.selExpJSON})
                QCOMPARE(other->isChecked(), other == f.item);
        }

        QString caption, prompt;
        answerInputBox(QStringLiteral("  |  "), &caption, &prompt);
        w.expChrSepAtt->trigger();
        QCOMPARE(caption, QStringLiteral("Definisce carattere di separazione attributi in un file testo o Csv"));
        QCOMPARE(prompt, QStringLiteral("Imposta carattere"));
        QCOMPARE(w.expChrSepAtt->text(), QStringLiteral("Carattere separatore attributi [|]"));
        QCOMPARE(w.exportMenu().nmChrSepPfmTxt, QStringLiteral("|"));

        w.selExpTxt->trigger();
        const struct {
            bool removal;
            QByteArray row5, row7;
        } cases[] = {
            {true, "5|Nome 5;x y|Roma|", "7|Nome 7 l'ultimo|Bari|"},
            {false, "5|\"Nome 5;x|y\"|Roma|", "7|\"Nome 7\r\nl'ultimo\"|Bari|"},
        };
        for (const auto &c : cases) {
            if (w.srcSelDotv->isChecked() != c.removal)
                w.srcSelDotv->trigger();
            answerMessageBox(nullptr);
            QTest::mouseClick(w.btxExpDat, Qt::LeftButton, {}, QPoint(8, w.btxExpDat->height() / 2));
            const QByteArray text = fileBytes(tmLastExportFile().file);
            QVERIFY2(text.startsWith(" ID|NOME|CITTA|SALDO|NOTA\r\n"), text.left(60).constData());
            QVERIFY2(text.contains("\r\n" + c.row5), text.constData());
            QVERIFY2(text.contains("\r\n" + c.row7), text.constData());
        }

        // an empty answer gives ";" back
        answerInputBox(QStringLiteral("   "));
        w.expChrSepAtt->trigger();
        QCOMPARE(w.expChrSepAtt->text(), QStringLiteral("Carattere separatore attributi [;]"));
    }

    // "Apre File" opens the last export with the desktop's opener; its log item is enabled only
    // when the activity log exists and is not empty.
    void openFileAndLogItem()
    {
        auto win = openWindow(false);
        QVERIFY(win);
        TMainForm &w = win->w;
        QCOMPARE(w.btxOpnExp->text(), QStringLiteral("Apre File"));
        QCOMPARE(w.selOpnLog->text(), QStringLiteral("Visualizza ultimo file di log attività disponibile"));
        const QString log = path(QStringLiteral("attivita.log"));
        const struct {
            QByteArray content; // null: no file
            bool enabled;
        } cases[] = {{QByteArray(), false}, {QByteArray(""), false}, {QByteArray("OPN\r\n"), true}};
        for (const auto &c : cases) {
            QFile::remove(log);
            if (!c.content.isNull()) {
                QFile f(log);
                QVERIFY(f.open(QIODevice::WriteOnly));
                f.write(c.content);
            }
            win->session.dsnQueryActionLogFile = log;
            QCOMPARE(w.activityLogAvailable(), c.enabled);
            w.mnuOpnExp->popup(w.btxOpnExp->mapToGlobal(QPoint(0, w.btxOpnExp->height())));
            QCOMPARE(w.selOpnLog->isEnabled(), c.enabled);
            w.mnuOpnExp->close();
        }

        // the opener is a script that notes the file it was given
        const QString opener = path(QStringLiteral("opener.sh"));
        const QString opened = path(QStringLiteral("opened.txt"));
        QFile script(opener);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write(("#!/bin/sh\nprintf '%s' \"$1\" > '" + opened + "'\n").toLocal8Bit());
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("CORVINA_PKQ_OPENER", opener.toLocal8Bit());
        w.selExpCSV->trigger();
        answerMessageBox(nullptr);
        QTest::mouseClick(w.btxExpDat, Qt::LeftButton, {}, QPoint(8, w.btxExpDat->height() / 2));
        QTest::mouseClick(w.btxOpnExp, Qt::LeftButton, {}, QPoint(8, w.btxOpnExp->height() / 2));
        QTRY_COMPARE(fileBytes(opened), tmLastExportFile().file.toLocal8Bit());
        qunsetenv("CORVINA_PKQ_OPENER");
        w.mnuExpDat->popup(w.btxExpDat->mapToGlobal(QPoint(0, w.btxExpDat->height())));
        screenshotScreen(QStringLiteral("menu_esporta.png"));
        w.mnuExpDat->close();
    }

    // The grid menu's items and their enabled state on each opening: with and without rows, with
    // and without a selection, with and without a clicked cell.
    void gridMenuEnabledStates()
    {
        auto win = std::make_unique<Window>();
        win->w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&win->w));
        run(win->w, QStringLiteral("Base"));
        run(win->w, QStringLiteral("Vuoto"));
        TMainForm &w = win->w;
        const struct {
            const char *name;
            QString caption;
        } items[] = {
            {"edSqlCpyDet", QStringLiteral("Dettaglio valore colonna selezionata")},
            {"xdbSearchDatGrd", QStringLiteral("Attiva ricerca nella griglia dei dati")},
            {"edSQLRowSet", QStringLiteral("Posizionamento riga")},
            {"xdbLisAllCol", QStringLiteral("Visualizza le colonne presenti nella griglia")},
            {"xdbSelAllRow", QStringLiteral("Seleziona tutte le righe presenti nella griglia")},
            {"xdbCpyAllRow", QStringLiteral("Copia in memoria i dati selezionati nella griglia")},
            {"xdbCpyIntRow", QStringLiteral("Copia in memoria i dati selezionati nella griglia con intestazione")},
            {"xdbResAllRow", QStringLiteral("Deseleziona tutte le righe presenti nella griglia")},
        };
        // enabled flags in the order of the items
        const struct {
            const char *what;
            int tab;
            bool clickCell;
            QString detail;
            QList<bool> enabled;
        } cases[] = {
            {"no rows", 1, false, QStringLiteral("Dettaglio valore colonna selezionata"),
             {false, false, false, false, false, false, false, false}},
            {"rows, nothing selected", 0, false, QStringLiteral("Dettaglio valore colonna selezionata"),
             {false, true, true, true, true, false, false, false}},
            {"rows, a cell clicked", 0, true, QStringLiteral("Dettaglio valore colonna selezionata [NOME]"),
             {true, true, true, true, true, true, true, true}},
        };
        for (const auto &c : cases) {
            w.pgcResult->setCurrentIndex(c.tab);
            ResultGrid *grid = w.currentGrid();
            QVERIFY(grid);
            grid->clearSelection();
            if (c.clickCell) {
                const QRect cell = grid->visualRect(grid->resultModel()->index(1, 1));
                QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
            }
            emit grid->customContextMenuRequested(grid->visualRect(grid->resultModel()->index(1, 1)).center());
            if (c.clickCell)
                screenshotScreen(QStringLiteral("menu_griglia.png"));
            for (int i = 0; i < int(std::size(items)); ++i) {
                auto *a = grid->xdbGrdMnu->findChild<QAction *>(QString::fromLatin1(items[i].name));
                QVERIFY2(a, items[i].name);
                QCOMPARE(a->text(), i == 0 ? c.detail : items[i].caption);
                QVERIFY2(a->isEnabled() == c.enabled.at(i), (QByteArray(c.what) + " " + items[i].name).constData());
            }
            grid->xdbGrdMnu->close();
        }
    }

    // The copies: a cell click gives the value as a flat file writes it (apostrophes removed,
    // the name for a large object), a title click the field name, a click on panel 2 its text;
    // Ctrl+C and Ctrl+Shift+C (keys or menu items) the selected block, tab-separated, CR LF lines.
    void copies()
    {
        auto win = openWindow(false);
        QVERIFY(win);
        TMainForm &w = win->w;
        ResultGrid *grid = w.currentGrid();
        QVERIFY(grid);
        QClipboard *clip = QApplication::clipboard();
        const struct {
            int row, column;
            QString text;
        } cells[] = {
            {1, 1, QStringLiteral("Nome 2")},
            {6, 1, QStringLiteral("Nome 7\r\nlultimo")},
            {0, 3, QStringLiteral("37009,25")},
            {0, 4, QStringLiteral("NOTA")},
        };
        for (const auto &c : cells) {
            const QRect r = grid->visualRect(grid->resultModel()->index(c.row, c.column));
            QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, r.center());
            QCOMPARE(clip->text(), c.text);
        }
        QHeaderView *h = grid->horizontalHeader();
        QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, QPoint(h->sectionViewportPosition(2) + 10, 5));
        QCOMPARE(clip->text(), QStringLiteral("CITTA"));
        grid->tmFormatGrid(ResultGrid::ModeNormal);

        // a block of two rows and three columns, and a cell of it left out
        auto *m = grid->resultModel();
        grid->clearSelection();
        grid->selectionModel()->select(QItemSelection(m->index(0, 0), m->index(1, 2)), QItemSelectionModel::Select);
        const QString block = QStringLiteral("1\tNome 1\tRoma\r\n2\tNome 2\tOrvieto\r\n");
        const QString header = QStringLiteral("ID\tNOME\tCITTA\r\n");
        const struct {
            std::function<void()> copy;
            QString text;
        } copies[] = {
            {[&] { QTest::keyClick(grid, Qt::Key_C, Qt::ControlModifier); }, block},
            {[&] { QTest::keyClick(grid, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier); }, header + block},
            {[&] { grid->xdbCpyAllRow->trigger(); }, block},
            {[&] { grid->xdbCpyIntRow->trigger(); }, header + block},
        };
        for (const auto &c : copies) {
            clip->clear();
            c.copy();
            QCOMPARE(clip->text(), c.text);
        }
        grid->selectionModel()->select(m->index(1, 1), QItemSelectionModel::Deselect);
        grid->xdbCpyAllRow->trigger();
        QCOMPARE(clip->text(), QStringLiteral("1\tNome 1\tRoma\r\n2\t\tOrvieto\r\n"));

        // panel 2 (the statistics) copied by a click
        QTest::mouseClick(w.resultPanels[2], Qt::LeftButton);
        QCOMPARE(clip->text(), w.resultPanels[2]->text());
        QVERIFY(clip->text().startsWith(QStringLiteral("Media: ")));
        grid->xdbResAllRow->trigger();
        QVERIFY(!grid->selectionModel()->hasSelection());
    }

    // Panel 2 on each selection: empty for one cell, the count alone for texts, average, count
    // and sum (thousands separators, two decimals) when numbers are met, hidden columns left
    // out; on a filtered and sorted grid the sums follow the rows shown.
    void selectionStatistics()
    {
        auto win = openWindow(false);
        QVERIFY(win);
        TMainForm &w = win->w;
        ResultGrid *grid = w.currentGrid();
        QVERIFY(grid);
        auto *m = grid->resultModel();
        // numbers written with "." for the thousands and "," for the decimals, in the regional form
        auto regional = [](QString text) {
            for (QChar &ch : text)
                ch = ch == QLatin1Char('.')   ? regionalSettings().envThousandSeparator
                     : ch == QLatin1Char(',') ? regionalSettings().envDecimalSeparator
                                              : ch;
            return text;
        };
        const struct {
            int top, left, bottom, right;
            QString text;
        } cases[] = {
            {0, 1, 0, 1, QString()},
            {0, 1, 1, 1, QStringLiteral("Conteggio: 2")},
            // SALDO 37009,25 + 74018,5 + 10002,5
            {0, 3, 2, 3, regional(QStringLiteral("Media: 40.343,42 Conteggio: 3 Somma: 121.030,25"))},
            // ID 1 + 2 and SALDO of rows 1 and 2, among 8 cells
            {0, 0, 1, 3, regional(QStringLiteral("Media: 27.757,69 Conteggio: 8 Somma: 111.030,75"))},
        };
        for (const auto &c : cases) {
            grid->clearSelection();
            grid->selectionModel()->select(QItemSelection(m->index(c.top, c.left), m->index(c.bottom, c.right)),
                                           QItemSelectionModel::Select);
            QCOMPARE(w.resultPanels[2]->text(), c.text);
        }
        // a hidden column does not count
        grid->applyColumnChoice({true, true, true, false, true});
        grid->clearSelection();
        grid->selectionModel()->select(QItemSelection(m->index(0, 0), m->index(1, 3)), QItemSelectionModel::Select);
        QCOMPARE(w.resultPanels[2]->text(), regional(QStringLiteral("Media: 1,50 Conteggio: 6 Somma: 3,00")));
        grid->applyColumnChoice({});

        // the filtered and sorted rows: the two largest SALDO of Torino and Orvieto
        shapeGrid(grid, {}, {});
        grid->clearSelection();
        grid->selectionModel()->select(QItemSelection(m->index(0, 3), m->index(1, 3)), QItemSelectionModel::Select);
        const double top2 = double(scalar(QStringLiteral("SELECT SUM(SALDO) * 100 FROM (SELECT SALDO FROM T WHERE CITTA "
                                                          "LIKE '%or%' ORDER BY SALDO DESC LIMIT 2)")))
                            / 100.0;
        QCOMPARE(w.resultPanels[2]->text(), QStringLiteral("Media: ") + tmSetNumFmtDec2(top2 / 2)
                                                + QStringLiteral(" Conteggio: 2 Somma: ") + tmSetNumFmtDec2(top2));
        // a slice further down the sorted view
        grid->clearSelection();
        grid->selectionModel()->select(QItemSelection(m->index(1, 3), m->index(2, 3)), QItemSelectionModel::Select);
        const double next2 = double(scalar(QStringLiteral("SELECT SUM(SALDO) * 100 FROM (SELECT SALDO FROM T WHERE "
                                                           "CITTA LIKE '%or%' ORDER BY SALDO DESC LIMIT 2 OFFSET 1)")))
                             / 100.0;
        QCOMPARE(w.resultPanels[2]->text(), QStringLiteral("Media: ") + tmSetNumFmtDec2(next2 / 2)
                                                + QStringLiteral(" Conteggio: 2 Somma: ") + tmSetNumFmtDec2(next2));
        // two blocks apart copied in the view's order; the row between them is left out
        grid->clearSelection();
        grid->selectionModel()->select(QItemSelection(m->index(0, 0), m->index(0, 0)), QItemSelectionModel::Select);
        grid->selectionModel()->select(QItemSelection(m->index(2, 0), m->index(3, 0)), QItemSelectionModel::Select);
        grid->xdbCpyAllRow->trigger();
        QString ids;
        for (int k : {0, 2, 3})
            ids += QString::number(scalar(QStringLiteral("SELECT ID FROM T WHERE CITTA LIKE '%or%' ORDER BY SALDO "
                                                         "DESC LIMIT 1 OFFSET %1")
                                              .arg(k)))
                   + QStringLiteral("\r\n");
        QCOMPARE(QApplication::clipboard()->text(), ids);
    }

    // "Posizionamento riga": the input box's texts; 0, a letter and one more than the rows are
    // refused with their messages; a row number moves the cursor there and names it in the hint.
    void rowPositioning()
    {
        auto win = openWindow(false);
        QVERIFY(win);
        ResultGrid *grid = win->w.currentGrid();
        QVERIFY(grid);
        const struct {
            QString answer;
            QString error;
            int row; // current row after it (from 0)
        } cases[] = {
            {QStringLiteral("0"), QStringLiteral("Inserito numero riga non valido."), 0},
            {QStringLiteral("a"), QStringLiteral("Inserito numero riga non valido."), 0},
            {QStringLiteral("41"), QStringLiteral("Inserito numero riga superiore al numero massimo di record disponibili."), 0},
            {QStringLiteral("12"), QString(), 11},
            {QStringLiteral("40"), QString(), 39},
        };
        for (const auto &c : cases) {
            grid->setCurrentIndex(grid->resultModel()->index(0, 0));
            QString caption, prompt, error;
            answerInputBox(c.answer, &caption, &prompt);
            if (!c.error.isEmpty())
                answerMessageBox(&error);
            grid->edSQLRowSet->trigger();
            QCOMPARE(caption, QStringLiteral("Posiziona il cursore su un massimo di [40] occorrenze"));
            QCOMPARE(prompt, QStringLiteral("Inserisci numero desiderato della riga:"));
            QCOMPARE(error, c.error);
            QCOMPARE(grid->currentIndex().row(), c.row);
            if (c.error.isEmpty())
                QCOMPARE(grid->toolTip(), QStringLiteral("Riga numero [ ") + c.answer + QStringLiteral(" ]"));
        }
    }

    // The columns dialog "Visualizza Colonne": the choice hides the other columns, is kept in
    // xdbGrdColSelected and its counters, and the export writes the chosen columns only.
    void columnsDialogReachesTheExport()
    {
        auto win = openWindow(false);
        QVERIFY(win);
        TMainForm &w = win->w;
        ResultGrid *grid = w.currentGrid();
        QVERIFY(grid);
        QString title;
        whenShown<QDialog>([&](QDialog *dlg) {
            title = dlg->windowTitle();
            auto *list = dlg->findChild<QListWidget *>(QStringLiteral("lstColumns"));
            for (int c = 0; c < list->count(); ++c)
                list->item(c)->setCheckState(c == 2 || c == 0 ? Qt::Checked : Qt::Unchecked);
            dlg->accept();
        });
        grid->xdbLisAllCol->trigger();
        QCOMPARE(title, QStringLiteral("Visualizza Colonne"));
        QCOMPARE(grid->xdbGrdColSelected, (QList<bool>{true, false, true, false, false}));
        QCOMPARE(grid->xdbGrdColCountSelected, 2);
        QVERIFY(grid->xdbGrdColOneSelected);
        QVERIFY(grid->isColumnHidden(1));
        QVERIFY(!grid->isColumnHidden(2));
        w.selExpCSV->trigger();
        answerMessageBox(nullptr);
        QTest::mouseClick(w.btxExpDat, Qt::LeftButton, {}, QPoint(8, w.btxExpDat->height() / 2));
        const QList<QByteArray> lines = fileBytes(tmLastExportFile().file).split('\n');
        QCOMPARE(lines.at(0), QByteArray(" ID;CITTA\r"));
        QCOMPARE(lines.at(1), QByteArray("1;Roma\r"));
        QCOMPARE(lines.size(), 42); // header, 40 rows, the empty rest after the last CR LF
    }

    // The confirmation box: its texts; "OK" confirms and gives back the edited statement,
    // "Annulla" and closing the window do not; without a window the statement is confirmed.
    void commitBox()
    {
        const struct {
            const char *how;
            bool confirmed;
        } cases[] = {{"ok", true}, {"cancel", false}, {"close", false}};
        for (const auto &c : cases) {
            QString title, memo, okHint, cancelHint;
            QStringList menu;
            whenShown<TfrmCommitBox>([&](TfrmCommitBox *box) {
                title = box->windowTitle();
                memo = box->memMessage->toPlainText();
                okHint = box->btnOk->toolTip();
                cancelHint = box->btnCancel->toolTip();
                for (QAction *a : box->mnuSql->actions())
                    menu << a->text();
                QVERIFY(box->memMessage->isReadOnly());
                QVERIFY(!box->edtSql->isReadOnly());
                box->edtSql->setPlainText(QStringLiteral("DELETE FROM T WHERE ID = 2"));
                if (QByteArray(c.how) == "ok")
                    QTest::mouseClick(box->btnOk, Qt::LeftButton);
                else if (QByteArray(c.how) == "cancel")
                    QTest::mouseClick(box->btnCancel, Qt::LeftButton);
                else
                    box->close();
            });
            CommitRequest request;
            request.srcRUNSqlExecute = QStringLiteral("DELETE FROM T WHERE ID = 1");
            request.srcMessageExecute = QStringLiteral("1");
            QCOMPARE(ui().askCommit(request), c.confirmed);
            QCOMPARE(request.srcSelected, c.confirmed);
            QCOMPARE(request.srcRUNSqlExecute, QStringLiteral("DELETE FROM T WHERE ID = 2"));
            QCOMPARE(title, QStringLiteral("RUN Confirmation"));
            QCOMPARE(memo, QStringLiteral("Il numero di record coinvolti è : 1"));
            QCOMPARE(okHint, QStringLiteral("Conferma del comando"));
            QCOMPARE(cancelHint, QStringLiteral("RollBack del comando"));
            QCOMPARE(menu, (QStringList{QStringLiteral("Copia"), QStringLiteral("Incolla"), QStringLiteral("Pulisce")}));
        }
        BatchInteraction batch;
        CommitRequest request;
        request.srcRUNSqlExecute = QStringLiteral("DELETE FROM T");
        QVERIFY(batch.askCommit(request));
        QVERIFY(request.srcSelected);
        QCOMPARE(request.srcRUNSqlExecute, QStringLiteral("DELETE FROM T"));
        ScriptedInteraction scripted;
        QVERIFY(!scripted.askCommit(request));
        scripted.commitAnswers.push_back([](CommitRequest &r) {
            r.srcRUNSqlExecute = QStringLiteral("DELETE FROM T WHERE 0");
            return true;
        });
        QVERIFY(scripted.askCommit(request));
        QCOMPARE(request.srcRUNSqlExecute, QStringLiteral("DELETE FROM T WHERE 0"));
        QCOMPARE(scripted.eventsOf(QStringLiteral("commit")).size(), 2);
    }
};

QTEST_MAIN(GridToolsWindowTest)
#include "test_gridtools_window.moc"
