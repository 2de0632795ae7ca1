/*
 * Pins the text that field values turn into on their way into SQL. A value becomes a literal by
 * type and driver, that literal is rewritten for the driver that will run it, and a whole row
 * becomes the lines of an INSERT, with a long text cut into pieces. Rows bound as parameters are
 * checked through their placeholders, rows per statement and value rule. The tests share two small
 * builders and no state, so they can run in any order.
 */
#include "../sqltext/qstring_print.h"
#include "maintenance/valueliterals.h"

#include <QDateTime>
#include <gtest/gtest.h>

using namespace pkq;
using FT = FieldType;

namespace {
QString S(const char *s) { return QString::fromUtf8(s); }

// Null follows from the variant alone: an invalid QVariant gives a null field, while S("") gives a
// field holding an empty text. The row tests need that difference, since the first is written as
// NULL and the second as ''.
FieldValue field(FT type, const QVariant &v, const char *name = "F")
{
    FieldValue f;
    f.name = S(name);
    f.type = type;
    f.value = v;
    f.isNull = !v.isValid();
    return f;
}
} // namespace

TEST(SetValCmp, LiteralsByType)
{
    struct C {
        const char *driver, *value, *replace;
        FT type;
        bool sql, clean;
        const char *expected;
    };
    // With sql on, texts come back quoted, without trailing blanks, and with each quote swapped
    // for the replace text. With sql off there are no outer quotes and 1234,5 keeps its comma.
    // With clean on, a tab turns into one blank and the quote into two.
    const C cases[] = {
        {"PG", "O'Neil  ", "''", FT::ftString, true, false, "'O''Neil'"},
        {"SQLITE", "O'Neil", "'", FT::ftString, false, false, "O'Neil"},
        {"SQLITE", "O'Neil", "", FT::ftString, false, false, "ONeil"},
        {"PG", "a&apos;b", "''", FT::ftString, true, false, "'a b'"},
        {"PG", "a\tb'c", "''", FT::ftString, true, true, "'a b  c'"},
        {"PG", "1234,5", "''", FT::ftFloat, true, false, "1234.5"},
        {"PG", "", "''", FT::ftInteger, true, false, "0"},
        {"PG", "1234,5", "''", FT::ftFloat, false, false, "1234,5"},
        {"PG", "12,50", "''", FT::ftFMTBcd, true, false, "12.50"},
        {"DB2", "", "''", FT::ftDate, true, false, "'01.01.0001'"},
        {"DB2", "31/12/2024", "''", FT::ftDate, true, false, "'31.12.2024'"},
        {"DB2", "3/1", "''", FT::ftDate, true, false, "'3/1'"}, // too short to rewrite
        {"PG", "31/12/2024", "''", FT::ftDate, true, false, "'31/12/2024'"},
        {"DB2", "", "''", FT::ftTimeStamp, true, false, "'0001-01-01 01.01.01.000001'"},
        {"DB2", "2024-12-31-10.11.12.123456", "''", FT::ftTimeStamp, true, false, "'2024-12-31 10.11.12.123456'"},
        {"DB2", "2024-12", "''", FT::ftTimeStamp, true, false, "'2024-12'"},
        {"PG", "x", "''", FT::ftBlob, true, false, ":BLOBFIELD"},
        {"PG", "text", "''", FT::ftMemo, false, false, "text"},
        {"PG", "bytes", "''", FT::ftBlob, false, false, ""},
        {"PG", "12:30:00", "''", FT::ftTime, true, false, "'12:30:00'"},
        {"PG", "èé  ", "''", FT::ftWideString, true, false, "'èé'"},
    };
    for (const C &c : cases)
        EXPECT_EQ(tmSetValCmp(S(c.driver), S(c.value), S(c.replace), c.type, c.sql, c.clean), S(c.expected))
            << c.value << " " << fieldTypeName(c.type).toStdString();
}

TEST(SetValCmpExtra, TimestampsRebuiltFromTheFieldOnPgAndSqlite)
{
    // The text argument "whatever" shows where the result comes from: PG and SQLITE must ignore it
    // and format the field, 345 ms giving .345, while ORA below keeps the text it is handed.
    const FieldValue f = field(FT::ftTimeStamp, QDateTime(QDate(2024, 12, 31), QTime(10, 11, 12, 345)));
    EXPECT_EQ(tmSetValCmpExtra(S("PG"), S("whatever"), S("''"), f, true, false), S("'2024-12-31 10:11:12.345'"));
    EXPECT_EQ(tmSetValCmpExtra(S("SQLITE"), S("whatever"), S("'"), f, false, false), S("2024-12-31 10:11:12.345"));
    EXPECT_EQ(tmSetValCmpExtra(S("ORA"), S("31.12.2024 10:11:12"), S("''"), f, true, false),
              S("'31.12.2024 10:11:12'"));
}

TEST(ConvertStringToData, DriverRewriting)
{
    struct C {
        const char *literal, *raw, *driver;
        FT type;
        bool prepare;
        const char *expected;
    };
    // The type decides the rewriting: a/b keeps its slash because it is a text. ORA dates are
    // wrapped in a conversion whose mask fits the type, and one too short to read, such as 3/1,
    // becomes NULL. A two-digit year is completed, so 31/12/24 gives 31.12.2024. The empty ORA
    // text gets its blank only with prepare on.
    const C cases[] = {
        {"'31/12/2024'", "31/12/2024", "ORA", FT::ftDate, true, " TO_DATE( '31.12.2024', 'DD.MM.YYYY' )"},
        {"'31/12/2024 10:11:12'", "31/12/2024 10:11:12", "ORA", FT::ftDateTime, true,
         " TO_DATE( '31.12.2024 10:11:12', 'DD.MM.YYYY HH24:MI:SS' )"},
        {"'31/12/2024 10:11:12.123'", "31/12/2024 10:11:12.123", "ORA", FT::ftTimeStamp, true,
         " TO_TIMESTAMP( '31.12.2024 10:11:12.123', 'DD.MM.YYYY HH24:MI:SS.FF' )"},
        {"'3/1'", "3/1", "ORA", FT::ftDate, true, "NULL"},
        {"NULL", "", "ORA", FT::ftDate, true, "NULL"},
        {"''", "", "ORA", FT::ftString, true, "' '"},
        {"''", "", "ORA", FT::ftString, false, "''"},
        {"''", "", "PG", FT::ftString, true, "''"},
        {"'31/12/2024'", "31/12/2024", "SQLITE", FT::ftDate, true, "'2024-12-31'"},
        {"'31.12.24'", "31.12.24", "PG", FT::ftDate, true, "'31.12.2024'"},
        {"'31/12/24'", "31/12/24", "DB2", FT::ftDate, true, "'31.12.2024'"},
        {"'a/b'", "a/b", "PG", FT::ftString, true, "'a/b'"},
    };
    for (const C &c : cases)
        EXPECT_EQ(tmExecConvertStringToData(S(c.literal), S(c.raw), S(c.driver), c.type, c.prepare), S(c.expected))
            << c.literal << " " << c.driver;
}

TEST(GeneratedInsert, RowToStatement)
{
    const FieldRow row{field(FT::ftInteger, 42, "ID"),          field(FT::ftString, S("O'Neil   "), "NAME"),
                       field(FT::ftString, QVariant(), "NOTE"), field(FT::ftFloat, 1234.5, "AMOUNT"),
                       field(FT::ftString, S(""), "EMPTY"),     field(FT::ftBlob, QByteArray("\x01\x02"), "DOC"),
                       field(FT::ftBlob, QVariant(), "DOC2"),   field(FT::ftDate, QDate(2024, 12, 31), "DAY")};
    EXPECT_EQ(memtab_MemoryUpgradeRecord(MemtabOperation::Insert, row, S("PG"), QString(), S("SCH.T")),
              (QStringList{S("INSERT INTO SCH.T VALUES ( "), S("    42"), S(" ,  'O''Neil'"), S(" ,  NULL"),
                           S(" ,  1234.5"), S(" ,  ''"), S(" ,  :BLOBFIELD"), S(" ,  NULL"), S(" ,  '31.12.2024')")}));
    const QStringList ora = memtab_MemoryUpgradeRecord(MemtabOperation::Insert, row, S("ORA"), QString(), S("T"));
    EXPECT_EQ(ora.at(5), S(" ,  ' '"));
    // The three blanks before TO_DATE are two from the separator and one that the conversion text
    // itself starts with.
    EXPECT_EQ(ora.at(8), S(" ,   TO_DATE( '31.12.2024', 'DD.MM.YYYY' ))"));
    const QStringList lite = memtab_MemoryUpgradeRecord(MemtabOperation::Insert, row, S("SQLITE"), QString(), S("T"));
    EXPECT_EQ(lite.at(8), S(" ,  '2024-12-31')"));
    // Positions count from 0 within the row, not within the statement's lines. DOC2 is listed
    // although its value is null.
    EXPECT_EQ(tmBlobListFields(row), (QStringList{S("5"), S("6")}));
}

TEST(GeneratedInsert, LongValuesArePackaged)
{
    const FieldRow row{field(FT::ftString, QString(100, QLatin1Char('x')), "TXT")};
    const QStringList lines = memtab_MemoryUpgradeRecord(MemtabOperation::Insert, row, S("DB2"), S("ZOS"), S("T"));
    ASSERT_EQ(lines.size(), 4);
    // The 100 characters are split into 65 and 35, each piece quoted by itself and joined by a
    // CONCAT line, which makes four lines with the opening one.
    EXPECT_EQ(lines.at(1), S("    '") + QString(65, QLatin1Char('x')) + S("'"));
    EXPECT_EQ(lines.at(2), S("CONCAT"));
    EXPECT_EQ(lines.at(3), S("'") + QString(35, QLatin1Char('x')) + S("')"));
    // an empty row still gives a statement
    EXPECT_EQ(memtab_MemoryUpgradeRecord(MemtabOperation::Insert, {}, S("PG"), QString(), S("T")),
              QStringList{S("INSERT INTO T VALUES ()")});
}

TEST(FieldText, SystemFormats)
{
    EXPECT_EQ(fieldValueText(field(FT::ftFloat, 0.1)), S("0,1"));
    EXPECT_EQ(fieldValueText(field(FT::ftFloat, 1e20)), S("100000000000000000000"));
    // This number is one past what a double holds exactly (2^53), so a detour through floating
    // point would change its last digit.
    EXPECT_EQ(fieldValueText(field(FT::ftLargeint, qlonglong(-9007199254740993LL))), S("-9007199254740993"));
    EXPECT_EQ(fieldValueText(field(FT::ftDateTime, QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5)))),
              S("02.01.2024 03:04:05"));
    EXPECT_EQ(fieldValueText(field(FT::ftString, QVariant())), QString());
}

// Rows bound as parameters: how many rows one statement carries, its placeholders, and the one
// value rule that survives binding (Oracle keeps an empty text as Null, so it gets one blank).
TEST(BoundInsert, StatementsAndValues)
{
    EXPECT_EQ(insertParameterStatement(QStringLiteral("T"), 2, 1), QStringLiteral("INSERT INTO T VALUES (?, ?)"));
    EXPECT_EQ(insertParameterStatement(QStringLiteral("\"Mixed\""), 1, 3),
              QStringLiteral("INSERT INTO \"Mixed\" VALUES (?), (?), (?)"));
    struct RowsCase {
        const char *driver;
        int columns, rows;
    };
    // PG with 5 columns carries 199 rows, which is 995 parameters, yet one column gives 200 rows
    // and not more, so columns alone do not set the count. Very wide rows, such as 2000 columns,
    // still give 1 and never 0.
    const RowsCase rowCases[] = {
        {"SQLITE", 5, 12}, {"SQLITE", 100, 1}, {"PG", 5, 199}, {"PG", 1, 200},
        {"MYSQL", 999, 1}, {"MYSQL", 2000, 1}, {"ORA", 5, 1},  {"DB2", 1, 1},
    };
    for (const RowsCase &c : rowCases)
        EXPECT_EQ(insertRowsPerStatement(QString::fromLatin1(c.driver), c.columns), c.rows)
            << c.driver << " " << c.columns;
    struct ValueCase {
        const char *driver;
        FT type;
        QVariant value, expected;
    };
    const ValueCase valueCases[] = {
        {"ORA", FT::ftString, QStringLiteral(""), QStringLiteral(" ")},
        {"ORA", FT::ftWideMemo, QStringLiteral(""), QStringLiteral(" ")},
        {"ORA", FT::ftString, QVariant(QMetaType::fromType<QString>()), QVariant(QMetaType::fromType<QString>())},
        {"ORA", FT::ftString, QStringLiteral("x'\\"), QStringLiteral("x'\\")},
        {"ORA", FT::ftInteger, QStringLiteral(""), QStringLiteral("")},
        {"PG", FT::ftString, QStringLiteral(""), QStringLiteral("")},
        {"MYSQL", FT::ftString, QStringLiteral("  trailing  "), QStringLiteral("  trailing  ")},
    };
    for (const ValueCase &c : valueCases) {
        const QVariant v = insertParameterValue(QString::fromLatin1(c.driver), c.type, c.value);
        EXPECT_EQ(v, c.expected) << c.driver << " " << c.value.toString().toStdString();
        // Text variants compare by their text, so a null one and an empty one can pass as equal.
        // Only this second check shows that a null stays null.
        EXPECT_EQ(v.isNull(), c.expected.isNull()) << c.driver;
    }
}
