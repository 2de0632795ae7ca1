// Result tabs over 1,000,000 rows x 10 columns (integers, texts, decimals, dates, timestamps):
//  - fetching the rows of a SQLite table into a result tab vs "sqlite3 -csv" over the same table, and
//    vs a reference that also stores the rows (written as CSV, then ".import"ed by sqlite3);
//  - fetching the rows of a PostgreSQL table into a result tab vs psql "\copy (...) TO '/dev/null'",
//    and vs psql "\copy" to a file followed by sqlite3 ".import";
//  - a GROUP BY over the result tab vs the same query in the sqlite3 command-line tool;
//  - peak memory added while holding the tab vs the size of the same rows written as CSV;
//  - peak memory of "pkqtool run" printing the 1,000,000-row tab as JSON.
// Each reference runs in the same process run, on the same data. Both sides of a timed figure run
// once untimed first (files in the page cache, code and server caches warm), then the same number
// of times, the two sides taking turns; each side's best run is compared. Server settings come from the
// PKQ_TEST_PG_* environment variables (bench/run starts a server); without PKQ_TEST_PG_PORT the
// PostgreSQL figure fails.
#include "core/datmod.h"
#include "core/dbaccess.h"
#include "core/interaction.h"
#include "packed/packedfile.h"
#include "run/resulttabs.h"

#include "benchsupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QUuid>

#include <cstdio>
#include <functional>
#include <memory>
#include <utility>

using namespace pkq;
using namespace benchsupport;

namespace {

QString ms(double v) { return QString::number(v, 'f', 0) + QStringLiteral(" ms"); }

// Fetches the query into a new tab as a run does; returns milliseconds.
double fetchIntoTab(ResultTabs &tabs, DbConnection &conn, const QString &sql)
{
    QElapsedTimer t;
    t.start();
    NewResultTexts texts;
    texts.captionPrefix = QStringLiteral("Bench [");
    texts.statement = sql;
    tabs.addQueryResult(conn, sql, texts);
    return double(t.nsecsElapsed()) / 1e6;
}

// Timed runs of each side of a figure, after its untimed first run.
constexpr int kRuns = 3;

// The fastest of n runs of run(), which returns milliseconds.
double bestOf(int n, const std::function<double()> &run)
{
    double best = 1e18;
    for (int i = 0; i < n; ++i)
        best = qMin(best, run());
    return best;
}

// The fastest of n runs of each side, the two sides taking turns: a busy spell of the machine
// (its neighbours) then slows both sides alike instead of one side's runs only.
std::pair<double, double> bestOfTakingTurns(int n, const std::function<double()> &ours,
                                            const std::function<double()> &reference)
{
    double a = 1e18, b = 1e18;
    for (int i = 0; i < n; ++i) {
        a = qMin(a, ours());
        b = qMin(b, reference());
    }
    return {a, b};
}

// sqlite3 imports a CSV file with a header line into table T of a new database; returns
// milliseconds.
double importIntoSqlite(const QString &sqlite3Cli, const QString &csv, const QString &dbFile)
{
    QFile::remove(dbFile);
    const double elapsed =
        runTimed(sqlite3Cli, {dbFile, QStringLiteral(".import --csv ") + csv + QStringLiteral(" T")});
    QFile::remove(dbFile);
    return elapsed;
}

// A program run with its peak resident memory, read from /proc while it runs.
struct ChildRun {
    double ms = 0;
    qint64 peakKb = 0;
};

ChildRun runWatched(const QString &program, const QStringList &args, const QString &outFile,
                    const QProcessEnvironment &env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setStandardOutputFile(outFile);
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    if (!p.waitForStarted(10000))
        throw BenchFailure(program + QStringLiteral(" did not start: ") + p.errorString());
    ChildRun run;
    const QString process = QString::number(p.processId());
    // VmHWM only grows, so the last reading before the end is the peak within a few milliseconds.
    while (!p.waitForFinished(20))
        run.peakKb = qMax(run.peakKb, procStatus("VmHWM:", process));
    run.ms = double(t.nsecsElapsed()) / 1e6;
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        throw BenchFailure(QStringLiteral("%1 failed (exit %2): %3")
                               .arg(program)
                               .arg(p.exitCode())
                               .arg(QString::fromLocal8Bit(p.readAllStandardError()).left(300)));
    return run;
}

const char *kGroupBy = "SELECT GRP, COUNT(*), SUM(QTY), SUM(PRICE), MAX(STAMP), MIN(CODE) FROM %1 GROUP BY GRP";

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return runFigures(QStringLiteral("bench_resulttab"), [&] {
        const int kRows = benchRows(1000000);
        DatModScope datMod;
        BatchInteraction quiet;
        UiScope uiScope(&quiet);
        QTemporaryDir dir;

        // ---- SQLite source ----
        const QString dbFile = dir.filePath(QStringLiteral("bench.db"));
        createSqliteTable(dbFile, kSqliteTable, kSqliteFill, kRows);
        ResultTabs tabs;
        const QString sqlite3Cli = requireTool(QStringLiteral("sqlite3"));
        const QString fetchName = QStringLiteral("fetch 1M x 10 (SQLite)");
        const QString storeName = QStringLiteral("fetch 1M x 10 (SQLite) vs store");
        const QString peakName = QStringLiteral("peak memory holding the tab");
        qint64 peakKb = 0;
        double oursBest = 0;
        measure(fetchName, [&] {
            DbConnection c({QStringLiteral("DriverID=SQLITE"), QStringLiteral("Database=") + dbFile});
            c.open();
            // The untimed first run is the one whose memory is measured: later runs reuse memory
            // the allocator kept, which would flatter the figure.
            const qint64 rssBefore = procStatus("VmRSS:");
            resetPeak();
            fetchIntoTab(tabs, c, QStringLiteral("SELECT * FROM T"));
            peakKb = procStatus("VmHWM:") - rssBefore;
            const QStringList refArgs{QStringLiteral("-csv"), dbFile, QStringLiteral("SELECT * FROM T")};
            runTimed(sqlite3Cli, refArgs);
            const auto [ours, ref] = bestOfTakingTurns(
                kRuns,
                [&] {
                    tabs.tmResetResults();
                    return fetchIntoTab(tabs, c, QStringLiteral("SELECT * FROM T"));
                },
                [&] { return runTimed(sqlite3Cli, refArgs); });
            oursBest = ours;
            figure(fetchName, ms(ours), ms(ref) + QStringLiteral(" sqlite3 -csv"), ours / ref, QStringLiteral("<= 2x"),
                   targetMet(ours / ref <= 2.0));
        });
        measure(storeName, [&] {
            if (oursBest <= 0)
                throw BenchFailure(QStringLiteral("no tab was fetched"));
            const QString csv = dir.filePath(QStringLiteral("store.csv"));
            const double ref = bestOf(kRuns, [&] {
                return runTimed(sqlite3Cli,
                                {QStringLiteral("-csv"), QStringLiteral("-header"), dbFile,
                                 QStringLiteral("SELECT * FROM T")},
                                csv)
                       + importIntoSqlite(sqlite3Cli, csv, dir.filePath(QStringLiteral("store.db")));
            });
            QFile::remove(csv);
            figure(storeName, ms(oursBest), ms(ref) + QStringLiteral(" sqlite3 -csv + .import"), oursBest / ref,
                   QStringLiteral("reported"), Target::Reported);
        });
        measure(peakName, [&] {
            if (tabs.count() == 0)
                throw BenchFailure(QStringLiteral("no tab was fetched"));
            const QString csv = dir.filePath(QStringLiteral("rows.csv"));
            runTimed(sqlite3Cli, {QStringLiteral("-csv"), dbFile, QStringLiteral("SELECT * FROM T")}, csv);
            const double csvMb = double(QFileInfo(csv).size()) / 1e6;
            const double peakMb = double(peakKb) * 1024.0 / 1e6;
            figure(peakName, QString::number(peakMb, 'f', 1) + QStringLiteral(" MB"),
                   QString::number(csvMb, 'f', 1) + QStringLiteral(" MB as CSV"), peakMb / csvMb,
                   QStringLiteral("<= 1.5x"), targetMet(peakMb / csvMb <= 1.5));
            QFile::remove(csv);
        });

        // ---- pkqtool run printing the tab as JSON ----
        const QString jsonName = QStringLiteral("pkqtool run 1M x 10 as JSON");
        measure(jsonName, [&] {
            const QString pkqtool = QCoreApplication::applicationDirPath() + QStringLiteral("/../pkqtool");
            if (!QFileInfo(pkqtool).isExecutable())
                throw BenchFailure(pkqtool + QStringLiteral(" not built"));
            PackedConnectionSpec connDesc;
            connDesc.driverId = QStringLiteral("SQLITE");
            connDesc.dataBase = dbFile;
            connDesc.expiry = QStringLiteral("31.12.2099");
            connDesc.allowedUsers = {QStringLiteral("*ALL")};
            const QString packed = dir.filePath(QStringLiteral("rows.pkq"));
            tmPackedWriteFile(packed, connDesc, QStringLiteral("SELECT * FROM T"));
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("CORVINA_PKQ_CONFIG"), dir.filePath(QStringLiteral("pkqtool.ini")));
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            const QString json = dir.filePath(QStringLiteral("rows.json"));
            const ChildRun run = runWatched(pkqtool, {QStringLiteral("run"), packed}, json, env);
            const double refMs =
                runTimed(sqlite3Cli, {QStringLiteral("-json"), dbFile, QStringLiteral("SELECT * FROM T")});
            const double peakMb = double(run.peakKb) * 1024.0 / 1e6;
            const double jsonMb = double(QFileInfo(json).size()) / 1e6;
            QFile::remove(json);
            figure(jsonName, QString::number(peakMb, 'f', 1) + QStringLiteral(" MB peak, ") + ms(run.ms),
                   QString::number(jsonMb, 'f', 0) + QStringLiteral(" MB JSON; sqlite3 -json ") + ms(refMs),
                   peakMb / 100.0, QStringLiteral("<= 100 MB"), targetMet(peakMb <= 100.0),
                   QString::number(peakMb / 100.0, 'f', 2) + QStringLiteral("x of 100 MB"));
        });

        // ---- GROUP BY over the tab ----
        const QString groupName = QStringLiteral("GROUP BY over the tab");
        measure(groupName, [&] {
            if (tabs.count() == 0)
                throw BenchFailure(QStringLiteral("no tab was fetched"));
            const int n = tabs.tableOf(tabs.count() - 1);
            const auto [ours, ref] = bestOfTakingTurns(
                kRuns,
                [&] {
                    NewResultTexts texts;
                    texts.captionPrefix = QStringLiteral("Group [");
                    QElapsedTimer t;
                    t.start();
                    tabs.addLocalSelect(QString::fromLatin1(kGroupBy).arg(ResultDatabase::tableName(n)), texts);
                    return double(t.nsecsElapsed()) / 1e6;
                },
                [&] {
                    return runTimed(sqlite3Cli, {QStringLiteral("-csv"), dbFile,
                                                 QString::fromLatin1(kGroupBy).arg(QStringLiteral("T"))});
                });
            figure(groupName, ms(ours), ms(ref) + QStringLiteral(" sqlite3"), ours / ref, QStringLiteral("<= 1.2x"),
                   targetMet(ours / ref <= 1.2));
        });
        tabs.tmResetResults();

        // ---- PostgreSQL source ----
        const QString pgName = QStringLiteral("fetch 1M x 10 (PostgreSQL)");
        measure(pgName, [&] {
            const PgServer pg = testPgServer();
            const QString psqlCli = requireTool(QStringLiteral("psql"));
            DbConnection c(pg.params());
            const QString table = QStringLiteral("pkq_bench_") + QUuid::createUuid().toString(QUuid::Id128).left(10);
            // the table goes however the figure ends
            struct DropTable {
                DbConnection &c;
                const QString &table;
                ~DropTable()
                {
                    try {
                        c.execute(QStringLiteral("DROP TABLE IF EXISTS ") + table);
                    } catch (const std::exception &) {
                    }
                }
            } drop{c, table};
            c.execute(
                QStringLiteral("CREATE TABLE ") + table
                + QStringLiteral(
                      " AS SELECT g AS id, g % 1000 AS qty, 'C' || lpad(g::text, 8, '0') AS code, "
                      "'Nome cliente numero ' || g AS name, round((g % 100000) / 7.0, 2)::numeric(12,2) AS price, "
                      "round((g % 9973) / 3.0, 4)::numeric(15,4) AS rate, DATE '2020-01-01' + (g % 2000) AS day, "
                      "TIMESTAMP '2020-01-01' + g * INTERVAL '1 second' + INTERVAL '123 milliseconds' AS stamp, "
                      "g % 97 AS grp, 'nota ' || (g % 13) AS note FROM generate_series(1, %1) g")
                      .arg(kRows));
            const QString sql = QStringLiteral("SELECT * FROM ") + table;
            const auto psqlCopy = [&](const QString &target, const QString &outFile) {
                return runTimed(psqlCli,
                                pg.psqlArgs() << QStringLiteral("-c")
                                              << QStringLiteral("\\copy (") + sql + QStringLiteral(") TO ") + target,
                                outFile, pg.psqlEnv());
            };
            // One untimed run of each side first: the server's buffers and our code both warm.
            fetchIntoTab(tabs, c, sql);
            psqlCopy(QStringLiteral("'/dev/null' CSV"), QString());
            // Five turns: the server's share makes this figure the most sensitive to the machine.
            const auto [ours, ref] = bestOfTakingTurns(
                5,
                [&] {
                    tabs.tmResetResults();
                    return fetchIntoTab(tabs, c, sql);
                },
                [&] { return psqlCopy(QStringLiteral("'/dev/null' CSV"), QString()); });
            figure(pgName, ms(ours), ms(ref) + QStringLiteral(" psql \\copy"), ours / ref, QStringLiteral("<= 1x"),
                   targetMet(ours / ref <= 1.0));
            // The reference that also stores what it reads: psql writes the rows as CSV, sqlite3
            // imports them into a table of a new database.
            const QString csv = dir.filePath(QStringLiteral("pg.csv"));
            const double store = bestOf(kRuns, [&] {
                return psqlCopy(QStringLiteral("STDOUT CSV HEADER"), csv)
                       + importIntoSqlite(requireTool(QStringLiteral("sqlite3")), csv,
                                          dir.filePath(QStringLiteral("pg.db")));
            });
            QFile::remove(csv);
            figure(pgName + QStringLiteral(" vs store"), ms(ours), ms(store) + QStringLiteral(" psql \\copy + .import"),
                   ours / store, QStringLiteral("reported"), Target::Reported);
        });
    });
}
