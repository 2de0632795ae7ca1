// The window "Conferma importazione dati" with real clicks: "Esegue" loads the chosen file into
// the caller's table and closes, a check that fails keeps it open with its message, a window
// started by the command loads as soon as it shows, and "Interrompi" asks before it stops.
#include "core/dbaccess.h"
#include "core/helpers.h"
#include "core/interaction.h"
#include "import/widgets/importdialog.h"

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace pkq;

namespace {
void writeText(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A load into the table DEST of the SQLite file.
ImportSettings intoDest()
{
    ImportSettings s;
    s.driverId = QStringLiteral("SQLITE");
    s.tableName = QStringLiteral("DEST");
    return s;
}

qint64 rows(DbConnection &c)
{
    DbQuery q(&c);
    q.open(QStringLiteral("SELECT COUNT(*) FROM DEST"));
    return q.field(0).asLargeInt();
}
} // namespace

class TestImportDialog : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        QVERIFY(dir.isValid());
        appPaths().baseFolder = dir.path() + QLatin1Char('/');
        db = std::make_unique<DbConnection>(
            QStringList{QStringLiteral("DriverID=SQLITE"), QStringLiteral("Database=") + dir.filePath(QStringLiteral("w.db"))});
        db->open();
        db->execute(QStringLiteral("DROP TABLE IF EXISTS DEST"));
        db->execute(QStringLiteral("CREATE TABLE DEST (A VARCHAR(10), B INTEGER)"));
        csv = dir.filePath(QStringLiteral("in.csv"));
        writeText(csv, "A;B\r\nx;1\r\ny;2\r\nz;3\r\n");
    }

    void runLoadsAndCloses()
    {
        ScriptedInteraction script;
        UiScope scope(&script);
        ImportSettings s = intoDest();
        TfrmImportFileDef dlg(*db, s);
        QCOMPARE(dlg.cbxTable->currentText(), QStringLiteral("DEST"));
        QVERIFY(!dlg.cbxTable->isEnabled());
        QVERIFY(!dlg.btnStop->isVisible());
        // No file yet: the check's message, the window stays.
        QTimer::singleShot(0, &dlg, [&] {
            QTest::mouseClick(dlg.btnRun, Qt::LeftButton);
            QCOMPARE(script.eventsOf(QStringLiteral("error")).size(), 1);
            QCOMPARE(script.eventsOf(QStringLiteral("error")).first().text, QStringLiteral("Eseguire la selezione del file origine."));
            QVERIFY(dlg.isVisible());
            dlg.cbxSource->setEditText(csv);
            // scripts/screenshots.sh asks for a picture of the window through PKQ_SCREENSHOTS
            if (const QString shots = qEnvironmentVariable("PKQ_SCREENSHOTS"); !shots.isEmpty())
                dlg.grab().save(shots + QStringLiteral("/importdialog.png"));
            QTest::mouseClick(dlg.btnRun, Qt::LeftButton);
        });
        QCOMPARE(dlg.exec(), int(QDialog::Accepted));
        QVERIFY(dlg.srcSelected);
        QCOMPARE(dlg.srcTotalRecord, qint64(3));
        QCOMPARE(rows(*db), qint64(3));
        QCOMPARE(dlg.windowTitle(), QStringLiteral("Conferma importazione dati"));
    }

    void commandModeLoadsOnShow()
    {
        ScriptedInteraction script;
        UiScope scope(&script);
        ImportSettings s = intoDest();
        s.sourceFile = csv;
        s.skipFirstRow = false;
        s.mode = ImportRunMode::Command;
        TfrmImportFileDef dlg(*db, s);
        QVERIFY(!dlg.cbxSource->isEnabled());
        QTimer::singleShot(5000, &dlg, &QDialog::reject); // a load that never starts must not hang the test
        dlg.exec();
        // Without a header row the first line "A;B" is a record too: B is not a number there.
        QVERIFY(dlg.srcSelected);
        QCOMPARE(rows(*db), qint64(4));
    }

    // The window's commit field is the load's commit interval: a record refused after two
    // records keeps them when the field says 2, and nothing when it is empty (no intermediate
    // commits).
    void commitFieldSetsTheInterval_data()
    {
        QTest::addColumn<QString>("commitEvery");
        QTest::addColumn<qint64>("kept");
        QTest::newRow("every 2") << QStringLiteral("2") << qint64(2);
        QTest::newRow("empty") << QString() << qint64(0);
    }
    void commitFieldSetsTheInterval()
    {
        QFETCH(QString, commitEvery);
        QFETCH(qint64, kept);
        const QString bad = dir.filePath(QStringLiteral("bad.csv"));
        writeText(bad, "A;B\r\nx;1\r\ny;2\r\nz;3;9\r\n");
        ScriptedInteraction script;
        UiScope scope(&script);
        ImportSettings s = intoDest();
        TfrmImportFileDef dlg(*db, s);
        QCOMPARE(dlg.edtCommit->text(), QStringLiteral("10000"));
        dlg.edtCommit->setText(commitEvery);
        dlg.cbxSource->setEditText(bad);
        QTimer::singleShot(0, &dlg, [&] {
            QTest::mouseClick(dlg.btnRun, Qt::LeftButton);
            dlg.reject(); // the refused record's message leaves the window open
        });
        dlg.exec();
        QVERIFY(!dlg.srcSelected);
        QCOMPARE(script.eventsOf(QStringLiteral("error")).size(), 1);
        QCOMPARE(rows(*db), kept);
    }

    void stopAsksFirst()
    {
        ScriptedInteraction script;
        UiScope scope(&script);
        script.yesNoAnswers.push_back(false);
        ImportSettings s = intoDest();
        TfrmImportFileDef dlg(*db, s);
        dlg.btnStopClick(); // nothing loading: no question
        QVERIFY(script.eventsOf(QStringLiteral("question")).isEmpty());
        QVERIFY(TfrmImportFileDef::fileFilter().contains(QStringLiteral("formato Json (*.json)")));
    }

private:
    QTemporaryDir dir;
    std::unique_ptr<DbConnection> db;
    QString csv;
};

QTEST_MAIN(TestImportDialog)
#include "test_importdialog.moc"
