#pragma once
// Shared pieces of the benchmark programs: the row count, the result lines, timing a reference
// tool, and the SQLite table of 10 columns the result benchmarks read.
#include "core/dbaccess.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <cstdio>

namespace benchsupport {

// PKQ_BENCH_ROWS overrides the row count (for quick runs and profiling).
inline int benchRows(int defaultRows)
{
    const int rows = qEnvironmentVariableIntValue("PKQ_BENCH_ROWS");
    return rows > 0 ? rows : defaultRows;
}

// One figure: ours, the reference, ours / reference and the target.
inline void line(const QString &name, const QString &ours, const QString &ref, double ratio, const QString &target)
{
    std::printf("%-34s %-22s %-26s %-10s %s\n", qPrintable(name), qPrintable(ours), qPrintable(ref),
                qPrintable(QString::number(ratio, 'f', 2) + QLatin1Char('x')), qPrintable(target));
    std::fflush(stdout);
}

inline void skipLine(const QString &name, const QString &why)
{
    std::printf("%-34s skipped: %s\n", qPrintable(name), qPrintable(why));
    std::fflush(stdout);
}

// Runs a program with its output thrown away (or written to outFile); returns milliseconds.
inline double runTimed(const QString &program, const QStringList &args, const QString &outFile = QString(),
                       const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment(), bool *ok = nullptr)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setStandardOutputFile(outFile.isEmpty() ? QProcess::nullDevice() : outFile);
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    p.waitForFinished(-1);
    const double elapsed = double(t.nsecsElapsed()) / 1e6;
    const bool good = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!good)
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), p.readAllStandardError().constData());
    if (ok)
        *ok = good;
    return elapsed;
}

// The SQLite file dbFile with table T made by createSql and filled by fillSql, whose "@ROWS@"
// stands for the row count.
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
