// Export and file commands against the standard tools, on the same data in the same run:
//  - CSV export of a 1,000,000-row x 10-column result tab (tmExportResultTable) vs "sqlite3 -csv"
//    writing the same rows from the same table to a file;
//  - JSON export of the same tab vs "sqlite3 -json";
//  - EXECSPLITFILE of the CSV file into parts of 100,000 lines vs "split -l 100000";
//  - EXECCONVERTTOB64 of the CSV file vs "base64 -w 76";
//  - EXECMATCHFILE of the CSV file and a copy vs "md5sum" of both.
// PKQ_BENCH_ROWS overrides the row count (for quick runs).
#include "app/assembly.h"
#include "core/datmod.h"
#include "core/dbaccess.h"
#include "core/helpers.h"
#include "core/interaction.h"
#include "export/exportformats.h"
#include "export/specialexport.h"
#include "run/resultdb.h"
#include "run/virtualstmt.h"

#include "benchsupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>

using namespace pkq;

namespace {

QString secs(double s) { return QString::asprintf("%.2f s", s); }

double timed(const std::function<void()> &f)
{
    QElapsedTimer t;
    t.start();
    f();
    return t.nsecsElapsed() / 1e9;
}

// Runs a program (its standard output to outFile when given) and returns the elapsed seconds.
double runTool(const QString &program, const QStringList &args, const QString &outFile = QString())
{
    return benchsupport::runTimed(benchsupport::requireTool(program), args, outFile) / 1e3;
}

void figure(const QString &name, double ours, const QString &refName, double ref, double target)
{
    const double ratio = ours / ref;
    benchsupport::figure(name, secs(ours), refName + QStringLiteral(" ") + secs(ref), ratio,
                         QString::asprintf("<= %.1f", target), benchsupport::targetMet(ratio <= target),
                         QString::asprintf("%.2f", ratio));
}

qint64 runCommand(const QString &name, const QString &target, const QString &packed)
{
    static RunState run;
    static VirtualRunContext ctx;
    run.dsnWriteLogEnabled = true;
    ctx.run = &run;
    ctx.packedFile = packed;
    SpecialCommandCall call;
    call.locFromVirtual = name;
    call.locToTable = target;
    call.statement = QStringLiteral("CRVN_VTABFUNCTION ") + name + QLatin1Char(' ') + target;
    call.upperStatement = call.statement.toUpper();
    call.context = &ctx;
    return SpecialFunctionRegistry::instance().run(call);
}

const char *kTable = "CREATE TABLE T (ID INTEGER, QTY INTEGER, CODE VARCHAR(12), NAME VARCHAR(40), PRICE DOUBLE, "
                     "RATE DOUBLE, DAY VARCHAR(10), STAMP VARCHAR(23), GRP INTEGER, NOTE TEXT)";
const char *kFill =
    "WITH RECURSIVE s(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM s WHERE k < @ROWS@) "
    "INSERT INTO T SELECT k, k % 1000, printf('C%08d', k), 'Nome cliente numero ' || k, (k % 100000) / 8.0, "
    "(k % 9973) / 4.0, date('2020-01-01', '+' || (k % 2000) || ' days'), "
    "datetime('2020-01-01 00:00:00', '+' || k || ' seconds') || '.123', k % 97, 'nota ' || (k % 13) FROM s";

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return benchsupport::runFigures(QStringLiteral("bench_export"), [&] {
        assembleSubsystems(); // the file commands are special commands of the packed queries timed here
        const int kRows = benchsupport::benchRows(1000000);
        DatModScope datMod;
        BatchInteraction quiet;
        UiScope uiScope(&quiet);
        QTemporaryDir dir;
        appPaths().baseFolder = withTrailingSeparator(dir.path());
        const QString dbFile = dir.filePath(QStringLiteral("bench.db"));
        benchsupport::createSqliteTable(dbFile, kTable, kFill, kRows);
        ResultDatabase rdb;
        {
            DbConnection c({QStringLiteral("DriverID=SQLITE"), QStringLiteral("Database=") + dbFile});
            c.open();
            DbQuery q(&c);
            q.setUnidirectional(true);
            q.open(QStringLiteral("SELECT * FROM T"));
            rdb.storeQuery(1, q);
        }
        std::printf("bench_export: %d rows x 10 columns\n", kRows);
        benchsupport::columns(QStringLiteral("figure"), QStringLiteral("ours"), QStringLiteral("reference"),
                              QStringLiteral("ratio"), QStringLiteral("target"));

        const QString csv = dir.filePath(QStringLiteral("ours.csv"));
        const QString json = dir.filePath(QStringLiteral("ours.json"));
        ExportOptions o;
        o.format = ExportFormat::Csv;
        o.target = csv;
        // Both sides of the export figures write the rows three times after an untimed first run;
        // the best runs are compared.
        const auto best = [](const std::function<double()> &run) {
            run();
            double b = 1e18;
            for (int i = 0; i < 3; ++i)
                b = std::min(b, run());
            return b;
        };
        benchsupport::measure(QStringLiteral("CSV export"), [&] {
            // each run writes a new file (an existing target would be appended to)
            const double ours = best([&] {
                QFile::remove(csv);
                return timed([&] { tmExportResultTable(rdb, 1, o); });
            });
            const double ref = best([&] {
                return runTool(
                    QStringLiteral("sqlite3"),
                    {QStringLiteral("-csv"), QStringLiteral("-header"), dbFile, QStringLiteral("SELECT * FROM T")},
                    dir.filePath(QStringLiteral("ref.csv")));
            });
            figure(QStringLiteral("CSV export"), ours, QStringLiteral("sqlite3 -csv"), ref, 0.5);
        });

        benchsupport::measure(QStringLiteral("JSON export"), [&] {
            ExportOptions j = o;
            j.format = ExportFormat::Json;
            j.target = json;
            const double ours = best([&] {
                QFile::remove(json);
                return timed([&] { tmExportResultTable(rdb, 1, j); });
            });
            const double ref = best([&] {
                return runTool(QStringLiteral("sqlite3"),
                               {QStringLiteral("-json"), dbFile, QStringLiteral("SELECT * FROM T")},
                               dir.filePath(QStringLiteral("ref.json")));
            });
            figure(QStringLiteral("JSON export"), ours, QStringLiteral("sqlite3 -json"), ref, 0.5);
        });

        const QString packed = dir.filePath(QStringLiteral("Bench.pkq"));
        // the file commands are short: the reference runs first, then ours, twice; the best of each counts
        // (the writes of the exports above are still being flushed to the disk at first)
        QDir().mkpath(dir.filePath(QStringLiteral("split")));
        benchsupport::measure(QStringLiteral("EXECSPLITFILE"), [&] {
            double oursSplit = 1e9, refSplit = 1e9;
            for (int round = 0; round < 2; ++round) {
                refSplit = std::min(
                    refSplit, runTool(QStringLiteral("split"), {QStringLiteral("-l"), QStringLiteral("100000"), csv,
                                                                dir.filePath(QStringLiteral("split/part_"))}));
                oursSplit = std::min(oursSplit, timed([&] {
                                         runCommand(QStringLiteral("EXECSPLITFILE"),
                                                    csv + QStringLiteral("[ROWNUM=100000]"), packed);
                                     }));
            }
            figure(QStringLiteral("EXECSPLITFILE"), oursSplit, QStringLiteral("split -l"), refSplit, 1.5);
        });

        const QString list = dir.filePath(QStringLiteral("b64.lst"));
        {
            QFile f(list);
            f.open(QIODevice::WriteOnly);
            f.write(QFile::encodeName(csv + QStringLiteral(";") + dir.filePath(QStringLiteral("ours.b64"))
                                      + QStringLiteral("\r\n")));
        }
        benchsupport::measure(QStringLiteral("EXECCONVERTTOB64"), [&] {
            double oursB64 = 1e9, refB64 = 1e9;
            for (int round = 0; round < 2; ++round) {
                refB64 = std::min(refB64,
                                  runTool(QStringLiteral("base64"), {QStringLiteral("-w"), QStringLiteral("76"), csv},
                                          dir.filePath(QStringLiteral("ref.b64"))));
                oursB64 = std::min(oursB64, timed([&] {
                                       runCommand(QStringLiteral("EXECCONVERTTOB64"),
                                                  list + QStringLiteral("[ONLYROW]"), packed);
                                   }));
            }
            figure(QStringLiteral("EXECCONVERTTOB64"), oursB64, QStringLiteral("base64 -w 76"), refB64, 1.5);
        });

        const QString copy = dir.filePath(QStringLiteral("copy.csv"));
        QFile::copy(csv, copy);
        const QString mlist = dir.filePath(QStringLiteral("match.lst"));
        {
            QFile f(mlist);
            f.open(QIODevice::WriteOnly);
            f.write(QFile::encodeName(csv + QStringLiteral(";") + copy + QStringLiteral("\r\n")));
        }
        benchsupport::measure(QStringLiteral("EXECMATCHFILE"), [&] {
            double oursMd5 = 1e9, refMd5 = 1e9;
            for (int round = 0; round < 2; ++round) {
                refMd5 = std::min(refMd5, runTool(QStringLiteral("md5sum"), {csv, copy}));
                oursMd5 = std::min(oursMd5, timed([&] {
                                       runCommand(QStringLiteral("EXECMATCHFILE"), mlist + QStringLiteral("[ONLYROW]"),
                                                  packed);
                                   }));
            }
            figure(QStringLiteral("EXECMATCHFILE"), oursMd5, QStringLiteral("md5sum"), refMd5, 1.2);
        });
        std::printf("CSV file: %lld bytes\n", qint64(QFileInfo(csv).size()));
    });
}
