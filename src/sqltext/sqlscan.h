#pragma once
// Reading SQL text piece by piece: where a comment or a quoted text that starts at a position
// ends. One scanner for the code that must step over comments and literals of a statement
// (the access layer's placeholders and cursor check, the run's trailing-statement check).
#include <QStringView>

namespace pkq {

// The end of the comment that starts at i: for "--" the position of the line break that ends it
// ("\n", or "\r" when lineEndCR; the end of the text when none), for "/*" the position just
// after its "*/" (nested "/*" ... "*/" pairs counted when nested, as PostgreSQL reads them).
// -1 for a block comment that is not closed; i itself when no comment starts at i.
qsizetype sqlCommentEnd(QStringView sql, qsizetype i, bool nested = false, bool lineEndCR = false);

// The end of the quoted text whose opening quote is at i: the position just after the closing
// quote (the same quote doubled stands for itself inside; with backslashEscapes a backslash
// takes the next character as it is). -1 when the text is not closed.
qsizetype sqlQuotedEnd(QStringView sql, qsizetype i, bool backslashEscapes = false);

} // namespace pkq
