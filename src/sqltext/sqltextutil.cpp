/*
 * Trims, upper-cases and splits SQL text by UTF-16 unit, and decodes JSON strings from a position
 * the caller keeps. The functions share no state and work on copies, except the JSON reader, which
 * moves the caller's index and appends to the caller's output.
 */
#include "sqltext/sqltextutil.h"

namespace pkq {

QString sqlTrim(const QString &s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && s.at(b).unicode() <= 32)
        ++b;
    while (e > b && s.at(e - 1).unicode() <= 32)
        --e;
    return (b == 0 && e == s.size()) ? s : s.mid(b, e - b);
}

QString sqlTrimRight(const QString &s)
{
    qsizetype e = s.size();
    while (e > 0 && s.at(e - 1).unicode() <= 32)
        --e;
    return e == s.size() ? s : s.left(e);
}

QString sqlUpper(const QString &s)
{
    QString out = s;
    QChar *d = out.data();
    for (qsizetype i = 0, n = out.size(); i < n; ++i) {
        const char16_t u = d[i].unicode();
        if (u < 128) {
            if (u >= u'a' && u <= u'z')
                d[i] = QChar(char16_t(u - 32));
        } else if (!QChar::isSurrogate(u)) {
            // Only a single-unit result is stored and surrogate halves are left alone, because a
            // position found in the upper-case copy must also fit the original text.
            const char32_t up = QChar::toUpper(char32_t(u));
            if (up <= 0xFFFF)
                d[i] = QChar(char16_t(up));
        }
    }
    return out;
}

QStringList sqlSplitLines(const QString &s)
{
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = s.size();
    qsizetype i = 0;
    while (i < n) {
        const char16_t u = s.at(i).unicode();
        if (u == u'\r' || u == u'\n') {
            lines << s.mid(start, i - start);
            // CR LF is one break; without this step it would give an extra empty line.
            if (u == u'\r' && i + 1 < n && s.at(i + 1).unicode() == u'\n')
                ++i;
            ++i;
            start = i;
        } else {
            ++i;
        }
    }
    // "a\r\nb\n" gives "a" and "b", and an empty text gives no lines at all.
    if (start < n)
        lines << s.mid(start);
    return lines;
}

// out is appended to, not cleared, so on a failure it still holds the characters decoded before
// the fault.
bool tmReadJsonString(const QString &text, qsizetype &i, QString &out, JsonStringFault *fault)
{
    auto failed = [fault](JsonStringFault f) {
        if (fault)
            *fault = f;
        return false;
    };
    if (i >= text.size() || text.at(i) != QLatin1Char('"'))
        return failed(JsonStringFault::NotClosed);
    ++i;
    while (i < text.size()) {
        const QChar c = text.at(i++);
        if (c == QLatin1Char('"')) {
            if (fault)
                *fault = JsonStringFault::None;
            return true;
        }
        if (c != QLatin1Char('\\')) {
            out += c;
            continue;
        }
        // A backslash as the last character leaves the loop and is reported as a string not
        // closed.
        if (i >= text.size())
            break;
        switch (text.at(i++).unicode()) {
        case '"': out += QLatin1Char('"'); break;
        case '\\': out += QLatin1Char('\\'); break;
        case '/': out += QLatin1Char('/'); break;
        case 'b': out += QChar(8); break;
        case 'f': out += QChar(12); break;
        case 'n': out += QLatin1Char('\n'); break;
        case 'r': out += QLatin1Char('\r'); break;
        case 't': out += QLatin1Char('\t'); break;
        case 'u': {
            bool ok = false;
            // With fewer than four characters left, ok stays false and the escape is rejected.
            // Each escape yields one UTF-16 unit, so a character beyond 0xFFFF takes two escapes
            // in a row.
            const ushort code = i + 4 <= text.size() ? text.mid(i, 4).toUShort(&ok, 16) : 0;
            if (!ok)
                return failed(JsonStringFault::BadUnicodeEscape);
            out += QChar(code);
            i += 4;
            break;
        }
        default: return failed(JsonStringFault::BadEscape);
        }
    }
    return failed(JsonStringFault::NotClosed);
}

} // namespace pkq
