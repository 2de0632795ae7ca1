// Result tabs over 1,000,000 rows x 10 columns (integers, texts, decimals, dates, timestamps):
//  - fetching the rows of a SQLite table into a result tab vs "sqlite3 -csv" over the same table;
//  - fetching the rows of a PostgreSQL table into a result tab vs psql "\copy (...) TO '/dev/null'";
//  - a GROUP BY over the result tab vs the same query in the sqlite3 command-line tool;
//  - peak memory added while holding the tab vs the size of the same rows written as CSV.
// Each reference runs in the same process run, on the same data. Server settings come from the
// PKQ_TEST_PG_* environment variables; without PKQ_TEST_PG_PORT the PostgreSQL figure is skipped.
#include "core/datmod.h"
#include "core/dbaccess.h"
#include "core/interaction.h"
#include "run/resulttabs.h"

#include "benchsupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>

#include <cstdio>
#include <memory>

using namespace pkq;
using namespace benchsupport;

namespace {

QString ms(double v) { return QString::number(v, 'f', 0) + QStringLiteral(" ms"); }

// Resident memory figures of this process, in kB ("VmRSS", "VmHWM").
qint64 procStatus(const char *key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &l : f.readAll().split('\n'))
        if (l.startsWith(key))
            return l.mid(qstrlen(key) + 1).trimmed().split(' ').first().toLongLong();
    return 0;
}

void resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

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
    const int kRows = benchRows(1000000);
    DatModScope datMod;
    BatchInteraction quiet;
    UiScope uiScope(&quiet);
    QTemporaryDir dir;
    const QString sqlite3Cli = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    const QString psqlCli = QStandardPaths::findExecutable(QStringLiteral("psql"));

    // ---- SQLite source ----
    const QString dbFile = dir.filePath(QStringLiteral("bench.db"));
    createSqliteTable(dbFile, kSqliteTable, kSqliteFill, kRows);
    ResultTabs tabs;
    {
        DbConnection c({QStringLiteral("DriverID=SQLITE"), QStringLiteral("Database=") + dbFile});
        c.open();
        const qint64 rssBefore = procStatus("VmRSS:");
        resetPeak();
        const double ours = fetchIntoTab(tabs, c, QStringLiteral("SELECT * FROM T"));
        const qint64 peakKb = procStatus("VmHWM:") - rssBefore;
        if (sqlite3Cli.isEmpty()) {
            skipLine(QStringLiteral("fetch 1M x 10 (SQLite)"), QStringLiteral("sqlite3 not found"));
        } else {
            double ref = 1e18;
            for (int r = 0; r < 2; ++r)
                ref = qMin(ref,
                           runTimed(sqlite3Cli, {QStringLiteral("-csv"), dbFile, QStringLiteral("SELECT * FROM T")}));
            line(QStringLiteral("fetch 1M x 10 (SQLite)"), ms(ours), ms(ref) + QStringLiteral(" sqlite3 -csv"),
                 ours / ref, QStringLiteral("<= 2x"));
            const QString csv = dir.filePath(QStringLiteral("rows.csv"));
            runTimed(sqlite3Cli, {QStringLiteral("-csv"), dbFile, QStringLiteral("SELECT * FROM T")}, csv);
            const double csvMb = double(QFileInfo(csv).size()) / 1e6;
            const double peakMb = double(peakKb) * 1024.0 / 1e6;
            line(QStringLiteral("peak memory holding the tab"), QString::number(peakMb, 'f', 1) + QStringLiteral(" MB"),
                 QString::number(csvMb, 'f', 1) + QStringLiteral(" MB as CSV"), peakMb / csvMb,
                 QStringLiteral("<= 1.5x"));
            QFile::remove(csv);
        }
    }

    // ---- GROUP BY over the tab ----
    if (!sqlite3Cli.isEmpty()) {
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
        double ref = 1e18;
        for (int r = 0; r < 3; ++r)
            ref = qMin(ref, runTimed(sqlite3Cli, {QStringLiteral("-csv"), dbFile,
                                                  QString::fromLatin1(kGroupBy).arg(QStringLiteral("T"))}));
        line(QStringLiteral("GROUP BY over the tab"), ms(ours), ms(ref) + QStringLiteral(" sqlite3"), ours / ref,
             QStringLiteral("<= 1.2x"));
    }
    tabs.tmResetResults();

    // ---- PostgreSQL source ----
    const QProcessEnvironment sysEnv = QProcessEnvironment::systemEnvironment();
    if (sysEnv.value(QStringLiteral("PKQ_TEST_PG_PORT")).isEmpty()) {
        skipLine(QStringLiteral("fetch 1M x 10 (PostgreSQL)"), QStringLiteral("PKQ_TEST_PG_PORT not set"));
    } else if (psqlCli.isEmpty()) {
        skipLine(QStringLiteral("fetch 1M x 10 (PostgreSQL)"), QStringLiteral("psql not found"));
    } else {
        const QString host = sysEnv.value(QStringLiteral("PKQ_TEST_PG_HOST"), QStringLiteral("127.0.0.1"));
        const QString port = sysEnv.value(QStringLiteral("PKQ_TEST_PG_PORT"));
        const QString db = sysEnv.value(QStringLiteral("PKQ_TEST_PG_DB"));
        const QString user = sysEnv.value(QStringLiteral("PKQ_TEST_PG_USER"));
        const QString pw = sysEnv.value(QStringLiteral("PKQ_TEST_PG_PASSWORD"));
        DbConnection c({QStringLiteral("DriverID=PG"), QStringLiteral("Server=") + host, QStringLiteral("Port=") + port,
                        QStringLiteral("Database=") + db, QStringLiteral("User_Name=") + user,
                        QStringLiteral("Password=") + pw});
        const QString table = QStringLiteral("pkq_bench_") + QUuid::createUuid().toString(QUuid::Id128).left(10);
        try {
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
            line(QStringLiteral("fetch 1M x 10 (PostgreSQL)"), ms(ours), ms(ref) + QStringLiteral(" psql \\copy"),
                 ours / ref, QStringLiteral("<= 2x"));
        } catch (const std::exception &e) {
            skipLine(QStringLiteral("fetch 1M x 10 (PostgreSQL)"), errorText(e));
        }
        try {
            c.execute(QStringLiteral("DROP TABLE IF EXISTS ") + table);
        } catch (const std::exception &) {
        }
    }
    return 0;
}
