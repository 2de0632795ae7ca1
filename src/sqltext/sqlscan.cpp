/*
 * Finds where a comment or a quoted text in an SQL statement ends, reading the text in place
 * without copying it. Both functions return the index at which the caller goes on reading, or -1
 * when a block comment or a quoted text is never closed.
 */
#include "sqltext/sqlscan.h"

namespace pkq {

qsizetype sqlCommentEnd(QStringView sql, qsizetype i, bool nested, bool lineEndCR)
{
    const qsizetype n = sql.size();
    if (i + 1 >= n)
        return i;
    if (sql[i] == u'-' && sql[i + 1] == u'-') {
        qsizetype j = i + 2;
        while (j < n && sql[j] != u'\n' && !(lineEndCR && sql[j] == u'\r'))
            ++j;
        return j;
    }
    if (sql[i] != u'/' || sql[i + 1] != u'*')
        return i;
    int depth = 1;
    qsizetype j = i + 2;
    while (j < n) {
        if (nested && sql[j] == u'/' && j + 1 < n && sql[j + 1] == u'*') {
            ++depth, j += 2;
        } else if (sql[j] == u'*' && j + 1 < n && sql[j + 1] == u'/') {
            j += 2;
            if (--depth == 0)
                return j;
        } else {
            ++j;
        }
    }
    return -1;
}

qsizetype sqlQuotedEnd(QStringView sql, qsizetype i, bool backslashEscapes)
{
    const qsizetype n = sql.size();
    const QChar q = sql[i];
    qsizetype j = i + 1;
    while (j < n) {
        const QChar c = sql[j];
        if (backslashEscapes && c == u'\\') {
            j += 2;
            continue;
        }
        if (c == q) {
            if (j + 1 < n && sql[j + 1] == q) {
                j += 2;
                continue;
            }
            return j + 1;
        }
        ++j;
    }
    return -1;
}

} // namespace pkq
