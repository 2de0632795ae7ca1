// The packed parameters file: one JSON object and nothing else, or a ";" list.
#include "core/pkqerror.h"
#include "run/paramsfile.h"
#include "testsupport.h"

#include <gtest/gtest.h>

using namespace pkq;

// Text before or after the object is not taken as parameter values, nor is the object cut out
// of it: the file is refused with the reason. A long member (beyond any short-string storage)
// reads back whole from an object alone.
TEST(PackedParamsText, ObjectMustStandAlone)
{
    const QString member = QStringLiteral("valore abbastanza lungo da non stare nel testo corto ");
    const QString object = QStringLiteral("{\"&A\": \"") + member + QStringLiteral("\", \"&B\": 7, \"&C\": null}");
    QString error;
    const PackedParams alone = parsePackedParams(QStringLiteral("  ") + object + QStringLiteral("\n"), &error);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    ASSERT_EQ(alone.params.size(), 3);
    EXPECT_EQ(alone.params.at(0).value, member);
    EXPECT_EQ(alone.params.at(1).value, QStringLiteral("7"));
    EXPECT_EQ(alone.params.at(2).value, QString());
    for (const QString &text : {object + QStringLiteral(" dopo"), QStringLiteral("x") + object + QStringLiteral(";")}) {
        const PackedParams p = parsePackedParams(text, &error);
        if (text.startsWith(QLatin1Char('{'))) {
            EXPECT_FALSE(error.isEmpty()) << text.toStdString();
            EXPECT_TRUE(p.params.isEmpty());
        } else {
            // Not an object: a ";" list of texts, substituted as written.
            EXPECT_FALSE(p.json);
        }
    }
}

TEST(PackedParamsFile, ObjectFollowedByALineIsRefusedNamingTheFile)
{
    pkqtest::TempFolder dir;
    const QString file = dir.file(QStringLiteral("q.Params"));
    pkqtest::writeFile(file, "\xEF\xBB\xBF{\"&CITTA\": \"Torino\", \"&ANNO\": 2024}\n-- fine\n");
    try {
        readPackedParamsFile(file);
        ADD_FAILURE() << "no error";
    } catch (const PkqError &e) {
        EXPECT_TRUE(
            e.message().startsWith(QStringLiteral("File parametri [") + file + QStringLiteral("] non valido: ")))
            << e.message().toStdString();
    }
    pkqtest::writeFile(file, "\xEF\xBB\xBF{\"&CITTA\": \"Torino\", \"&ANNO\": 2024}\n");
    const PackedParams p = readPackedParamsFile(file);
    ASSERT_EQ(p.params.size(), 2);
    EXPECT_EQ(p.params.at(0).kind, PackedParam::Kind::Text);
    EXPECT_EQ(p.params.at(1).kind, PackedParam::Kind::Number);
}
