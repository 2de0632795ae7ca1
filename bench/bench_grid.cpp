// The result grid and the main window (widgets, offscreen platform):
//  - a 1,000,000-row x 10-column result tab opened in the grid and moved to its last row (grid
//    built, last row fetched and painted) vs the same last rows read by the sqlite3 command-line
//    tool (LIMIT/OFFSET in the table's order);
//  - a sort by one column from the grid's title (sort and first rows fetched and painted) vs the
//    sqlite3 command-line tool doing the grid's own statements (the sorted positions into a
//    temporary table, the first page read through them);
//  - start-up of corvina-pkq to a painted main window with a 500-entry catalogue
//    (CORVINA_PKQ_EXIT_AFTER_PAINT), against the 1 s target.
// Each reference runs in the same process run, on the same data.
#include "core/datmod.h"
#include "core/dbaccess.h"
#include "core/interaction.h"
#include "run/resulttabs.h"
#include "run/widgets/resultgrid.h"

#include "benchsupport.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>
#include <future>
#include <memory>
#include <thread>

using namespace pkq;
using namespace benchsupport;

namespace {

QString ms(double v) { return QString::number(v, 'f', v < 10 ? 1 : 0) + QStringLiteral(" ms"); }

// Runs work on the window's thread and returns how long it took and the longest time the window
// stood still meanwhile (both in ms). A prober thread stands in for the user: it posts an event
// to the window's thread and waits for it to be handled, again and again while the work runs;
// the longest wait is how long the window stood still.
std::pair<double, double> timedWithLongestPause(const std::function<void()> &work)
{
    std::atomic<bool> working{true};
    double longestPauseMs = 0;
    std::thread prober([&] {
        while (working.load()) {
            auto handled = std::make_shared<std::promise<void>>();
            std::future<void> done = handled->get_future();
            QElapsedTimer wait;
            wait.start();
            QMetaObject::invokeMethod(
                qApp, [handled] { handled->set_value(); }, Qt::QueuedConnection);
            // a probe still waiting when the work ends counts what it has waited
            while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready && working.load()) {
            }
            longestPauseMs = qMax(longestPauseMs, double(wait.nsecsElapsed()) / 1e6);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    QElapsedTimer t;
    t.start();
    work();
    const double workMs = double(t.nsecsElapsed()) / 1e6;
    working = false;
    prober.join();
    QCoreApplication::processEvents(); // the last probe's event
    return {workMs, longestPauseMs};
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return runFigures(QStringLiteral("bench_grid"), [&] {
        const int kRows = benchRows(1000000);
        DatModScope datMod;
        BatchInteraction quiet;
        UiScope uiScope(&quiet);
        QTemporaryDir dir;

        const QString dbFile = dir.filePath(QStringLiteral("grid.db"));
        createSqliteTable(dbFile, kSqliteTable, kSqliteFill, kRows);
        ResultTabs tabs;
        {
            DbConnection c({QStringLiteral("DriverID=SQLITE"), QStringLiteral("Database=") + dbFile});
            c.open();
            DbQuery q(&c);
            q.setUnidirectional(true);
            q.open(QStringLiteral("SELECT * FROM T"));
            NewResultTexts texts;
            texts.captionPrefix = QStringLiteral("Bench [");
            tabs.addReadResult(q, texts);
        }
        const int table = tabs.tableOf(tabs.count() - 1);

        // ---- open the tab in the grid and go to its last row ----
        const QString openName = QStringLiteral("grid: open 1M x 10 tab, last row");
        QElapsedTimer t;
        t.start();
        auto *grid = new ResultGrid(tabs.db(), table);
        grid->resize(1200, 700);
        grid->show();
        ResultTableModel *model = grid->resultModel();
        grid->scrollToBottom();
        grid->setCurrentIndex(model->index(model->rowCount() - 1, 0));
        grid->viewport()->repaint();
        const double openLast = double(t.nsecsElapsed()) / 1e6;
        const QString last = model->index(model->rowCount() - 1, 0).data().toString();
        measure(openName, [&] {
            if (last != QString::number(kRows))
                throw BenchFailure(QStringLiteral("last row shows %1, expected %2").arg(last).arg(kRows));
            const QString lastRows = QStringLiteral("SELECT * FROM T ORDER BY rowid LIMIT %1 OFFSET %2")
                                         .arg(ResultTableModel::kPageRows)
                                         .arg(qMax(0, kRows - ResultTableModel::kPageRows));
            const QString sqlite3Cli = requireTool(QStringLiteral("sqlite3"));
            double ref = 1e18;
            for (int r = 0; r < 3; ++r)
                ref = qMin(ref, runTimed(sqlite3Cli, {dbFile, lastRows}));
            figure(openName, ms(openLast), ms(ref) + QStringLiteral(" sqlite3 last rows"), openLast / ref,
                   QStringLiteral("<= 1.5x"), targetMet(openLast / ref <= 1.5));
        });

        // ---- sort by a column from the title ----
        grid->scrollToTop();
        const int nameColumn = 3;
        t.restart();
        grid->horizontalHeader()->setSortIndicator(nameColumn, Qt::AscendingOrder);
        const QString first = model->index(0, nameColumn).data().toString();
        grid->viewport()->repaint();
        const double sortMs = double(t.nsecsElapsed()) / 1e6;
        const QString sortName = QStringLiteral("grid: sort 1M rows by NAME");
        measure(sortName, [&] {
            if (first != QStringLiteral("Nome cliente numero 1"))
                throw BenchFailure(QStringLiteral("first sorted row shows ") + first);
            // sqlite3 does the grid's own work: the sorted positions into a temporary table, then
            // the first page read through them.
            const QString sameWork =
                QStringLiteral("CREATE TEMP TABLE v(pos INTEGER PRIMARY KEY, rid INTEGER NOT NULL);"
                               "INSERT INTO temp.v(rid) SELECT t.rowid FROM T AS t ORDER BY \"NAME\" ASC, rowid;"
                               "SELECT t.* FROM temp.v AS m CROSS JOIN T AS t ON t.rowid = m.rid "
                               "WHERE m.pos > 0 AND m.pos <= %1 ORDER BY m.pos;")
                    .arg(ResultTableModel::kPageRows);
            const QString sqlite3Cli = requireTool(QStringLiteral("sqlite3"));
            double ref = 1e18;
            for (int r = 0; r < 2; ++r)
                ref = qMin(ref, runTimed(sqlite3Cli, {dbFile, sameWork}));
            figure(sortName, ms(sortMs), ms(ref) + QStringLiteral(" sqlite3 same work"), sortMs / ref,
                   QStringLiteral("<= 1.5x"), targetMet(sortMs / ref <= 1.5));
        });
        // ---- selection statistics over 1,000,000 numeric cells ----
        // The whole QTY column selected: the status panel's count, average and sum, computed as
        // the grid computes them on a selection change; the reference is sqlite3 summing the same
        // column of the same rows.
        grid->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
        const int qtyColumn = 1;
        const QString statsName = QStringLiteral("grid: statistics of 1M cells");
        // the grid counts on the selection change, letting window events run
        const auto [statsMs, statsPauseMs] = timedWithLongestPause([&] {
            grid->selectionModel()->select(
                QItemSelection(model->index(0, qtyColumn), model->index(model->rowCount() - 1, qtyColumn)),
                QItemSelectionModel::ClearAndSelect);
        });
        const QString stats = grid->statisticsText();
        measure(statsName, [&] {
            if (!stats.contains(QStringLiteral("Conteggio: ")) || !stats.contains(QStringLiteral(" Somma: ")))
                throw BenchFailure(QStringLiteral("statistics read ") + stats);
            const QString sqlite3Cli = requireTool(QStringLiteral("sqlite3"));
            double ref = 1e18;
            for (int r = 0; r < 3; ++r)
                ref = qMin(ref, runTimed(sqlite3Cli, {dbFile, QStringLiteral("SELECT COUNT(QTY), TOTAL(QTY) FROM T")}));
            figure(statsName, ms(statsMs), ms(ref) + QStringLiteral(" sqlite3 sum"), statsMs / ref,
                   QStringLiteral("< 1 s"), targetMet(statsMs < 1000.0));
        });
        const QString statsPauseName = QStringLiteral("grid: longest pause of the statistics");
        measure(statsPauseName, [&] {
            figure(statsPauseName, ms(statsPauseMs), QStringLiteral("100 ms target"), statsPauseMs / 100.0,
                   QStringLiteral("< 100 ms"), targetMet(statsPauseMs < 100.0));
        });

        // ---- copy of 100,000 rows x 10 columns to the clipboard ----
        // What Ctrl+C puts on the clipboard: tab-separated lines of the shown texts; the reference
        // is sqlite3 writing the same rows tab-separated to a file.
        const int copyRows = qMin(100000, kRows);
        const QString copyName = QStringLiteral("grid: copy 100k rows x 10");
        // The copy as Ctrl+C makes it, letting window events run.
        grid->selectionModel()->select(
            QItemSelection(model->index(0, 0), model->index(copyRows - 1, model->columnCount() - 1)),
            QItemSelectionModel::ClearAndSelect);
        // what the selection change put off (the status panels) runs before the copy, as it does
        // before a user presses Ctrl+C
        QCoreApplication::processEvents();
        QString copied;
        const auto [copyMs, longestPauseMs] = timedWithLongestPause([&] {
            copied = grid->selectionText(false, ResultGrid::Pace::WindowAlive);
            QApplication::clipboard()->setText(copied);
        });
        measure(copyName, [&] {
            if (copied.count(QLatin1Char('\n')) != copyRows)
                throw BenchFailure(
                    QStringLiteral("copied %1 lines, expected %2").arg(copied.count(QLatin1Char('\n'))).arg(copyRows));
            const QString sqlite3Cli = requireTool(QStringLiteral("sqlite3"));
            double ref = 1e18;
            for (int r = 0; r < 3; ++r)
                ref = qMin(ref, runTimed(sqlite3Cli,
                                         {QStringLiteral("-separator"), QStringLiteral("\t"), dbFile,
                                          QStringLiteral("SELECT * FROM T ORDER BY rowid LIMIT %1").arg(copyRows)},
                                         dir.filePath(QStringLiteral("copy.txt"))));
            figure(copyName, ms(copyMs), ms(ref) + QStringLiteral(" sqlite3 to file"), copyMs / ref,
                   QStringLiteral("< 1 s"), targetMet(copyMs < 1000.0));
        });
        const QString pauseName = QStringLiteral("grid: longest pause of the copy");
        measure(pauseName, [&] {
            figure(pauseName, ms(longestPauseMs), QStringLiteral("100 ms target"), longestPauseMs / 100.0,
                   QStringLiteral("< 100 ms"), targetMet(longestPauseMs < 100.0));
        });
        delete grid;
        tabs.tmResetResults();

        // ---- start-up to a painted main window with a 500-entry catalogue ----
        const QString startName = QStringLiteral("start-up to painted window (500)");
        measure(startName, [&] {
            const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/../corvina-pkq");
            if (!QFile::exists(program))
                throw BenchFailure(QStringLiteral("corvina-pkq not built"));
            QByteArray pilot = "Area;Funzione;Link\r\n";
            for (int i = 0; i < 500; ++i) {
                const QString entry = dir.filePath(QStringLiteral("q%1.pkq").arg(i));
                QFile f(entry);
                if (f.open(QIODevice::WriteOnly))
                    f.write("[crvnPkq]\r\n");
                pilot += QStringLiteral("Gruppo %1;Voce %2;%3\r\n").arg(i / 20).arg(i).arg(entry).toUtf8();
            }
            {
                QFile p(dir.filePath(QStringLiteral("pilota.txt")));
                if (p.open(QIODevice::WriteOnly))
                    p.write(pilot);
                QFile c(dir.filePath(QStringLiteral("c.ini")));
                if (c.open(QIODevice::WriteOnly))
                    c.write(("[GenParm]\r\nnmDirBase=" + dir.path() + "/base/\r\nnmPackedQueryFileDriver="
                             + dir.filePath(QStringLiteral("pilota.txt")) + "\r\n")
                                .toLocal8Bit());
            }
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            env.insert(QStringLiteral("CORVINA_PKQ_EXIT_AFTER_PAINT"), QStringLiteral("1"));
            env.insert(QStringLiteral("CORVINA_PKQ_CONFIG"), dir.filePath(QStringLiteral("c.ini")));
            env.insert(QStringLiteral("CORVINA_PKQ_PROFILE"), dir.filePath(QStringLiteral("p.ini")));
            env.insert(QStringLiteral("HOME"), dir.path());
            double startup = 1e18;
            for (int r = 0; r < 3; ++r)
                startup = qMin(startup, runTimed(program, {}, QString(), env));
            figure(startName, ms(startup), QStringLiteral("1000 ms target"), startup / 1000.0, QStringLiteral("< 1 s"),
                   targetMet(startup < 1000.0));
        });
    });
}
