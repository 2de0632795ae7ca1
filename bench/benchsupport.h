#pragma once
// Shared pieces of the benchmark programs: the row count, the result lines (a figure, or FAILED),
// the exit status they make, timing a reference tool, the resident memory of the process, and the
// SQLite table of 10 columns the result benchmarks read.
#include "core/dbaccess.h"
#include "core/pkqerror.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <cmath>
#include <cstdio>
#include <functional>
#include <stdexcept>

namespace benchsupport {

// PKQ_BENCH_ROWS overrides the row count (for quick runs and profiling).
inline int benchRows(int defaultRows)
{
    const int rows = qEnvironmentVariableIntValue("PKQ_BENCH_ROWS");
    return rows > 0 ? rows : defaultRows;
}

// The columns of every line: name, ours, reference, ratio, target.
inline void columns(const QString &name, const QString &ours, const QString &ref, const QString &ratio,
                    const QString &target)
{
    std::printf("%-34s %-22s %-26s %-10s %s\n", qPrintable(name), qPrintable(ours), qPrintable(ref), qPrintable(ratio),
                qPrintable(target));
    std::fflush(stdout);
}

// Whether any figure of this program failed or missed its target (the program's exit status).
inline bool &anyFigureFailed()
{
    static bool failed = false;
    return failed;
}

// How a figure stands against its target: met, missed, or only reported (no target to meet).
enum class Target { Met, Missed, Reported };

inline Target targetMet(bool met) { return met ? Target::Met : Target::Missed; }

// A ratio written as "1.23x".
inline QString times(double ratio) { return QString::number(ratio, 'f', 2) + QLatin1Char('x'); }

// A figure could not be measured (a reference tool missing or failing, our side throwing): its
// name and "FAILED: reason"; the program then exits non-zero.
inline void failed(const QString &name, const QString &reason)
{
    anyFigureFailed() = true;
    std::printf("%-34s FAILED: %s\n", qPrintable(name), qPrintable(reason.simplified()));
    std::fflush(stdout);
}

// One figure: ours, the reference, their ratio, the target and "ok" or "MISSED" after it (nothing
// after a target that is only reported). A ratio that is not a positive number means one of the
// two times was not measured: that figure FAILED. A missed target makes the program exit non-zero.
inline void figure(const QString &name, const QString &ours, const QString &ref, double ratio, const QString &target,
                   Target verdict, const QString &ratioText = QString())
{
    if (!(ratio > 0) || !std::isfinite(ratio)) {
        failed(
            name,
            QStringLiteral("ratio %1 not measurable (ours %2, reference %3)").arg(QString::number(ratio), ours, ref));
        return;
    }
    if (verdict == Target::Missed)
        anyFigureFailed() = true;
    const QString judged = verdict == Target::Reported
                               ? target
                               : target + (verdict == Target::Met ? QStringLiteral(" ok") : QStringLiteral(" MISSED"));
    columns(name, ours, ref, ratioText.isEmpty() ? times(ratio) : ratioText, judged);
}

// PKQ_BENCH_ONLY, when set, names the figures to measure (a part of their names); the others are
// left out, for a profile of one figure.
inline bool figureWanted(const QString &name)
{
    const QString only = qEnvironmentVariable("PKQ_BENCH_ONLY");
    return only.isEmpty() || name.contains(only, Qt::CaseInsensitive);
}

// Runs a body: an exception thrown by our side or by a reference (see BenchFailure) prints the
// name as FAILED with its reason instead of ending the program.
inline void runGuarded(const QString &name, const std::function<void()> &body)
{
    try {
        body();
    } catch (const std::exception &e) {
        failed(name, pkq::errorText(e));
    } catch (...) {
        failed(name, QStringLiteral("unknown exception"));
    }
}

// Measures one figure (unless PKQ_BENCH_ONLY leaves it out).
inline void measure(const QString &name, const std::function<void()> &body)
{
    if (figureWanted(name))
        runGuarded(name, body);
}

// Runs a benchmark program's figures: what throws outside any figure (making the data they read)
// prints the program's name as FAILED. Returns the program's exit status: 1 when any figure
// FAILED or MISSED its target.
inline int runFigures(const QString &program, const std::function<void()> &body)
{
    runGuarded(program, body);
    return anyFigureFailed() ? 1 : 0;
}

// A reference tool, or a check of our own, that did not give a figure.
struct BenchFailure : std::runtime_error {
    explicit BenchFailure(const QString &why) : std::runtime_error(why.toStdString()) {}
};

// The path of a reference tool found on PATH; a missing tool fails the figure.
inline QString requireTool(const QString &name)
{
    const QString path = QStandardPaths::findExecutable(name);
    if (path.isEmpty())
        throw BenchFailure(name + QStringLiteral(" not found"));
    return path;
}

// Runs a program with its output thrown away (or written to outFile); returns milliseconds. A
// program that does not start, crashes or exits non-zero fails the figure.
inline double runTimed(const QString &program, const QStringList &args, const QString &outFile = QString(),
                       const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setStandardOutputFile(outFile.isEmpty() ? QProcess::nullDevice() : outFile);
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    if (!p.waitForStarted(10000))
        throw BenchFailure(program + QStringLiteral(" did not start: ") + p.errorString());
    p.waitForFinished(-1);
    const double elapsed = double(t.nsecsElapsed()) / 1e6;
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        throw BenchFailure(QStringLiteral("%1 failed (exit %2): %3")
                               .arg(program)
                               .arg(p.exitCode())
                               .arg(QString::fromLocal8Bit(p.readAllStandardError()).left(300)));
    return elapsed;
}

// Resident memory figures of this process (or of the process with that id), in kB ("VmRSS:",
// "VmHWM:").
inline qint64 procStatus(const char *key, const QString &process = QStringLiteral("self"))
{
    QFile f(QStringLiteral("/proc/") + process + QStringLiteral("/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &l : f.readAll().split('\n'))
        if (l.startsWith(key))
            return l.mid(qstrlen(key) + 1).trimmed().split(' ').first().toLongLong();
    return 0;
}

// Starts the peak resident memory (VmHWM) again from the current one.
inline void resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

// The SQLite file dbFile with table T made by createSql and filled by fillSql, whose "@ROWS@"
// stands for the row count.
// The test PostgreSQL server the environment names (scripts/test-servers.sh, started by
// bench/run): its address and login, the access layer's parameters for it, and the arguments and
// environment psql needs. Raises BenchFailure when none is named.
struct PgServer {
    QString host, port, db, user, password;
    QStringList params() const
    {
        return {QStringLiteral("DriverID=PG"), QStringLiteral("Server=") + host, QStringLiteral("Port=") + port,
                QStringLiteral("Database=") + db, QStringLiteral("User_Name=") + user,
                QStringLiteral("Password=") + password};
    }
    QStringList psqlArgs() const
    {
        return {QStringLiteral("-h"), host, QStringLiteral("-p"), port, QStringLiteral("-U"), user, QStringLiteral("-d"), db};
    }
    QProcessEnvironment psqlEnv() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PGPASSWORD"), password);
        return env;
    }
};
inline PgServer testPgServer()
{
    const QProcessEnvironment sysEnv = QProcessEnvironment::systemEnvironment();
    if (sysEnv.value(QStringLiteral("PKQ_TEST_PG_PORT")).isEmpty())
        throw BenchFailure(QStringLiteral("PKQ_TEST_PG_PORT not set"));
    return {sysEnv.value(QStringLiteral("PKQ_TEST_PG_HOST"), QStringLiteral("127.0.0.1")),
            sysEnv.value(QStringLiteral("PKQ_TEST_PG_PORT")), sysEnv.value(QStringLiteral("PKQ_TEST_PG_DB")),
            sysEnv.value(QStringLiteral("PKQ_TEST_PG_USER")), sysEnv.value(QStringLiteral("PKQ_TEST_PG_PASSWORD"))};
}

inline void createSqliteTable(const QString &dbFile, const char *createSql, const char *fillSql, int rows)
{
    pkq::DbConnection c({QStringLiteral("DriverID=SQLITE"), QStringLiteral("Database=") + dbFile});
    c.execute(QString::fromLatin1(createSql));
    c.execute(QString::fromLatin1(fillSql).replace(QStringLiteral("@ROWS@"), QString::number(rows)));
}

// Integers, texts, decimals, dates and timestamps: the table of the result benchmarks.
inline const char *const kSqliteTable =
    "CREATE TABLE T (ID INTEGER, QTY INTEGER, CODE VARCHAR(12), NAME VARCHAR(40), PRICE NUMERIC(12,2), "
    "RATE NUMERIC(15,4), DAY DATE, STAMP TIMESTAMP, GRP INTEGER, NOTE TEXT)";

inline const char *const kSqliteFill =
    "WITH RECURSIVE s(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM s WHERE k < @ROWS@) "
    "INSERT INTO T SELECT k, k % 1000, printf('C%08d', k), 'Nome cliente numero ' || k, printf('%.2f', (k % 100000) / "
    "7.0), "
    "printf('%.4f', (k % 9973) / 3.0), date('2020-01-01', '+' || (k % 2000) || ' days'), "
    "datetime('2020-01-01 00:00:00', '+' || k || ' seconds') || '.123', k % 97, 'nota ' || (k % 13) FROM s";

} // namespace benchsupport
