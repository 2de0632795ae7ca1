// Result tabs over 1,000,000 rows x 10 columns (integers, texts, decimals, dates, timestamps):
//  - fetching the rows of a SQLite table into a result tab vs "sqlite3 -csv" over the same table;
//  - fetching the rows of a PostgreSQL table into a result tab vs psql "\copy (...) TO '/dev/null'";
//  - a GROUP BY over the result tab vs the same query in the sqlite3 command-line tool;
//  - peak memory added while holding the tab vs the size of the same rows written as CSV.
// Each reference runs in the same process run, on the same data. Server settings come from the
// PKQ_TEST_PG_* environment variables (bench/run starts a server); without PKQ_TEST_PG_PORT the
// PostgreSQL figure fails.
#include "core/datmod.h"
#include "core/dbaccess.h"
#include "core/interaction.h"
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
#include <memory>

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
        const QString fetchName = QStringLiteral("fetch 1M x 10 (SQLite)");
        const QString peakName = QStringLiteral("peak memory holding the tab");
        qint64 peakKb = 0;
        measure(fetchName, [&] {
            DbConnection c({QStringLiteral("DriverID=SQLITE"), QStringLiteral("Database=") + dbFile});
            c.open();
            const qint64 rssBefore = procStatus("VmRSS:");
            resetPeak();
            const double ours = fetchIntoTab(tabs, c, QStringLiteral("SELECT * FROM T"));
            peakKb = procStatus("VmHWM:") - rssBefore;
            const QString sqlite3Cli = requireTool(QStringLiteral("sqlite3"));
            double ref = 1e18;
            for (int r = 0; r < 2; ++r)
                ref = qMin(ref,
                           runTimed(sqlite3Cli, {QStringLiteral("-csv"), dbFile, QStringLiteral("SELECT * FROM T")}));
            figure(fetchName, ms(ours), ms(ref) + QStringLiteral(" sqlite3 -csv"), ours / ref, QStringLiteral("<= 2x"),
                   targetMet(ours / ref <= 2.0));
        });
        measure(peakName, [&] {
            if (tabs.count() == 0)
                throw BenchFailure(QStringLiteral("no tab was fetched"));
            const QString csv = dir.filePath(QStringLiteral("rows.csv"));
            runTimed(requireTool(QStringLiteral("sqlite3")),
                     {QStringLiteral("-csv"), dbFile, QStringLiteral("SELECT * FROM T")}, csv);
            const double csvMb = double(QFileInfo(csv).size()) / 1e6;
            const double peakMb = double(peakKb) * 1024.0 / 1e6;
            figure(peakName, QString::number(peakMb, 'f', 1) + QStringLiteral(" MB"),
                   QString::number(csvMb, 'f', 1) + QStringLiteral(" MB as CSV"), peakMb / csvMb,
                   QStringLiteral("<= 1.5x"), targetMet(peakMb / csvMb <= 1.5));
            QFile::remove(csv);
        });

        // ---- GROUP BY over the tab ----
        const QString groupName = QStringLiteral("GROUP BY over the tab");
        measure(groupName, [&] {
            if (tabs.count() == 0)
                throw BenchFailure(QStringLiteral("no tab was fetched"));
            const int n = tabs.tableOf(tabs.count() - 1);
            double ours = 1e18;
            for (int r = 0; r < 3; ++r) {
                NewResultTexts texts;
                texts.captionPrefix = QStringLiteral("Group [");
                QElapsedTimer t;
                t.start();
                tabs.addLocalSelect(QString::fromLatin1(kGroupBy).arg(ResultDatabase::tableName(n)), texts);
                ours = qMin(ours, double(t.nsecsElapsed()) / 1e6);
            }
            const QString sqlite3Cli = requireTool(QStringLiteral("sqlite3"));
            double ref = 1e18;
            for (int r = 0; r < 3; ++r)
                ref = qMin(ref, runTimed(sqlite3Cli, {QStringLiteral("-csv"), dbFile,
                                                      QString::fromLatin1(kGroupBy).arg(QStringLiteral("T"))}));
            figure(groupName, ms(ours), ms(ref) + QStringLiteral(" sqlite3"), ours / ref, QStringLiteral("<= 1.2x"),
                   targetMet(ours / ref <= 1.2));
        });
        tabs.tmResetResults();

        // ---- PostgreSQL source ----
        const QString pgName = QStringLiteral("fetch 1M x 10 (PostgreSQL)");
        measure(pgName, [&] {
            const QProcessEnvironment sysEnv = QProcessEnvironment::systemEnvironment();
            if (sysEnv.value(QStringLiteral("PKQ_TEST_PG_PORT")).isEmpty())
                throw BenchFailure(QStringLiteral("PKQ_TEST_PG_PORT not set"));
            const QString psqlCli = requireTool(QStringLiteral("psql"));
            const QString host = sysEnv.value(QStringLiteral("PKQ_TEST_PG_HOST"), QStringLiteral("127.0.0.1"));
            const QString port = sysEnv.value(QStringLiteral("PKQ_TEST_PG_PORT"));
            const QString db = sysEnv.value(QStringLiteral("PKQ_TEST_PG_DB"));
            const QString user = sysEnv.value(QStringLiteral("PKQ_TEST_PG_USER"));
            const QString pw = sysEnv.value(QStringLiteral("PKQ_TEST_PG_PASSWORD"));
            DbConnection c({QStringLiteral("DriverID=PG"), QStringLiteral("Server=") + host,
                            QStringLiteral("Port=") + port, QStringLiteral("Database=") + db,
                            QStringLiteral("User_Name=") + user, QStringLiteral("Password=") + pw});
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
            const double ours = fetchIntoTab(tabs, c, sql);
            QProcessEnvironment env = sysEnv;
            env.insert(QStringLiteral("PGPASSWORD"), pw);
            double ref = 1e18;
            for (int r = 0; r < 2; ++r)
                ref = qMin(ref, runTimed(psqlCli,
                                         {QStringLiteral("-h"), host, QStringLiteral("-p"), port, QStringLiteral("-U"),
                                          user, QStringLiteral("-d"), db, QStringLiteral("-c"),
                                          QStringLiteral("\\copy (") + sql + QStringLiteral(") TO '/dev/null' CSV")},
                                         QString(), env));
            figure(pgName, ms(ours), ms(ref) + QStringLiteral(" psql \\copy"), ours / ref, QStringLiteral("<= 2x"),
                   targetMet(ours / ref <= 2.0));
        });
    });
}
