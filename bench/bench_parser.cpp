// Packed query parser and parameter substitution over texts of 10 KB, 100 KB and 1 MB with about
// one literal per KB and 200 parameters per MB. Prints the time per MB at each size, the ratio
// largest/smallest (no quadratic growth: under 2) and the throughput against grep -c reading the
// same file in the same run.
#include "sqltext/sqlparser.h"

#include "benchsupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <sys/resource.h>

using namespace pkq;

namespace {

// Builds the parameter lines first, then a select whose conditions refer to them, until the text
// reaches the asked size. It is all ASCII, so its length in characters equals its UTF-8 size.
QString makeQuery(int bytes)
{
    // The product is taken before the division to keep the fraction: 10 KB gives 1, raised to 2,
    // 100 KB gives 19 and 1 MB gives 200. It fits an int up to about 10 MB.
    const int params = std::max(2, bytes * 200 / (1024 * 1024));
    QString t;
    for (int p = 0; p < params; ++p)
        t += QStringLiteral("--#-&PARM%1 %2\r\n").arg(p).arg(p * 7);
    t += QStringLiteral("select a.col1, b.col2, c.description\r\n  from schema1.table_a a\r\n"
                        "  join schema1.table_b b on b.id = a.id\r\n where 1 = 1\r\n");
    int i = 0;
    while (t.size() < bytes) {
        // about one literal per KB, every parameter referenced several times
        t += QStringLiteral(
                 "   and (a.code_%1 = 'Literal value number %1 with text' or b.amount > &PARM%2) -- note %1\r\n")
                 .arg(i)
                 .arg(i % params);
        // The size is tested before every line, so the loop overshoots by less than one line. The
        // index wraps round the parameters: with 19 of them, i = 15 and k = 6 refer to PARM2, as
        // both :PARM2 and &PARM2.
        for (int k = 0; k < 7 && t.size() < bytes; ++k)
            t +=
                QStringLiteral("   /* block */ and c.value_%1_%2 between :PARM%3 and &PARM%3 + 100 or x.%2 is null\r\n")
                    .arg(i)
                    .arg(k)
                    .arg((i + k) % params);
        ++i;
    }
    // This tail comes on top of the asked size, which is why main divides by the measured size of
    // the text.
    return t + QStringLiteral("order by 1;\r\nselect 'second statement' from dual");
}

// CPU time of this thread in nanoseconds: other work on a shared machine does not count.
qint64 cpuNow()
{
    // The clock covers the calling thread only, so just the difference of two readings on the same
    // thread has a meaning.
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// Best of several runs, in milliseconds of CPU time.
double timeParse(const QString &text, int repeats, int *literals)
{
    double best = 1e18;
    for (int r = 0; r < repeats; ++r) {
        // Fresh lists and flags for each run, so no run starts from what the one before it left.
        QStringList cg, vg, c, v;
        int len = 0, end = 0;
        bool err = false, lim = false;
        const qint64 t0 = cpuNow();
        const QString stmt = parseSQL_StmtSQL(text, QStringLiteral("DB2"), 0, cg, vg, c, v, len, end, err, lim);
        // Replaces every value with the same short text, so the substitution does not depend on
        // the numbers in the parameter lines. The loop is part of the timed span.
        for (QString &value : v)
            value = QStringLiteral("Rossi");
        // Works on the statement and the lists filled by the first call, so the two calls cannot
        // change places.
        const QString out = parseSQL_StmtSQLParm(QStringLiteral("DB2"), stmt, true, cg, vg, c, v);
        best = std::min(best, double(cpuNow() - t0) / 1e6);
        // With no parameter found, the substitution would have nothing to do and its time would
        // mean little. This test and the literal count come after the clock is read.
        if (out.isEmpty() || c.isEmpty())
            throw benchsupport::BenchFailure(QStringLiteral("the parser gave an empty result"));
        // Each literal has two quotes, so 2,000 quotes count as 1,000 literals. A null pointer
        // skips the count.
        if (literals)
            *literals = int(stmt.count(QLatin1Char('\''))) / 2;
    }
    return best;
}

// RUSAGE_CHILDREN adds up the children that have ended and been waited for, so each run's cost is
// the difference around it, and runTimed must have waited for grep before the second reading.
double timeGrep(const QString &file, int repeats)
{
    const QString grep = benchsupport::requireTool(QStringLiteral("grep"));
    double best = 1e18;
    // CPU time (user + system) of the grep process, start-up included
    auto children = [] {
        rusage ru;
        getrusage(RUSAGE_CHILDREN, &ru);
        return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
    };
    for (int r = 0; r < repeats; ++r) {
        const double before = children();
        benchsupport::runTimed(grep, {QStringLiteral("-c"), QStringLiteral("PARM"), file});
        const double ms = children() - before;
        // A run too short for the system's accounting shows 0 and is left out, as it would win as
        // the best time.
        if (ms > 0)
            best = std::min(best, ms);
    }
    // No run was measurable: a tiny time stands in, so that the later divisions get neither 0 nor
    // 1e18.
    if (best > 1e17)
        best = 0.001;
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return benchsupport::runFigures(QStringLiteral("bench_parser"), [&] {
        QTemporaryDir dir;
        const int sizes[] = {10 * 1024, 100 * 1024, 1024 * 1024};
        const char *labels[] = {"10KB", "100KB", "1MB"};
        // a size that fails keeps 0 here, and the figures made from it fail as not measurable
        double perMB[3] = {0, 0, 0};
        double grepPerMB[3] = {0, 0, 0};
        for (int s = 0; s < 3; ++s) {
            const QString name = QStringLiteral("parser_mode0_subst_%1").arg(QLatin1String(labels[s]));
            benchsupport::measure(name, [&] {
                const QString text = makeQuery(sizes[s]);
                const QString file = dir.filePath(QStringLiteral("q%1.sql").arg(s));
                QFile f(file);
                if (!f.open(QIODevice::WriteOnly) || f.write(text.toUtf8()) < 0)
                    throw benchsupport::BenchFailure(QStringLiteral("cannot write ") + file);
                // Closing flushes what QFile still buffers, so grep reads the whole text.
                f.close();
                const double mb = double(text.toUtf8().size()) / (1024.0 * 1024.0);
                // Shorter texts get more runs, since a single short time is easily disturbed.
                const int repeats = s == 2 ? 9 : (s == 1 ? 30 : 100);
                int literals = 0;
                const double ms = timeParse(text, repeats, &literals);
                const double g = timeGrep(file, s == 2 ? 10 : 20);
                // Per MB, so the sizes compare directly: 2 ms for 0.1 MB gives 20 ms/MB.
                perMB[s] = ms / mb;
                grepPerMB[s] = g / mb;
                benchsupport::figure(name, QStringLiteral("%1 ms/MB").arg(perMB[s], 0, 'f', 2),
                                     QStringLiteral("grep -c %1 ms/MB").arg(grepPerMB[s], 0, 'f', 2),
                                     perMB[s] / grepPerMB[s], QStringLiteral("-"), benchsupport::Target::Reported,
                                     QString::number(perMB[s] / grepPerMB[s], 'f', 2));
                if (s == 2)
                    std::fprintf(stderr, "  (1 MB text: %d literals kept)\n", literals);
            });
        }
        // Linear work keeps this near 1. The text grows about 102 times, so quadratic work would
        // bring it near 100.
        const double scaling = perMB[2] / perMB[0];
        benchsupport::figure(QStringLiteral("parser_scaling_1MB_over_10KB"),
                             QStringLiteral("%1 ms/MB").arg(perMB[2], 0, 'f', 2),
                             QStringLiteral("%1 ms/MB (10KB)").arg(perMB[0], 0, 'f', 2), scaling, QStringLiteral("< 2"),
                             benchsupport::targetMet(scaling < 2.0), QString::number(scaling, 'f', 2));
        // Turns ms per MB into MB per second: 25 ms/MB is 40 MB/s. In this figure a higher ratio
        // is better for the parser, the reverse of the per-size figures.
        const double ours = 1000.0 / perMB[2];
        const double grep = 1000.0 / grepPerMB[2];
        benchsupport::figure(QStringLiteral("parser_throughput_1MB"), QStringLiteral("%1 MB/s").arg(ours, 0, 'f', 1),
                             QStringLiteral("grep -c %1 MB/s").arg(grep, 0, 'f', 1), ours / grep,
                             QStringLiteral("report"), benchsupport::Target::Reported,
                             QString::number(ours / grep, 'f', 3));
    });
}
