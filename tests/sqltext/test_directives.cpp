/*
 * Checks how directive lines inside SQL text become mail, file and connection settings, and how
 * date placeholders and parameter codes are replaced in their values. The replacement is tested
 * alone first, then through tmExtractSpecialCommandFromSQL, which fills a SpecialCommands object.
 * The time is passed into each call, so results don't depend on the clock.
 */
#include "qstring_print.h"
#include "sqltext/directives.h"

#include <gtest/gtest.h>

using namespace pkq;

namespace {
QString S(const char *s) { return QString::fromUtf8(s); }
// Day, month, hour, minute and second all have one digit, so a lost leading zero shows in the
// results.
const QDateTime kNow(QDate(2026, 3, 7), QTime(9, 5, 4));
} // namespace

TEST(SpecialChangeValue, PlaceholdersAndCodes)
{
    const QStringList cod{S("&CLI"), S("&ANNO"), S("&A")};
    const QStringList val{S(" Rossi "), S("2025"), S("x")};
    struct C {
        const char *in, *expected;
    };
    // Placeholders match by exact case, so #DATA# stays, and #mm# is the month while #nn# is the
    // minutes. Values go in trimmed (" Rossi " gives "Rossi"), and apostrophes are dropped.
    const C cases[] = {
        {"Report_#Data#_#Ora#", "Report_07.03.2026_09:05"},
        {"#yyyy##yy##mm#", "20262603"},
        {"#dd#-#hh#-#nn#-#ss#", "07-09-05-04"},
        {"#DATA# stays", "#DATA# stays"},
        {"file_&CLI.xlsx", "file_Rossi.xlsx"},
        {"file_&cli_&ANNO", "file_Rossi_2025"}, // found in the upper-cased text, "_" is a delimiter
        {"&CLIX", "&CLIX"},
        {"[&A]", "[x]"},
        {"O'Neil", "ONeil"},
        {"&", "&"},
        {"", ""},
    };
    for (const C &c : cases)
        EXPECT_EQ(tmExtractSpecialChangeValue(S(c.in), cod, val, kNow), S(c.expected)) << c.in;
}

// A code without a value is replaced with nothing: "&A &B" with the single value "1" gives "1 ".
TEST(SpecialChangeValue, NestedCodesAndSelfReference)
{
    // a value bringing in another code is resolved by a further pass
    EXPECT_EQ(tmExtractSpecialChangeValue(S("&A"), {S("&B"), S("&A")}, {S("b"), S("&B!")}, kNow), S("b!"));
    // a value holding its own code stops after a bounded number of passes
    const QString out = tmExtractSpecialChangeValue(S("&A"), {S("&A")}, {S("(&A)")}, kNow);
    // Each pass wraps the code in one more pair of brackets, so four opening ones prove at least
    // four passes.
    EXPECT_TRUE(out.startsWith(S("((((")));
    EXPECT_LE(out.size(), 20); // "&A" and at most 8 passes of "(" ")"
    // lists of different lengths do not read past the values
    EXPECT_EQ(tmExtractSpecialChangeValue(S("&A &B"), {S("&A"), S("&B")}, {S("1")}, kNow), S("1 "));
}

TEST(SpecialCommands, AllDirectives)
{
    const QString sql = S("select * from t where c = &CLI;\r\n"
                          "--CRVN_MAILADDRESSTO a@x.it\r\n"
                          "crvn_mailaddressto b@x.it\r\n"
                          "CRVN_MAILADDRESSCC c@x.it\r\n"
                          "CRVN_MAILADDRESSBCC d@x.it\r\n"
                          "CRVN_MAILBODY  Buongiorno &CLI,   \r\n"
                          "CRVN_MAILBODY\r\n"
                          "CRVN_MAILSUBJECT first\r\n"
                          "CRVN_MAILSUBJECT Estratto #yyyy# O'Neil\r\n"
                          "CRVN_FILETARGET /tmp/out_&CLI.xlsx\r\n"
                          "CRVN_INBODYATTACHED CRVN_NODBCONNECTION\r\n"
                          "CRVN_AUTOCHECKPARMOFF\r\n");
    SpecialCommands sc;
    tmExtractSpecialCommandFromSQL(sql, {S("&CLI")}, {S("Rossi")}, sc, kNow);
    // Only the directive's name is cut from its line, so the "--" before it stays in the first
    // address. Repeated address lines add up, and the name is found in lower case too.
    EXPECT_EQ(sc.qmMailAddressTo, (QStringList{S("-- a@x.it"), S("b@x.it")}));
    EXPECT_EQ(sc.qmMailAddressCC, QStringList{S("c@x.it")});
    EXPECT_EQ(sc.qmMailAddressBCC, QStringList{S("d@x.it")});
    // One blank after the name is taken as the separator; a second one stays in the body, trailing
    // blanks go, and a bare directive adds an empty line.
    EXPECT_EQ(sc.qmMailBody, (QStringList{S(" Buongiorno Rossi,"), S("")}));
    // A repeated subject replaces the earlier one instead of adding to it.
    EXPECT_EQ(sc.qmMailSubject, S("Estratto 2026 ONeil"));
    EXPECT_EQ(sc.qmTargetFile, S("/tmp/out_Rossi.xlsx"));
    EXPECT_TRUE(sc.qmInBodyAttached);
    EXPECT_TRUE(sc.qmNoDBConnection);
    EXPECT_TRUE(sc.qmAutoCheckparmOff);
}

TEST(SpecialCommands, VirtualTables)
{
    struct C {
        const char *sql, *from, *to;
    };
    // What follows the directive is split at its first blank into source and target. A leading
    // "--" therefore becomes the source, and with no blank to split at, all of it is the target.
    // Double quotes and the closing ";" are dropped.
    const C cases[] = {
        {"--CRVN_DOWNLOADFROMVIRTUAL CRVN_VTAB1  SCH.TAB;", "--", "CRVN_VTAB1  SCH.TAB"},
        {"CRVN_DOWNLOADFROMVIRTUAL CRVN_VTAB1  SCH.TAB;", "CRVN_VTAB1", "SCH.TAB"},
        {"CRVN_VTABFUNCTION CRVN_VTAB2 \"SCH\".\"TAB\"", "CRVN_VTAB2", "SCH.TAB"},
        {"CRVN_VTABFUNCTIONCRVN_VTAB2", "", "CRVN_VTAB2"},
    };
    for (const C &c : cases) {
        SpecialCommands sc;
        tmExtractSpecialCommandFromSQL(S(c.sql), {}, {}, sc, kNow);
        EXPECT_EQ(sc.qmFromVirtual, S(c.from)) << c.sql;
        EXPECT_EQ(sc.qmToTable, S(c.to)) << c.sql;
    }
}

TEST(SpecialCommands, VTabFunctionEndsTheReadingAndOutputsKeepTheirValues)
{
    SpecialCommands sc;
    sc.qmMailSubject = S("kept");
    sc.qmTargetFile = S("kept.xlsx");
    sc.qmMailAddressTo = QStringList{S("old@x.it")};
    sc.qmNoDBConnection = true;
    tmExtractSpecialCommandFromSQL(S("CRVN_VTABFUNCTION V T CRVN_NODBCONNECTION\r\nCRVN_MAILADDRESSTO late@x.it"), {},
                                   {}, sc, kNow);
    // The subject and target file keep the caller's values when no directive sets them, whereas
    // the address list and the flag are reset.
    EXPECT_EQ(sc.qmMailSubject, S("kept"));
    EXPECT_EQ(sc.qmTargetFile, S("kept.xlsx"));
    EXPECT_TRUE(sc.qmMailAddressTo.isEmpty());
    EXPECT_FALSE(sc.qmNoDBConnection);
    EXPECT_EQ(sc.qmToTable, S("T CRVN_NODBCONNECTION"));
}

TEST(SpecialCommands, ParameterValuesCannotBecomeDirectives)
{
    SpecialCommands sc;
    tmExtractSpecialCommandFromSQL(S("select &X from t\r\nCRVN_MAILSUBJECT s &X"), {S("&X")},
                                   {S("CRVN_MAILADDRESSTO evil@x.it")}, sc, kNow);
    // A directive's name brought in by a value stays plain text of the subject and fills no
    // address list.
    EXPECT_TRUE(sc.qmMailAddressTo.isEmpty());
    EXPECT_EQ(sc.qmMailSubject, S("s CRVN_MAILADDRESSTO evil@x.it"));
}

TEST(SpecialChangeValue, SeveralSelfReferencingCodesStayBounded)
{
    // found by fuzzing: every code's value holds the code twice, so each pass doubled the text
    QStringList cod, val;
    for (const char *c : {"&A", "&B", "&C", "&D", "&E", "&F", "&G", "&H"}) {
        cod << S(c);
        val << S(c) + S(" ") + S(c);
    }
    const QString out = tmExtractSpecialChangeValue(S("&A &B &C &D &E &F &G &H"), cod, val, kNow);
    // The limit is 262144 characters.
    EXPECT_LE(out.size(), 65536 * 4);
    SpecialCommands sc;
    tmExtractSpecialCommandFromSQL(S("CRVN_MAILSUBJECT &A\r\nCRVN_FILETARGET &B"), cod, val, sc, kNow);
    // At least one replacement must have happened, so returning the text untouched would not pass.
    EXPECT_TRUE(sc.qmMailSubject.startsWith(S("&A &A")));
}
