// The SQL scanner: where comments and quoted texts end, nested block comments, unclosed ones,
// doubled quotes, backslash escapes and the line ends of line comments.
#include "sqltext/sqlscan.h"

#include <QString>
#include <gtest/gtest.h>

using namespace pkq;

TEST(SqlScan, CommentAndQuotedEnds)
{
    struct Case {
        const char *text;
        int at;
        enum { Comment, Quoted } kind;
        bool option; // nested block comments, or backslash escapes
        bool lineEndCR;
        qsizetype expected;
    };
    const Case cases[] = {
        {"a -- x\nb", 2, Case::Comment, false, false, 6}, // up to the line break
        {"a -- x", 2, Case::Comment, false, false, 6},    // up to the end of the text
        {"-- x\r\nb", 0, Case::Comment, false, false, 5}, // CR belongs to the comment ...
        {"-- x\r\nb", 0, Case::Comment, false, true, 4},  // ... unless CR ends lines
        {"a /* x */ b", 2, Case::Comment, false, false, 9},
        {"/* a /* b */ c */ d", 0, Case::Comment, false, false, 12}, // not nested: the first close
        {"/* a /* b */ c */ d", 0, Case::Comment, true, false, 17},  // nested: the matching close
        {"/*/ x", 0, Case::Comment, false, false, -1},               // "/*/" does not close itself
        {"/* open", 0, Case::Comment, false, false, -1},
        {"a - b", 2, Case::Comment, false, false, 2}, // no comment at the position
        {"x", 0, Case::Comment, false, false, 0},
        {"'it''s' x", 0, Case::Quoted, false, false, 7},
        {"\"a\"\"b\" x", 0, Case::Quoted, false, false, 6},
        {"'a\\' b' c", 0, Case::Quoted, false, false, 4}, // a backslash is a character ...
        {"'a\\' b' c", 0, Case::Quoted, true, false, 7},  // ... or an escape
        {"'open", 0, Case::Quoted, false, false, -1},
        {"'a\\", 0, Case::Quoted, true, false, -1},
    };
    for (const Case &c : cases) {
        const QString text = QString::fromLatin1(c.text);
        const qsizetype got = c.kind == Case::Comment ? sqlCommentEnd(text, c.at, c.option, c.lineEndCR)
                                                      : sqlQuotedEnd(text, c.at, c.option);
        EXPECT_EQ(got, c.expected) << c.text;
    }
}
