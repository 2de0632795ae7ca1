#include "run/statements.h"

#include "sqltext/sqlscan.h"

namespace pkq {

namespace {
bool isBlankOrControl(QChar c) { return c.unicode() <= 32; }

// Masks the characters between two quote characters on one line with "x"; a quote that is not
// closed on its line stops the masking of later quotes of that kind.
void maskQuoted(QString &s, QChar quote)
{
    int pos = 0;
    while (true) {
        const int open = s.indexOf(quote, pos);
        if (open < 0)
            return;
        const int close = s.indexOf(quote, open + 1);
        if (close < 0)
            return;
        const int lineEnd = s.indexOf(QLatin1Char('\n'), open + 1);
        if (lineEnd >= 0 && lineEnd < close)
            return; // not closed on its line
        for (int i = open + 1; i < close; ++i)
            s[i] = QLatin1Char('x');
        pos = close + 1;
    }
}

void maskLineComments(QString &s)
{
    int pos = 0;
    while (true) {
        const int start = s.indexOf(QStringLiteral("--"), pos);
        if (start < 0)
            return;
        int end = s.indexOf(QLatin1Char('\n'), start);
        if (end < 0)
            end = s.size();
        for (int i = start; i < end; ++i)
            if (s.at(i) != QLatin1Char('\r'))
                s[i] = QLatin1Char('x');
        pos = end;
    }
}
} // namespace

namespace {
// The working copy and, for each of its characters, the position of that character in the text
// as read (block comments are removed from the copy, so the two part after each comment).
QString workingCopy(const QString &qmStmtSQL, QList<int> *origin)
{
    // one character for one: the positions must stay those of the text ("ß" would become "SS")
    QString s(qmStmtSQL.size(), Qt::Uninitialized);
    for (int i = 0; i < qmStmtSQL.size(); ++i)
        s[i] = qmStmtSQL.at(i).toUpper();
    QList<int> at;
    if (origin) {
        at.resize(s.size());
        for (int i = 0; i < s.size(); ++i)
            at[i] = i;
    }
    // block comments are deleted
    while (true) {
        const int open = s.indexOf(QStringLiteral("/*"));
        if (open < 0)
            break;
        const int close = s.indexOf(QStringLiteral("*/"), open + 2);
        if (close < 0)
            break;
        s.remove(open, close + 2 - open);
        if (origin)
            at.remove(open, close + 2 - open);
    }
    maskQuoted(s, QLatin1Char('\''));
    maskQuoted(s, QLatin1Char('"'));
    maskLineComments(s);
    if (origin)
        *origin = at;
    return s;
}
} // namespace

QString splitWorkingCopy(const QString &qmStmtSQL) { return workingCopy(qmStmtSQL, nullptr); }

QList<int> tmSplitStatements(const QString &qmStmtSQL)
{
    QList<int> origin;
    const QString s = workingCopy(qmStmtSQL, &origin);
    QList<int> out;
    for (int i = 0; i < s.size(); ++i)
        if (s.at(i) == QLatin1Char(';'))
            out << origin.at(i);
    return out;
}

QString streamStatement(const QString &qmStmtSQL, const QList<int> &separators, int k)
{
    if (k < 1 || k > separators.size())
        return QString();
    const int from = k == 1 ? 0 : separators.at(k - 2) + 1;
    const int to = separators.at(k - 1);
    return qmStmtSQL.mid(from, to - from + 1);
}

QString trailingStatement(const QString &qmStmtSQL, const QList<int> &separators)
{
    const qsizetype from = separators.isEmpty() ? 0 : separators.last() + 1;
    const qsizetype n = qmStmtSQL.size();
    qsizetype i = from;
    while (i < n) {
        const QChar c = qmStmtSQL.at(i);
        if (c.isSpace()) {
            ++i;
        } else if (const qsizetype after = sqlCommentEnd(qmStmtSQL, i, false, true); after != i) {
            i = after < 0 ? n : after; // a comment (an unclosed block comment runs to the end)
        } else {
            return qmStmtSQL.mid(from);
        }
    }
    return QString();
}

QString tmReadTableName(const QString &qmStmtSQL)
{
    const int at = qmStmtSQL.lastIndexOf(QStringLiteral("FROM"));
    if (at < 0)
        return QString();
    const int after = at + 4;
    if (!(at == 0 || isBlankOrControl(qmStmtSQL.at(at - 1)))
        || !(after >= qmStmtSQL.size() || isBlankOrControl(qmStmtSQL.at(after))))
        return QString();
    // The first word after it: characters up to code 45 (blanks, brackets, commas, quotes) are
    // skipped, and a blank or line break after the name ends it (an alias is not part of it).
    QString name;
    for (int i = after; i < qmStmtSQL.size(); ++i) {
        const QChar c = qmStmtSQL.at(i);
        if (isBlankOrControl(c) && !name.isEmpty())
            break;
        if (c.unicode() <= 45)
            continue;
        name += c;
    }
    name.remove(QLatin1Char(';'));
    return name;
}

} // namespace pkq
