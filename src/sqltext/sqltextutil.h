#pragma once
// Character-level helpers shared by the SQL text services: trimming, upper case that keeps the
// length of the text, line splitting, delimiter and parameter-code character classes.
#include <QString>
#include <QStringList>

namespace pkq {

// Removes characters with a code of 32 or less at both ends.
QString sqlTrim(const QString &s);
QString sqlTrimRight(const QString &s);
// Upper case one UTF-16 unit at a time: the length never changes, so positions stay valid.
QString sqlUpper(const QString &s);
// Lines of a text: split at CR LF, lone CR or lone LF; a final line break adds no empty line.
QStringList sqlSplitLines(const QString &s);

// The parameter code character set: "$", "&", "-", digits, ":", "?", A-Z, a-z, "_", pound sign.
inline bool isParmCodeChar(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || u == u'$' || u == u'&'
           || u == u'-' || u == u':' || u == u'?' || u == u'_' || u == 163;
}

// Delimiters around a parameter code in a statement.
inline bool isStmtDelimiter(QChar c)
{
    const char16_t u = c.unicode();
    if (u <= 32)
        return true;
    switch (u) {
    case u'%':
    case u'(':
    case u')':
    case u'*':
    case u'+':
    case u',':
    case u'-':
    case u'/':
    case u';':
    case u'<':
    case u'=':
    case u'>': return true;
    default: return false;
    }
}

// Delimiters around a parameter code in a directive line.
inline bool isDirectiveDelimiter(QChar c)
{
    const char16_t u = c.unicode();
    if (u <= 32)
        return true;
    switch (u) {
    case u'"':
    case u'!':
    case u'%':
    case u'(':
    case u')':
    case u'*':
    case u'+':
    case u',':
    case u'-':
    case u'.':
    case u'/':
    case u':':
    case u';':
    case u'<':
    case u'=':
    case u'>':
    case u'[':
    case u']':
    case u'_': return true;
    default: return false;
    }
}

// Reads a JSON string whose opening quote is at position i of text, unescaping \" \\ \/ \b \f
// \n \r \t and \uXXXX; i moves past the closing quote. False, with i where the fault is, for a
// string not closed or a bad escape (error, when given, then says which).
enum class JsonStringFault { None, NotClosed, BadEscape, BadUnicodeEscape };
bool tmReadJsonString(const QString &text, qsizetype &i, QString &out, JsonStringFault *fault = nullptr);

} // namespace pkq
