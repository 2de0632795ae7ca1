// Maintenance mode of the main window on real databases: the switches of a packed query and the
// navigator buttons they show; edits, inserts with a copy of a row and deletes typed into the live
// grid, posted and read back from SQLite, PostgreSQL, MariaDB and PostgreSQL through ODBC; changes
// refused (a table without a key holding identical rows, a row deleted by another session, a
// session lost in the middle of a post) with nothing written; the date and timestamp entry; the
// live rows copied back into the tab when the mode ends.
#include "app/widgets/mainwindow.h"
#include "core/dbaccess.h"
#include "core/helpers.h"
#include "core/startup.h"
#include "import/widgets/importdialog.h"
#include "run/resulttabs.h"
#include "run/widgets/infofield.h"
#include "run/widgets/maintenancegrid.h"
#include "run/widgets/resultgrid.h"
#include "windowtestsupport.h"

#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

using namespace pkq;
using namespace windowtest;

namespace {

QString env(const char *name) { return qEnvironmentVariable(name); }

// Whether an ODBC driver is installed under exactly this name.
bool odbcDriver(const QString &name)
{
    QProcess p;
    p.start(QStringLiteral("odbcinst"), {QStringLiteral("-q"), QStringLiteral("-d")});
    return p.waitForFinished(10000)
           && QString::fromLocal8Bit(p.readAllStandardOutput()).contains(QLatin1Char('[') + name + QLatin1Char(']'));
}

// A database the tests run on: the packed query's connection, the same connection for the
// access layer (to prepare and read back), and its column types.
struct Backend {
    QString name;
    PackedConnectionSpec packed;
    QStringList params;
    QString blobType, timestampType;
    QString missing; // what is not there to run on (empty: ready)
};

Backend backend(const QString &name, const QString &sqliteFile)
{
    Backend b;
    b.name = name;
    b.blobType = QStringLiteral("BLOB");
    b.timestampType = QStringLiteral("TIMESTAMP");
    if (name == QLatin1String("SQLITE")) {
        b.packed.driverId = QStringLiteral("SQLITE");
        b.packed.dataBase = sqliteFile;
        b.params = {QStringLiteral("DriverID=SQLITE"), QStringLiteral("Database=") + sqliteFile};
        return b;
    }
    const bool pg = name != QLatin1String("MYSQL");
    const char *prefix = pg ? "PKQ_TEST_PG_" : "PKQ_TEST_MY_";
    auto var = [prefix](const char *what) { return env((QByteArray(prefix) + what).constData()); };
    if (var("PORT").isEmpty()) {
        b.missing = pg ? QStringLiteral("the PostgreSQL test server") : QStringLiteral("the MariaDB test server");
        return b;
    }
    b.packed.server = var("HOST");
    b.packed.port = var("PORT");
    b.packed.dataBase = var("DB");
    b.packed.userName = var("USER");
    b.packed.password = var("PASSWORD");
    if (name == QLatin1String("MYSQL")) {
        b.packed.driverId = QStringLiteral("MYSQL");
        b.blobType = QStringLiteral("LONGBLOB");
        b.timestampType = QStringLiteral("DATETIME");
    } else {
        b.packed.driverId = name == QLatin1String("PG") ? QStringLiteral("PG") : QStringLiteral("MONGO");
        b.blobType = QStringLiteral("BYTEA");
    }
    if (name == QLatin1String("ODBC_PG")) {
        if (!odbcDriver(QStringLiteral("PostgreSQL Unicode"))) {
            b.missing = QStringLiteral("the ODBC driver PostgreSQL Unicode");
            return b;
        }
        b.packed.dataBase = QStringLiteral("Driver={PostgreSQL Unicode};Server=") + b.packed.server
                            + QStringLiteral(";Port=") + b.packed.port + QStringLiteral(";Database=") + var("DB")
                            + QStringLiteral(";");
        b.packed.server.clear();
        b.packed.port.clear();
    }
    b.params = {QStringLiteral("DriverID=") + b.packed.driverId, QStringLiteral("Server=") + b.packed.server,
                QStringLiteral("Port=") + b.packed.port, QStringLiteral("Database=") + b.packed.dataBase,
                QStringLiteral("User_Name=") + b.packed.userName, QStringLiteral("Password=") + b.packed.password};
    return b;
}

// The live grid's cell typed into as a user does: F2 opens the cell's editor, the text replaces
// its content, Enter confirms it.
void typeInto(LiveGrid *grid, int row, int column, const QString &text)
{
    grid->setCurrentIndex(grid->model()->index(row, column));
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_F2);
    // the editor shown (one closed before is hidden until it is deleted)
    QPointer<QLineEdit> editor; // the delegate deletes it once it has taken the text
    for (QLineEdit *e : grid->viewport()->findChildren<QLineEdit *>())
        if (e->isVisible())
            editor = e;
    QVERIFY2(editor, "the cell opened no editor");
    editor->selectAll();
    QTest::keyClicks(editor, text);
    QTest::keyClick(editor, Qt::Key_Return);
    // the delegate takes the text when the event loop next runs
    QTRY_VERIFY(!editor || !editor->isVisible());
}

// The buttons of the navigator shown, in the order insert, delete, edit, post, cancel.
QString shownButtons(const MaintenancePanel *p)
{
    QString shown;
    for (const auto &[button, letter] : {std::pair{p->btnInsert, 'I'}, std::pair{p->btnDelete, 'D'},
                                         std::pair{p->btnEdit, 'E'}, std::pair{p->btnPost, 'P'},
                                         std::pair{p->btnCancel, 'C'}})
        if (button->isVisibleTo(const_cast<MaintenancePanel *>(p)))
            shown += QLatin1Char(letter);
    return shown;
}

} // namespace

class MaintenanceWindowTest : public PackedQueryWindowTest {
    Q_OBJECT

    struct Window {
        PkqSession session;
        AppController ctl{session, false, {}};
        TMainForm w{ctl};
    };

    std::unique_ptr<Window> openWindow()
    {
        auto win = std::make_unique<Window>();
        win->w.show();
        if (!QTest::qWaitForWindowExposed(&win->w))
            return nullptr;
        return win;
    }

    // A window that ran a catalogue entry and shows its live rows (null when it does not).
    std::unique_ptr<Window> openLive(const QString &caption)
    {
        auto win = openWindow();
        if (win)
            run(win->w, caption);
        return win && win->w.liveGrid() ? std::move(win) : nullptr;
    }

    // The rows of a statement on a connection, each as its values' texts joined by "|" ("-" for
    // Null), in the statement's order.
    static QStringList rows(const QStringList &params, const QString &sql)
    {
        DbConnection c(params);
        c.open();
        DbQuery q(&c);
        q.open(sql);
        QStringList out;
        for (; !q.eof(); q.next()) {
            QStringList values;
            for (int i = 0; i < q.fieldCount(); ++i)
                values << (q.field(i).isNull() ? QStringLiteral("-") : q.field(i).asString());
            out << values.join(QLatin1Char('|'));
        }
        return out;
    }

    static void exec(const QStringList &params, const QStringList &statements)
    {
        DbConnection c(params);
        c.open();
        for (const QString &s : statements)
            c.execute(s);
    }

    // Skips a database that is not there, or fails under PKQ_TEST_REQUIRE_ALL=1 (make test),
    // where every database is part of the run.
    static bool ready(const Backend &b)
    {
        if (b.missing.isEmpty())
            return true;
        if (env("PKQ_TEST_REQUIRE_ALL") == QLatin1String("1"))
            QTest::qFail(qPrintable(b.missing + QStringLiteral(" is missing, and PKQ_TEST_REQUIRE_ALL=1 makes it part of the run")),
                         __FILE__, __LINE__);
        else
            QTest::qSkip(qPrintable(b.missing + QStringLiteral(" is not there")), __FILE__, __LINE__);
        return false;
    }

private slots:
    void initTestCase()
    {
        setUpFolder();
        DbConnection c({QStringLiteral("DriverID=SQLITE"), QStringLiteral("Database=") + dbFile});
        c.open();
        c.execute(QStringLiteral("CREATE TABLE T (ID INTEGER PRIMARY KEY, NOME VARCHAR(30))"));
        c.execute(QStringLiteral("INSERT INTO T VALUES (1, 'uno'), (2, 'due')"));
        c.execute(QStringLiteral("CREATE TABLE DT (ID INTEGER PRIMARY KEY, D DATE, TS TIMESTAMP)"));
        c.execute(QStringLiteral("INSERT INTO DT VALUES (1, '2020-05-06', '2020-05-06 07:08:09')"));
    }

    // Each switch shows its buttons: insert with INS, edit with UPD, delete with DEL, post and
    // cancel unless DEL is the only one; "Importa Dati" only with INS and an import installed.
    // Without a switch, or on a statement reading no table, the mode is off.
    void switchesShowTheGrantedButtons_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<bool>("withImport");
        QTest::addColumn<QString>("buttons"); // empty: maintenance mode off
        QTest::addColumn<bool>("importShown");
        QTest::newRow("all") << "SELECT * FROM T -- crvn_dbchgenabledall" << true << "IDEPC" << true;
        QTest::newRow("insert") << "SELECT * FROM T -- CRVN_DBCHGENABLEDINS" << true << "IPC" << true;
        QTest::newRow("insert, no import") << "SELECT * FROM T -- CRVN_DBCHGENABLEDINS" << false << "IPC" << false;
        QTest::newRow("update") << "SELECT * FROM T -- CRVN_DBCHGENABLEDUPD" << true << "EPC" << false;
        QTest::newRow("delete alone") << "SELECT * FROM T -- CRVN_DBCHGENABLEDDEL" << true << "D" << false;
        QTest::newRow("insert and delete")
            << "SELECT * FROM T -- CRVN_DBCHGENABLEDINS CRVN_DBCHGENABLEDDEL" << true << "IDPC" << true;
        QTest::newRow("no switch") << "SELECT * FROM T" << true << "" << false;
        QTest::newRow("no table") << "UPDATE T SET NOME = NOME -- CRVN_DBCHGENABLEDALL" << true << "" << false;
    }
    void switchesShowTheGrantedButtons()
    {
        QFETCH(QString, sql);
        QFETCH(bool, withImport);
        QFETCH(QString, buttons);
        QFETCH(bool, importShown);
        catalogue({{QStringLiteral("Manutenzione"), sql}, {QStringLiteral("Altra"), QStringLiteral("SELECT * FROM T")}});
        auto win = openWindow();
        QVERIFY(win);
        TMainForm &w = win->w;
        // the window installs the import of files; the panel without one hides the button
        QStringList imported;
        if (withImport)
            w.panNavUpd->setImportHandler([&imported](const QString &table) { imported << table; });
        else
            w.panNavUpd->setImportHandler(nullptr);
        run(w, QStringLiteral("Altra"));
        run(w, QStringLiteral("Manutenzione"));
        QCOMPARE(w.pgcResult->currentIndex(), 1);
        QCOMPARE(w.panNavUpd->isVisible(), !buttons.isEmpty());
        QCOMPARE(w.liveGrid() != nullptr, !buttons.isEmpty());
        QCOMPARE(w.maintenanceSwitches().zptAbilitaDataChange, !buttons.isEmpty());
        if (buttons.isEmpty())
            return;
        QCOMPARE(shownButtons(w.panNavUpd), buttons);
        QCOMPARE(w.panNavUpd->xdbImpDat->isVisible(), importShown);
        if (importShown) {
            QCOMPARE(w.panNavUpd->xdbImpDat->toolTip(), QStringLiteral("Importazione dati tabella [T]"));
            w.panNavUpd->xdbImpDat->click();
            QCOMPARE(imported, QStringList{QStringLiteral("T")});
        }
        // the live grid is the one shown; leaving the tab switches the mode off
        QVERIFY(w.liveGrid()->isVisible());
        QVERIFY(!w.currentGrid()->isVisible());
        ResultGrid *left = w.currentGrid();
        w.pgcResult->setCurrentIndex(0);
        QVERIFY(!w.panNavUpd->isVisible());
        QVERIFY(!w.liveGrid());
        QVERIFY(!w.maintenanceSwitches().zptAbilitaDataChange);
        w.pgcResult->setCurrentIndex(1);
        QVERIFY(left->isVisible());
        QVERIFY(!w.liveGrid());
    }

    // "Importa Dati" loads a file into the table being edited; the completed import deletes the
    // result on screen and runs the packed query again, so the tab shows the new rows, and the
    // status bar says how many rows came from which file.
    void importDataFromTheMaintenanceBar()
    {
        const QStringList params{QStringLiteral("DriverID=SQLITE"), QStringLiteral("Database=") + dbFile};
        exec(params, {QStringLiteral("DROP TABLE IF EXISTS IMP"),
                      QStringLiteral("CREATE TABLE IMP (ID INTEGER PRIMARY KEY, NOME VARCHAR(20))"),
                      QStringLiteral("INSERT INTO IMP VALUES (1, 'uno')")});
        const QString csv = dbFile + QStringLiteral(".imp.csv");
        {
            QFile f(csv);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("ID;NOME\r\n2;due\r\n3;tre\r\n");
        }
        catalogue({{QStringLiteral("Importa"), QStringLiteral("SELECT * FROM IMP ORDER BY ID -- CRVN_DBCHGENABLEDALL")}});
        auto win = openLive(QStringLiteral("Importa"));
        QVERIFY(win);
        TMainForm &w = win->w;
        QVERIFY(w.panNavUpd->xdbImpDat->isVisible());
        QCOMPARE(w.results().count(), 1);
        bool shown = false;
        whenShown<TfrmImportFileDef>([&](TfrmImportFileDef *dlg) {
            shown = true;
            QCOMPARE(dlg->cbxTable->currentText(), QStringLiteral("IMP"));
            dlg->cbxSource->setEditText(csv);
            QTest::mouseClick(dlg->btnRun, Qt::LeftButton);
        });
        w.panNavUpd->xdbImpDat->click();
        QVERIFY(shown);
        QCOMPARE(rows(params, QStringLiteral("SELECT ID, NOME FROM IMP ORDER BY ID")),
                 (QStringList{QStringLiteral("1|uno"), QStringLiteral("2|due"), QStringLiteral("3|tre")}));
        // the query ran again: one tab, holding the three rows, live again
        QCOMPARE(w.results().count(), 1);
        QVERIFY(w.liveGrid());
        QCOMPARE(w.liveGrid()->model()->rowCount(), 3);
        QCOMPARE(w.mainPanels.at(0)->text(),
                 QStringLiteral("Eseguita importazione di [2] righe, dal file [") + csv + QStringLiteral("]"));
    }

    // An edit, an insert with a copy of the row under the cursor and a delete, each posted with
    // the navigator and read back from the database; panel 1 and the tab's count follow; the next
    // run ends the mode and the tab then holds the rows as they are in the table.
    void editInsertDeleteOnEachDatabase_data()
    {
        QTest::addColumn<QString>("name");
        for (const char *b : {"SQLITE", "PG", "MYSQL", "ODBC_PG"})
            QTest::newRow(b) << QString::fromLatin1(b);
    }
    void editInsertDeleteOnEachDatabase()
    {
        QFETCH(QString, name);
        const Backend b = backend(name, path(QStringLiteral("live_%1.db").arg(name)));
        if (!ready(b))
            return;
        // the pipeline sends statements in capitals: MariaDB tells table names apart by letter case
        const QString t = QStringLiteral("MNT_%1_%2").arg(name).arg(QCoreApplication::applicationPid());
        exec(b.params, {QStringLiteral("DROP TABLE IF EXISTS ") + t,
                        QStringLiteral("CREATE TABLE %1 (ID INTEGER PRIMARY KEY, NOME VARCHAR(30), D DATE, TS %2, "
                                       "V NUMERIC(10,2), B %3)")
                            .arg(t, b.timestampType, b.blobType),
                        QStringLiteral("INSERT INTO %1 (ID, NOME, D, TS, V) VALUES (1, 'uno', '2024-03-04', "
                                       "'2024-03-04 05:06:07', 12.5), (2, 'due', NULL, NULL, NULL), "
                                       "(3, 'tre', '2023-01-02', NULL, 3)")
                            .arg(t)});
        catalogue({{QStringLiteral("Manutenzione"),
                    QStringLiteral("SELECT ID, NOME, D, TS, V, B FROM %1 ORDER BY ID -- CRVN_DBCHGENABLEDALL").arg(t)},
                   {QStringLiteral("Conta"), QStringLiteral("SELECT COUNT(*) FROM %1").arg(t)}},
                  b.packed);
        auto win = openLive(QStringLiteral("Manutenzione"));
        QVERIFY(win);
        TMainForm &w = win->w;
        LiveGrid *grid = w.liveGrid();
        QCOMPARE(grid->liveModel()->identifyingColumns().join(QLatin1Char(',')).toUpper(), QStringLiteral("ID"));
        QCOMPARE(grid->selectionMode(), QAbstractItemView::SingleSelection);

        // an edit of a name and a date, posted
        typeInto(grid, 1, 1, QStringLiteral("due bis"));
        typeInto(grid, 1, 2, QStringLiteral("12.01.2024"));
        QCOMPARE(grid->liveModel()->state(), LiveTableModel::State::Edit);
        QVERIFY(w.panNavUpd->btnPost->isEnabled());
        w.panNavUpd->btnPost->click();
        QCOMPARE(grid->liveModel()->state(), LiveTableModel::State::Browse);
        const QString read = QStringLiteral("SELECT ID, NOME, D FROM %1 ORDER BY ID").arg(t);
        QCOMPARE(rows(b.params, read), (QStringList{QStringLiteral("1|uno|04.03.2024"),
                                                    QStringLiteral("2|due bis|12.01.2024"),
                                                    QStringLiteral("3|tre|02.01.2023")}));

        // an insert copying row 1 (the large object empty, not Null), given its own key
        grid->setCurrentIndex(grid->model()->index(0, 0));
        w.panNavUpd->btnInsert->click();
        QCOMPARE(grid->liveModel()->state(), LiveTableModel::State::Insert);
        QCOMPARE(grid->liveModel()->rowCount(), 4);
        typeInto(grid, grid->liveModel()->changingRow(), 0, QStringLiteral("9"));
        screenshot(&w, QStringLiteral("maintenance_navigator.png"));
        w.panNavUpd->btnPost->click();
        QCOMPARE(grid->liveModel()->state(), LiveTableModel::State::Browse);
        QCOMPARE(rows(b.params, QStringLiteral("SELECT NOME, D, TS, V FROM %1 WHERE ID = 9").arg(t)),
                 rows(b.params, QStringLiteral("SELECT NOME, D, TS, V FROM %1 WHERE ID = 1").arg(t)));
        QCOMPARE(rows(b.params, QStringLiteral("SELECT COUNT(*) FROM %1 WHERE ID = 9 AND B IS NOT NULL").arg(t)),
                 QStringList{QStringLiteral("1")});
        QCOMPARE(w.resultPanels.at(1)->text(), QStringLiteral("4"));
        QCOMPARE(w.results().tab(0).fdMemPan002, QStringLiteral("4"));

        // a delete of row 3 (position 2 in key order)
        grid->setCurrentIndex(grid->model()->index(2, 1));
        w.panNavUpd->btnDelete->click();
        QCOMPARE(rows(b.params, QStringLiteral("SELECT ID FROM %1 ORDER BY ID").arg(t)),
                 (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("9")}));
        QCOMPARE(grid->liveModel()->rowCount(), 3);
        QCOMPARE(w.resultPanels.at(1)->text(), QStringLiteral("3"));

        // the next run ends the mode: the tab of the live rows holds them as the table does
        run(w, QStringLiteral("Conta"));
        QVERIFY(!w.liveGrid());
        const ResultDatabase &db = w.results().db();
        const auto stored = db.readRows(w.results().tableOf(0), 0, 10);
        QCOMPARE(stored.size(), 3);
        QCOMPARE(stored.at(1).at(1).toString(), QStringLiteral("due bis"));
        QCOMPARE(stored.at(1).at(2).toDate(), QDate(2024, 1, 12));
        QCOMPARE(stored.at(2).at(0).toLongLong(), 9);
        QCOMPARE(w.results().tab(0).fdMemPan002, QStringLiteral("3"));
        exec(b.params, {QStringLiteral("DROP TABLE ") + t});
    }

    // Changes that cannot find exactly their row are refused and write nothing: a table without a
    // key holding two identical rows, and a row another session deleted or changed meanwhile.
    void changesThatMissTheirRowAreRefused()
    {
        exec({QStringLiteral("DriverID=SQLITE"), QStringLiteral("Database=") + dbFile},
             {QStringLiteral("DROP TABLE IF EXISTS NK"), QStringLiteral("CREATE TABLE NK (A INTEGER, B VARCHAR(10))"),
              QStringLiteral("INSERT INTO NK VALUES (1, 'x'), (1, 'x'), (2, NULL)")});
        catalogue({{QStringLiteral("Senza chiave"), QStringLiteral("SELECT * FROM NK -- CRVN_DBCHGENABLEDALL")},
                   {QStringLiteral("Con chiave"), QStringLiteral("SELECT * FROM T -- CRVN_DBCHGENABLEDALL")}});
        const QStringList params{QStringLiteral("DriverID=SQLITE"), QStringLiteral("Database=") + dbFile};
        auto win = openLive(QStringLiteral("Senza chiave"));
        QVERIFY(win);
        TMainForm &w = win->w;
        LiveGrid *grid = w.liveGrid();
        QVERIFY(!grid->liveModel()->hasPrimaryKey());

        // one of two identical rows: refused, the edit stays pending, nothing written
        QString message;
        typeInto(grid, 0, 1, QStringLiteral("y"));
        answerMessageBox(&message);
        QVERIFY(!grid->postRow());
        QVERIFY2(message.contains(QStringLiteral("non è identificabile")), qPrintable(message));
        QCOMPARE(rows(params, QStringLiteral("SELECT A, B FROM NK ORDER BY A, B")),
                 (QStringList{QStringLiteral("1|x"), QStringLiteral("1|x"), QStringLiteral("2|-")}));
        grid->cancelRow();
        // the same for a delete
        grid->setCurrentIndex(grid->model()->index(1, 0));
        answerMessageBox(&message);
        QVERIFY(!grid->deleteRow());
        QCOMPARE(rows(params, QStringLiteral("SELECT COUNT(*) FROM NK")), QStringList{QStringLiteral("3")});
        // a unique row is found by all its values, its Null compared with IS NULL
        typeInto(grid, 2, 1, QStringLiteral("z"));
        QVERIFY(grid->postRow());
        QCOMPARE(rows(params, QStringLiteral("SELECT B FROM NK WHERE A = 2")), QStringList{QStringLiteral("z")});

        // a row deleted by another session before the post: refused with the message, nothing written
        run(w, QStringLiteral("Con chiave"));
        grid = w.liveGrid();
        QVERIFY(grid);
        typeInto(grid, 1, 1, QStringLiteral("cambiato"));
        QCOMPARE(grid->liveModel()->state(), LiveTableModel::State::Edit);
        QVERIFY(w.panNavUpd->btnPost->isEnabled());
        exec(params, {QStringLiteral("DELETE FROM T WHERE ID = 2")});
        answerMessageBox(&message);
        w.panNavUpd->btnPost->click();
        QVERIFY2(message.contains(QStringLiteral("non esiste più")), qPrintable(message));
        QCOMPARE(grid->liveModel()->state(), LiveTableModel::State::Edit);
        QCOMPARE(rows(params, QStringLiteral("SELECT ID, NOME FROM T ORDER BY ID")), QStringList{QStringLiteral("1|uno")});
        // the grid stays usable: cancel, refresh, and its rows are the table's
        w.panNavUpd->btnCancel->click();
        w.panNavUpd->btnRefresh->click();
        QCOMPARE(grid->liveModel()->rowCount(), 1);
        exec(params, {QStringLiteral("INSERT INTO T VALUES (2, 'due')")});
    }

    // A session lost in the middle of a post (the server ends it from inside the statement): the
    // message says so, nothing is written, and the change posts on the next try.
    void lostSessionDuringPost()
    {
        const Backend b = backend(QStringLiteral("PG"), QString());
        if (!ready(b))
            return;
        const QString t = QStringLiteral("mnt_lost_%1").arg(QCoreApplication::applicationPid());
        exec(b.params,
             {QStringLiteral("DROP TABLE IF EXISTS %1").arg(t),
              QStringLiteral("CREATE TABLE %1 (ID INT PRIMARY KEY, NOME VARCHAR(20))").arg(t),
              QStringLiteral("INSERT INTO %1 VALUES (1, 'uno')").arg(t),
              QStringLiteral("CREATE OR REPLACE FUNCTION %1_cut() RETURNS trigger AS $$ BEGIN "
                             "PERFORM pg_terminate_backend(pg_backend_pid()); RETURN NEW; END $$ LANGUAGE plpgsql")
                  .arg(t),
              QStringLiteral("CREATE TRIGGER %1_cut BEFORE UPDATE ON %1 FOR EACH ROW EXECUTE FUNCTION %1_cut()").arg(t)});
        catalogue({{QStringLiteral("Manutenzione"), QStringLiteral("SELECT * FROM %1 -- CRVN_DBCHGENABLEDUPD").arg(t)}},
                  b.packed);
        auto win = openLive(QStringLiteral("Manutenzione"));
        QVERIFY(win);
        TMainForm &w = win->w;
        LiveGrid *grid = w.liveGrid();
        typeInto(grid, 0, 1, QStringLiteral("nuovo"));
        QString message;
        answerMessageBox(&message);
        QVERIFY(!grid->postRow());
        QVERIFY2(message.startsWith(QStringLiteral("Connessione al database interrotta")), qPrintable(message));
        QCOMPARE(rows(b.params, QStringLiteral("SELECT NOME FROM %1").arg(t)), QStringList{QStringLiteral("uno")});
        // still pending; once the trigger is gone the same change posts on the new session
        QCOMPARE(grid->liveModel()->state(), LiveTableModel::State::Edit);
        exec(b.params, {QStringLiteral("DROP TRIGGER %1_cut ON %1").arg(t)});
        QVERIFY(grid->postRow());
        QCOMPARE(rows(b.params, QStringLiteral("SELECT NOME FROM %1").arg(t)), QStringList{QStringLiteral("nuovo")});
        exec(b.params, {QStringLiteral("DROP TABLE %1").arg(t), QStringLiteral("DROP FUNCTION %1_cut()").arg(t)});
    }

    // The field detail's outcome reaches the field of the live row only while that row is being
    // changed: Null, the bytes of a large object, a value; a double click asks for the detail.
    void fieldDetailOutcomeOnTheLiveRow()
    {
        const QStringList params{QStringLiteral("DriverID=SQLITE"), QStringLiteral("Database=") + dbFile};
        exec(params, {QStringLiteral("DROP TABLE IF EXISTS FD"),
                      QStringLiteral("CREATE TABLE FD (ID INTEGER PRIMARY KEY, NOTA VARCHAR(20), N INTEGER, B BLOB)"),
                      QStringLiteral("INSERT INTO FD VALUES (1, 'testo', 5, X'00')")});
        catalogue({{QStringLiteral("Dettaglio"), QStringLiteral("SELECT * FROM FD -- CRVN_DBCHGENABLEDUPD")}});
        auto win = openLive(QStringLiteral("Dettaglio"));
        QVERIFY(win);
        TMainForm &w = win->w;
        LiveGrid *grid = w.liveGrid();
        QList<std::pair<int, QString>> asked;
        connect(grid, &LiveGrid::fieldDetailRequested, this,
                [&asked](int column, const QString &field) { asked.append({column, field}); });
        const QRect cell = grid->visualRect(grid->model()->index(0, 3));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
        // the double click opens the detail of the value; closed, it changes nothing
        bool shown = false;
        whenShown<TfrmInfoField>([&shown](TfrmInfoField *dlg) {
            shown = true;
            dlg->reject();
        });
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
        QVERIFY(shown);
        QCOMPARE(asked, (QList<std::pair<int, QString>>{{3, QStringLiteral("B")}}));
        QCOMPARE(grid->liveModel()->state(), LiveTableModel::State::Browse);

        FieldDetailOutcome setNull;
        setNull.change = FieldDetailOutcome::Change::SetNull;
        // a loaded large object arrives as a file, which is removed once its content is taken
        const QString loaded = dbFile + QStringLiteral(".loaded");
        {
            QFile f(loaded);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray("\x01\x02\x03", 3));
        }
        FieldDetailOutcome bytes;
        bytes.change = FieldDetailOutcome::Change::LoadedLargeObject;
        bytes.largeObjectFile = loaded;
        bytes.largeObjectSize = 3;
        FieldDetailOutcome number;
        number.change = FieldDetailOutcome::Change::NewValue;
        number.value = QStringLiteral("42");
        grid->setCurrentIndex(grid->model()->index(0, 1));
        QVERIFY(!grid->applyFieldOutcome(1, setNull)); // browsing: nothing is changed
        QVERIFY(grid->editRow());
        QVERIFY(grid->applyFieldOutcome(1, setNull));
        QVERIFY(grid->applyFieldOutcome(3, bytes));
        QVERIFY(grid->applyFieldOutcome(2, number));
        QVERIFY(grid->postRow());
        QCOMPARE(rows(params, QStringLiteral("SELECT NOTA, N, hex(B) FROM FD")),
                 QStringList{QStringLiteral("-|42|010203")});
        QVERIFY(!QFile::exists(loaded));
    }

    // Dates are typed day.month.year, timestamps the same with an optional time; anything else
    // empties the field and fails with the message naming the text.
    void dateAndTimestampEntry_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored"); // in the table after the post; empty: refused
        QTest::newRow("date") << 1 << "12.01.2024" << "2024-01-12";
        QTest::newRow("date too short") << 1 << "12/01" << "";
        QTest::newRow("no such day") << 1 << "31.02.2024" << "";
        QTest::newRow("date in ISO form") << 1 << "2024-01-12" << "";
        QTest::newRow("timestamp") << 2 << "12.01.2024 10:20:30" << "2024-01-12 10:20:30";
        QTest::newRow("timestamp, day only") << 2 << "12.01.2024" << "2024-01-12 00:00:00";
        QTest::newRow("timestamp too short") << 2 << "12.01.24" << "";
        QTest::newRow("timestamp, bad hour") << 2 << "12.01.2024 25:00:00" << "";
    }
    void dateAndTimestampEntry()
    {
        QFETCH(int, column);
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        const QStringList params{QStringLiteral("DriverID=SQLITE"), QStringLiteral("Database=") + dbFile};
        exec(params, {QStringLiteral("UPDATE DT SET D = '2020-05-06', TS = '2020-05-06 07:08:09'")});
        catalogue({{QStringLiteral("Date"), QStringLiteral("SELECT ID, D, TS FROM DT -- CRVN_DBCHGENABLEDUPD")}});
        auto win = openLive(QStringLiteral("Date"));
        QVERIFY(win);
        TMainForm &w = win->w;
        LiveGrid *grid = w.liveGrid();
        QString message;
        if (stored.isEmpty())
            answerMessageBox(&message);
        typeInto(grid, 0, column, typed);
        const QString was = column == 1 ? QStringLiteral("2020-05-06") : QStringLiteral("2020-05-06 07:08:09");
        if (stored.isEmpty()) {
            QTRY_VERIFY(!message.isEmpty());
            QCOMPARE(message, (column == 1 ? QStringLiteral("Data inserita [") : QStringLiteral("Timestamp inserito ["))
                                  + typed + QStringLiteral("] in formato errato."));
            // the field is emptied; nothing reaches the table until a post
            QVERIFY(!grid->liveModel()->value(0, column).isValid());
            QCOMPARE(rows(params, QStringLiteral("SELECT %1 || '' FROM DT").arg(column == 1 ? "D" : "TS")), QStringList{was});
            return;
        }
        QVERIFY(message.isEmpty());
        QVERIFY(grid->postRow());
        QCOMPARE(rows(params, QStringLiteral("SELECT %1 || '' FROM DT").arg(column == 1 ? "D" : "TS")), QStringList{stored});
    }
};

QTEST_MAIN(MaintenanceWindowTest)
#include "test_maintenance_window.moc"
