/*
 * Checks the mappings between field types, Excel column formats and DB2 types by calling the tm
 * functions with fixed inputs and comparing their exact results. Apart from the type-name test,
 * each test walks a local table of cases, and a failure prints the case's input so the row can be
 * found. Two of the mapped functions also take a length they may rewrite, so those loops check the
 * variable after the call as well as the returned type.
 */
#include "../sqltext/qstring_print.h"
#include "export/typemapping.h"

#include <gtest/gtest.h>

using namespace pkq;
using FT = FieldType;

namespace {
QString S(const char *s) { return QString::fromUtf8(s); }
} // namespace

TEST(TypeMapping, DataTypeNames)
{
    EXPECT_EQ(tmGetDataType(0), S("ftUnknown"));
    EXPECT_EQ(tmGetDataType(int(FT::ftFMTBcd)), S("ftFMTBcd"));
    EXPECT_EQ(tmGetDataType(int(FT::ftSingle)), S("ftSingle"));
    // Indexes just outside the range, -1 and the count itself, give an empty name; QString's ==
    // treats null and empty as equal, so either passes.
    EXPECT_EQ(tmGetDataType(-1), QString());
    EXPECT_EQ(tmGetDataType(kFieldTypeCount), QString());
}

TEST(TypeMapping, ExcelFormatByType)
{
    struct C {
        FT type;
        int size;
        const char *italian, *english;
    };
    // For BCD types the size picks the format: 0 gives a plain integer, -1 gives Standard, 3 and 5
    // give that many decimals, while 6 and -2 fall back to two.
    const C cases[] = {
        {FT::ftInteger, 0, "0", "0"},
        {FT::ftLargeint, 0, "0", "0"},
        {FT::ftCurrency, 2, "0", "0"},
        {FT::ftBCD, -1, "Standard", "Standard"},
        {FT::ftFMTBcd, 0, "0", "0"},
        {FT::ftBCD, 3, "#.##0,000", "#,##0.000"},
        {FT::ftFMTBcd, 5, "#.##0,00000", "#,##0.00000"},
        {FT::ftBCD, 6, "#.##0,00", "#,##0.00"},
        {FT::ftBCD, -2, "#.##0,00", "#,##0.00"},
        {FT::ftFloat, 0, "#.##0,00", "#,##0.00"},
        {FT::ftSingle, 0, "#.##0,00", "#,##0.00"},
        {FT::ftString, 10, "@", "@"},
        {FT::ftDate, 0, "@", "@"},
        {FT::ftExtended, 0, "@", "@"},
    };
    for (const C &c : cases) {
        // The third argument is the decimal separator and the fourth the thousands separator: BCD
        // of size 3 gives #.##0,000 here and #,##0.000 with the two swapped.
        EXPECT_EQ(tmGetExcelFormatCol(c.type, c.size, QLatin1Char(','), QLatin1Char('.')), S(c.italian))
            << fieldTypeName(c.type).toStdString() << " " << c.size;
        EXPECT_EQ(tmGetExcelFormatCol(c.type, c.size, QLatin1Char('.'), QLatin1Char(',')), S(c.english))
            << fieldTypeName(c.type).toStdString() << " " << c.size;
    }
}

TEST(TypeMapping, Db2TypeNames)
{
    struct C {
        const char *name;
        FT type;
        int length; // -1: left as it was
    };
    // Names match whatever their case and outer spaces, but a name with a length attached, such as
    // VARCHAR(10), is unknown.
    const C cases[] = {
        {"int4", FT::ftInteger, 10},        {"longvar", FT::ftInteger, -1}, {" varchar ", FT::ftString, -1},
        {"DECIMAL", FT::ftBCD, -1},         {"NUMBER", FT::ftFMTBcd, -1},   {"TIMESTMP", FT::ftTimeStamp, 26},
        {"timestamp", FT::ftTimeStamp, 26}, {"DATE", FT::ftDate, 10},       {"TIME", FT::ftTime, 8},
        {"SMALLINT", FT::ftSmallint, 5},    {"BIGINT", FT::ftLargeint, 19}, {"INT8", FT::ftLargeint, 19},
        {"CLOB", FT::ftOraClob, -1},        {"BYTEA", FT::ftBlob, -1},      {"VARBIN", FT::ftVarBytes, -1},
        {"FLOAT8", FT::ftFloat, -1},        {"XML", FT::ftUnknown, -1},     {"", FT::ftUnknown, -1},
        {"VARCHAR(10)", FT::ftUnknown, -1},
    };
    for (const C &c : cases) {
        // 777 is a marker no row expects as a length, so finding it afterwards shows the call left
        // the variable alone.
        int len = 777;
        EXPECT_EQ(tmGetDataTypeFromDB2(S(c.name), len), c.type) << c.name;
        EXPECT_EQ(len, c.length < 0 ? 777 : c.length) << c.name;
    }
}

TEST(TypeMapping, FormatToDb2AndMemoryTable)
{
    struct C {
        const char *format;
        int len;
        const char *db2;
        FT memType;
    };
    // Expected DB2 strings include their outer spaces. For format 0, length 6 still gives INTEGER
    // and 7 gives BIGINT; six decimals give DECIMAL, but seven give CHAR ( 255 ) while the memory
    // type stays ftFloat.
    const C cases[] = {
        {"@", 12, " CHAR ( 12 )", FT::ftString},
        {"General", 5, " CHAR ( 255 ) ", FT::ftString},
        {"0", 6, " INTEGER ", FT::ftLargeint},
        {"0", 7, " BIGINT ", FT::ftLargeint},
        {"#.##0", 3, " DECIMAL ( 15, 00 ) ", FT::ftLargeint},
        {"#,##0", 3, " DECIMAL ( 15, 00 ) ", FT::ftLargeint},
        {"0.00", 3, " DECIMAL ( 15, 02 ) ", FT::ftFloat},
        {"#.##0,000", 3, " DECIMAL ( 15, 03 ) ", FT::ftFloat},
        {"0,000000", 3, " DECIMAL ( 15, 06 ) ", FT::ftFloat},
        {"0.0000000", 3, " CHAR ( 255 ) ", FT::ftFloat},
        {"dd/mm/yyyy", 10, " DATE ", FT::ftDate},
        {"M/D/YY", 10, " DATE ", FT::ftDate},
        {"", 0, " CHAR ( 255 ) ", FT::ftString},
    };
    for (const C &c : cases) {
        EXPECT_EQ(tmGetDB2DataFromExcelFormatCol(S(c.format), c.len), S(c.db2)) << c.format;
        // A fresh copy per case, because the next call can change it and the table is const.
        int len = c.len;
        EXPECT_EQ(tmGetMemoryTableDataFromExcelFormatCol(S(c.format), len), c.memType) << c.format;
        // String columns keep the length passed in, so General stays 5 despite its CHAR ( 255 );
        // other types reset it to 0.
        EXPECT_EQ(len, c.memType == FT::ftString ? c.len : 0) << c.format;
    }
}
