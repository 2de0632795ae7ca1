/*
 * Checks the text cipher and the small helpers for time stamps, elapsed times, placeholders,
 * number formats and code pages by comparing results with fixed values. The helpers also depend on
 * process-wide state: environment variables, the thousand separator and the ANSI code page. The
 * tests concerned therefore set that state before they call the helper.
 */
#include "core/cipher.h"
#include "core/config.h"
#include "core/helpers.h"
#include "core/pkqerror.h"

#include <QDateTime>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace pkq;

TEST(Cipher, RoundTripAndKnownValue)
{
    // 'a'(97)+'q'(113)=210, 'b'(98)+'T'(84)=182, 'c'(99)+'i'(105)=204
    EXPECT_EQ(zptCripta(QStringLiteral("abc")), QStringLiteral("210182204"));
    const QString clear = QStringLiteral("Pass;word àè 123456");
    EXPECT_EQ(zptDeCripta(zptCripta(clear)), clear);
    EXPECT_EQ(zptCripta(QString()), QString());
}

TEST(Cipher, GarbageRaises)
{
    // The first and last texts have 8 and 10 characters, which don't divide into groups of three;
    // the second has 9, but one is a letter.
    for (const char *bad : {"21018220", "21a182204", "0000000000"})
        EXPECT_THROW(zptDeCripta(QString::fromLatin1(bad)), PkqError) << bad;
}

TEST(Helpers, TimeStampShapeAndOrder)
{
    const QString a = tmGetTimeStamp();
    const QString b = tmGetTimeStamp();
    static const QRegularExpression shape(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d-\\d\\d\\.\\d\\d\\.\\d\\d\\.000\\d{3}$"));
    EXPECT_TRUE(shape.match(a).hasMatch()) << a.toStdString();
    EXPECT_EQ(a.size(), 26);
    // Strictly less: two calls in a row must not give the same stamp. The fixed width makes text
    // order equal time order.
    EXPECT_LT(a, b);
}

TEST(Helpers, CalExecSQL)
{
    // 3723042 ms is 3600000 + 120000 + 3000 + 42, hence 01:02:03.042.
    const QDateTime start(QDate(2026, 1, 1), QTime(10, 0, 0, 5));
    EXPECT_EQ(tmCalExecSQL(start, start.addMSecs(3723042)), QStringLiteral("01:02:03.042"));
    // across midnight the time of day wraps; the elapsed time stays positive
    const QDateTime late(QDate(2026, 1, 1), QTime(23, 59, 59, 500));
    EXPECT_EQ(tmCalExecSQL(late, late.addMSecs(1000)), QStringLiteral("00:00:01.000"));
}

TEST(Helpers, EnvVarConversion)
{
    qputenv("USERPROFILE", "/home/anna");
    qputenv("USERNAME", "anna");
    EXPECT_EQ(tmEnvVarConversion(QStringLiteral("%USERPROFILE%/a.pkq;%UserId%.pkq")),
              QStringLiteral("/home/anna/a.pkq;anna.pkq"));
    // With these two gone, HOME and USER must supply the values; placeholders match in either
    // letter case.
    qunsetenv("USERPROFILE");
    qunsetenv("USERNAME");
    qputenv("HOME", "/home/bob");
    qputenv("USER", "bob");
    EXPECT_EQ(tmEnvVarConversion(QStringLiteral("%userprofile%|%userid%")), QStringLiteral("/home/bob|bob"));
}

TEST(Helpers, NumFmt)
{
    regionalSettings().envThousandSeparator = QLatin1Char('.');
    EXPECT_EQ(tmSetNumFmt(qint64(0)), QStringLiteral("0"));
    EXPECT_EQ(tmSetNumFmt(qint64(999)), QStringLiteral("999"));
    EXPECT_EQ(tmSetNumFmt(qint64(1234567)), QStringLiteral("1.234.567"));
    EXPECT_EQ(tmSetNumFmt(qint64(-1000)), QStringLiteral("-1.000"));
    // A half goes up here; rounding to the even neighbour would give 2.
    EXPECT_EQ(tmSetNumFmt(2.5), QStringLiteral("3"));
}

TEST(Helpers, AnsiCodePage)
{
    setAnsiCodePage(QStringLiteral("windows-1252"));
    const QString text = QStringLiteral("€ àè «»");
    const QByteArray bytes = ansiEncode(text);
    EXPECT_EQ(bytes, QByteArray("\x80 \xE0\xE8 \xAB\xBB"));
    EXPECT_EQ(ansiDecode(bytes), text);
    // The code page has no omega, so a question mark replaces it.
    EXPECT_EQ(ansiEncode(QStringLiteral("Ω")), QByteArray("?"));
}
