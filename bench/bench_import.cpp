// The import of a delimited file into a table: 1,000,000 lines of 10 columns (PKQ_BENCH_ROWS for
// fewer) loaded with a commit every 10,000 records
//  - into an SQLite table vs sqlite3 ".import" of the same file (target at most 1.5x);
//  - into a PostgreSQL table vs psql "\copy ... FROM ... CSV" (target at most 2x; the server from
//    PKQ_TEST_PG_* as bench/run starts it).
#include "benchsupport.h"

#include "core/dbaccess.h"
#include "core/helpers.h"
#include "core/interaction.h"
#include "import/importload.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>

using namespace pkq;
using namespace benchsupport;

namespace {
// Both sides of each comparison create their table from this text, so they store the same columns.
// The order must match the fields writeSource puts on a line, because the reference tools load by
// position and skip the header. TOTAL needs BIGINT: row 1,000,000 gives 1,000,003,000,000.
const char *const kColumns = "(ID INTEGER, CODE VARCHAR(12), NAME VARCHAR(40), CITY VARCHAR(30), QTY INTEGER, "
                             "PRICE DECIMAL(15,2), RATE DECIMAL(9,4), NOTE VARCHAR(60), FLAG VARCHAR(1), TOTAL BIGINT)";

// Every value follows from the row number, so each run with the same count writes the same file.
// Row 7 starts "7;C49;Cliente numero 7;Milano;7;7.17;0.1007" and ends "S;7000021". No value holds
// a semicolon, quote or line break, so nothing needs quoting.
void writeSource(const QString &path, int rows)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        throw BenchFailure(QStringLiteral("cannot write ") + path);
    QByteArray block = "ID;CODE;NAME;CITY;QTY;PRICE;RATE;NOTE;FLAG;TOTAL\n";
    static const char *const cities[] = {"Torino", "Milano", "Roma", "Napoli", "Bari", "Forli"};
    for (int i = 1; i <= rows; ++i) {
        // Adding 10 and 1000 before printing keeps the decimals at exactly two and four digits,
        // without leading zeros to pad. The cast to qint64 comes before the product, which would
        // overflow an int from row 2148 on.
        block += QByteArray::number(i) + ";C" + QByteArray::number(i * 7 % 100000) + ";Cliente numero "
                 + QByteArray::number(i) + ';' + cities[i % 6] + ';' + QByteArray::number(i % 1000) + ';'
                 + QByteArray::number(i % 100000) + '.' + QByteArray::number(10 + i % 90) + ";0."
                 + QByteArray::number(1000 + i % 9000) + ";nota di prova per la riga " + QByteArray::number(i) + ';'
                 + (i % 2 ? "S" : "N") + ';' + QByteArray::number(qint64(i) * 1000003) + '\n';
        // Writing whenever the block passes 1 MiB bounds the memory whatever the row count, and
        // the test comes after a whole line.
        if (block.size() > (1 << 20)) {
            f.write(block);
            block.clear();
        }
    }
    // Writes the rest below 1 MiB; the QFile destructor then closes the file, so it is complete
    // before a loader opens it.
    f.write(block);
}

// Only run() is timed, in milliseconds; building the settings and the loader stays outside. The
// table must exist already, and the commit interval is not set here.
double ourLoad(DbConnection &c, const QString &driver, const QString &table, const QString &file)
{
    ImportSettings s;
    s.driverId = driver;
    s.tableName = table;
    s.sourceFile = file;
    s.mode = ImportRunMode::Command;
    TzptImportLoader loader(c, s);
    QElapsedTimer t;
    t.start();
    const ImportOutcome out = loader.run();
    const double ms = double(t.nsecsElapsed()) / 1e6;
    if (!out.srcSelected)
        throw BenchFailure(QStringLiteral("the load did not complete"));
    return ms;
}

// COUNT(*) gives one row even for an empty table, so field 0 is read without a test. The name goes
// into the statement unquoted.
qint64 rowCount(DbConnection &c, const QString &table)
{
    DbQuery q(&c);
    q.open(QStringLiteral("SELECT COUNT(*) FROM ") + table);
    return q.field(0).asLargeInt();
}

// Takes milliseconds but prints seconds: 1530 becomes "1.53 s".
QString ms(double v) { return QString::number(v / 1000.0, 'f', 2) + QStringLiteral(" s"); }
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Declared before the scope that takes its address, so it is destroyed after it.
    BatchInteraction quiet;
    UiScope scope(&quiet);
    return runFigures(QStringLiteral("bench_import"), [] {
        const int rows = benchRows(1000000);
        QTemporaryDir dir;
        appPaths().baseFolder = dir.path() + QLatin1Char('/');
        const QString source = dir.filePath(QStringLiteral("source.csv"));
        // Written once, outside both measurements: the two databases and their reference tools
        // read the same file, and no time includes making it.
        writeSource(source, rows);
        const QString rowsText = QString::number(rows);

        measure(QStringLiteral("import csv -> sqlite (") + rowsText + QLatin1Char(')'), [&] {
            const QString sqlite3 = requireTool(QStringLiteral("sqlite3"));
            const QString dbFile = dir.filePath(QStringLiteral("bench.db"));
            DbConnection c({QStringLiteral("DriverID=SQLITE"), QStringLiteral("Database=") + dbFile});
            c.open();
            c.execute(QStringLiteral("CREATE TABLE OURS ") + QString::fromLatin1(kColumns));
            c.execute(QStringLiteral("CREATE TABLE REF ") + QString::fromLatin1(kColumns));
            const double ours = ourLoad(c, QStringLiteral("SQLITE"), QStringLiteral("OURS"), source);
            // Checked apart from the loader's own outcome, so a load that lost or repeated rows
            // gives no figure.
            if (rowCount(c, QStringLiteral("OURS")) != rows)
                throw BenchFailure(QStringLiteral("rows missing from our table"));
            // Our connection lets go of the database file before the sqlite3 process writes REF
            // into the same file.
            c.close();
            // The separator is set after ".mode csv", which would put the comma back. REF exists
            // already, so without "--skip 1" the header would be loaded as a data row.
            const double ref = runTimed(sqlite3, {dbFile, QStringLiteral(".mode csv"), QStringLiteral(".separator ;"),
                                                  QStringLiteral(".import --skip 1 ") + source + QStringLiteral(" REF")});
            const double ratio = ours / ref;
            figure(QStringLiteral("import csv -> sqlite (") + rowsText + QLatin1Char(')'), ms(ours),
                   ms(ref) + QStringLiteral(" sqlite3 .import"), ratio, QStringLiteral("<= 1.5x"), targetMet(ratio <= 1.5));
        });

        measure(QStringLiteral("import csv -> postgresql (") + rowsText + QLatin1Char(')'), [&] {
            const PgServer pg = testPgServer();
            const QString psql = requireTool(QStringLiteral("psql"));
            DbConnection c(pg.params());
            c.open();
            // The server outlives the run, unlike the SQLite file in the temporary folder, so
            // tables left by a run that stopped early are dropped before the CREATE.
            for (const char *t : {"bench_imp_ours", "bench_imp_ref"}) {
                c.execute(QStringLiteral("DROP TABLE IF EXISTS ") + QString::fromLatin1(t));
                c.execute(QStringLiteral("CREATE TABLE ") + QString::fromLatin1(t) + QLatin1Char(' ')
                          + QString::fromLatin1(kColumns));
            }
            const double ours = ourLoad(c, QStringLiteral("PG"), QStringLiteral("bench_imp_ours"), source);
            if (rowCount(c, QStringLiteral("bench_imp_ours")) != rows)
                throw BenchFailure(QStringLiteral("rows missing from our table"));
            // \copy has psql read the file and send it over the connection, so the server needs no
            // access to the temporary folder.
            const double ref = runTimed(psql,
                                        pg.psqlArgs()
                                            << QStringLiteral("-v") << QStringLiteral("ON_ERROR_STOP=1")
                                            << QStringLiteral("-c")
                                            << QStringLiteral("\\copy bench_imp_ref FROM '") + source
                                                   + QStringLiteral("' WITH (FORMAT csv, DELIMITER ';', HEADER)"),
                                        QString(), pg.psqlEnv());
            for (const char *t : {"bench_imp_ours", "bench_imp_ref"})
                c.execute(QStringLiteral("DROP TABLE IF EXISTS ") + QString::fromLatin1(t));
            const double ratio = ours / ref;
            figure(QStringLiteral("import csv -> postgresql (") + rowsText + QLatin1Char(')'), ms(ours),
                   ms(ref) + QStringLiteral(" psql \\copy"), ratio, QStringLiteral("<= 2x"), targetMet(ratio <= 2.0));
        });
    });
}
