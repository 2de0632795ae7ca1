// The JSON string reader shared by the parameter files and the import of JSON sources: escapes,
// the position after the closing quote, and where a faulty string stops.
#include "sqltext/sqltextutil.h"

#include "qstring_print.h"

#include <gtest/gtest.h>

using namespace pkq;

TEST(JsonString, EscapesPositionAndFaults)
{
    const struct {
        const char *text;
        bool ok;
        const char16_t *value; // what was read (up to the fault)
        qsizetype end;         // the position after the closing quote, or of the fault
        JsonStringFault fault;
    } cases[] = {
        {R"("abc" rest)", true, u"abc", 5, JsonStringFault::None},
        {R"("")", true, u"", 2, JsonStringFault::None},
        {R"("a\"b\\c\/d")", true, u"a\"b\\c/d", 12, JsonStringFault::None},
        {R"("\b\f\n\r\t")", true, u"\b\f\n\r\t", 12, JsonStringFault::None},
        {R"("caf\u00e8 \u20AC")", true, u"caf\u00e8 \u20ac", 18, JsonStringFault::None},
        {R"("aperta)", false, u"aperta", 7, JsonStringFault::NotClosed},
        {R"("a\)", false, u"a", 3, JsonStringFault::NotClosed},
        {R"("a\x")", false, u"a", 4, JsonStringFault::BadEscape},
        {R"("\u12")", false, u"", 3, JsonStringFault::BadUnicodeEscape},
        {R"("\uZZZZ")", false, u"", 3, JsonStringFault::BadUnicodeEscape},
        {R"(senza)", false, u"", 0, JsonStringFault::NotClosed},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        qsizetype i = 0;
        QString out;
        JsonStringFault fault = JsonStringFault::None;
        EXPECT_EQ(tmReadJsonString(QString::fromUtf8(c.text), i, out, &fault), c.ok);
        EXPECT_EQ(out, QString::fromUtf16(c.value));
        EXPECT_EQ(i, c.end);
        EXPECT_EQ(fault, c.fault);
    }
}
