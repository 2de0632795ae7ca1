// pkqtool run prints its result tabs as one JSON document, written as it reads the rows: a script
// reads the values back exactly (every type, awkward texts), across the pages the rows are read in,
// and a failed run still prints a document that names the error.
#include "core/dbaccess.h"
#include "testsupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace pkq;

namespace {

// The tool is tested as a separate process: execute fills data.db, run packs one statement for
// that database, starts the tool and parses what it prints. exitCode belongs to the latest run, so
// it must be checked before the next one.
class ToolRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        dbFile = tmp.file(QStringLiteral("data.db"));
        // The tool gets its base folder from this file, which points it at the test's temporary
        // folder.
        pkqtest::writeFile(config, "[GenParm]\r\nnmDirBase=" + tmp.path().toLocal8Bit() + "\r\n");
    }

    void execute(const QStringList &statements)
    {
        // The connection lives only for this call and is closed at its end, so it holds nothing on
        // the file when the tool's process opens it.
        DbConnection c({QStringLiteral("DriverID=SQLITE"), QStringLiteral("Database=") + dbFile});
        c.open();
        for (const QString &s : statements)
            c.execute(s);
        c.close();
    }

    // Runs the statement through pkqtool run; the parsed document, the exit code in exitCode.
    QJsonObject run(const QString &sql)
    {
        const QString packed = pkqtest::writeSqlitePacked(tmp.file(QStringLiteral("q.pkq")), dbFile, sql);
        // The offscreen platform lets a Qt program start on a machine without a display.
        const pkqtest::ProcessResult r = pkqtest::runProgram(
            pkqtest::pkqtoolPath(), {QStringLiteral("run"), packed}, {},
            {QStringLiteral("CORVINA_PKQ_CONFIG=") + config, QStringLiteral("QT_QPA_PLATFORM=offscreen"),
             QStringLiteral("DBUS_SESSION_BUS_ADDRESS")});
        exitCode = r.exitCode;
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(r.out.toUtf8(), &error);
        // EXPECT rather than ASSERT, because ASSERT can only be used in functions returning void.
        // After a parse error the document is null and an empty object is returned, so the test
        // goes on and reports its own differences as well.
        EXPECT_EQ(error.error, QJsonParseError::NoError)
            << error.errorString().toStdString() << " at " << error.offset << ": " << r.out.left(2000).toStdString();
        return doc.object();
    }

    pkqtest::TempFolder tmp;
    QString dbFile;
    // Its initializer calls tmp, so it must stay declared after tmp: members are initialized in
    // the order of declaration.
    QString config = tmp.file(QStringLiteral("corvina.ini"));
    // Starts at a value that cannot be taken for the 0 of a successful run.
    int exitCode = -1;
};

TEST_F(ToolRun, EveryKindOfValueComesBackAsStored)
{
    // The texts hold what JSON must escape (quote, backslash, line feed, tab) and a character
    // outside the 16-bit range. An empty blob stands beside a Null one, because the two must not
    // print alike.
    execute({QStringLiteral("CREATE TABLE T (ID INTEGER, AMOUNT REAL, NAME TEXT, PIC BLOB, DAY DATE)"),
             QStringLiteral("INSERT INTO T VALUES (1, 1.5, 'virgolette \" e \\ barra', x'00FF10', '2024-02-29')"),
             QStringLiteral("INSERT INTO T VALUES (2, -0.125, 'a capo' || char(10) || 'tab' || char(9) || 'fine', "
                            "NULL, NULL)"),
             QStringLiteral("INSERT INTO T VALUES (3, NULL, 'città € 😀', x'', '1999-12-31')"),
             QStringLiteral("INSERT INTO T VALUES (NULL, 12345678901.0, '', NULL, NULL)")});
    // SQLite sorts Null before numbers. "ID IS NULL" is 0 for the numbered rows and 1 for the
    // other, so the row without an ID comes last, as in the expected list.
    const QJsonObject doc = run(QStringLiteral("SELECT ID, AMOUNT, NAME, PIC FROM T ORDER BY ID IS NULL, ID"));
    EXPECT_EQ(exitCode, 0);
    EXPECT_FALSE(doc.contains(QStringLiteral("error")));
    EXPECT_EQ(doc.value(QStringLiteral("statementType")).toString(), QStringLiteral("SELECT"));
    const QJsonArray tabs = doc.value(QStringLiteral("tabs")).toArray();
    ASSERT_EQ(tabs.size(), 1);
    const QJsonObject tab = tabs.at(0).toObject();
    // The count is printed as a text, not as a JSON number.
    EXPECT_EQ(tab.value(QStringLiteral("rowCount")).toString(), QStringLiteral("4"));
    QStringList names;
    for (const QJsonValue &c : tab.value(QStringLiteral("columns")).toArray())
        names << c.toObject().value(QStringLiteral("name")).toString();
    EXPECT_EQ(names, (QStringList{"ID", "AMOUNT", "NAME", "PIC"}));
    // Blobs are printed in base64: the bytes 00 FF 10 become "AP8Q", the empty blob an empty text,
    // a Null blob null. The expected list goes through the same parser as the output, so only
    // values are compared, not spacing or escapes.
    const QJsonArray expected = QJsonDocument::fromJson(R"([
        [1, 1.5, "virgolette \" e \\ barra", "AP8Q"],
        [2, -0.125, "a capo\ntab\tfine", null],
        [3, null, "città € 😀", ""],
        [null, 12345678901, "", null]
    ])")
                                    .array();
    EXPECT_EQ(tab.value(QStringLiteral("rows")).toArray(), expected)
        << QJsonDocument(tab.value(QStringLiteral("rows")).toArray()).toJson().toStdString();
}

// The rows are read from the result table a page at a time: every row once, in order, across the
// pages; an empty result prints an empty list.
TEST_F(ToolRun, RowsCrossThePagesTheyAreReadInOnceAndInOrder)
{
    // The recursion adds k + 1 while k is below 25003, so it ends at exactly that number. The
    // count is no multiple of ten, so pages of any round size end with a partly filled one.
    execute({QStringLiteral("CREATE TABLE T (ID INTEGER, NAME TEXT)"),
             QStringLiteral("WITH RECURSIVE s(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM s WHERE k < 25003) "
                            "INSERT INTO T SELECT k, 'riga ' || k FROM s")});
    const QJsonObject doc = run(QStringLiteral("SELECT ID, NAME FROM T ORDER BY ID"));
    EXPECT_EQ(exitCode, 0);
    const QJsonArray rows =
        doc.value(QStringLiteral("tabs")).toArray().at(0).toObject().value(QStringLiteral("rows")).toArray();
    ASSERT_EQ(rows.size(), 25003);
    for (int i = 0; i < rows.size(); ++i) {
        const QJsonArray row = rows.at(i).toArray();
        // ASSERT stops at the first wrong row; a single lost row would otherwise report every row
        // after it. Row 0 must hold ID 1 and "riga 1".
        ASSERT_EQ(row.at(0).toInteger(), i + 1) << "row " << i;
        ASSERT_EQ(row.at(1).toString(), QStringLiteral("riga %1").arg(i + 1)) << "row " << i;
    }

    const QJsonObject empty = run(QStringLiteral("SELECT ID FROM T WHERE ID < 0"));
    const QJsonArray tabs = empty.value(QStringLiteral("tabs")).toArray();
    // A query without rows still has its tab in the document.
    ASSERT_EQ(tabs.size(), 1);
    EXPECT_TRUE(tabs.at(0).toObject().value(QStringLiteral("rows")).toArray().isEmpty());
}

TEST_F(ToolRun, AFailedRunPrintsADocumentNamingTheError)
{
    // The table exists, so the missing column is the only thing that can fail.
    execute({QStringLiteral("CREATE TABLE T (ID INTEGER)")});
    const QJsonObject doc = run(QStringLiteral("SELECT NOCOLUMN FROM T"));
    EXPECT_EQ(exitCode, 1);
    EXPECT_TRUE(doc.value(QStringLiteral("error")).toString().contains(QStringLiteral("NOCOLUMN")))
        << QJsonDocument(doc).toJson().toStdString();
    // The list of tabs is present after an error too, so a script can loop over it without testing
    // for the key.
    EXPECT_TRUE(doc.value(QStringLiteral("tabs")).isArray());
}

} // namespace
