// The services answer through pkqtool call, end to end.
#include "qstring_print.h"
#include "testsupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace {

// Passes the request as one compact JSON argument, since the tool takes service and input from its
// command line. The exit code is checked with EXPECT: an ASSERT needs a void function, and the
// caller still gets an answer to look into. A failure shows what the tool wrote to standard error.
QJsonObject call(const QString &service, const QJsonObject &in, int expectedExit = 0)
{
    const pkqtest::ProcessResult r = pkqtest::runProgram(
        pkqtest::pkqtoolPath(),
        {QStringLiteral("call"), service, QString::fromUtf8(QJsonDocument(in).toJson(QJsonDocument::Compact))});
    EXPECT_EQ(r.exitCode, expectedExit) << service.toStdString() << ": " << r.err.toStdString();
    // Output that is not a JSON object gives an empty one here, so later lookups read as empty
    // text, 0 or false.
    return QJsonDocument::fromJson(r.out.toUtf8()).object();
}

QStringList strings(const QJsonValue &v)
{
    QStringList out;
    // An element that is not a string becomes an empty string, so the list keeps its length and
    // positions; a value that is not an array gives an empty list.
    for (const QJsonValue &e : v.toArray())
        out << e.toString();
    return out;
}

} // namespace

TEST(PkqtoolCall, ParseAndSubstitute)
{
    // The first line carries the value 0001 for &CLI. It must leave the statement and come back as
    // a parameter, and the text after the semicolon must be dropped.
    const QJsonObject parsed = call(QStringLiteral("parseSQL_StmtSQL"),
                                    {{"qmStmtSQL", "--#-&CLI 0001\r\nselect * from t where a = &CLI; drop table t"},
                                     {"qmDriverId", "DB2"},
                                     {"qmParseMode", 0}});
    EXPECT_EQ(parsed.value("result").toString(), QStringLiteral("SELECT * FROM T WHERE A = &CLI \r\n"));
    EXPECT_EQ(strings(parsed.value("qmParmCod")), QStringList{QStringLiteral("&CLI")});
    EXPECT_EQ(strings(parsed.value("qmParmVal")), QStringList{QStringLiteral("0001")});
    EXPECT_FALSE(parsed.value("qmErroreStmSQL").toBool());
    // 45 is the 13 characters of the parameter line, 2 for its line break and 30 of the statement
    // up to the semicolon, which is not counted.
    EXPECT_EQ(parsed.value("qmLenOrigin").toInt(), 45);

    // The answer of the first service is the input of the second, so the names and lists it
    // returned travel on unchanged unless replaced below.
    QJsonObject in = parsed;
    in.insert("qmStmtSQL", parsed.value("result"));
    in.insert("qmDriverID", "DB2");
    in.insert("qmAutoFillParm", true);
    // Replaces the 0001 found by the parser. Seeing 'Rossi' in the result shows that the caller's
    // value counts, and that it goes in bare and comes out quoted.
    in.insert("qmParmVal", QJsonArray{"Rossi"});
    const QJsonObject subst = call(QStringLiteral("parseSQL_StmtSQLParm"), in);
    EXPECT_EQ(subst.value("result").toString(), QStringLiteral("SELECT * FROM T WHERE A = 'Rossi' \r\n"));
    EXPECT_EQ(strings(subst.value("qmParmValGen")), QStringList{QStringLiteral("Rossi")});
}

TEST(PkqtoolCall, ClassificationAndHelpers)
{
    // The suffix is added to a plain select whose letters keep their case, unlike in the parser's
    // result above.
    QJsonObject o = call(QStringLiteral("tmAddStatementSQL"), {{"qmDriverId", "DB2"}, {"qmSQL", "select 1 from t"}});
    EXPECT_EQ(o.value("result").toString(), QStringLiteral("select 1 from t WITH UR "));
    EXPECT_TRUE(o.value("qmReadOnly").toBool());
    EXPECT_EQ(call(QStringLiteral("tmGetCommandKeyword"), {{"qmSQL", "DROP TABLE X"}}).value("result").toString(),
              QStringLiteral("DROP"));
    // The leading & of the alias makes it the schema of the table; it is removed along with the #
    // of the placeholder.
    EXPECT_EQ(call(QStringLiteral("tmChangeTableName"), {{"qmUSR", "ROSSI"},
                                                         {"qmSQL", "#CRVN_GEN_MSKDBR"},
                                                         {"qmENV", "DB2"},
                                                         {"usrKinDDMskCenterDB2Alias", "&MSKADM"}})
                  .value("result")
                  .toString(),
              QStringLiteral("MSKADM.CRVN_GEN_MSKDBR"));
    // Parameters are filled in inside the special commands too: out_&C with &C = Rossi gives
    // out_Rossi.
    o = call(QStringLiteral("tmExtractSpecialCommandFromSQL"),
             {{"qmStmtSQL", "CRVN_MAILADDRESSTO a@x.it\r\nCRVN_FILETARGET out_&C"},
              {"qmParmCod", QJsonArray{"&C"}},
              {"qmParmValue", QJsonArray{"Rossi"}}});
    EXPECT_EQ(strings(o.value("qmMailAddressTo")), QStringList{QStringLiteral("a@x.it")});
    EXPECT_EQ(o.value("qmTargetFile").toString(), QStringLiteral("out_Rossi"));
    // The closing separator opens one more, empty item: two separators make three items.
    EXPECT_EQ(strings(call(QStringLiteral("tmExeSplitToList"), {{"qmStr", "a;b;"}, {"qmSep", ";"}}).value("result")),
              (QStringList{QStringLiteral("a"), QStringLiteral("b"), QString()}));
}

TEST(PkqtoolCall, LiteralsAndTypeMapping)
{
    // The inner quote is doubled and an outer pair added, so 6 characters become 9.
    EXPECT_EQ(call(QStringLiteral("tmSetValCmp"),
                   {{"qmDriverId", "PG"}, {"qSTR", "O'Neil"}, {"qSOS", "''"}, {"qDTY", "ftString"}, {"qMOD", true}})
                  .value("result")
                  .toString(),
              QStringLiteral("'O''Neil'"));
    // Day 31 cannot be a month, so the result proves that the input is read day first before it is
    // turned round for SQLite.
    EXPECT_EQ(call(QStringLiteral("tmExecConvertStringToData"), {{"qmValueStr", "'31/12/2024'"},
                                                                 {"qmValueFldStr", "31/12/2024"},
                                                                 {"qmDriverId", "SQLITE"},
                                                                 {"qmFldType", "ftDate"},
                                                                 {"qmPrepareData", true}})
                  .value("result")
                  .toString(),
              QStringLiteral("'2024-12-31'"));
    // The separators come from the request, not from the machine running the test; size 3 gives
    // the three zeros after the comma.
    EXPECT_EQ(
        call(QStringLiteral("tmGetExcelFormatCol"),
             {{"qmDataType", "ftBCD"}, {"qmSize", 3}, {"envDecimalSeparator", ","}, {"envThousandSeparator", "."}})
            .value("result")
            .toString(),
        QStringLiteral("#.##0,000"));
    // qmLength goes in as 0 and comes back as 10: the service answers with a length as well as a
    // type.
    const QJsonObject db2 = call(QStringLiteral("tmGetDataTypeFromDB2"), {{"qmColType", "int4"}, {"qmLength", 0}});
    EXPECT_EQ(db2.value("result").toString(), QStringLiteral("ftInteger"));
    EXPECT_EQ(db2.value("qmLength").toInt(), 10);
    EXPECT_EQ(call(QStringLiteral("tmGetDataType"), {{"qTYP", 1}}).value("result").toString(),
              QStringLiteral("ftString"));
    // The statement comes as a head and one piece per column. The comma leads the second piece,
    // the last piece closes the bracket, and a JSON null becomes an unquoted NULL.
    const QJsonObject ins =
        call(QStringLiteral("memtab_MemoryUpgradeRecord"),
             {{"qmDriverId", "PG"},
              {"qmTableName", "T"},
              {"qmRow", QJsonArray{QJsonObject{{"name", "A"}, {"type", "ftInteger"}, {"value", 7}},
                                   QJsonObject{{"name", "B"}, {"type", "ftString"}, {"value", QJsonValue()}}}}});
    EXPECT_EQ(strings(ins.value("result")), (QStringList{QStringLiteral("INSERT INTO T VALUES ( "),
                                                         QStringLiteral("    7"), QStringLiteral(" ,  NULL)")}));
}

// An input the service does not read still gets the answer, and a word on standard error naming it.
TEST(PkqtoolCall, IgnoredInputsAreNamed)
{
    const struct {
        const char *service;
        const char *json;
        const char *ignored; // nullptr: nothing to say
    } cases[] = {
        {"tmCheckValidB64String", R"({"qmValue":"QUJD","qmText":"x"})", "qmText"},
        {"tmCheckValidB64String", R"({"qmValue":"QUJD"})", nullptr},
        {"tmGetPictureFromStream", R"({"qmBytes":"iVBORw0KGgo="})", "qmBytes"},
    };
    for (const auto &c : cases) {
        // Names the input in each failure below, as the messages themselves do not say which case
        // ran.
        SCOPED_TRACE(c.json);
        // Runs the tool directly because call() shows standard error only when the exit code is
        // wrong, and here that text is what is tested.
        const pkqtest::ProcessResult r = pkqtest::runProgram(
            pkqtest::pkqtoolPath(), {QStringLiteral("call"), QString::fromLatin1(c.service), QString::fromLatin1(c.json)});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_TRUE(r.out.startsWith(QStringLiteral("{"))) << r.out.toStdString();
        // Compares the whole text, so a second warning would fail as well; without an ignored
        // input, standard error must be empty.
        if (c.ignored)
            EXPECT_EQ(r.err, QStringLiteral("pkqtool call: input '%1' is not read by %2 and was ignored\n")
                                 .arg(QLatin1String(c.ignored), QLatin1String(c.service)));
        else
            EXPECT_EQ(r.err, QString());
    }
}

// Exit code 2 is the expected refusal: for an unknown field type, for two characters in qmRDA and
// for a text where a list belongs. The returned object does not matter here.
TEST(PkqtoolCall, BadInputsAreRefused)
{
    call(QStringLiteral("tmSetValCmp"), {{"qDTY", "ftNothing"}}, 2);
    call(QStringLiteral("parseSQL_tmCountChar"), {{"qmSTR", "abc"}, {"qmRDA", "ab"}}, 2);
    call(QStringLiteral("parseSQL_StmtSQL"), {{"qmStmtSQL", "x"}, {"qmParmCod", "not a list"}}, 2);
}
