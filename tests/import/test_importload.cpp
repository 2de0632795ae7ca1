// The load of a file into a database table, on SQLite, PostgreSQL, MariaDB and PostgreSQL through
// ODBC: awkward values loaded the fast way and the plain way give the same rows, identity columns
// left to the database, commits every N with a stop in the middle, the report of a failing INSERT,
// the batch log, large objects from files, and the input that must be refused.
#include "import/importload.h"

#include "core/dbaccess.h"
#include "core/helpers.h"
#include "core/interaction.h"
#include "core/pkqerror.h"
#include "testsupport.h"

#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>

// Texts shown as texts in the failure messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

using namespace pkq;
using pkqtest::env;
using pkqtest::TempFolder;
using pkqtest::writeFile;

namespace {
// Reads the literal as UTF-8, so that accented letters and the euro sign in the expected texts
// compare correctly.
QString S(const char *utf8) { return QString::fromUtf8(utf8); }

// What a test needs to run the same steps on one database: how to connect, and how that database
// spells the column types. The parameters come from a function, so the check for a server is made
// when a test reaches that backend and not when the list is built.
struct Backend {
    const char *name;
    QString driverId;
    std::function<QStringList()> params; // empty when the server is not there
    QString identity;                    // the declaration of an identity column
    QString decimal, date, timestamp, text, blob;
};

// The address and the login come from environment variables. An empty list tells the calling loop
// to skip this database.
QStringList pgParams()
{
    if (!pkqtest::required(pkqtest::pgAvailable(), QStringLiteral("PostgreSQL test server")))
        return {};
    return {QStringLiteral("DriverID=PG"), "Server=" + env("PKQ_TEST_PG_HOST"), "Database=" + env("PKQ_TEST_PG_DB"),
            "Port=" + env("PKQ_TEST_PG_PORT"), "User_Name=" + env("PKQ_TEST_PG_USER"),
            "Password=" + env("PKQ_TEST_PG_PASSWORD")};
}

QStringList myParams()
{
    if (!pkqtest::required(pkqtest::mariadbAvailable(), QStringLiteral("MariaDB test server")))
        return {};
    return {QStringLiteral("DriverID=MYSQL"), "Server=" + env("PKQ_TEST_MY_HOST"), "Database=" + env("PKQ_TEST_MY_DB"),
            "Port=" + env("PKQ_TEST_MY_PORT"), "User_Name=" + env("PKQ_TEST_MY_USER"),
            "Password=" + env("PKQ_TEST_MY_PASSWORD")};
}

// Needs both the server and its ODBC driver. The whole ODBC connection string, with its own
// server, port and database, travels in the Database parameter, while the user and the password
// stay separate. In these tests the driver id MONGO stands for this route, and the exceptions
// below test for it.
QStringList odbcPgParams()
{
    if (!pkqtest::required(pkqtest::pgAvailable() && pkqtest::odbcDriverAvailable(QStringLiteral("PostgreSQL Unicode")),
                           QStringLiteral("PostgreSQL test server and its ODBC driver")))
        return {};
    return {QStringLiteral("DriverID=MONGO"),
            "Database=Driver={PostgreSQL Unicode};Server=" + env("PKQ_TEST_PG_HOST") + ";Port=" + env("PKQ_TEST_PG_PORT")
                + ";Database=" + env("PKQ_TEST_PG_DB") + ";",
            "User_Name=" + env("PKQ_TEST_PG_USER"), "Password=" + env("PKQ_TEST_PG_PASSWORD")};
}

// Shared by the SQLite entry of backends() and by the tests that open their own connection, so
// within one test both work on the same database file.
const QString kSqliteFile = QStringLiteral("import.db");

// The SQLite entry captures its path by value, because the function is called after this one has
// returned. The ODBC entry declares its id as a plain integer, with no numbers generated by the
// database, so the check of the identity values leaves it out.
QList<Backend> backends(const TempFolder &tmp)
{
    const QString db = tmp.file(kSqliteFile);
    return {
        {"sqlite", QStringLiteral("SQLITE"),
         [db] { return QStringList{QStringLiteral("DriverID=SQLITE"), QStringLiteral("Database=") + db}; },
         QStringLiteral("ID INTEGER PRIMARY KEY AUTOINCREMENT"), QStringLiteral("DECIMAL(31,10)"),
         QStringLiteral("DATE"), QStringLiteral("TIMESTAMP"), QStringLiteral("VARCHAR(60)"), QStringLiteral("BLOB")},
        {"postgresql", QStringLiteral("PG"), pgParams, QStringLiteral("id integer GENERATED ALWAYS AS IDENTITY"),
         QStringLiteral("numeric(31,10)"), QStringLiteral("date"), QStringLiteral("timestamp(6)"),
         QStringLiteral("varchar(60)"), QStringLiteral("bytea")},
        {"mariadb", QStringLiteral("MYSQL"), myParams, QStringLiteral("ID INTEGER AUTO_INCREMENT PRIMARY KEY"),
         QStringLiteral("DECIMAL(31,10)"), QStringLiteral("DATE"), QStringLiteral("DATETIME(6)"),
         QStringLiteral("VARCHAR(60)"), QStringLiteral("LONGBLOB")},
        {"postgresql-odbc", QStringLiteral("MONGO"), odbcPgParams, QStringLiteral("id integer"),
         QStringLiteral("numeric(31,10)"), QStringLiteral("date"), QStringLiteral("timestamp(6)"),
         QStringLiteral("varchar(60)"), QStringLiteral("bytea")},
    };
}

// The target's table names as each database keeps them.
QString tableName(const Backend &b, const QString &name)
{
    // PostgreSQL folds names without quotes to lower case, so CREATE TABLE IMP_FAST makes imp_fast
    // there, also when it is reached through ODBC. The loader is given the name in that form.
    return b.driverId == QLatin1String("PG") || b.driverId == QLatin1String("MONGO") ? name.toLower() : name;
}

// Reads a whole result as texts, so that two loads can be compared with one EXPECT_EQ. A Null
// becomes "<null>", which keeps it apart from an empty string; several tests depend on that
// difference.
QList<QStringList> rowsOf(DbConnection &c, const QString &sql)
{
    QList<QStringList> out;
    DbQuery q(&c);
    q.open(sql);
    for (; !q.eof(); q.next()) {
        QStringList row;
        for (int i = 0; i < q.fieldCount(); ++i)
            row << (q.field(i).isNull() ? QStringLiteral("<null>") : q.field(i).asString());
        out << row;
    }
    return out;
}

// When the loader throws, error holds the message and outcome keeps its default values, so the
// tests look at error first wherever a load should succeed.
struct LoadRun {
    ImportOutcome outcome;
    QString error;
};

// The loader takes over its own copy of the settings, so a caller can use the same ones for a
// second load. The prepare function gets the loader after it is built and before it runs, which is
// the moment to install callbacks such as onProgress.
LoadRun load(DbConnection &c, ImportSettings s, const std::function<void(TzptImportLoader &)> &prepare = {})
{
    LoadRun r;
    TzptImportLoader loader(c, std::move(s));
    if (prepare)
        prepare(loader);
    try {
        r.outcome = loader.run();
    } catch (const PkqError &e) {
        r.error = e.message();
    }
    return r;
}

ImportSettings settingsFor(const Backend &b, const QString &table, const QString &file)
{
    ImportSettings s;
    s.driverId = b.driverId;
    s.tableName = table;
    s.sourceFile = file;
    s.mode = ImportRunMode::Command;
    return s;
}

// The scope makes the scripted interaction the one that answers the boxes during a test. It is
// declared after the script it points to and is therefore destroyed before it; swapping the two
// members would leave it with a dangling pointer.
class ImportLoad : public ::testing::Test {
protected:
    void SetUp() override { appPaths().baseFolder = tmp.path(); }
    TempFolder tmp;
    ScriptedInteraction script;
    UiScope scope{&script};
};

// Awkward values of every kind, in a CSV with a header; ID is the identity column's field.
const QByteArray kAwkwardCsv = "ID;NAME;AMOUNT;D;TS;NOTE\r\n"
                               "99;O'Brien;123456789012345678901,1234567890;2024-01-05;2024-01-05 10:11:12.123456;plain\r\n"
                               "99;\"semi;colon\";-0,5;2023-12-31;2023-12-31 23:59:59;\"two\r\nlines\"\r\n"
                               "99;back\\slash\tand tab;0;2000-02-29;2000-02-29 00:00:00;\"say \"\"hi\"\"\"\r\n"
                               "99;Città perché €;1,5;;;\r\n"
                               "99;NULL;null;NULL;NULL;NULL\r\n"
                               "99;  padded  ;  42  ;1999-09-09;1999-09-09 09:09:09;''\r\n";
} // namespace

TEST_F(ImportLoad, FastAndPlainGiveTheSameRowsOnEveryDatabase)
{
    const QString file = tmp.file(QStringLiteral("awkward.csv"));
    // A byte-order mark goes in front of the header, so the load also has to keep it out of the
    // first column's name.
    writeFile(file, QByteArray("\xEF\xBB\xBF") + kAwkwardCsv);
    for (const Backend &b : backends(tmp)) {
        const QStringList params = b.params();
        if (params.isEmpty())
            continue;
        SCOPED_TRACE(b.name);
        DbConnection c(params);
        c.open();
        QList<QList<QStringList>> results;
        // Both ways load the same file into a table of their own, and the results are compared at
        // the end of the pass for this database.
        for (const bool fast : {true, false}) {
            const QString table = tableName(b, fast ? QStringLiteral("IMP_FAST") : QStringLiteral("IMP_PLAIN"));
            try {
                // On a server the table may be left over from an earlier run; when it does not
                // exist the DROP fails, and that error is ignored.
                c.execute(QStringLiteral("DROP TABLE ") + table);
            } catch (const DbError &) {
            }
            c.execute(QStringLiteral("CREATE TABLE ") + table + QStringLiteral(" (") + b.identity + QStringLiteral(", NAME ")
                      + b.text + QStringLiteral(", AMOUNT ") + b.decimal + QStringLiteral(", D ") + b.date
                      + QStringLiteral(", TS ") + b.timestamp + QStringLiteral(", NOTE ") + b.text + QLatin1Char(')'));
            ImportSettings s = settingsFor(b, table, file);
            s.fast = fast;
            // Six records with a commit every four give one commit during the load and one for the
            // two records left at the end.
            s.commitText = QStringLiteral("4");
            const LoadRun r = load(c, s);
            ASSERT_TRUE(r.error.isEmpty()) << r.error.toStdString();
            EXPECT_TRUE(r.outcome.srcSelected);
            // The file has eight lines but six records: one line is the header, and the quoted
            // note "two, lines" goes across a line break.
            EXPECT_EQ(r.outcome.srcTotalRecord, 6);
            results << rowsOf(c, QStringLiteral("SELECT NAME, AMOUNT, D, TS, NOTE FROM ") + table + QStringLiteral(" ORDER BY NAME"));
            // The table is new and six records were loaded, so a highest ID of 6 shows that the
            // database did the numbering. With the file's values it would be 99.
            if (b.driverId != QLatin1String("MONGO")) {
                // The identity column got the database's numbers, not the file's 99.
                EXPECT_EQ(rowsOf(c, QStringLiteral("SELECT MAX(ID) FROM ") + table), (QList<QStringList>{{S("6")}}));
            }
        }
        ASSERT_EQ(results.size(), 2);
        EXPECT_EQ(results.at(0), results.at(1));
        // Both results are known to be equal here, so checking the values of one of them is
        // enough.
        const QList<QStringList> &rows = results.at(0);
        ASSERT_EQ(rows.size(), 6);
        // Finds a record by its name, as the sort order of the names may differ between databases.
        // A name that is not found gives an empty list, and value() on it returns an empty string,
        // so the check fails without an index out of range.
        auto row = [&](const QString &name) {
            for (const QStringList &r : rows)
                if (r.at(0) == name)
                    return r;
            return QStringList{};
        };
        EXPECT_EQ(row(S("semi;colon")).value(4), S("two\r\nlines"));
        EXPECT_EQ(row(S("O'Brien")).value(4), S("plain"));
        EXPECT_EQ(row(S("back\\slash and tab")).value(4), S("say \"hi\"")); // a tab is a control character
        const bool exact = b.driverId != QLatin1String("SQLITE"); // SQLite keeps decimals as doubles
        // The column has ten decimals, so the servers return 1,5 with its zeros filled in, and the
        // decimal sign in these texts is a comma.
        EXPECT_EQ(row(S("Città perché €")).value(1), exact ? S("1,5000000000") : S("1,5"));
        EXPECT_EQ(row(S("Città perché €")).value(2), S("<null>")); // an empty date is a Null
        EXPECT_EQ(row(S("padded")).value(1), exact ? S("42,0000000000") : S("42"));
        // The number has 21 digits before the comma and 10 after it, which fills the 31 digits of
        // the column exactly. A double keeps about 16 significant digits, so a load that went
        // through one would change the value.
        if (exact) {
            EXPECT_EQ(row(S("O'Brien")).value(1), S("123456789012345678901,1234567890"));
        }
        // The keyword NULL in any letter case is a Null.
        int nulls = 0;
        // Only the record made of NULL keywords has both a Null name and a Null amount; the record
        // with empty date fields still has its name. The comparison adds 0 or 1 for each row.
        for (const QStringList &r : rows)
            nulls += r.at(0) == QLatin1String("<null>") && r.at(1) == QLatin1String("<null>");
        EXPECT_EQ(nulls, 1);
    }
}

// Values of every shape in every kind of column, loaded the fast way and the plain way into two
// tables: the same rows. Each row of the table is one record; K numbers the records. The records
// only SQLite takes as they are (a keyword in a text or number column, a text longer than its
// column, dates in the file's own forms) are loaded on SQLite alone.
TEST_F(ImportLoad, AwkwardValuesOfEveryColumnKindLoadAlikeFastAndPlain)
{
    // The position in this list is the key that the checks below use, so row(9) is the record with
    // the doubled quotes. Add new records at the end, or the later keys move and the checks read
    // other records.
    const struct {
        const char *t, *n, *amount, *d, *ts, *x;
        bool everywhere;
    } records[] = {
        {"plain", "7", "1.5", "2024-01-05", "2024-01-05 10:11:12", "text", true},
        {"", "", "", "", "", "", true},
        {"NULL", "null", "Null", "NULL", "nuLL", " NULL ", true},
        {"O'Brien", "-12", "1,5", "2024-03-04", "2024-03-04 10:11:12", "it's", true},
        {"a&b", "+3", "-0,25", "2023-12-31", "2023-12-31 23:59:59.123456", "\"x&apos;y\"", true},
        {" pad ", " 42 ", " 2,5 ", " 2024-02-29 ", "2000-02-29 00:00:00", "  both  ", true},
        {"Nota", "0", ".5", "", "", "True story", true},
        {"Torino", "-0", "1e3", "", "", "\"semi;colon\"", true},
        {"\"q\"\"t\"", "1", "123456789012,1234", "", "", "\"two\r\nlines\"", true},
        {"Città", "2", "0,0001", "", "", "Città perché €", true},
        {"é", "3", "-5", "", "", "ends in à", true},
        {"x\xC2\xA0", "4", "5", "", "", "\xC2\xA0lead and trail\xC2\xA0", true},
        {"tab\there", "5", "6", "", "", "back\\slash<lf>marker", true},
        {"\xEF\xBB\xBF" "bom", "0", "0", "", "", "ends with a mark\xEF\xBB\xBF", true},
        {"abcdefghij", "6", "7", "05.01.2024", "05.01.2024 10:11:12", "cut, dates of the file's form", false},
        {"àààààààààà", "8", "9", "31/12/2023", "31/12/2023 01:02:03", "cut beyond ASCII", false},
        {"TRUE", "FALSE", "10", "1.2.24", "", "keyword", false},
        {"a", "TRUE", "11", "", "", "keyword", false},
        {"b", "9", "12", "", "", "true", false},
        {"d1", "30", "1", "2024-02-29 ", "2024-02-29T10:11:12", "ISO forms", true},
        {"d2", "31", "1", "2024-03-01", "2024-03-01 10:11:12.5", "a fraction", true},
        {"d3", "32", "1", "2024-03-01 10:11:12", "2024-03-01", "a date with a time", false},
        {"d4", "33", "1", "2024-3-1", "2024-03-01 10:11", "short forms", false},
    };
    for (const Backend &b : backends(tmp)) {
        const QStringList params = b.params();
        if (params.isEmpty() || b.driverId == QLatin1String("MONGO"))
            continue;
        SCOPED_TRACE(b.name);
        QByteArray csv = "K;T;N;AMT;D;TS;X\r\n";
        int k = 0;
        for (const auto &r : records) {
            // The key goes up for skipped records too, so a record has the same K on every
            // database and the checks by key hold even where the SQLite records are left out.
            ++k;
            if (r.everywhere || b.driverId == QLatin1String("SQLITE"))
                csv += QByteArray::number(k) + ';' + r.t + ';' + r.n + ';' + r.amount + ';' + r.d + ';' + r.ts + ';' + r.x + "\r\n";
        }
        const QString file = tmp.file(QStringLiteral("values.csv"));
        writeFile(file, csv);
        DbConnection c(params);
        c.open();
        QList<QList<QStringList>> results;
        for (const bool fast : {true, false}) {
            SCOPED_TRACE(fast ? "fast" : "plain");
            const QString table = tableName(b, fast ? QStringLiteral("IMP_VAL_FAST") : QStringLiteral("IMP_VAL_PLAIN"));
            try {
                c.execute(QStringLiteral("DROP TABLE ") + table);
            } catch (const DbError &) {
            }
            // T is narrower than some of the values on purpose: records 15 and 16 have ten
            // characters each and are cut to eight. The cut counts characters and not bytes, as
            // the eight accented letters that remain in record 16 take sixteen bytes in UTF-8.
            c.execute(QStringLiteral("CREATE TABLE ") + table + QStringLiteral(" (K INTEGER, T VARCHAR(8), N INTEGER, AMT ")
                      + b.decimal + QStringLiteral(", D ") + b.date + QStringLiteral(", TS ") + b.timestamp
                      + QStringLiteral(", X ") + b.text + QLatin1Char(')'));
            ImportSettings s = settingsFor(b, table, file);
            s.fast = fast;
            // SQLite loads 23 records, which is five commits of four and a last one for the
            // remaining three. The servers load the 16 records marked for every database, which
            // end exactly on a commit.
            s.commitText = QStringLiteral("4");
            const LoadRun r = load(c, s);
            ASSERT_TRUE(r.error.isEmpty()) << r.error.toStdString();
            results << rowsOf(c, QStringLiteral("SELECT K, T, N, AMT, D, TS, X FROM ") + table + QStringLiteral(" ORDER BY K"));
        }
        ASSERT_EQ(results.size(), 2);
        EXPECT_EQ(results.at(0), results.at(1));
        const QList<QStringList> &rows = results.at(0);
        auto row = [&](int key) {
            for (const QStringList &r : rows)
                if (r.at(0) == QString::number(key))
                    return r;
            return QStringList{};
        };
        // An empty field means different things by kind of column: it stays an empty string in the
        // text columns T and X and becomes a Null in the number and date columns.
        EXPECT_EQ(row(2), (QStringList{S("2"), S(""), S("<null>"), S("<null>"), S("<null>"), S("<null>"), S("")}));
        // The keyword gives a Null in every kind of column, text included, in any mix of letter
        // case and, as the last field shows, with blanks around it.
        EXPECT_EQ(row(3), (QStringList{S("3"), S("<null>"), S("<null>"), S("<null>"), S("<null>"), S("<null>"), S("<null>")}));
        EXPECT_EQ(row(4).value(1), S("O'Brien"));
        // The field holds the entity &apos; between x and y, and a single blank arrives in its
        // place.
        EXPECT_EQ(row(5).value(6), S("x y"));
        EXPECT_EQ(row(6).value(1), S("pad"));
        EXPECT_EQ(row(6).value(2), S("42"));
        // The field is written as "q""t" in the file: the outer quotes go and the doubled one
        // becomes a single quote.
        EXPECT_EQ(row(9).value(1), S("q\"t"));
        EXPECT_EQ(row(9).value(6), S("two\r\nlines"));
        EXPECT_EQ(row(10).value(6), S("Città perché €"));
        EXPECT_EQ(row(13).value(1), S("tab here"));
        // The backslash is kept as it is, and the marker <lf> in the file turns into a real line
        // break of two characters.
        EXPECT_EQ(row(13).value(6), S("back\\slash\r\nmarker"));
        if (b.driverId == QLatin1String("SQLITE")) {
            // A character, not a byte-order mark (the other drivers' reading drops it).
            EXPECT_EQ(row(14).value(1), QChar(0xFEFF) + S("bom"));
            EXPECT_EQ(row(15).value(1), S("abcdefgh"));
            EXPECT_EQ(row(16).value(1), S("àààààààà"));
            EXPECT_EQ(row(18).value(2), S("1")); // the keyword TRUE
        }
    }
}

TEST_F(ImportLoad, CommitEveryNAndAStopKeepEarlierCommits)
{
    const QString file = tmp.file(QStringLiteral("seven.csv"));
    // Seven records with a commit every three: the commits fall after records 3 and 6, and the
    // seventh is left over for the end of the load.
    writeFile(file, QByteArray("N\r\n1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n"));
    for (const Backend &b : backends(tmp)) {
        const QStringList params = b.params();
        if (params.isEmpty())
            continue;
        for (const bool fast : {true, false}) {
            SCOPED_TRACE(std::string(b.name) + (fast ? " fast" : " plain"));
            DbConnection c(params);
            c.open();
            const QString table = tableName(b, QStringLiteral("IMP_SEVEN"));
            try {
                c.execute(QStringLiteral("DROP TABLE ") + table);
            } catch (const DbError &) {
            }
            c.execute(QStringLiteral("CREATE TABLE ") + table + QStringLiteral(" (N INTEGER)"));
            ImportSettings s = settingsFor(b, table, file);
            s.fast = fast;
            s.commitText = QStringLiteral("3");
            // "Interrompi" during record 5: records 4 and 5 are rolled back, 1 to 3 stay.
            const LoadRun stopped = load(c, s, [](TzptImportLoader &l) {
                // The callback is installed before the load starts and asks for the stop from
                // inside the load itself, so the point of the stop does not depend on timing. The
                // loader is captured by reference, which holds because the callback runs while the
                // loader exists.
                l.onProgress = [&l](qint64 pos, qint64) {
                    if (pos == 5)
                        l.requestStop();
                };
            });
            ASSERT_TRUE(stopped.error.isEmpty()) << stopped.error.toStdString();
            // A stop by the user is no error: the load returns normally, and only srcSelected
            // being false tells that it did not reach the end of the file.
            EXPECT_FALSE(stopped.outcome.srcSelected);
            // The two counts differ by the records read but undone: five were read, three
            // committed, and 4 and 5 rolled back.
            EXPECT_EQ(stopped.outcome.recordsCommitted, 3);
            EXPECT_EQ(stopped.outcome.recordsRead, 5);
            EXPECT_EQ(rowsOf(c, QStringLiteral("SELECT COUNT(*) FROM ") + table), (QList<QStringList>{{S("3")}}));
            // Without a stop every record is there, the seventh committed at the end.
            c.execute(QStringLiteral("DELETE FROM ") + table);
            // Uses the same settings as the stopped load, but with a new loader that has no
            // callback, so the load runs to the end.
            const LoadRun full = load(c, s);
            EXPECT_TRUE(full.outcome.srcSelected);
            EXPECT_EQ(full.outcome.recordsCommitted, 7);
            // The sum is 1 + 2 + 3 + 4 + 5 + 6 + 7 = 28. With seven records committed, it also
            // shows that the values themselves arrived.
            EXPECT_EQ(rowsOf(c, QStringLiteral("SELECT SUM(N) FROM ") + table), (QList<QStringList>{{S("28")}}));
        }
    }
}

TEST_F(ImportLoad, FailingRecordIsReportedTheSameWayFastAndPlain)
{
    const QString file = tmp.file(QStringLiteral("fail.csv"));
    // The fifth record breaks the CHECK on N. With a commit every three, record 4 is good but not
    // yet committed, so it has to go together with the failing one.
    writeFile(file, QByteArray("N;T\r\n1;a\r\n2;b\r\n3;c\r\n4;d\r\n-5;e\r\n6;f\r\n"));
    for (const Backend &b : backends(tmp)) {
        const QStringList params = b.params();
        if (params.isEmpty())
            continue;
        QStringList reports;
        for (const bool fast : {true, false}) {
            SCOPED_TRACE(std::string(b.name) + (fast ? " fast" : " plain"));
            DbConnection c(params);
            c.open();
            const QString table = tableName(b, QStringLiteral("IMP_FAIL"));
            try {
                c.execute(QStringLiteral("DROP TABLE ") + table);
            } catch (const DbError &) {
            }
            c.execute(QStringLiteral("CREATE TABLE ") + table + QStringLiteral(" (N INTEGER CHECK (N > 0), T VARCHAR(5))"));
            // The script is shared by all the passes of both loops, so the boxes of the previous
            // load are removed before those of this one are counted.
            script.events.clear();
            QString message;
            // Answers the one box that the failing load shows and keeps its message for the check.
            // The answer refers to a variable of this pass, so the load has to use it up before
            // the pass ends.
            script.commitAnswers.push_back([&message](CommitRequest &box) {
                message = box.srcMessageExecute;
                return false;
            });
            ImportSettings s = settingsFor(b, table, file);
            s.fast = fast;
            s.commitText = QStringLiteral("3");
            const LoadRun r = load(c, s);
            EXPECT_FALSE(r.error.isEmpty());
            const QList<ScriptedInteraction::Event> boxes = script.eventsOf(QStringLiteral("commit"));
            ASSERT_EQ(boxes.size(), 1);
            // Read and committed are counted separately: record 5 failed, and the last commit was
            // after record 3.
            EXPECT_EQ(message, S("Visualizza ultimo statement in errore.\r\nUltimo record letto [5], numero record committati [3]"));
            EXPECT_TRUE(boxes.first().text.contains(S("-5"))) << boxes.first().text.toStdString();
            // Joins the text of the box, which contains the failing statement, and the error of
            // the load. Comparing the two reports afterwards shows whether the user would see any
            // difference between the fast way and the plain way.
            reports << boxes.first().text + QStringLiteral("\n") + r.error;
            EXPECT_EQ(rowsOf(c, QStringLiteral("SELECT COUNT(*) FROM ") + table), (QList<QStringList>{{S("3")}}));
        }
        EXPECT_EQ(reports.value(0), reports.value(1)) << b.name;
    }
}

TEST_F(ImportLoad, BatchLogLinesAndTheErrorBlock)
{
    const QString good = tmp.file(QStringLiteral("good.csv")), bad = tmp.file(QStringLiteral("bad.csv"));
    writeFile(good, QByteArray("N\r\n1\r\n2\r\n3\r\n"));
    writeFile(bad, QByteArray("N\r\n1\r\nx\r\n3\r\n"));
    DbConnection c({QStringLiteral("DriverID=SQLITE"), QStringLiteral("Database=") + tmp.file(kSqliteFile)});
    c.open();
    // SQLite stores a text such as x even in an INTEGER column, so the CHECK on typeof is what
    // makes the record fail.
    c.execute(QStringLiteral("CREATE TABLE B (N INTEGER NOT NULL CHECK (typeof(N) = 'integer'))"));
    const QString logFile = tmp.file(QStringLiteral("batch.log"));
    ImportSettings s;
    s.driverId = QStringLiteral("SQLITE");
    s.tableName = QStringLiteral("B");
    s.mode = ImportRunMode::Batch;
    // Both loads use this file, and the second one adds its lines after those of the first, so the
    // expected list below covers the two runs in order.
    s.logFile = logFile;
    s.sourceFile = good;
    ASSERT_TRUE(load(c, s).error.isEmpty());
    s.sourceFile = bad;
    const LoadRun failed = load(c, s);
    EXPECT_TRUE(failed.error.contains(S("CHECK constraint failed"))) << failed.error.toStdString();
    EXPECT_TRUE(script.eventsOf(QStringLiteral("commit")).isEmpty()); // nobody to show the box to
    // The times change from run to run, so only their form is checked.
    const QString ts = QStringLiteral("\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}");
    // Each entry is a regular expression for one whole line. With three records there is a step
    // line for each, and its percentage is rounded: 1 of 3 is 33% and 2 of 3 is 67%. The failing
    // second record has the error block in place of its step line, with last record 2 and last
    // commit 0.
    const QStringList expected{
        "\\*\\*\\* Elaborazione - Avvio : " + ts + " \\*\\*\\*",
        "\\*\\*\\* File Origine dati    : " + QRegularExpression::escape(good) + " \\*\\*\\*",
        "\\*\\*\\* Tabella Target       : B \\*\\*\\*",
        "\\*\\*\\* Stato di avanzamento : " + ts + " - step n\\. 1 di 3 \\[33%\\] \\*\\*\\*",
        "\\*\\*\\* Numero record    :  1",
        "\\*\\*\\* Stato di avanzamento : " + ts + " - step n\\. 2 di 3 \\[67%\\] \\*\\*\\*",
        "\\*\\*\\* Numero record    :  1",
        "\\*\\*\\* Stato di avanzamento : " + ts + " - step n\\. 3 di 3 \\[100%\\] \\*\\*\\*",
        "\\*\\*\\* Numero record    :  1",
        "\\*\\*\\* Elaborazione - Fine  : " + ts + " \\*\\*\\*",
        "\\*\\*\\* Elaborazione - Avvio : " + ts + " \\*\\*\\*",
        "\\*\\*\\* File Origine dati    : " + QRegularExpression::escape(bad) + " \\*\\*\\*",
        "\\*\\*\\* Tabella Target       : B \\*\\*\\*",
        "\\*\\*\\* Stato di avanzamento : " + ts + " - step n\\. 1 di 3 \\[33%\\] \\*\\*\\*",
        "\\*\\*\\* Numero record    :  1",
        "\\*\\*\\* Statement SQL \\*\\*\\*",
        "INSERT INTO B  VALUES \\(",
        "  'x' \\)",
        "\\*\\*\\* Statement SQL \\*\\*\\*",
        "\\*\\*\\* Messaggio di Errore \\*\\*\\*",
        "CHECK constraint failed.*",
        "\\*\\*\\* Messaggio di Errore \\*\\*\\*",
        "\\*\\*\\* Ultimo record    : 2",
        "\\*\\*\\* Ultimo commit    : 0",
        "\\*\\*\\* Numero record    :  -1",
        "\\*\\*\\* Elaborazione - Fine  : " + ts + " \\*\\*\\*",
    };
    const QStringList lines = QString::fromUtf8(pkqtest::readFile(logFile)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    // The numbers of lines must agree before the loop compares them by index; on a mismatch the
    // whole log is printed.
    ASSERT_EQ(lines.size(), expected.size()) << QString::fromUtf8(pkqtest::readFile(logFile)).toStdString();
    for (qsizetype i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^") + expected.at(i) + QStringLiteral("$")).match(lines.at(i)).hasMatch())
            << i << ": " << lines.at(i).toStdString() << " vs " << expected.at(i).toStdString();
    // The three rows are those of the good file. The first record of the bad file had been
    // inserted but not committed, so it was rolled back.
    EXPECT_EQ(rowsOf(c, QStringLiteral("SELECT COUNT(*) FROM B")), (QList<QStringList>{{S("3")}}));

    // A source without records: the -1 lines.
    const QString empty = tmp.file(QStringLiteral("empty.csv"));
    writeFile(empty, QByteArray("N\r\n"));
    // The log of the two earlier runs is removed, so that the lines found below can only come from
    // this one.
    QFile::remove(logFile);
    s.sourceFile = empty;
    EXPECT_TRUE(load(c, s).outcome.noRecords);
    const QString log = QString::fromUtf8(pkqtest::readFile(logFile));
    EXPECT_TRUE(log.contains(S("*** Numero record    :  -1\r\n*** ERRORE [Nessun record disponibile] ***"))) << log.toStdString();
}

TEST_F(ImportLoad, LargeObjectsFromFilesAndCharTruncationOnSqlite)
{
    const QString blobFile = tmp.file(QStringLiteral("payload.bin"));
    // Multiplying by 7 and keeping the low eight bits goes through all 256 byte values, zero and
    // quotes included. At 70000 bytes the object is also longer than 64 KB, so a cut at that size
    // would be noticed.
    QByteArray payload;
    for (int i = 0; i < 70000; ++i)
        payload += char(i * 7);
    writeFile(blobFile, payload);
    const QString file = tmp.file(QStringLiteral("lob.csv"));
    // The CSV does not hold the bytes themselves but the path of the file that contains them; the
    // load puts the content of that file in the column. The second record has the keyword NULL in
    // place of a path.
    writeFile(file, (QStringLiteral("ID;DATA\r\n1;") + blobFile + QStringLiteral("\r\n2;NULL\r\n")).toUtf8());
    for (const Backend &b : backends(tmp)) {
        const QStringList params = b.params();
        if (params.isEmpty() || b.driverId == QLatin1String("MONGO"))
            continue;
        SCOPED_TRACE(b.name);
        DbConnection c(params);
        c.open();
        const QString table = tableName(b, QStringLiteral("IMP_LOB"));
        try {
            c.execute(QStringLiteral("DROP TABLE ") + table);
        } catch (const DbError &) {
        }
        c.execute(QStringLiteral("CREATE TABLE ") + table + QStringLiteral(" (ID INTEGER, DATA ") + b.blob + QLatin1Char(')'));
        const LoadRun r = load(c, settingsFor(b, table, file));
        ASSERT_TRUE(r.error.isEmpty()) << r.error.toStdString();
        DbQuery q(&c);
        // The order by ID puts the record with the payload first and the Null second, which is the
        // order in which they are read below.
        q.open(QStringLiteral("SELECT DATA FROM ") + table + QStringLiteral(" ORDER BY ID"));
        EXPECT_EQ(q.field(0).asBytes(), payload);
        q.next();
        EXPECT_TRUE(q.field(0).isNull());
    }

    DbConnection c({QStringLiteral("DriverID=SQLITE"), QStringLiteral("Database=") + tmp.file(kSqliteFile)});
    c.open();
    // The rest of the test is about SQLite, which does not enforce the declared length of a CHAR
    // column, so the cut to five characters has to come from the load.
    c.execute(QStringLiteral("CREATE TABLE SHORTC (C CHAR(5), D DATE)"));
    const QString csv = tmp.file(QStringLiteral("short.csv"));
    writeFile(csv, QByteArray("C;D\r\nabcdefgh;05.01.2024\r\nxy;31/12/2023\r\n"));
    ImportSettings s;
    s.driverId = QStringLiteral("SQLITE");
    s.tableName = QStringLiteral("SHORTC");
    s.sourceFile = csv;
    ASSERT_TRUE(load(c, s).error.isEmpty());
    // The dates were written as 05.01.2024 and 31/12/2023 and must be stored in the ISO form. The
    // CAST returns the stored text, so the check does not depend on how a DATE column is read.
    EXPECT_EQ(rowsOf(c, QStringLiteral("SELECT C, CAST(D AS TEXT) FROM SHORTC ORDER BY C")),
              (QList<QStringList>{{S("abcde"), S("2024-01-05")}, {S("xy"), S("2023-12-31")}}));
}

TEST_F(ImportLoad, MissingTableIsCreatedAfterConfirmation)
{
    DbConnection c({QStringLiteral("DriverID=SQLITE"), QStringLiteral("Database=") + tmp.file(kSqliteFile)});
    c.open();
    const QString file = tmp.file(QStringLiteral("new.json"));
    // One JSON object per line. The members supply the column names, and the values of both lines
    // decide the proposed types.
    writeFile(file, QByteArray("{\"CODE\": 1, \"PRICE\": 2.5, \"NAME\": \"ab\"}\n{\"CODE\": 2, \"PRICE\": 10, \"NAME\": \"abcd\"}"));
    ImportSettings s;
    s.driverId = QStringLiteral("SQLITE");
    s.tableName = QStringLiteral("NEWT");
    s.sourceFile = file;
    // In interactive mode a missing table leads to a box with a proposed CREATE TABLE. Each of the
    // three loads below uses up one scripted answer.
    s.mode = ImportRunMode::Interactive;
    // Refused: nothing is created.
    script.commitAnswers.push_back([](CommitRequest &) { return false; });
    EXPECT_EQ(load(c, s).error, S("Tabella di destinazione specificata [NEWT ] non esistente."));
    // Edited into a statement the database refuses: its message.
    script.commitAnswers.push_back([](CommitRequest &r) {
        // The answer can change the statement before confirming it, and the changed text is what
        // gets executed. The comma before the bracket makes SQLite refuse it, so the table is
        // still missing for the third load.
        r.srcRUNSqlExecute = QStringLiteral("CREATE TABLE NEWT (A INTEGER,)");
        return true;
    });
    EXPECT_TRUE(load(c, s).error.contains(S("syntax error")));
    // Confirmed as proposed.
    script.events.clear();
    QString message;
    script.commitAnswers.push_back([&message](CommitRequest &box) {
        message = box.srcMessageExecute;
        return true;
    });
    const LoadRun r = load(c, s);
    ASSERT_TRUE(r.error.isEmpty()) << r.error.toStdString();
    EXPECT_EQ(r.outcome.srcTableNameCreated, S("NEWT"));
    const auto box = script.eventsOf(QStringLiteral("commit"));
    ASSERT_FALSE(box.isEmpty());
    // The types come from the values: whole numbers give BIGINT, PRICE becomes a decimal because
    // of 2.5 although the other value is 10, and NAME gets the length of its longest value, abcd.
    EXPECT_TRUE(box.first().text.contains(S("CREATE TABLE NEWT ( \r\n   CODE BIGINT\r\n , PRICE DECIMAL (31, 10)\r\n , NAME VARCHAR (4)\r\n )")))
        << box.first().text.toStdString();
    EXPECT_EQ(message, S("Esecuzione Comando - Creazione della tabella [NEWT] "));
    EXPECT_EQ(rowsOf(c, QStringLiteral("SELECT CODE, PRICE, NAME FROM NEWT ORDER BY CODE")),
              (QList<QStringList>{{S("1"), S("2,5"), S("ab")}, {S("2"), S("10"), S("abcd")}}));
}

TEST_F(ImportLoad, InputThatIsRefused)
{
    DbConnection c({QStringLiteral("DriverID=SQLITE"), QStringLiteral("Database=") + tmp.file(kSqliteFile)});
    c.open();
    c.execute(QStringLiteral("CREATE TABLE R (A VARCHAR(10), B VARCHAR(10))"));
    // Writes the file and returns its path, so it can be used directly inside the table of cases;
    // all the files are therefore there before the first load starts.
    auto fileWith = [&](const char *name, const QByteArray &bytes) {
        const QString f = tmp.file(QString::fromLatin1(name));
        writeFile(f, bytes);
        return f;
    };
    ImportSettings base;
    base.driverId = QStringLiteral("SQLITE");
    base.tableName = QStringLiteral("R");
    // The binary content is given with its length, 12 bytes, because it has zeros in it. In
    // "too-many-fields" the header is not counted, so the third line of the file is record 2, and
    // it has three fields for a table of two columns.
    const struct {
        const char *name;
        QString file;
        QString table;
        const char *expected; // part of the error; empty: "Nessun record disponibile." shown
    } cases[] = {
        {"empty", fileWith("empty.csv", QByteArray()), QStringLiteral("R"), ""},
        {"header-only", fileWith("header.csv", "A;B\r\n"), QStringLiteral("R"), ""},
        {"binary", fileWith("binary.csv", QByteArray("PK\x03\x04\x00\x00\x10\x00;x\r\n", 12)), QStringLiteral("R"),
         "non è un file di testo"},
        {"unterminated", fileWith("unterminated.csv", "A;B\r\n1;\"open\r\n"), QStringLiteral("R"), "non chiuso"},
        {"too-many-fields", fileWith("wide.csv", "A;B\r\n1;2\r\n1;2;3\r\n"), QStringLiteral("R"),
         "Il record [2] del file"},
        {"vanished", tmp.file(QStringLiteral("gone.csv")), QStringLiteral("R"), "File origine selezionato non esistente."},
        {"no-source", QString(), QStringLiteral("R"), "Eseguire la selezione del file origine."},
        {"no-target", fileWith("ok.csv", "A;B\r\n1;2\r\n"), QString(), "Digitare il nome della tabella di destinazione."},
    };
    for (const auto &cs : cases) {
        SCOPED_TRACE(cs.name);
        // The same script serves all the cases, so its events are cleared before the messages of
        // one case are counted.
        script.events.clear();
        ImportSettings s = base;
        s.sourceFile = cs.file;
        s.tableName = cs.table;
        const LoadRun r = load(c, s);
        // A source without records is not an error: the load returns normally with noRecords set
        // and tells the user in a message box. The other cases throw and are recognised by a part
        // of their text.
        if (*cs.expected) {
            EXPECT_TRUE(r.error.contains(S(cs.expected))) << r.error.toStdString();
        } else {
            EXPECT_TRUE(r.error.isEmpty()) << r.error.toStdString();
            EXPECT_TRUE(r.outcome.noRecords);
            ASSERT_EQ(script.eventsOf(QStringLiteral("message")).size(), 1);
            EXPECT_TRUE(script.eventsOf(QStringLiteral("message")).first().text.contains(S("Nessun record disponibile.")));
        }
        // No case may leave rows behind, not even the one whose first record was good before the
        // second was refused.
        EXPECT_EQ(rowsOf(c, QStringLiteral("SELECT COUNT(*) FROM R")), (QList<QStringList>{{S("0")}}));
    }

    // A source another process holds locked.
    const QString locked = fileWith("locked.csv", "A;B\r\n1;2\r\n");
    QProcess holder;
    // The flock tool takes the lock first and then starts the shell, so the word it prints proves
    // that the lock is held. The sleep keeps it for twenty seconds, long enough for the load to
    // run into it.
    holder.start(QStringLiteral("flock"), {locked, QStringLiteral("sh"), QStringLiteral("-c"),
                                           QStringLiteral("echo locked; exec sleep 20")});
    ASSERT_TRUE(holder.waitForStarted());
    while (!holder.canReadLine()) // the lock is held once it says so
        ASSERT_TRUE(holder.waitForReadyRead(20000));
    ImportSettings s = base;
    s.sourceFile = locked;
    EXPECT_EQ(load(c, s).error, S("Errore. Il file selezionato [") + locked + S("] è già impegnato da altro processo."));
    holder.kill();
    holder.waitForFinished();
}

TEST(ImportTemplate, GeneratedColumnsAreNamedAndSkipped)
{
    // Three fields are enough for the cases that matter: a plain name, a name that needs quotes
    // because of its blank and small letters, and a column whose value the database generates.
    TzptDataStructure st(3);
    st[0].name = QStringLiteral("A");
    st[1].name = QStringLiteral("Mixed Case");
    st[2].name = QStringLiteral("ID");
    st[2].generated = true;
    // A generated column makes the template list the others by name, since the values no longer
    // match the table's columns one to one. ID is missing from the list, and two placeholders
    // remain for the two fields.
    EXPECT_EQ(tmImportInsertTemplate(st, QStringLiteral("OWN"), QStringLiteral("T")),
              S("INSERT INTO OWN.T \r\n( A\r\n, \"Mixed Case\" )  VALUES (\r\n  &FLD0001 \r\n, &FLD0002 )"));
    // Without a generated column the list of names is left out and the three values go in by
    // position. An empty owner also leaves out the prefix and its dot.
    st[2].generated = false;
    EXPECT_EQ(tmImportInsertTemplate(st, QString(), QStringLiteral("T")),
              S("INSERT INTO T  VALUES (\r\n  &FLD0001 \r\n, &FLD0002 \r\n, &FLD0003 )"));
    // With no fields known, the proposal has a single text column, and its length is the letters
    // nnnn instead of a number, so it has to be filled in before the statement can run.
    EXPECT_EQ(tmImportCreateStatement(QStringLiteral("X.T"), {}), S("CREATE TABLE X.T ( \r\n   TXT_REC CHAR (nnnn)\r\n )"));
}
