// The packed parameters file: a JSON object read out of a longer text.
#include "run/paramsfile.h"
#include "testsupport.h"

#include <gtest/gtest.h>

using namespace pkq;

// The object is cut out of the text when other characters stand before or after it: the reader
// must keep its own copy of that piece, which is a temporary of the caller. Reading a piece that
// has already been freed gives wrong values here, and a use-after-free report under the
// address sanitizer.
TEST(PackedParamsText, ObjectSurroundedByOtherTextIsReadFromItsOwnCopy)
{
    const QString member = QStringLiteral("valore abbastanza lungo da non stare nel testo corto ");
    const QString object = QStringLiteral("{\"&A\": \"") + member + QStringLiteral("\", \"&B\": 7, \"&C\": null}");
    const QStringList wanted({member, QStringLiteral("7"), QString()});
    for (const QString &text : {QStringLiteral("prima ") + object, object + QStringLiteral(" dopo"),
                                QStringLiteral("x") + object + QStringLiteral(";")}) {
        QString error;
        const PackedParams p = parsePackedParams(text, &error);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        EXPECT_TRUE(p.autoFill);
        EXPECT_EQ(p.values, wanted) << text.toStdString();
    }
}

TEST(PackedParamsFile, ObjectFollowedByALineIsReadFromTheFile)
{
    pkqtest::TempFolder dir;
    const QString file = dir.file(QStringLiteral("q.Params"));
    pkqtest::writeFile(file, "\xEF\xBB\xBF{\"&CITTA\": \"Torino\", \"&ANNO\": 2024}\n-- fine\n");
    const PackedParams p = readPackedParamsFile(file);
    EXPECT_TRUE(p.autoFill);
    EXPECT_EQ(p.values, QStringList({QStringLiteral("Torino"), QStringLiteral("2024")}));
}
