// The catalogue, the parameter dialog and the result tabs of the main window, with real packed
// queries on an SQLite file, real clicks and keys.
#include "app/widgets/mainwindow.h"
#include "core/dbaccess.h"
#include "core/helpers.h"
#include "core/startup.h"
#include "export/spreadsheet/spreadsheet.h"
#include "packed/packedfile.h"
#include "packed/packedsignature.h"
#include "run/pipeline.h"
#include "run/resulttabs.h"
#include "run/widgets/genparm.h"
#include "run/widgets/progressbar.h"
#include "run/widgets/resultgrid.h"
#include "texttools/widgets/dlgsearchtext.h"
#include "texttools/widgets/infomessage.h"
#include "windowtestsupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <Qsci/qsciscintilla.h>
#include <QtTest>
#include <functional>

using namespace pkq;
using namespace windowtest;

namespace {

// Mouse events of an item view go to its viewport, and visualRect gives viewport coordinates, so
// the click is sent there and not to the view itself. The cell must be laid out and on screen,
// otherwise its rectangle names no place that can be clicked.
void clickCell(QTableView *view, int row, int column, bool twice = false)
{
    const QRect r = view->visualRect(view->model()->index(row, column));
    if (twice)
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, r.center());
    else
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, r.center());
}

// True while a process of this user runs with the argument in its command line.
bool processRunningWith(const QString &argument)
{
    // The command line in /proc is raw bytes with a NUL between arguments, so the wanted argument
    // is turned into bytes once and compared in that form.
    const QByteArray wanted = argument.toLocal8Bit();
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline"));
        // Names such as "self" convert to 0 and are skipped before any file is opened. A process
        // that ends between the listing and the open just fails to open and counts as not running.
        // The split makes this a match on one whole argument: a path that is only part of a longer
        // argument does not count.
        if (pid.toLongLong() > 0 && f.open(QIODevice::ReadOnly) && f.readAll().split('\0').contains(wanted))
            return true;
    }
    return false;
}

// Opens the search dialog of the text window with Ctrl+F, types the text and presses "Esegue".
void searchInViewer(TfrmInfomessage *viewer, const QString &text)
{
    bool asked = false;
    // The handler is set up before Ctrl+F is sent, because the flag it sets is checked as soon as
    // the key click returns. It holds that flag by reference, so it has to run while this function
    // is still active.
    whenShown<TTextSearchDialog>([&asked, text](TTextSearchDialog *d) {
        asked = true;
        QCOMPARE(d->windowTitle(), QStringLiteral("Ricerca testo"));
        QLineEdit *edit = d->cbSearchText->lineEdit();
        // Selecting everything first makes the typed text replace whatever the combo box already
        // holds, which matters on the second search in the same viewer.
        edit->selectAll();
        QTest::keyClicks(edit, text);
        QTest::mouseClick(d->btnExecute, Qt::LeftButton);
    });
    viewer->edtMessage->setFocus();
    QTest::keyClick(viewer->edtMessage, Qt::Key_F, Qt::ControlModifier);
    // Without this check a shortcut that opens nothing would pass unnoticed, since the comparisons
    // inside the handler would simply not run. A failing QVERIFY leaves only this function; the
    // calling test is marked as failed but carries on.
    QVERIFY(asked);
}

} // namespace

// Drives the main window and the parameter dialog through mouse and keyboard and compares what
// they show with the database. The slots share one temporary folder, one SQLite file and one
// c.ini, and QtTest runs them in the order they are declared, after initTestCase. A test that
// opens a window therefore puts its own catalogue and configuration in place first, then builds
// the session, the controller and the window in that order, each one needing the one before.
class CatalogueWindowTest : public PackedQueryWindowTest {
    Q_OBJECT
private:
    // Replaces the whole of c.ini, so settings of an earlier test do not survive a call. The extra
    // text follows the two fixed keys directly and so belongs to the same [GenParm] section; each
    // of its lines needs its own line end. Call it before the session is built.
    void writeConfig(const QString &pilot, const QString &extra = QString())
    {
        QFile f(path(QStringLiteral("c.ini")));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(("[GenParm]\r\nnmDirBase=" + tmp.path() + "/base/\r\nnmPackedQueryFileDriver=" + pilot + "\r\n" + extra)
                    .toLocal8Bit());
    }

    // Writes the bytes as they are, so the caller decides on the encoding and on a byte order
    // mark. An existing file of that name is replaced, which lets a test change the catalogue
    // under a path that c.ini already names.
    void writePilot(const QString &name, const QByteArray &bytes)
    {
        QFile f(path(name));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The file object closes at the end of the function, so the content is complete on disk
        // when the caller goes on to open a window.
        f.write(bytes);
    }

    // A file that cannot be opened gives empty bytes instead of an error. The callers look for
    // expected rows in the result, so a missing export fails there.
    static QByteArray readAllOf(const QString &file)
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Returns the first field of the first row, read over a connection of its own. The tests use
    // it to get the expected value from the database itself, apart from the connection and the
    // pages of the grid.
    QString text(const QString &sql)
    {
        DbConnection c({QStringLiteral("DriverID=SQLITE"), QStringLiteral("Database=") + dbFile});
        c.open();
        DbQuery q(&c);
        q.open(sql);
        return q.field(0).asString();
    }

private slots:
    void initTestCase()
    {
        // The folder has to be set up before the connection below uses dbFile, and the table made
        // here serves all later tests, which only read it.
        setUpFolder();
        DbConnection c({QStringLiteral("DriverID=SQLITE"), QStringLiteral("Database=") + dbFile});
        c.open();
        c.execute(QStringLiteral("CREATE TABLE CLIENTI (ID INTEGER, NOME VARCHAR(40), CITTA VARCHAR(40))"));
        // IDs run from 1 to 1000. As 7919 shares no factor with 1000, the names are all different
        // and in another order than the IDs: ID 1 gets 'Cliente 0919', ID 2 'Cliente 0838', ID
        // 1000 'Cliente 0000'. The remainder by 3 gives 333 rows for Milano, 334 for Torino and
        // 333 for Roma, with IDs 1, 2 and 3 in Torino, Roma and Milano.
        c.execute(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
                                 "INSERT INTO CLIENTI SELECT i, 'Cliente ' || printf('%04d', (i * 7919) % 1000), "
                                 "CASE i % 3 WHEN 0 THEN 'Milano' WHEN 1 THEN 'Torino' ELSE 'Roma' END FROM n"));
        c.close();
    }

    // Double click, parameter typed in the dialog, rows in the grid, a second tab, sorting,
    // deleting a tab, the full reset, an entry whose file is missing.
    void runFromTheCatalogueIntoResultTabs()
    {
        // The leading "--#-" line declares the parameter &CITTA with the default Torino. The
        // statement uses &CITTA without quotes around it; they are added to the typed value before
        // the statement runs.
        const QString perCity =
            packed(QStringLiteral("citta.pkq"),
                   QStringLiteral(
                       "--#-&CITTA Torino\r\nSELECT ID, NOME, CITTA FROM CLIENTI WHERE CITTA = &CITTA ORDER BY ID"));
        const QString all = packed(QStringLiteral("tutti.pkq"), QStringLiteral("SELECT ID, NOME, CITTA FROM CLIENTI"));
        // The first line holds the column names and each further line is one entry: group, title
        // and path of the packed query. The text is encoded as UTF-8 before the three mark bytes
        // are put in front, which matters because "città" is not plain ASCII. The last path is
        // deliberately one that no file has.
        writePilot(
            QStringLiteral("pilota.txt"),
            "\xEF\xBB\xBF"
                + QStringLiteral(
                      "Area;Funzione;Link\r\nAnagrafiche;Clienti per città;%1\r\nAnagrafiche;Tutti i clienti;%2\r\n"
                      "Vendite;Mancante;%3\r\n")
                      .arg(perCity, all, path(QStringLiteral("manca.pkq")))
                      .toUtf8());
        writeConfig(path(QStringLiteral("pilota.txt")));

        PkqSession session;
        AppController ctl(session, false, {});
        TMainForm w(ctl);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.windowTitle(), QStringLiteral("Corvina Packed Query - Driver [") + path(QStringLiteral("pilota.txt"))
                                      + QStringLiteral("]"));
        // Three entries in two areas make two top-level items. The header names the action a click
        // would carry out, so "Collassa Struttura" means that this small tree starts expanded.
        QCOMPARE(w.vtwTreeView->topLevelItemCount(), 2);
        QCOMPARE(w.vtwTreeView->headerItem()->text(0), QStringLiteral("Collassa Struttura"));
        QVERIFY(w.vtwTreeView->topLevelItem(0)->font(0).bold());
        QVERIFY(!w.vtwTreeView->topLevelItem(0)->child(0)->font(0).bold());
        // The number kept with an item tells entries apart by their file: the entry with the
        // missing file has another value than the one whose file exists.
        QCOMPARE(findItem(w.vtwTreeView, QStringLiteral("Mancante"))->data(0, Qt::UserRole + 1).toInt(), 73);
        QCOMPARE(findItem(w.vtwTreeView, QStringLiteral("Clienti per città"))->data(0, Qt::UserRole + 1).toInt(), 7);

        // first run: the parameter typed in its cell, Enter runs it
        bool dialogSeen = false;
        QString dialogCaption, rowName;
        // The handler must be in place before the double click, because that click opens the
        // dialog and the checks after it expect the dialog to be finished. What the test needs
        // from the dialog is copied into local variables, as the dialog is no longer there
        // afterwards.
        whenShown<TfrmGenParm>([&](TfrmGenParm *dlg) {
            dialogSeen = true;
            dialogCaption = dlg->windowTitle();
            rowName = dlg->tmGRD_REC->item(0, 1)->text();
            clickCell(dlg->tmGRD_REC, 0, 2);
            clickCell(dlg->tmGRD_REC, 0, 2, true);
            // The editor of a cell exists only while the cell is being edited, as a child below
            // the table. It can be found here only because the double click has just opened it.
            auto *editor = dlg->tmGRD_REC->findChild<QLineEdit *>();
            QVERIFY(editor);
            editor->selectAll();
            QTest::keyClicks(editor, QStringLiteral("Milano"));
            screenshot(dlg, QStringLiteral("parametri.png"));
            // Return goes to the cell editor, not to the dialog, so one key press has to both take
            // over the typed value and start the run.
            QTest::keyClick(editor, Qt::Key_Return);
        });
        doubleClickItem(w.vtwTreeView, findItem(w.vtwTreeView, QStringLiteral("Clienti per città")));
        QVERIFY(dialogSeen);
        // The table shows the parameter without its prefix and with only the first letter as a
        // capital, so &CITTA appears as "Citta".
        QCOMPARE(rowName, QStringLiteral("Citta"));
        QCOMPARE(
            dialogCaption,
            QStringLiteral(
                "Conferma esecuzione query e impostazione parametri, con Riconoscimento Automatico natura variabile."));
        QCOMPARE(w.pgcResult->count(), 1);
        // The tab text is the title of the entry, the number of the run in three digits and two
        // closing spaces, which belong to the text and must be in the expected value.
        QCOMPARE(w.pgcResult->tabText(0), QStringLiteral("Clienti per città [001]  "));
        // The expected number is asked from the database, 333 with the rows made in initTestCase.
        // The default Torino would give 334, so the row count also shows that the typed city was
        // used.
        const qint64 milano = scalar(QStringLiteral("SELECT COUNT(*) FROM CLIENTI WHERE CITTA = 'Milano'"));
        ResultGrid *grid = w.currentGrid();
        QVERIFY(grid);
        QCOMPARE(grid->model()->rowCount(), int(milano));
        QCOMPARE(grid->model()->index(0, 2).data().toString(), QStringLiteral("Milano"));
        // With ORDER BY ID the first Milano row is the smallest ID divisible by 3.
        QCOMPARE(grid->model()->index(0, 0).data().toString(), QStringLiteral("3"));
        QCOMPARE(w.resultPanels[0]->text(), QStringLiteral("Esecuzione query singola"));
        QCOMPARE(w.resultPanels[1]->text(), tmSetNumFmt(milano));
        // at the end of the run panel 2 tells the memory in use
        QVERIFY(w.resultPanels[2]->text().startsWith(QStringLiteral("Memoria Utilizzata [")));
        QCOMPARE(w.mainPanels[3]->text(), perCity);
        QVERIFY(w.btxOpnSel->isEnabled());
        QVERIFY(!w.btnStopExec->isVisible());

        // second run (no parameters, no dialog): a second tab with all rows, read in pages
        doubleClickItem(w.vtwTreeView, findItem(w.vtwTreeView, QStringLiteral("Tutti i clienti")));
        QCOMPARE(w.pgcResult->count(), 2);
        QCOMPARE(w.pgcResult->currentIndex(), 1);
        QCOMPARE(w.pgcResult->tabText(1), QStringLiteral("Tutti i clienti [002]  "));
        grid = w.currentGrid();
        auto *model = grid->resultModel();
        QCOMPARE(model->rowCount(), 1000);
        // Asking for the last row before looking at rowsRead is what gives the next checks their
        // meaning: row 999 has to be delivered without reading all rows that lie before it.
        QCOMPARE(model->index(999, 0).data().toString(), QStringLiteral("1000"));
        QVERIFY(model->rowsRead() > 0);
        QVERIFY(model->rowsRead() < 1000); // pages, never the whole table
        screenshot(&w, QStringLiteral("mainwindow.png"));

        // sorting by NOME through the database, then the other way round
        QTest::mouseClick(grid->horizontalHeader()->viewport(), Qt::LeftButton, {},
                          QPoint(grid->horizontalHeader()->sectionViewportPosition(1) + 10, 5));
        // The names have four padded digits, so text order equals number order and the ends are
        // 'Cliente 0000' and 'Cliente 0999'. Comparing the first and the last row with MIN and MAX
        // of the table shows that all rows were sorted, not just the pages already read.
        QCOMPARE(model->index(0, 1).data().toString(), text(QStringLiteral("SELECT MIN(NOME) FROM CLIENTI")));
        QCOMPARE(model->index(999, 1).data().toString(), text(QStringLiteral("SELECT MAX(NOME) FROM CLIENTI")));
        // The section position is asked again for the second click, and the offset of 10 pixels
        // keeps the click inside the NOME section and off its left border, where a drag would
        // resize the column.
        QTest::mouseClick(grid->horizontalHeader()->viewport(), Qt::LeftButton, {},
                          QPoint(grid->horizontalHeader()->sectionViewportPosition(1) + 10, 5));
        QCOMPARE(model->index(0, 1).data().toString(), text(QStringLiteral("SELECT MAX(NOME) FROM CLIENTI")));

        // deleting the first tab: the second keeps its own rows
        w.pgcResult->setCurrentIndex(0);
        // Changing the tab brings back the texts that belong to that run, so the count is 333
        // again although the last run had 1000 rows.
        QCOMPARE(w.resultPanels[0]->text(), QStringLiteral("Esecuzione query singola"));
        QCOMPARE(w.resultPanels[1]->text(), tmSetNumFmt(milano));
        // the tab's third text is replaced when its grid is formatted in the normal view
        QVERIFY(w.resultPanels[2]->text().isEmpty());
        // The click goes to the button that the toolbar made for the action. It deletes the
        // current tab, which is why the first tab was made current before.
        QTest::mouseClick(w.tlbResult->widgetForAction(w.btxSelRes), Qt::LeftButton);
        QCOMPARE(w.pgcResult->count(), 1);
        // The remaining tab keeps its number 002 although it is now the first; numbers belong to
        // runs, not to positions.
        QCOMPARE(w.pgcResult->tabText(0), QStringLiteral("Tutti i clienti [002]  "));
        QCOMPARE(w.currentGrid()->model()->rowCount(), 1000);
        QCOMPARE(w.resultPanels[1]->text(), tmSetNumFmt(qint64(1000)));

        // "Reset Completo" asks first: No keeps the tab, Yes empties the result area
        QString question;
        // The answer has to be prepared before the click that raises the question, and it serves
        // one message box, so the second reset below prepares its own.
        answerMessageBox(&question, QMessageBox::No);
        QTest::mouseClick(w.tlbResult->widgetForAction(w.btxResQry), Qt::LeftButton);
        QCOMPARE(question, QStringLiteral("Confermi il reset completo dei risultati estratti?"));
        QCOMPARE(w.pgcResult->count(), 1);
        answerMessageBox(nullptr, QMessageBox::Yes);
        QTest::mouseClick(w.tlbResult->widgetForAction(w.btxResQry), Qt::LeftButton);
        QCOMPARE(w.pgcResult->count(), 0);
        QVERIFY(!w.btxOpnSel->isEnabled());

        // an entry whose file is missing
        QString shown;
        answerMessageBox(&shown);
        doubleClickItem(w.vtwTreeView, findItem(w.vtwTreeView, QStringLiteral("Mancante")));
        QCOMPARE(shown, QStringLiteral("Selezionata Packed Query  [Mancante]\r\n") + path(QStringLiteral("manca.pkq"))
                            + QStringLiteral("], errata o mancante"));
        QCOMPARE(w.pgcResult->count(), 0);
        QVERIFY(w.btxOpnSel->isEnabled());

        // a failing statement reaches the user as an error box and leaves the window idle
        const QString bad = packed(QStringLiteral("errata.pkq"), QStringLiteral("SELECT NIENTE FROM TABELLA_ASSENTE"));
        // Writing to the same path leaves c.ini valid, and the window that is already open reads
        // the new catalogue through tmLoadDriverFile. This text is plain ASCII apart from the path
        // and carries no byte order mark.
        writePilot(QStringLiteral("pilota.txt"),
                   QStringLiteral("Area;Funzione;Link\r\nA;Errata;%1\r\n").arg(bad).toUtf8());
        w.tmLoadDriverFile();
        answerMessageBox(&shown);
        doubleClickItem(w.vtwTreeView, findItem(w.vtwTreeView, QStringLiteral("Errata")));
        // Only the beginning is compared, because what follows depends on the error text of the
        // database.
        QVERIFY(shown.startsWith(QStringLiteral("Errore in esecuzione del comando SQL.")));
        // An enabled menu panel and a hidden stop button are the signs of an idle window; an error
        // must restore both just as a finished run does.
        QVERIFY(w.panMnu->isEnabled());
        QVERIFY(!w.btnStopExec->isVisible());
    }

    // What a person does in one sitting: pick a packed query, fill its parameter, run it, see its
    // rows; run more (several tabs), delete one, read the executed statement and search in it;
    // then select a group and its packed queries and submit them to batch, where each runs as a
    // real copy of corvina-pkq and leaves its export behind.
    void desktopFlowFromCatalogueToBatch()
    {
        const QString perCity =
            packed(QStringLiteral("flusso_citta.pkq"),
                   QStringLiteral(
                       "--#-&CITTA Torino\r\nSELECT ID, NOME, CITTA FROM CLIENTI WHERE CITTA = &CITTA ORDER BY ID"));
        const QString all =
            packed(QStringLiteral("flusso_tutti.pkq"), QStringLiteral("SELECT ID, NOME, CITTA FROM CLIENTI"));
        // the packed queries of the batch name their export files; an earlier batch run of one of
        // them left its log beside it
        QVERIFY(QDir().mkpath(path(QStringLiteral("notturne"))));
        // The line after the statement names the export file, so the run needs no dialog to know
        // where the rows go. Grouping gives one line per city, which the end of the test compares
        // with counts taken from the table.
        const QString byCity =
            packed(QStringLiteral("notturne/PerCitta.pkq"),
                   QStringLiteral("SELECT CITTA, COUNT(*) AS N FROM CLIENTI GROUP BY CITTA ORDER BY CITTA;\r\n"
                                  "CRVN_FILETARGET %1\r\n")
                       .arg(path(QStringLiteral("per_citta.csv"))));
        const QString top = packed(QStringLiteral("notturne/Primi.pkq"),
                                   QStringLiteral("SELECT ID, CITTA FROM CLIENTI WHERE ID <= 3 ORDER BY ID;\r\n"
                                                  "CRVN_FILETARGET %1\r\n")
                                       .arg(path(QStringLiteral("primi.csv"))));
        // The log lies beside the packed query and takes its base name: PerCitta.pkq has
        // crvnLog_PerCitta.log. It is made here as an empty file so that the test can later see it
        // disappear.
        const QString staleLog = path(QStringLiteral("notturne/crvnLog_PerCitta.log"));
        writePilot(QStringLiteral("stale.tmp"), QByteArray());
        QVERIFY(QFile::rename(path(QStringLiteral("stale.tmp")), staleLog));
        writePilot(
            QStringLiteral("flusso.txt"),
            "\xEF\xBB\xBF"
                + QStringLiteral(
                      "Area;Funzione;Link\r\nInterattive;Clienti per città;%1\r\nInterattive;Tutti i clienti;%2\r\n"
                      "Notturne;Clienti per città (notte);%3\r\nNotturne;Primi clienti;%4\r\n")
                      .arg(perCity, all, byCity, top)
                      .toUtf8());
        writeConfig(path(QStringLiteral("flusso.txt")));

        // The environment variable lets the test run against a program in another place; when it
        // is not set, the program from the build folder is used.
        const QString program = qEnvironmentVariable("CORVINA_PKQ", QStringLiteral(PKQ_BINARY_DIR "/corvina-pkq"));
        QVERIFY(QFileInfo(program).isExecutable());
        // the program itself starts without arguments into its window and paints the catalogue
        {
            QProcess started;
            // The child starts from the full environment of the test and gets two additions. The
            // platform name makes it use the same Qt platform as this process, even where that was
            // chosen on the command line, and the second variable makes it leave after its first
            // painting instead of waiting for a user.
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QGuiApplication::platformName());
            env.insert(QStringLiteral("CORVINA_PKQ_EXIT_AFTER_PAINT"), QStringLiteral("1"));
            started.setProcessEnvironment(env);
            started.start(program, {});
            // This is also false when the program could not be started or does not end within 60
            // seconds. The exit code is compared only after the normal exit is established, since
            // it has no meaning for a process that crashed.
            QVERIFY(started.waitForFinished(60000));
            QCOMPARE(started.exitStatus(), QProcess::NormalExit);
            QVERIFY2(started.exitCode() == 0, started.readAllStandardError().constData());
        }

        PkqSession session;
        AppController ctl(session, false, {});
        TMainForm w(ctl);
        // the children of a batch submission are copies of the program, not of this test
        session.identity.dsnApplicationName = program;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.vtwTreeView->topLevelItemCount(), 2);
        QVERIFY(findItem(w.vtwTreeView, QStringLiteral("Clienti per città")));

        // a packed query with a parameter: the value typed in the dialog, Enter runs it
        auto runWithCity = [&](const QString &city) {
            // The flag is local to each call, so every run has to bring up its own dialog; a flag
            // shared between the calls would stay true from the first one.
            bool asked = false;
            whenShown<TfrmGenParm>([&](TfrmGenParm *dlg) {
                asked = true;
                clickCell(dlg->tmGRD_REC, 0, 2);
                clickCell(dlg->tmGRD_REC, 0, 2, true);
                auto *editor = dlg->tmGRD_REC->findChild<QLineEdit *>();
                QVERIFY(editor);
                editor->selectAll();
                QTest::keyClicks(editor, city);
                QTest::keyClick(editor, Qt::Key_Return);
            });
            doubleClickItem(w.vtwTreeView, findItem(w.vtwTreeView, QStringLiteral("Clienti per città")));
            QVERIFY(asked);
        };
        runWithCity(QStringLiteral("Roma"));
        QCOMPARE(w.pgcResult->count(), 1);
        const qint64 roma = scalar(QStringLiteral("SELECT COUNT(*) FROM CLIENTI WHERE CITTA = 'Roma'"));
        QCOMPARE(w.currentGrid()->model()->rowCount(), int(roma));
        QCOMPARE(w.currentGrid()->model()->index(0, 2).data().toString(), QStringLiteral("Roma"));

        // two more runs, two more tabs
        doubleClickItem(w.vtwTreeView, findItem(w.vtwTreeView, QStringLiteral("Tutti i clienti")));
        // Together with the run for Roma and the one without parameters this makes three tabs, the
        // newest current. The same entry run twice gets a tab of its own each time.
        runWithCity(QStringLiteral("Milano"));
        QCOMPARE(w.pgcResult->count(), 3);
        QCOMPARE(w.pgcResult->currentIndex(), 2);
        QCOMPARE(w.currentGrid()->model()->rowCount(),
                 int(scalar(QStringLiteral("SELECT COUNT(*) FROM CLIENTI WHERE CITTA = 'Milano'"))));

        // the tab in the middle goes
        QTest::mouseClick(w.pgcResult->tabBar(), Qt::LeftButton, {}, w.pgcResult->tabBar()->tabRect(1).center());
        // The click must have made the middle tab current before the delete button is pressed,
        // since that button works on the current tab.
        QCOMPARE(w.pgcResult->currentIndex(), 1);
        QTest::mouseClick(w.tlbResult->widgetForAction(w.btxSelRes), Qt::LeftButton);
        QCOMPARE(w.pgcResult->count(), 2);
        // The tabs left are runs 001 and 003. The gap shows that the right one was deleted and
        // that the others are not renumbered.
        QCOMPARE(w.pgcResult->tabText(0), QStringLiteral("Clienti per città [001]  "));
        QCOMPARE(w.pgcResult->tabText(1), QStringLiteral("Clienti per città [003]  "));

        // the statement of the first tab in the text window: a text that is there is selected, an
        // absent one is told
        QTest::mouseClick(w.pgcResult->tabBar(), Qt::LeftButton, {}, w.pgcResult->tabBar()->tabRect(0).center());
        QCOMPARE(w.pgcResult->currentIndex(), 0);
        bool viewerSeen = false;
        QString caption, shownText, selected, notFound;
        // The viewer is used entirely inside this handler, while it is open. The selection is
        // saved before the second search can change it, the answer to the "not found" box is
        // prepared before that search, and the click on the exit button comes last because it
        // closes the viewer.
        whenShown<TfrmInfomessage>([&](TfrmInfomessage *viewer) {
            viewerSeen = true;
            caption = viewer->windowTitle();
            shownText = viewer->edtMessage->text();
            searchInViewer(viewer, QStringLiteral("CITTA = 'Roma'"));
            selected = viewer->edtMessage->selectedText();
            screenshot(viewer, QStringLiteral("esecuzione.png"));
            answerMessageBox(&notFound);
            searchInViewer(viewer, QStringLiteral("Napoli"));
            QTest::mouseClick(viewer->btnExit, Qt::LeftButton);
        });
        QTest::mouseClick(w.tlbResult->widgetForAction(w.btxOpnSel), Qt::LeftButton);
        QVERIFY(viewerSeen);
        QCOMPARE(caption, QStringLiteral("Statement Eseguito : Clienti per città [001]  "));
        // The stored statement is the one that was executed: &CITTA has been replaced by the typed
        // Roma, in quotes.
        QVERIFY2(shownText.contains(QStringLiteral("FROM CLIENTI WHERE CITTA = 'Roma' ORDER BY ID")),
                 qPrintable(shownText));
        QCOMPARE(selected, QStringLiteral("CITTA = 'Roma'"));
        QVERIFY2(notFound.contains(QStringLiteral("Stringa [Napoli] non rilevata")), qPrintable(notFound));

        // batch: the group and its two packed queries picked with a click and Shift+click, the
        // menu of the last one, the question answered Yes
        QTreeWidgetItem *group = findItem(w.vtwTreeView, QStringLiteral("Notturne"));
        QTreeWidgetItem *last = findItem(w.vtwTreeView, QStringLiteral("Primi clienti"));
        // The plain click sets the start of the selection and Shift+click extends it to the last
        // entry, which takes in the group and both of its packed queries. The group has to be
        // open, or its entries would have no rectangle to click.
        QTest::mouseClick(w.vtwTreeView->viewport(), Qt::LeftButton, {}, w.vtwTreeView->visualItemRect(group).center());
        QTest::mouseClick(w.vtwTreeView->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                          w.vtwTreeView->visualItemRect(last).center());
        QCOMPARE(w.vtwTreeView->selectedItems().size(), 3);
        // The preview follows the entry clicked last, here with the path of an existing file.
        QCOMPARE(w.zptPreviewPKQ, top);
        const QPoint at = w.vtwTreeView->visualItemRect(last).center();
        // A simulated right click does not produce a context menu event, as that normally comes
        // from the platform, so the event is built by hand. It carries the position in the
        // viewport and the same point on the screen, where a menu is placed.
        QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, w.vtwTreeView->viewport()->mapToGlobal(at));
        QApplication::sendEvent(w.vtwTreeView->viewport(), &menuEvent);
        QTRY_VERIFY(w.mnuGen->isVisible());
        QVERIFY(w.selBatchRun->isVisible());
        QCOMPARE(w.vtwTreeView->selectedItems().size(), 3); // the menu keeps the selection
        QString question;
        answerMessageBox(&question, QMessageBox::Yes);
        QTest::mouseClick(w.mnuGen, Qt::LeftButton, {}, w.mnuGen->actionGeometry(w.selBatchRun).center());
        // Three items are selected but the question counts 2: the group itself is not a packed
        // query and is left out.
        QCOMPARE(question, QStringLiteral("Confermi esecuzione batch per [2] elementi selezionati?"));
        QCOMPARE(
            w.mainPanels[0]->text(),
            QStringLiteral("Eseguita sottomissione in batch, è possibile monitorare tramite il cruscotto dedicato"));
        // The submission removes the log of an earlier run, so an old log cannot be taken for the
        // result of this one.
        QVERIFY(!QFileInfo::exists(staleLog));
        screenshot(&w, QStringLiteral("batch.png"));

        // each child ran its packed query on its own and exported the rows
        QTRY_VERIFY_WITH_TIMEOUT(!processRunningWith(byCity) && !processRunningWith(top), 60000);
        // The exports are read only after neither packed query appears in the command line of a
        // running process. Reading earlier could find a file that is missing or half written.
        const QString perCityCsv = QString::fromLocal8Bit(readAllOf(path(QStringLiteral("per_citta.csv"))));
        for (const QString &city : {QStringLiteral("Milano"), QStringLiteral("Roma"), QStringLiteral("Torino")})
            QVERIFY2(
                perCityCsv.contains(city + QLatin1Char(';')
                                    + QString::number(scalar(
                                        QStringLiteral("SELECT COUNT(*) FROM CLIENTI WHERE CITTA = '%1'").arg(city)))),
                qPrintable(perCityCsv));
        const QString topCsv = QString::fromLocal8Bit(readAllOf(path(QStringLiteral("primi.csv"))));
        // The three rows are compared as one piece, which fixes the separator, the line ends and
        // the order by ID together. Using contains leaves room for other lines, such as column
        // titles, before and after them.
        QVERIFY2(topCsv.contains(QStringLiteral("1;Torino\r\n2;Roma\r\n3;Milano")), qPrintable(topCsv));
    }

    void catalogueStatusTextsAndExpansion()
    {
        // missing pilot: status text, tree as it was
        writeConfig(path(QStringLiteral("nessuno.txt")));
        {
            // The inner block ends this window before c.ini is written again for the next one. The
            // window is not even shown: the status text is already there once it is constructed.
            PkqSession session;
            AppController ctl(session, false, {});
            TMainForm w(ctl);
            QCOMPARE(w.mainPanels[0]->text(), QStringLiteral("Driver Packed Query [")
                                                  + path(QStringLiteral("nessuno.txt"))
                                                  + QStringLiteral("], non rilevato..."));
            QCOMPARE(w.vtwTreeView->topLevelItemCount(), 0);
        }
        // 500 entries in 25 groups: only the first group open, the header names the next action
        QByteArray big = "Area;Funzione;Link\r\n";
        // The integer division i / 20 puts 20 entries in each group: entries 0 to 19 go to "Gruppo
        // 0" and 480 to 499 to "Gruppo 24". None of the linked files is created.
        for (int i = 0; i < 500; ++i)
            big += QStringLiteral("Gruppo %1;Voce %2;%3\r\n")
                       .arg(i / 20)
                       .arg(i)
                       .arg(path(QStringLiteral("x%1.pkq").arg(i)))
                       .toUtf8();
        writePilot(QStringLiteral("grande.txt"), big);
        writeConfig(path(QStringLiteral("grande.txt")));
        PkqSession session;
        AppController ctl(session, false, {});
        TMainForm w(ctl);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.vtwTreeView->topLevelItemCount(), 25);
        // The catalogue counts groups as well as entries, so 25 and 500 make 525.
        QCOMPARE(w.catalogue().count(), 525);
        QCOMPARE(w.vtwTreeView->headerItem()->text(0), QStringLiteral("Espandi Struttura"));
        QVERIFY(w.vtwTreeView->topLevelItem(0)->isExpanded());
        QVERIFY(!w.vtwTreeView->topLevelItem(1)->isExpanded());
        // One click on the header opens the whole tree, checked on the last group, and the header
        // text changes to the opposite action.
        QTest::mouseClick(w.vtwTreeView->header()->viewport(), Qt::LeftButton, {}, QPoint(10, 5));
        QCOMPARE(w.vtwTreeView->headerItem()->text(0), QStringLiteral("Collassa Struttura"));
        QVERIFY(w.vtwTreeView->topLevelItem(24)->isExpanded());
        QTest::mouseClick(w.vtwTreeView->header()->viewport(), Qt::LeftButton, {}, QPoint(10, 5));
        QCOMPARE(w.vtwTreeView->headerItem()->text(0), QStringLiteral("Espandi Struttura"));
        // Closing covers the first group too, so the state after two clicks is not the one the
        // window started with.
        QVERIFY(!w.vtwTreeView->topLevelItem(0)->isExpanded());
        // a click on an entry whose file is missing selects no preview
        QTest::mouseClick(w.vtwTreeView->header()->viewport(), Qt::LeftButton, {}, QPoint(10, 5));
        // The tree was opened again just before, because an entry inside a closed group has no
        // place on screen where it could be clicked.
        QTreeWidgetItem *entry = findItem(w.vtwTreeView, QStringLiteral("Voce 3"));
        QTest::mouseClick(w.vtwTreeView->viewport(), Qt::LeftButton, {}, w.vtwTreeView->visualItemRect(entry).center());
        QVERIFY(w.zptPreviewPKQ.isEmpty());
        // the stop button's question: "Interrompe" sets the stop request
        whenShown<TfrmProgressBar>([](TfrmProgressBar *dlg) {
            QVERIFY(dlg->lblAvanzamento->text().startsWith(QStringLiteral("Avanzamento al ")));
            QCOMPARE(dlg->windowTitle(), QStringLiteral("Conferma interruzione"));
            QTest::mouseClick(dlg->btnInterrompe, Qt::LeftButton);
        });
        // The handler is called directly because no query is running and the stop button is not
        // visible then. The answer in the dialog only records a request in the state of the
        // runner, which is what the next line reads.
        w.btnStopExecClick();
        QVERIFY(w.runner().state().zptExecRun_STOP);
    }

    // The parameter dialog on its own.
    void parameterDialogCases()
    {
        // no parameters: three columns, no reset or recognition, Enter runs the single statement
        {
            // The request carries data both ways: the dialog takes its statement and parameters
            // from it and leaves the outcome there, so it must outlive the dialog. In tsStmGO, 0
            // means no run, 1 a run of the single statement and 2 a run as a stream.
            ParameterRequest req;
            req.selStmt_SQL = QStringLiteral("SELECT 1");
            TfrmGenParm dlg(req);
            dlg.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dlg));
            // The fourth column opens the detail editor of a parameter; without parameters it is
            // not there.
            QCOMPARE(dlg.tmGRD_REC->columnCount(), 3);
            QCOMPARE(dlg.tmGRD_REC->rowCount(), 0);
            QVERIFY(!dlg.BtnResPrm->isVisible());
            QVERIFY(!dlg.BtnRicVar->isVisible());
            QVERIFY(dlg.BtnExeStd->isVisible());
            QVERIFY(!dlg.BtnExeMul->isVisible());
            QTest::keyClick(&dlg, Qt::Key_Return);
            QCOMPARE(req.tsStmGO, 1);
        }
        // a stream with recognition off: an empty value goes as '', "Avvia Esecuzione" gives 2
        {
            ParameterRequest req;
            req.selFL_ESE_QRY_ITE = QStringLiteral("Y");
            // Names and values are two lists matched by position, so &CODICE has the value ('A',
            // 'B') and :DATA_INIZIO has an empty one. Both lists must have the same length and
            // order.
            req.selParmCod = {QStringLiteral("&CODICE"), QStringLiteral(":DATA_INIZIO")};
            req.selParmVal = {QStringLiteral("('A', 'B')"), QString()};
            TfrmGenParm dlg(req);
            dlg.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dlg));
            QCOMPARE(dlg.tmGRD_REC->columnCount(), 4);
            QCOMPARE(dlg.tmGRD_REC->horizontalHeaderItem(2)->text(), QStringLiteral("Valore Associato"));
            QCOMPARE(dlg.tmGRD_REC->columnWidth(2), 425);
            QCOMPARE(dlg.tmGRD_REC->item(1, 0)->text(), QStringLiteral("002"));
            QCOMPARE(dlg.tmGRD_REC->item(1, 1)->text(), QStringLiteral("Data_inizio"));
            // The prefixes taken off for display are kept here in the order of the rows, so that
            // the full names &CODICE and :DATA_INIZIO can still be told apart.
            QCOMPARE(dlg.selParmCodPrefix, (QStringList{QStringLiteral("&"), QStringLiteral(":")}));
            QVERIFY(dlg.BtnExeMul->isVisible());
            QVERIFY(!dlg.BtnExeStd->isVisible());
            // the values already look like SQL: recognition starts off
            QVERIFY(!dlg.mnuRicVar->isChecked());
            QCOMPARE(dlg.BtnRicVar->text(), QStringLiteral("Valore Originale"));
            QCOMPARE(dlg.windowTitle(), QStringLiteral("Conferma esecuzione query e impostazione parametri, senza "
                                                       "riconoscimento automatico, preleva Valore Originale."));
            // Each click switches recognition over. Two clicks bring it back to off, and the run
            // below depends on that: tsSelAutoFill must come back false.
            QTest::mouseClick(dlg.BtnRicVar, Qt::LeftButton);
            QCOMPARE(dlg.BtnRicVar->text(), QStringLiteral("Riconoscimento Automatico"));
            QTest::mouseClick(dlg.BtnRicVar, Qt::LeftButton);
            QTest::mouseClick(dlg.BtnExeMul, Qt::LeftButton);
            QCOMPARE(req.tsStmGO, 2);
            QVERIFY(!req.tsSelAutoFill);
            // With recognition off the first value passes unchanged, without added quotes. The
            // empty one becomes two quotes, since nothing at all would leave a gap in the
            // statement.
            QCOMPARE(req.selParmVal, (QStringList{QStringLiteral("('A', 'B')"), QStringLiteral("''")}));
        }
        // the detail editor: Enter while it is open does not run; "Conferma" writes the value
        {
            ParameterRequest req;
            req.selParmCod = {QStringLiteral("&NOME")};
            req.selParmVal = {QStringLiteral("Rossi")};
            TfrmGenParm dlg(req);
            dlg.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dlg));
            clickCell(dlg.tmGRD_REC, 0, 3);
            QVERIFY(dlg.panDetail->isVisible());
            QCOMPARE(dlg.edtDetail->toPlainText(), QStringLiteral("Rossi"));
            QCOMPARE(dlg.detailPanels[0]->text(), QStringLiteral("001"));
            // The text is typed without moving the cursor, so the result also shows that the
            // editor opens with the cursor behind the existing value.
            QTest::keyClicks(dlg.edtDetail, QStringLiteral(" e Bianchi"));
            // The panels follow each key: "Rossi e Bianchi" has 5 + 1 + 1 + 1 + 7 = 15 characters,
            // and the panel checked next shows the value in quotes, as it would go into the
            // statement.
            QCOMPARE(dlg.detailPanels[2]->text(), QStringLiteral("15"));
            QCOMPARE(dlg.detailPanels[4]->text(), QStringLiteral("'Rossi e Bianchi'"));
            QTest::keyClick(dlg.edtDetail, Qt::Key_Return);
            QVERIFY(dlg.isVisible());
            QCOMPARE(req.tsStmGO, 0);
            QTest::mouseClick(dlg.btnDetConferma, Qt::LeftButton);
            QVERIFY(!dlg.panDetail->isVisible());
            // The line break comes from the Return key pressed in the editor, which was taken as
            // text and not as a command to run. It is kept when the value is written to the cell.
            QCOMPARE(dlg.tmGRD_REC->item(0, 2)->text(), QStringLiteral("Rossi e Bianchi\n"));
            clickCell(dlg.tmGRD_REC, 0, 3);
            QTest::mouseClick(dlg.btnDetReset, Qt::LeftButton);
            QVERIFY(dlg.edtDetail->toPlainText().isEmpty());
            // The reset emptied only the editor. Leaving with "Annulla" drops that change, so the
            // cell still holds the value confirmed before.
            QTest::mouseClick(dlg.btnDetAnnulla, Qt::LeftButton);
            QCOMPARE(dlg.tmGRD_REC->item(0, 2)->text(), QStringLiteral("Rossi e Bianchi\n"));
            // closing with the window's own button: no run
            dlg.close();
            QCOMPARE(req.tsStmGO, 0);
        }
        // "Reset parametri": the defaults of the statement come back
        {
            ParameterRequest req;
            // The current value Roma differs from the default Torino in the leading line of the
            // statement, so the reset has a visible effect and can only have taken its value from
            // the statement text.
            req.selStmt_SQL = QStringLiteral("--#-&CITTA Torino\r\nSELECT * FROM CLIENTI WHERE CITTA = &CITTA");
            req.selParmCod = {QStringLiteral("&CITTA")};
            req.selParmVal = {QStringLiteral("Roma")};
            TfrmGenParm dlg(req);
            dlg.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dlg));
            QString question;
            answerMessageBox(&question, QMessageBox::Yes);
            QTest::mouseClick(dlg.BtnResPrm, Qt::LeftButton);
            QCOMPARE(question, QStringLiteral("Confermi il Reset del valore associato ai parametri ?"));
            QCOMPARE(dlg.tmGRD_REC->item(0, 2)->text(), QStringLiteral("Torino"));
            QTest::mouseClick(dlg.BtnExeStd, Qt::LeftButton);
            // The value changed by the reset reaches the request when the run is started, as the
            // plain word without quotes.
            QCOMPARE(req.selParmVal, QStringList{QStringLiteral("Torino")});
            QCOMPARE(req.tsStmGO, 1);
        }
    }

    // With signatures required, the window refuses an unsigned packed query with the refusal's own
    // text and runs nothing; a file signed by a trusted key runs.
    void unsignedPackedQueryRefusedWhenSignaturesAreRequired()
    {
        const QString priv = path(QStringLiteral("firma.pem")), pub = path(QStringLiteral("firma.pub.pem"));
        tmPackedGenerateKeys(priv, pub);
        const QString signedFile = packed(QStringLiteral("firmata.pkq"), QStringLiteral("SELECT ID FROM CLIENTI"));
        // The file is signed after it has been packed, and only the public key will be named in
        // the configuration. The second file holds the same statement, so the two differ for the
        // window only in title, path and signature.
        tmPackedSignFile(signedFile, priv);
        const QString plainFile = packed(QStringLiteral("libera.pkq"), QStringLiteral("SELECT ID FROM CLIENTI"));
        writePilot(QStringLiteral("firme.txt"), QStringLiteral("Area;Funzione;Link\r\nA;Firmata;%1\r\nA;Libera;%2\r\n")
                                                    .arg(signedFile, plainFile)
                                                    .toUtf8());
        // The two extra lines name the public key as trusted and make a signature compulsory. They
        // have to be in c.ini before the session below is built.
        writeConfig(path(QStringLiteral("firme.txt")),
                    QStringLiteral("nmPackedTrustedKeys=%1\r\nnmPackedRequireSignature=1\r\n").arg(pub));
        PkqSession session;
        AppController ctl(session, false, {});
        TMainForm w(ctl);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));

        QString shown;
        answerMessageBox(&shown);
        doubleClickItem(w.vtwTreeView, findItem(w.vtwTreeView, QStringLiteral("Libera")));
        QVERIFY2(shown.contains(
                     QStringLiteral("Packed Query [%1] non firmata: sono ammessi solo file firmati.").arg(plainFile)),
                 qPrintable(shown));
        // No tab at all shows that the refusal came before the run, not after an attempt to
        // execute.
        QCOMPARE(w.pgcResult->count(), 0);

        // The same window now accepts the signed file, so the refusal before concerned that one
        // file and left the window usable.
        doubleClickItem(w.vtwTreeView, findItem(w.vtwTreeView, QStringLiteral("Firmata")));
        QTRY_COMPARE(w.pgcResult->count(), 1);
        writeConfig(path(QStringLiteral("firme.txt"))); // the next window requires no signature
    }

    // With a masking-centre workbook in the profile's folder, a run from the catalogue shows the
    // masked column masked in the grid, and a statement over the result table cannot get it back.
    void maskedRunShowsMaskedValues()
    {
        const QString folder = path(QStringLiteral("ddm"));
        QDir().mkpath(folder);
        {
            // an unprotected rules workbook: the rules sheet and the (empty) exemptions sheet
            XlsxWriter book(folder + QStringLiteral("/CRVN_DDMskCenter.xlsx"));
            book.addWorksheet(QStringLiteral("Regole"));
            // The values stand in the order of the header cells written next: driver, user
            // profile, level, creator, table, column and replacement. MAIN is the name SQLite
            // gives to the schema of the opened file. The replacement is a piece of SQL, hence the
            // quotes inside the text: the grid shows *** without them.
            const QStringList rule{"SQLITE", "*ALL", "L1", "MAIN", "CLIENTI", "NOME", "'***'"};
            book.writeHeader(0, {"DRIVER_ID", "MSK_USRPRF", "MSK_PRFLVL", "TBCREATOR", "TBNAME", "NAME",
                                 "STM_MSK_FLD"});
            // Row 0 holds the column names, so the rule goes to row 1.
            for (int c = 0; c < rule.size(); ++c)
                book.writeText(1, c, rule.at(c));
            book.addWorksheet(QStringLiteral("Esenzioni"));
            book.writeHeader(0, {"DRIVER_ID", "MSK_USRPRF", "MSK_PRFLVL"});
            // The workbook must be finished before the window is opened, since the run reads its
            // rules from this file.
            book.close();
        }
        QFile profile(path(QStringLiteral("p.ini")));
        QVERIFY(profile.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The profile names the folder, not the workbook itself. Its level L1 is the level of the
        // rule written above; with different levels that rule would not be meant for this user.
        profile.write(("[Profilo]\r\nusrKinDDMskCenter=" + folder + "\r\nusrKinLivAbi=L1\r\n").toLocal8Bit());
        profile.close();
        catalogue({{QStringLiteral("Mascherati"), QStringLiteral("SELECT ID, NOME, CITTA FROM CLIENTI ORDER BY ID")}});
        {
            PkqSession session;
            AppController ctl(session, false, {});
            TMainForm w(ctl);
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            doubleClickItem(w.vtwTreeView, findItem(w.vtwTreeView, QStringLiteral("Mascherati")));
            QTRY_COMPARE(w.pgcResult->count(), 1);
            QTRY_COMPARE(w.currentGrid()->model()->rowCount(), 1000);
            // The last row lies far behind the first two, so the check also covers rows fetched
            // later. The city beside the name must still have a value, and the ID checked below
            // must be the real one: only NOME is masked.
            for (int row : {0, 1, 999}) {
                QCOMPARE(w.currentGrid()->model()->index(row, 1).data().toString(), QStringLiteral("***"));
                QVERIFY(!w.currentGrid()->model()->index(row, 2).data().toString().isEmpty());
            }
            QCOMPARE(w.currentGrid()->model()->index(0, 0).data().toString(), QStringLiteral("1"));
        }
        // The inner block has already ended the window and its session. The profile lies in the
        // folder shared by the tests, so leaving it would mask the names in any window opened
        // later.
        QVERIFY(profile.remove()); // the next windows run without masking
    }
};

// Creates the QApplication that the widgets need and runs the slots. The generated moc code has to
// be included below it because the class with Q_OBJECT is declared in a source file and not in a
// header.
QTEST_MAIN(CatalogueWindowTest)
#include "test_catalogue_window.moc"
