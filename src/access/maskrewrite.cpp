// The masking rewrite of SELECT statements.
#include "access/maskrewrite.h"
#include "access/forbidden.h"
#include "access/sqlliteral.h"
#include "core/dbaccess.h"
#include "core/pkqerror.h"
#include "sqltext/sqlclassify.h"
#include "sqltext/sqltextutil.h"
#include "sqltext/stmthelpers.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <functional>

namespace pkq {

namespace {

const QString kCrLf = QStringLiteral("\r\n");

using RuleRow = MaskingRuleRow;

// Texts set aside while the statement is rewritten, each under a token: a prefix and the entry's
// number in six digits. Each text keeps what it is, so that the last check can tell a quoted name
// from a literal and find the outer parts of a statement set aside.
enum class TokenKind { Literal, Identifier, Outer, Expression };

class TokenTable {
public:
    explicit TokenTable(QString prefix) : m_prefix(std::move(prefix)) {}
    QString add(const QString &text, TokenKind kind = TokenKind::Expression)
    {
        m_texts << text;
        m_kinds << kind;
        return tokenOf(m_texts.size() - 1);
    }
    QString tokenOf(qsizetype i) const { return m_prefix + QString::number(i).rightJustified(6, QLatin1Char('0')); }
    qsizetype size() const { return m_texts.size(); }
    const QString &text(qsizetype i) const { return m_texts.at(i); }
    void setText(qsizetype i, const QString &text) { m_texts[i] = text; }
    TokenKind kind(qsizetype i) const { return m_kinds.at(i); }
    // The entry a token at position at of text stands for, or -1.
    qsizetype tokenAt(const QString &text, qsizetype at) const
    {
        if (!QStringView(text).mid(at).startsWith(m_prefix) || at + m_prefix.size() + 6 > text.size())
            return -1;
        bool ok = false;
        const qsizetype i = QStringView(text).mid(at + m_prefix.size(), 6).toLongLong(&ok);
        return ok && i < m_texts.size() ? i : -1;
    }
    qsizetype tokenSize() const { return m_prefix.size() + 6; }
    // Puts every text back in place of its token (letter case ignored), and the tokens inside a
    // text put back in turn, as passes of replacements would until nothing changes; one scan of
    // the statement instead of a search for every token.
    void restore(QString &sql) const { sql = expanded(sql, 0); }

private:
    QString expanded(const QString &text, int depth) const
    {
        // (a text that holds its own token would grow for ever: it is put back a few times only)
        if (depth > 16 || m_texts.isEmpty())
            return text;
        QString out;
        qsizetype from = 0;
        for (qsizetype at = text.indexOf(QLatin1Char('@')); at >= 0; at = text.indexOf(QLatin1Char('@'), at + 1)) {
            const qsizetype i = at >= from ? tokenAtIgnoringCase(text, at) : -1;
            if (i < 0)
                continue;
            out += QStringView(text).mid(from, at - from);
            out += expanded(m_texts.at(i), depth + 1);
            from = at + tokenSize();
            at = from - 1;
        }
        if (from == 0)
            return text;
        out += QStringView(text).mid(from);
        return out;
    }
    qsizetype tokenAtIgnoringCase(const QString &text, qsizetype at) const
    {
        if (at + tokenSize() > text.size()
            || QStringView(text).mid(at, m_prefix.size()).compare(m_prefix, Qt::CaseInsensitive) != 0)
            return -1;
        bool ok = false;
        const qsizetype i = QStringView(text).mid(at + m_prefix.size(), 6).toLongLong(&ok);
        return ok && i < m_texts.size() ? i : -1;
    }

    QString m_prefix;
    QStringList m_texts;
    QList<TokenKind> m_kinds;
};

// Adds an entry to a list kept sorted, duplicates ignored.
void addSorted(QStringList &list, const QString &entry)
{
    const auto at = std::lower_bound(list.begin(), list.end(), entry);
    if (at == list.end() || *at != entry)
        list.insert(at, entry);
}

QList<RuleRow> readRules(DbQuery &q, const QString &sql, bool withColumns)
{
    QList<RuleRow> rows;
    q.open(sql);
    for (; !q.eof(); q.next())
        rows.append({q.field(0).asString(), q.field(1).asString(), q.field(2).asString(),
                     withColumns ? q.field(3).asString() : QString()});
    q.close();
    return rows;
}

// The statement without its comments ("--" to the end of the line, "/* */"), each one a blank:
// a comment may hide a FROM from the select-list search or stand between a qualifier and its
// column. Literals and quoted names are copied as they are.
QString withoutComments(const QString &sql)
{
    if (!sql.contains(QLatin1String("--")) && !sql.contains(QLatin1String("/*")))
        return sql;
    QString out;
    out.reserve(sql.size());
    for (qsizetype i = 0; i < sql.size();) {
        const QChar c = sql.at(i);
        if (c == u'\'' || c == u'"' || c == u'`') {
            qsizetype end = sql.indexOf(c, i + 1);
            end = end < 0 ? sql.size() : end + 1;
            out += QStringView(sql).mid(i, end - i);
            i = end;
        } else if (c == u'-' && i + 1 < sql.size() && sql.at(i + 1) == u'-') {
            qsizetype end = sql.indexOf(QLatin1Char('\n'), i);
            out += QLatin1Char(' ');
            i = end < 0 ? sql.size() : end;
        } else if (c == u'/' && i + 1 < sql.size() && sql.at(i + 1) == u'*') {
            const qsizetype end = sql.indexOf(QLatin1String("*/"), i + 2);
            out += QLatin1Char(' ');
            i = end < 0 ? sql.size() : end + 2;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

// The statement as the screening reads it: literals and quoted identifiers set aside under
// tokens, no blanks around dots, upper case.
QString prepared(const QString &sql, TokenTable &tokens)
{
    QString text = sql;
    // Literals: the first pair of single quotes, again and again, each pair with all its copies.
    // (everything before the pair just set aside holds no quote any more: the next search starts there)
    for (qsizetype search = 0;;) {
        const qsizetype open = text.indexOf(QLatin1Char('\''), search);
        const qsizetype close = open < 0 ? -1 : text.indexOf(QLatin1Char('\''), open + 1);
        if (close < 0)
            break;
        const QString segment = text.mid(open, close - open + 1);
        text.replace(segment, tokens.add(segment, TokenKind::Literal));
        search = open;
    }
    // Quoted identifiers: an upper-case one not preceded by AS becomes an ordinary identifier
    // here and now (its quotes become blanks), so that the rewrite sees it as the column it names;
    // the others are set aside under tokens.
    for (qsizetype search = 0;;) {
        const qsizetype open = text.indexOf(QLatin1Char('"'), search);
        const qsizetype close = open < 0 ? -1 : text.indexOf(QLatin1Char('"'), open + 1);
        if (close < 0)
            break;
        const QString segment = text.mid(open, close - open + 1);
        const QString inner = segment.mid(1, segment.size() - 2);
        const qsizetype from = qMax<qsizetype>(0, open - 5);
        const bool plain =
            inner == inner.toUpper() && !text.mid(from, open - from).contains(QLatin1String("AS"), Qt::CaseInsensitive);
        if (plain) {
            text[open] = QLatin1Char(' ');
            text[close] = QLatin1Char(' ');
            search = close + 1;
        } else {
            text.replace(segment, tokens.add(segment, TokenKind::Identifier));
        }
    }
    // Names between backquotes (SQLite, MariaDB) name a column whatever their letter case: a
    // plain one becomes an ordinary identifier, the others are set aside like quoted names.
    for (qsizetype search = 0;;) {
        const qsizetype open = text.indexOf(QLatin1Char('`'), search);
        const qsizetype close = open < 0 ? -1 : text.indexOf(QLatin1Char('`'), open + 1);
        if (close < 0)
            break;
        const QString inner = text.mid(open + 1, close - open - 1);
        const bool plain = !inner.isEmpty() && std::all_of(inner.begin(), inner.end(), [](QChar c) {
            return c == u'_' || (c.unicode() < 128 && c.isLetterOrNumber());
        });
        if (plain) {
            text[open] = QLatin1Char(' ');
            text[close] = QLatin1Char(' ');
            search = close + 1;
        } else {
            const QString segment = text.mid(open, close - open + 1);
            text.replace(segment, tokens.add(segment, TokenKind::Identifier));
        }
    }
    // "T . C" becomes "T.C": blanks, line breaks and control characters next to a dot go.
    static const QRegularExpression aroundDot(QStringLiteral("[\\x00-\\x20\\x7f]*\\.[\\x00-\\x20\\x7f]*"));
    text.replace(aroundDot, QStringLiteral("."));
    return text.toUpper();
}

// The statement without blanks and line breaks.
QString compact(const QString &text)
{
    QString c;
    c.reserve(text.size());
    for (QChar ch : text)
        if (ch.unicode() > 32)
            c += ch;
    return c;
}

// The first occurrence of word at or after from whose neighbours are no letters (no character
// above "@"), or -1.
qsizetype wordAt(const QString &text, const QString &word, qsizetype from)
{
    for (qsizetype at = text.indexOf(word, from); at >= 0; at = text.indexOf(word, at + 1)) {
        const qsizetype end = at + word.size();
        const bool leftOk = at == 0 || text.at(at - 1).unicode() <= '@';
        const bool rightOk = end >= text.size() || text.at(end).unicode() <= '@';
        if (leftOk && rightOk)
            return at;
    }
    return -1;
}

bool isIdentifierChar(QChar c)
{
    return c == QLatin1Char('_') || (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
           || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

QString genericSelectorMessage(const QString &where)
{
    return QStringLiteral("Carattere selettore generico \"*\" presente in statement: ") + kCrLf + where
           + QStringLiteral(", non compatibile con questa tipologia di comando SQL che è oggetto di mascheramento "
                            "dati dinamico.");
}
const QString kM1 = genericSelectorMessage(QStringLiteral("[\"FROM (\"]"));
const QString kM2 = genericSelectorMessage(QStringLiteral("[\"EXISTS ( SELECT \"]"));

// The shape screening; the refusal's message, or empty.
QString shapeRefusal(const QString &text, const QString &qmDriverId)
{
    const QString c = compact(text);
    if (qmDriverId != QLatin1String("DB2")) {
        if (c.contains(QLatin1String("SELECT*")) || c.contains(QLatin1String(",*")) || c.contains(QLatin1String(".*")))
            return kM1;
        const QString from = QStringLiteral("FROM");
        const qsizetype first = wordAt(text, from, 0);
        if (first >= 0 && wordAt(text, from, first + from.size()) >= 0)
            return QStringLiteral("Presenza multipla di statement \"FROM\", non compatibile con questa tipologia di "
                                  "comando SQL oggetto di mascheramento dati dinamico.");
    }
    if (wordAt(text, QStringLiteral("CRVN_K"), 0) >= 0)
        throw PkqError(QStringLiteral("Rilevato utilizzo di funzioni speciali, non compatibile con questa tipologia "
                                      "di comando SQL che è oggetto di mascheramento dati dinamico."));
    if (c.contains(QLatin1String("EXISTS(SELECT")) && c.contains(QLatin1String("SELECT*")))
        return kM2;
    return QString();
}

// A subselect in FROM: the outer part up to its "(" is set aside under a token; the message of a
// refusal, or empty.
QString setAsideOuterParts(QString &text, TokenTable &tokens)
{
    if (!compact(text).contains(QLatin1String("FROM(")))
        return QString();
    static const QRegularExpression fromParen(QStringLiteral("FROM\\s*\\("));
    int cuts = 0;
    for (QRegularExpressionMatch m = fromParen.match(text); m.hasMatch(); m = fromParen.match(text)) {
        const QString outer = text.left(m.capturedEnd());
        text = tokens.add(outer, TokenKind::Outer) + text.mid(m.capturedEnd());
        const QString c = compact(outer);
        if (c.contains(QLatin1String("SELECT*")) || c.contains(QLatin1String(",*")))
            return kM1;
        ++cuts;
    }
    if (cuts > 1)
        return QStringLiteral("Presenza di statement \"FROM ()\" iterativo, non compatibile con questa tipologia di "
                              "comando SQL oggetto di mascheramento dati dinamico.");
    return QString();
}

// The forbidden tables the statement names: an entry named whole, or its table alone when it
// lives in the user's schema and stands as a name.
QStringList forbiddenTablesNamed(const QString &text, const QString &qmOwnerSchema,
                                 const QStringList &qmListForbiddenTable)
{
    QString t = text;
    t.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    t = t.toUpper();
    const QString owner = qmOwnerSchema.toUpper();
    QStringList named;
    for (const QString &entry : qmListForbiddenTable) {
        const qsizetype dot = entry.indexOf(QLatin1Char('.'));
        const QString schema = dot >= 0 ? entry.left(dot) : QString();
        const QString name = dot >= 0 ? entry.mid(dot + 1) : entry;
        if (t.contains(entry)) {
            addSorted(named, entry);
            continue;
        }
        const qsizetype at = name.isEmpty() ? -1 : t.indexOf(name);
        if (at <= 0 || owner != schema)
            continue;
        const ushort before = t.at(at - 1).unicode();
        const qsizetype end = at + name.size();
        const QChar after = end < t.size() ? t.at(end) : QChar();
        const bool afterOk =
            !(after.unicode() >= '0' && after.unicode() <= '9') && !(after.unicode() >= 'A' && after.unicode() <= 'Z');
        if (before >= 32 && before <= 47 && afterOk)
            addSorted(named, name);
    }
    return named;
}

// Whether the word before position at (blanks and quotes skipped) is AS: the name there is an alias.
bool afterAs(const QString &text, qsizetype at)
{
    qsizetype i = at;
    while (i > 0 && (text.at(i - 1).unicode() <= 32 || text.at(i - 1) == u'"' || text.at(i - 1) == u'`'))
        --i;
    if (i < 2 || text.mid(i - 2, 2).compare(QLatin1String("AS"), Qt::CaseInsensitive) != 0)
        return false;
    return i == 2 || !isIdentifierChar(text.at(i - 3).toUpper());
}

// Every other driver: the masked columns of the first select list, found by name, become their
// masking expressions, with the column's name as alias when the user gave none.
// occursInVisible: whether a text occurs in the statement with its quoted names in plain (a table
// named "clienti" is still read);
// the expressions stay under the tokens of internal until the caller has checked the statement.
void maskFirstSelectList(QString &text, const std::function<bool(const QString &)> &occursInVisible,
                         const QList<RuleRow> &rules, TokenTable &internal)
{
    const qsizetype select = text.indexOf(QLatin1String("SELECT"));
    const qsizetype from = select < 0 ? -1 : text.indexOf(QLatin1String("FROM"), select + 6);
    if (from < 0)
        return;
    // The segment runs from the T of SELECT to the F of FROM; only what lies between them changes.
    const qsizetype start = select + 5;
    QString s = text.mid(start, from - start + 1);
    for (const RuleRow &rule : rules) {
        const QString &name = rule.name;
        if (name.isEmpty() || rule.tbName.isEmpty() || !occursInVisible(rule.tbName))
            continue;
        // The parenthesis depth is counted once along the segment, not again from its start for
        // every occurrence: depth holds the depth at depthAt.
        qsizetype depthAt = 0;
        int depth = 0;
        for (qsizetype at = s.indexOf(name, 1); at >= 0; at = s.indexOf(name, at + 1)) {
            const qsizetype end = at + name.size();
            if (end > s.size() - 1)
                break;
            // A whole identifier: not part of a longer name, of a qualified one's middle, or of a
            // token set aside.
            const QChar before = s.at(at - 1), after = s.at(end);
            if (isIdentifierChar(before) || before == QLatin1Char('@') || isIdentifierChar(after)
                || after == QLatin1Char('.') || after == QLatin1Char('@'))
                continue;
            // A name after AS is the alias of another column, not this one.
            if (afterAs(s, at))
                continue;
            // Its qualifier (T1. or SCHEMA.TAB.) when a dot precedes it.
            qsizetype qualifierStart = at;
            if (before == QLatin1Char('.')) {
                while (qualifierStart > 1
                       && (s.at(qualifierStart - 1) == QLatin1Char('.') || isIdentifierChar(s.at(qualifierStart - 1))))
                    --qualifierStart;
            }
            const QString reference = s.mid(qualifierStart, end - qualifierStart);
            // The column's name as alias, unless something else than "," follows it in the list.
            qsizetype next = end;
            while (next < s.size() - 1 && s.at(next).unicode() <= 32)
                ++next;
            // (inside a function's parentheses the column gets no alias: it is an argument)
            for (; depthAt < at; ++depthAt) {
                if (s.at(depthAt) == QLatin1Char('('))
                    ++depth;
                else if (s.at(depthAt) == QLatin1Char(')'))
                    --depth;
            }
            const bool nested = depth > 0;
            const bool userAlias = nested || (next < s.size() - 1 && s.at(next) != QLatin1Char(','));
            const QString alias = userAlias ? QString() : QStringLiteral(" AS \"") + name + QLatin1Char('"');
            QString expression = rule.expression.trimmed();
            expression.replace(QLatin1String("#NAM#"), reference, Qt::CaseInsensitive);
            const QString token = internal.add(expression + alias);
            s.replace(qualifierStart, end - qualifierStart, token);
            // The search goes on after the token: everything before it was searched already and
            // stays as it was (the token's "@" keeps a name before it from becoming whole). The
            // qualifier and name it replaced held no parenthesis, nor does the token.
            at = qualifierStart + token.size() - 1;
            depthAt = at + 1;
        }
    }
    text = text.left(start) + s + text.mid(from + 1);
}

// A masked column as the last check looks for it: its name, and the qualifiers under which it is
// the masked column (any qualifier when the list is empty and anyQualifier is set).
struct MaskedName {
    QString name;
    QStringList qualifiers;
    bool anyQualifier = true;
};

// ---- the last check ------------------------------------------------------------------------------

bool isWordChar(QChar c) { return isIdentifierChar(c.toUpper()) || c == u'@' || c == u'$' || c == u'#'; }

// Where the select list of the SELECT at position select ends: at its FROM, or where the
// parenthesis around it closes, or at the end of the text.
qsizetype selectListEnd(const QString &text, qsizetype select)
{
    int depth = 0;
    for (qsizetype i = select + 6; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'(')
            ++depth;
        else if (c == u')' && depth-- == 0)
            return i;
        else if (c == u';' && depth == 0)
            return i;
        else if (depth == 0 && c == u'F' && QStringView(text).mid(i).startsWith(u"FROM") && !isWordChar(text.at(i - 1))
                 && (i + 4 >= text.size() || !isWordChar(text.at(i + 4))))
            return i;
    }
    return text.size();
}

// A masked column that would come back as it is, between from and to of text: written there
// (under any of its qualifiers, or as a quoted name set aside under a token) and not as the alias
// of something else. The reference as written, or empty. rowNames: names (tables, correlation
// names) that stand for a whole row of a masked table where the database allows it.
QString unmaskedInRegion(const QString &text, qsizetype from, qsizetype to, const TokenTable &tokens,
                         const QList<MaskedName> &names, const QStringList &rowNames, Qt::CaseSensitivity quotedCase)
{
    for (qsizetype at = from; at < to;) {
        if (!isWordChar(text.at(at))) {
            ++at;
            continue;
        }
        qsizetype wordEnd = at;
        while (wordEnd < to && isWordChar(text.at(wordEnd)))
            ++wordEnd;
        const QString word = text.mid(at, wordEnd - at);
        const qsizetype start = at;
        at = wordEnd;
        if (afterAs(text, start) || (wordEnd < text.size() && text.at(wordEnd) == u'.'))
            continue;
        // A quoted name set aside: compared with the masked names as the database would.
        const qsizetype token = tokens.tokenAt(text, start);
        if (token >= 0) {
            if (tokens.kind(token) != TokenKind::Identifier)
                continue;
            const QString quoted = tokens.text(token);
            const QString inner = quoted.mid(1, quoted.size() - 2);
            for (const MaskedName &m : names)
                if (inner.compare(m.name, quotedCase) == 0)
                    return quoted;
            continue;
        }
        qsizetype qualifierStart = start;
        while (qualifierStart > 0
               && (text.at(qualifierStart - 1) == u'.' || isIdentifierChar(text.at(qualifierStart - 1))))
            --qualifierStart;
        const QString qualifier = text.mid(qualifierStart, start - qualifierStart);
        for (const MaskedName &m : names)
            if (word.compare(m.name, Qt::CaseInsensitive) == 0
                && (qualifier.isEmpty() || m.anyQualifier || m.qualifiers.contains(qualifier)))
                return qualifier + word;
        if (qualifier.isEmpty() && rowNames.contains(word)) {
            // (a table named after FROM or JOIN, in a subquery of the list, is no row value)
            qsizetype i = qualifierStart;
            while (i > 0 && text.at(i - 1).unicode() <= 32)
                --i;
            qsizetype w = i;
            while (w > 0 && isIdentifierChar(text.at(w - 1)))
                --w;
            const QString previousWord = text.mid(w, i - w);
            if (previousWord != QLatin1String("FROM") && previousWord != QLatin1String("JOIN"))
                return word;
        }
    }
    return QString();
}

// The same over every select list of the statement (of any SELECT, nested or not), leaving out the
// first skipSelects ones (checked already by the procedure that rewrote them).
QString unmaskedReference(const QString &text, const TokenTable &tokens, const QList<MaskedName> &names,
                          const QStringList &rowNames, Qt::CaseSensitivity quotedCase, int skipSelects = 0)
{
    if (names.isEmpty() && rowNames.isEmpty())
        return QString();
    for (qsizetype select = text.indexOf(QLatin1String("SELECT")); select >= 0;
         select = text.indexOf(QLatin1String("SELECT"), select + 6)) {
        if ((select > 0 && isWordChar(text.at(select - 1)))
            || (select + 6 < text.size() && isWordChar(text.at(select + 6))))
            continue;
        if (skipSelects > 0) {
            --skipSelects;
            continue;
        }
        const QString found =
            unmaskedInRegion(text, select + 6, selectListEnd(text, select), tokens, names, rowNames, quotedCase);
        if (!found.isEmpty())
            return found;
    }
    return QString();
}

// ---- Db2 ---------------------------------------------------------------------------------------

QString field(DbQuery &q, const char *name) { return q.fieldByName(QLatin1String(name)).asString(); }

QString withPlaceholders(QString expression, const QString &length, const QString &scale, const QString &nam,
                         const QString &prf)
{
    expression.replace(QLatin1String("#LEN#"), length, Qt::CaseInsensitive);
    expression.replace(QLatin1String("#DEC#"), scale, Qt::CaseInsensitive);
    expression.replace(QLatin1String("#NAM#"), nam, Qt::CaseInsensitive);
    expression.replace(QLatin1String("#PRF#"), prf, Qt::CaseInsensitive);
    return expression;
}

// The common tail of the Db2 masked-table tests: the rule applies to the user and nobody exempts it.
QString db2RuleTail(const QString &user, const QString &level)
{
    return QStringLiteral("            AND MK.MSK_USRPRF IN (  ") + QStringLiteral("'*ALL'")
           + QStringLiteral("                                  , ") + user
           + QStringLiteral("                                  , ") + level + QStringLiteral(" ) ")
           + QStringLiteral("      ) ") + QStringLiteral("    AND NOT EXISTS ") + QStringLiteral("      ( SELECT 1 ")
           + QStringLiteral("          FROM #CRVN_GEN_MSKEXL AS EX ")
           + QStringLiteral("          WHERE EX.MSK_USRPRF IN ( ") + user
           + QStringLiteral("                                 , ") + level + QStringLiteral(" ) ")
           + QStringLiteral("      ) ");
}

// Db2 for z/OS: whether the plan of query number queryNo reads a table with rules for the user.
QString zosMaskedTableStatement(const QString &queryNo, const QString &user, const QString &level)
{
    return QStringLiteral(" SELECT MAX(EXPLAIN_TIME) AS MASK ") + QStringLiteral(" FROM #PLAN_TABLE AS PT ")
           + QStringLiteral(" WHERE PT.QUERYNO = ") + queryNo + QStringLiteral("   AND PT.TABLE_TYPE = ")
           + QStringLiteral("'T'") + QStringLiteral("    AND EXISTS ") + QStringLiteral("      ( SELECT 1 ")
           + QStringLiteral("          FROM #CRVN_GEN_MSKDBR AS MK ")
           + QStringLiteral("          WHERE MK.TBCREATOR = PT.CREATOR ")
           + QStringLiteral("            AND MK.TBNAME = PT.TNAME ") + db2RuleTail(user, level);
}

// Db2 on Linux: the same from the explained stream of the user's EXPLAIN at explainTime.
QString linuxMaskedTableStatement(const QString &explainTime, const QString &user, const QString &level)
{
    return QStringLiteral(" SELECT MAX(EXPLAIN_TIME) AS MASK ") + QStringLiteral("   FROM #EXPLAIN_STREAM AS PT ")
           + QStringLiteral("   LEFT JOIN #SYSINDEXES AS IX ")
           + QStringLiteral("          ON IX.CREATOR = PT.OBJECT_SCHEMA ")
           + QStringLiteral("         AND IX.NAME = PT.OBJECT_NAME ")
           + QStringLiteral("  WHERE PT.EXPLAIN_REQUESTER = ") + user + QStringLiteral("    AND PT.EXPLAIN_TIME = ")
           + accessLiteral(explainTime) + QStringLiteral("    AND PT.EXPLAIN_LEVEL = ") + QStringLiteral("'P'")
           + QStringLiteral("    AND PT.SOURCE_TYPE = ") + QStringLiteral("'D'") + QStringLiteral("    AND EXISTS ")
           + QStringLiteral("      ( SELECT 1 ") + QStringLiteral("          FROM #CRVN_GEN_MSKDBR AS MK ")
           + QStringLiteral("          WHERE MK.TBCREATOR = PT.OBJECT_SCHEMA ")
           + QStringLiteral("            AND MK.TBNAME = COALESCE( IX.TBNAME, PT.OBJECT_NAME ) ")
           + db2RuleTail(user, level);
}

// Db2 for z/OS: every column of every table the plan reads, with the rule that applies, if any.
QString zosColumnStatement(const QString &queryNo, const QString &user, const QString &level)
{
    return QStringLiteral(" SELECT X.QUERYNO AS QUERYNO         , X.QBLOCKNO AS QBLOCKNO         , X.PLANNO AS PLANNO  "
                          "       , TRIM( X.TBCREATOR ) AS TBCREATOR         , TRIM( X.TBNAME ) AS TBNAME         , "
                          "X.COLNO AS COLNO         , TRIM( X.NAME ) AS NAME         , TRIM( X.CORRELATION_NAME ) AS "
                          "CORRELATION_NAME         , TRIM( MK.MSK_PRFLVL ) AS MSK_PRFLVL         , TRIM( "
                          "MK.MSK_USRPRF ) AS MSK_USRPRF         , TRIM( MK.STM_MSK_FLD ) AS STM_MSK_FLD         , "
                          "X.LENGTH AS LENGTH         , X.SCALE AS SCALE         , X.TABNO   FROM (   SELECT "
                          "PT.QUERYNO        , PT.PROGNAME        , PT.GROUP_MEMBER        , PT.CREATOR        , "
                          "PT.TNAME        , SC.COLNO        , PT.CORRELATION_NAME        , SC.TBCREATOR        , "
                          "SC.TBNAME        , SC.NAME        , SC.LENGTH        , SC.SCALE        , PT.QBLOCKNO      "
                          "  , PT.PLANNO        , PT.TABNO   FROM #PLAN_TABLE AS PT      , #DSN_STATEMNT_TABLE AS ST "
                          "     , #SYSCOLUMNS AS SC  WHERE PT.QUERYNO = ")
           + queryNo + QStringLiteral("   AND PT.TABLE_TYPE = 'T'  ") + QStringLiteral("   AND PT.PLANNO > 0 ")
           + QStringLiteral("   AND ST.QUERYNO = PT.QUERYNO ")
           + QStringLiteral("   AND ST.EXPLAIN_TIME = PT.EXPLAIN_TIME ")
           + QStringLiteral("   AND SC.TBNAME = PT.TNAME ") + QStringLiteral("   AND SC.TBCREATOR = PT.CREATOR ")
           + QStringLiteral(" ) AS X ") + QStringLiteral(" LEFT JOIN #CRVN_GEN_MSKDBR AS MK ")
           + QStringLiteral("        ON MK.TBCREATOR = X.TBCREATOR ")
           + QStringLiteral("       AND MK.TBNAME = X.TBNAME ") + QStringLiteral("       AND MK.NAME = X.NAME ")
           + QStringLiteral(" WHERE MK.MSK_USRPRF IS NULL ") + QStringLiteral("   OR (  MK.MSK_USRPRF IN ( ")
           + QStringLiteral("'") + QStringLiteral("*ALL") + QStringLiteral("'")
           + QStringLiteral("                          , ") + user + QStringLiteral("                          , ")
           + level + QStringLiteral(" ) ) ") + QStringLiteral(" ORDER BY X.QUERYNO ")
           + QStringLiteral("        , X.TABNO ") + QStringLiteral("        , X.QBLOCKNO ")
           + QStringLiteral("        , X.PLANNO ") + QStringLiteral("        , X.TBCREATOR ")
           + QStringLiteral("        , X.TBNAME ") + QStringLiteral("        , X.COLNO ")
           + QStringLiteral("        , X.NAME ") + QStringLiteral("        , X.CORRELATION_NAME ")
           + QStringLiteral("        , MK.MSK_PRFLVL ") + QStringLiteral("        , MK.MSK_USRPRF ");
}

// Db2 on Linux: the masked columns of the tables of the explained stream, with their rules.
QString linuxColumnStatement(const QString &queryNo, const QString &user)
{
    return QStringLiteral(" SELECT PT.COLUMN_NAMES AS CORRELATION_NAME           , SC.NAME           , SC.LENGTH    "
                          "       , SC.SCALE           , TRIM( MK.STM_MSK_FLD ) AS STM_MSK_FLD       FROM "
                          "#EXPLAIN_STATEMENT AS ST          , #SYSCOLUMNS AS SC          , #CRVN_GEN_MSKDBR AS MK   "
                          "       , #EXPLAIN_STREAM AS PT     LEFT JOIN #SYSINDEXES AS IX           ON IX.CREATOR = "
                          "PT.OBJECT_SCHEMA          AND IX.NAME = PT.OBJECT_NAME      WHERE ST.EXPLAIN_REQUESTER = '")
           + user + QStringLiteral("'") + QStringLiteral("       AND ST.EXPLAIN_LEVEL = ") + QStringLiteral("'P'")
           + QStringLiteral("       AND ST.QUERYNO = ") + queryNo
           + QStringLiteral("       AND PT.EXPLAIN_REQUESTER = ST.EXPLAIN_REQUESTER ")
           + QStringLiteral("       AND PT.EXPLAIN_LEVEL = ST.EXPLAIN_LEVEL ")
           + QStringLiteral("       AND PT.EXPLAIN_TIME = ST.EXPLAIN_TIME ")
           + QStringLiteral("       AND PT.SOURCE_TYPE = ") + QStringLiteral("'D'")
           + QStringLiteral("       AND SC.TBCREATOR = PT.OBJECT_SCHEMA ")
           + QStringLiteral("       AND SC.TBNAME = COALESCE( IX.TBNAME, PT.OBJECT_NAME ) ")
           + QStringLiteral("       AND MK.TBCREATOR = SC.TBCREATOR ")
           + QStringLiteral("       AND MK.TBNAME = SC.TBNAME ") + QStringLiteral("       AND MK.NAME = SC.NAME ")
           + QStringLiteral("  ORDER BY ST.QUERYNO ") + QStringLiteral("         , SC.TBCREATOR ")
           + QStringLiteral("         , SC.TBNAME ") + QStringLiteral("         , SC.NAME ")
           + QStringLiteral("         , SC.COLNO ") + QStringLiteral("         , MK.MSK_PRFLVL ")
           + QStringLiteral("         , MK.MSK_USRPRF ");
}

// Db2 for z/OS: the select lists rebuilt block by block from the access plan. Each query block's
// masked columns, under every name they can be written with, become tokens of their expressions,
// and the "*" patterns become explicit column lists; block n of the plan is applied to the n-th
// SELECT of the text. The outer part of a subselect in FROM, set aside under a token, gets the
// columns of the last block too. Each list rewritten is checked with its block's masked columns
// (refused: the first one still there as it is); maskedNames receives every masked column and
// rewrittenSelects the number of SELECTs of the text that a block rewrote, for the last check.
void maskDb2ZosSelectLists(QString &text, TokenTable &tokens, DbQuery &q, const QString &columnSql,
                           QStringList &qmStmt_FldM, QList<MaskedName> &maskedNames, QString &refused,
                           int &rewrittenSelects)
{
    QList<MaskedName> blockNames;
    QList<std::pair<QString, QString>> refs;  // column reference table: reference, expression
    QList<std::pair<QString, QString>> stars; // star-pattern table: pattern, expansion
    stars.append({QStringLiteral("*"), QString()});
    QStringList maskedCols;
    QString accAll, accCorr, accTab, accSchemaTab, patCorr, patTab, patSchemaTab;
    const auto enter = [&refs](const QString &reference, const QString &expression) {
        for (const auto &r : refs)
            if (r.first == reference)
                return;
        refs.append({reference, expression});
    };
    const auto withoutLastComma = [](QString acc) {
        if (acc.endsWith(QLatin1String(", ")))
            acc.chop(2);
        return acc;
    };
    const auto registerStars = [&](bool withStar) {
        if (withStar)
            stars[0].second = QLatin1Char(' ') + withoutLastComma(accAll);
        const std::pair<QString *, QString *> current[] = {
            {&patCorr, &accCorr}, {&patTab, &accTab}, {&patSchemaTab, &accSchemaTab}};
        for (const auto &[pattern, acc] : current) {
            const bool known =
                std::any_of(stars.begin(), stars.end(), [&](const auto &p) { return p.first == *pattern; });
            if (!pattern->isEmpty() && !known)
                stars.append({*pattern, QLatin1Char(' ') + withoutLastComma(*acc)});
            pattern->clear();
            acc->clear();
        }
    };
    // The next select list from start on: its references become tokens, its "*" patterns lists.
    const auto rewriteList = [&](QString &target, qsizetype &start) {
        const qsizetype select = target.indexOf(QLatin1String("SELECT"), start);
        const qsizetype from = select < 0 ? -1 : target.indexOf(QLatin1String("FROM"), select + 5);
        if (from < 0)
            return;
        const qsizetype fromBlank = target.indexOf(QLatin1String("FROM "), from);
        const qsizetype listEnd = fromBlank >= 0 ? fromBlank + 5 : from + 4;
        const QString prefix = target.left(select + 6);
        QString list = target.mid(select + 6, listEnd - select - 6);
        const QString rest = target.mid(listEnd);
        for (qsizetype i = refs.size() - 1; i >= 0; --i) {
            const QString reference = refs.at(i).first.trimmed();
            bool changed = false;
            for (qsizetype at = list.indexOf(reference); at >= 0; at = list.indexOf(reference, at)) {
                const qsizetype end = at + reference.size();
                // (a name after AS is the alias of another column, never this one)
                if ((at == 0 || isStmtDelimiter(list.at(at - 1)))
                    && (end >= list.size() || isStmtDelimiter(list.at(end))) && !afterAs(list, at)) {
                    const QString token = tokens.add(refs.at(i).second);
                    list.replace(at, reference.size(), token);
                    at += token.size();
                    changed = true;
                } else {
                    ++at;
                }
            }
            if (changed)
                addSorted(qmStmt_FldM, refs.at(i).first);
        }
        for (qsizetype i = stars.size() - 1; i >= 0; --i) {
            if (i == 0) {
                const qsizetype star = list.indexOf(QLatin1Char('*'));
                if (star < 0 || !list.left(star).trimmed().isEmpty())
                    continue;
            }
            const QString before = list;
            list.replace(stars.at(i).first, stars.at(i).second, Qt::CaseInsensitive);
            if (list != before)
                for (const QString &m : maskedCols)
                    addSorted(qmStmt_FldM, m);
        }
        if (refused.isEmpty())
            refused = unmaskedInRegion(list, 0, list.size(), tokens, blockNames, {}, Qt::CaseSensitive);
        target = prefix + list + rest;
        start = prefix.size() + list.size();
        if (&target == &text)
            ++rewrittenSelects;
    };

    qsizetype selectStart = 0;
    qint64 previousBlock = -1;
    QString previousTable, previousColumn;
    bool anyRow = false;
    q.open(columnSql);
    for (; !q.eof(); q.next()) {
        anyRow = true;
        const qint64 block = q.fieldByName(QStringLiteral("QBLOCKNO")).asLargeInt();
        const QString creator = field(q, "TBCREATOR"), table = field(q, "TBNAME"), name = field(q, "NAME"),
                      correlation = field(q, "CORRELATION_NAME");
        const QString tableKey = creator + u'.' + table + u'.' + correlation;
        const QString columnKey = creator + u'.' + table + u'.' + name;
        if (!previousTable.isEmpty() && previousTable != tableKey && previousBlock == block)
            registerStars(false);
        if (previousBlock != -1 && previousBlock != block) {
            registerStars(true);
            rewriteList(text, selectStart);
            refs.clear();
            stars = {{QStringLiteral("*"), QString()}};
            maskedCols.clear();
            accAll.clear();
            blockNames.clear();
        }
        if (columnKey != previousColumn) {
            const QString c = correlation.isEmpty() ? QString() : correlation + u'.';
            const QString qual = creator + u'.' + table + u'.';
            const QString expression = field(q, "STM_MSK_FLD");
            QString correlationForm = c + name, qualifiedForm = qual + name, alias;
            if (!expression.isEmpty()) {
                const QString length = field(q, "LENGTH"), scale = field(q, "SCALE");
                const QString e1 = withPlaceholders(expression, length, scale, (c.isEmpty() ? qual : c) + name, c);
                enter(QLatin1Char(' ') + name, e1);
                enter(QLatin1Char(' ') + table + u'.' + name, e1);
                if (!c.isEmpty()) {
                    const QString e2 = withPlaceholders(expression, length, scale, c + name, c);
                    enter(c + name, e2);
                    correlationForm = tokens.add(e2);
                }
                const QString e3 = withPlaceholders(expression, length, scale, qual + name, qual);
                enter(qual + name, e3);
                qualifiedForm = tokens.add(e3);
                maskedCols << qual + name;
                alias = QStringLiteral(" AS ") + name;
                QStringList qualifiers{qual, table + u'.'};
                if (!c.isEmpty())
                    qualifiers << c;
                maskedNames.append({name, qualifiers, false});
                blockNames.append({name, qualifiers, false});
            }
            accAll += qualifiedForm + alias + QStringLiteral(", ");
            if (!c.isEmpty()) {
                patCorr = correlation + QStringLiteral(".*");
                accCorr += correlationForm + alias + QStringLiteral(", ");
            }
            patSchemaTab = creator + u'.' + table + QStringLiteral(".*");
            accSchemaTab += qualifiedForm + alias + QStringLiteral(", ");
            patTab = table + QStringLiteral(".*");
            accTab += qualifiedForm + alias + QStringLiteral(", ");
        }
        previousBlock = block;
        previousTable = tableKey;
        previousColumn = columnKey;
    }
    q.close();
    if (!anyRow)
        return;
    registerStars(true);
    rewriteList(text, selectStart);
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        if (tokens.kind(i) != TokenKind::Outer)
            continue;
        QString outer = tokens.text(i);
        qsizetype start = 0;
        rewriteList(outer, start);
        tokens.setText(i, outer);
    }
}

// Db2 on Linux: in the statement text EXPLAIN recorded, every masked column written with the
// plan's qualifier becomes a token of its expression. True when anything was replaced.
bool maskDb2LinuxStatementText(QString &statementText, TokenTable &tokens, DbQuery &q, const QString &columnSql,
                               QStringList &qmStmt_FldM, QList<MaskedName> &maskedNames)
{
    bool replaced = false;
    QString previous;
    q.open(columnSql);
    for (; !q.eof(); q.next()) {
        const QString columnNames = field(q, "CORRELATION_NAME");
        const qsizetype dot = columnNames.indexOf(QLatin1Char('.'));
        const QString p = dot >= 0 ? columnNames.mid(1, dot) : QString();
        const QString name = field(q, "NAME").trimmed();
        const QString r = p + name + u' ';
        const QString e =
            withPlaceholders(field(q, "STM_MSK_FLD").trimmed(), field(q, "LENGTH"), field(q, "SCALE"), r, p);
        if (!name.isEmpty() && std::none_of(maskedNames.begin(), maskedNames.end(), [&](const MaskedName &m) {
                return m.name == name;
            }))
            maskedNames.append({name, {}, true});
        if (r == previous)
            continue;
        previous = r;
        // The reference followed by a blank, as EXPLAIN writes a column; also followed by any
        // other delimiter (a comma, a parenthesis, the end), where it would otherwise stay plain.
        const QString reference = p + name;
        bool changed = false;
        for (qsizetype at = statementText.indexOf(reference, 0, Qt::CaseInsensitive); at >= 0;
             at = statementText.indexOf(reference, at, Qt::CaseInsensitive)) {
            const qsizetype end = at + reference.size();
            qsizetype cut = -1;
            if (end < statementText.size() && statementText.at(end) == u' ')
                cut = end + 1;
            else if ((at == 0 || !isIdentifierChar(statementText.at(at - 1).toUpper()))
                     && (end >= statementText.size()
                         || (!isIdentifierChar(statementText.at(end).toUpper()) && statementText.at(end) != u'.')))
                cut = end;
            if (cut < 0) {
                ++at;
                continue;
            }
            const QString token = tokens.add(e);
            statementText.replace(at, cut - at, token);
            at += token.size();
            changed = true;
        }
        if (changed) {
            replaced = true;
            addSorted(qmStmt_FldM, name);
        }
    }
    q.close();
    return replaced;
}

QString referenceRefusal(const QString &reference)
{
    return QStringLiteral("Rilevato riferimento [") + reference
           + QStringLiteral(
               "] non compatibile con i criteri di mascheramento dati dinamico , modificare statement SQL.");
}

// The names that stand for a whole row of a masked table in a PostgreSQL select list: the table
// and the correlation names it gets in the statement.
QStringList rowReferences(const QString &text, const QStringList &tables)
{
    static const QStringList keywords = {
        QStringLiteral("WHERE"),    QStringLiteral("JOIN"),    QStringLiteral("INNER"),  QStringLiteral("LEFT"),
        QStringLiteral("RIGHT"),    QStringLiteral("FULL"),    QStringLiteral("CROSS"),  QStringLiteral("ON"),
        QStringLiteral("GROUP"),    QStringLiteral("ORDER"),   QStringLiteral("HAVING"), QStringLiteral("LIMIT"),
        QStringLiteral("UNION"),    QStringLiteral("EXCEPT"),  QStringLiteral("OFFSET"), QStringLiteral("FETCH"),
        QStringLiteral("USING"),    QStringLiteral("NATURAL"), QStringLiteral("WINDOW"), QStringLiteral("FOR"),
        QStringLiteral("INTERSECT")};
    QStringList names;
    for (const QString &table : tables) {
        addSorted(names, table);
        const QRegularExpression alias(QStringLiteral("(?<![A-Z0-9_@$#])") + QRegularExpression::escape(table)
                                       + QStringLiteral("\\s+(?:AS\\s+)?([A-Z_][A-Z0-9_$]*)"));
        for (auto it = alias.globalMatch(text); it.hasNext();) {
            const QString name = it.next().captured(1);
            if (!keywords.contains(name))
                addSorted(names, name);
        }
    }
    return names;
}

} // namespace

QString maskingRulesStatement(const QString &qmDriverId, const QString &qmUserName, const QString &qmAbiLevel,
                              bool withColumns)
{
    const QString user = accessLiteral(qmUserName), level = accessLiteral(qmAbiLevel),
                  driver = accessLiteral(qmDriverId);
    QString sql = withColumns ? QStringLiteral(" SELECT DISTINCT MK.TBCREATOR, MK.TBNAME, MK.NAME, MK.STM_MSK_FLD ")
                              : QStringLiteral(" SELECT DISTINCT MK.TBCREATOR, MK.TBNAME, MK.NAME ");
    sql +=
        QStringLiteral("   FROM #CRVN_GEN_MSKDBR AS MK   WHERE MK.MSK_USRPRF IN (  '*ALL'                          , ")
        + user + QStringLiteral("                          , ") + level + QStringLiteral(" ) ");
    if (withColumns)
        sql += QStringLiteral("    AND MK.NAME <> ") + accessLiteral(QStringLiteral("*ALL"));
    sql += QStringLiteral("    AND MK.DRIVER_ID = ") + driver + QStringLiteral("    AND NOT EXISTS ")
           + QStringLiteral("      ( SELECT 1 ") + QStringLiteral("          FROM #CRVN_GEN_MSKEXL AS EX ")
           + QStringLiteral("          WHERE EX.MSK_USRPRF IN ( ") + user
           + QStringLiteral("                                 , ") + level + QStringLiteral(" ) ")
           + QStringLiteral("            AND EX.DRIVER_ID = ") + driver + QStringLiteral("  ) ");
    return sql;
}

MaskingRules tmReadMaskingRules(DbQuery &qmQryRules, const QString &qmDriverId, const QString &qmUserName,
                                const QString &qmAbiLevel)
{
    MaskingRules rules;
    // Db2 masks through its access plan, with the server's rules; without a rule copy (no local
    // store this run) there is nothing to read.
    if (qmDriverId == QLatin1String("DB2") || !qmQryRules.connection() || !qmQryRules.connection()->isOpen())
        return rules;
    const auto resolved = [&](bool withColumns) {
        return tmChangeTableName(qmUserName, maskingRulesStatement(qmDriverId, qmUserName, qmAbiLevel, withColumns),
                                 qmDriverId, false, QString());
    };
    rules.tables = readRules(qmQryRules, resolved(false), false);
    if (!rules.tables.isEmpty())
        rules.columns = readRules(qmQryRules, resolved(true), true);
    rules.read = true;
    return rules;
}

MaskingResult mskdbr_GetSqlMasked_External(DbQuery &qmQryRules, DbQuery &qmQryMsk, const QString &qmQryNo,
                                           const QString &qmUser_Name, const QString &qmKinLivAbi,
                                           const QString &qmDriverId, const QString &qmOwnerSchema,
                                           const QString &qmOpSystem, const QString &qmExplain_Time,
                                           const QString &qmStatement_Text, StatementType &qmStmt_Type, QString &qmSQL,
                                           QStringList &qmStmt_FldM, const QStringList &qmListForbiddenTable,
                                           const QString &qmGeneralSchema)
{
    return mskdbr_GetSqlMasked_External(tmReadMaskingRules(qmQryRules, qmDriverId, qmUser_Name, qmKinLivAbi), qmQryMsk,
                                        qmQryNo, qmUser_Name, qmKinLivAbi, qmDriverId, qmOwnerSchema, qmOpSystem,
                                        qmExplain_Time, qmStatement_Text, qmStmt_Type, qmSQL, qmStmt_FldM,
                                        qmListForbiddenTable, qmGeneralSchema);
}

MaskingResult mskdbr_GetSqlMasked_External(const MaskingRules &qmRules, DbQuery &qmQryMsk, const QString &qmQryNo,
                                           const QString &qmUser_Name, const QString &qmKinLivAbi,
                                           const QString &qmDriverId, const QString &qmOwnerSchema,
                                           const QString &qmOpSystem, const QString &qmExplain_Time,
                                           const QString &qmStatement_Text, StatementType &qmStmt_Type, QString &qmSQL,
                                           QStringList &qmStmt_FldM, const QStringList &qmListForbiddenTable,
                                           const QString &qmGeneralSchema)
{
    MaskingResult result;
    const bool db2 = qmDriverId == QLatin1String("DB2");
    // Without rules of this user for the driver, the statement runs exactly as received and is not
    // even prepared (Db2 keeps its rules on the server: they are asked below).
    const QList<RuleRow> &tables = qmRules.tables;
    if (!db2 && tables.isEmpty())
        return result;

    TokenTable tokens(QStringLiteral("@ZPT@"));
    QString text = prepared(withoutComments(qmSQL), tokens);
    // The statement with its quoted names written plain: a table or column is read whatever
    // quotes stand around its name.
    QString visible = text;
    for (qsizetype i = 0; i < tokens.size(); ++i)
        if (tokens.kind(i) == TokenKind::Identifier)
            visible += QLatin1Char(' ') + tokens.text(i).mid(1, tokens.text(i).size() - 2).toUpper();

    // Whether a table name occurs in it (plain search), asked once per name however many rules
    // the table has.
    QHash<QString, bool> occurrences;
    const auto occurs = [&](const QString &name) {
        auto it = occurrences.constFind(name);
        if (it == occurrences.constEnd())
            it = occurrences.insert(name, visible.contains(name));
        return it.value();
    };
    const QString user = accessLiteral(qmUser_Name), level = accessLiteral(qmKinLivAbi);
    const auto resolved = [&](const QString &sql) {
        return tmChangeTableName(qmUser_Name, sql, qmDriverId, false, qmGeneralSchema);
    };
    const bool zos = db2 && qmOpSystem == QLatin1String("ZOS");
    const bool onLinux = db2 && qmOpSystem == QLatin1String("LINUX");
    const QString queryNo = qmQryNo.trimmed();
    const bool planKnown = (zos && !queryNo.isEmpty() && queryNo != QLatin1String("0"))
                           || (onLinux && !qmExplain_Time.isEmpty() && !queryNo.isEmpty());
    QString unexplainedTable; // Db2 without plan data: the table with rules the statement names
    if (!db2) {
        // A plain search first for an ordinary name: the word test costs a regular expression per rule.
        const auto ordinary = [](const QString &name) {
            return std::all_of(name.begin(), name.end(), [](QChar c) { return c.isLetterOrNumber() || c == u'_'; });
        };
        // (the prepared statement is in upper case: the plain search needs no case folding; each
        // table is looked for once however many rules it has)
        QSet<QString> seen;
        const bool readsMaskedTable = std::any_of(tables.begin(), tables.end(), [&](const RuleRow &r) {
            if (r.tbName.isEmpty() || seen.contains(r.tbName))
                return false;
            seen.insert(r.tbName);
            if (ordinary(r.tbName) && !occurs(r.tbName.toUpper()))
                return false;
            return tmCheckTokenInString(r.tbName, visible);
        });
        if (!readsMaskedTable)
            return result;
    } else if (planKnown) {
        // Db2: the plan of the statement tells whether it reads a table with rules for the user.
        qmQryMsk.open(resolved(zos ? zosMaskedTableStatement(queryNo, user, level)
                                   : linuxMaskedTableStatement(qmExplain_Time, user, level)));
        const bool masked = !qmQryMsk.eof() && !qmQryMsk.field(0).asString().isEmpty();
        qmQryMsk.close();
        if (!masked)
            return result;
    } else {
        // Db2 without plan data (the statement was not explained, or EXPLAIN failed, or the server
        // is neither z/OS nor Linux): a statement that names a table with rules for the user cannot
        // be masked and must not run as it is.
        const QStringList ruled =
            tmSearchForbiddenTable(qmQryMsk, qmDriverId, qmUser_Name, qmKinLivAbi, QStringLiteral("*ALL"),
                                   QStringLiteral("*ALL"), qmGeneralSchema);
        for (const QString &entry : ruled) {
            const QString name = entry.mid(entry.indexOf(QLatin1Char('.')) + 1);
            if (!name.isEmpty() && visible.contains(name, Qt::CaseInsensitive) && tmCheckTokenInString(name, visible)) {
                unexplainedTable = entry;
                break;
            }
        }
        if (unexplainedTable.isEmpty())
            return result;
    }

    // A masked table is read: only a SELECT of a shape that can be rewritten may run.
    const auto refuse = [&](const QString &message) {
        qmSQL = text;
        result.qmMaskErrorMessage = message;
        return result;
    };
    if (qmStmt_Type != StatementType::Select)
        return refuse(QStringLiteral("Errore. Statement non compatibile con il mascheramento dati."));
    qmStmt_FldM = forbiddenTablesNamed(text, qmOwnerSchema, qmListForbiddenTable);
    if (!qmStmt_FldM.isEmpty()) {
        QString message = QStringLiteral("Presenti una o più (entità o parola chiave) non consentite : ") + kCrLf;
        for (qsizetype i = 0; i < qmStmt_FldM.size(); ++i)
            message += QString::number(i + 1) + QStringLiteral(") ") + qmStmt_FldM.at(i) + kCrLf;
        message += kCrLf + QStringLiteral("Correggere il comando SQL ed eseguire di nuovo.");
        return refuse(message);
    }
    if (!unexplainedTable.isEmpty())
        return refuse(QStringLiteral("Dati di explain non disponibili: la tabella [") + unexplainedTable
                      + QStringLiteral("] è soggetta a mascheramento dati dinamico, statement non eseguito."));
    QString refusal = shapeRefusal(text, qmDriverId);
    if (refusal.isEmpty())
        refusal = setAsideOuterParts(text, tokens);
    if (!refusal.isEmpty())
        return refuse(refusal);
    // A statement that reads a masked table without any SELECT (PostgreSQL's TABLE, a handler)
    // has no select list to mask.
    if (wordAt(text, QStringLiteral("SELECT"), 0) < 0)
        return refuse(QStringLiteral("Errore. Statement non compatibile con il mascheramento dati."));

    // The select lists for the database, then the last check: no masked column may still come
    // back as it is.
    QList<MaskedName> maskedNames;
    QStringList rowNames;
    TokenTable internal(QStringLiteral("@XWX@"));
    QString checked = text;
    bool linuxMasked = false;
    QString statementText = qmStatement_Text;
    const QList<RuleRow> &columns = qmRules.columns;
    int skipSelects = 0;
    if (zos) {
        QString refused;
        maskDb2ZosSelectLists(text, tokens, qmQryMsk, resolved(zosColumnStatement(queryNo, user, level)), qmStmt_FldM,
                              maskedNames, refused, skipSelects);
        if (!refused.isEmpty())
            return refuse(referenceRefusal(refused));
        checked = text;
    } else if (onLinux) {
        linuxMasked =
            maskDb2LinuxStatementText(statementText, internal, qmQryMsk,
                                      resolved(linuxColumnStatement(queryNo, qmUser_Name)), qmStmt_FldM, maskedNames);
        if (linuxMasked) {
            // the check reads the explained text, its literals blanked
            TokenTable literals(QStringLiteral("@ZPL@"));
            checked = prepared(statementText, literals);
        } else {
            checked = text;
        }
    } else if (!db2) {
        maskFirstSelectList(text, occurs, columns, internal);
        for (const RuleRow &rule : columns)
            if (!rule.name.isEmpty() && !rule.tbName.isEmpty() && occurs(rule.tbName)
                && std::none_of(maskedNames.begin(), maskedNames.end(),
                                [&](const MaskedName &m) { return m.name == rule.name; }))
                maskedNames.append({rule.name, {}, true});
        if (qmDriverId == QLatin1String("PG")) {
            QStringList maskedTables;
            // (each table once, a plain search before the word test's regular expression)
            QStringList candidates;
            for (const RuleRow &rule : columns)
                if (!rule.tbName.isEmpty() && occurs(rule.tbName.toUpper()))
                    addSorted(candidates, rule.tbName);
            for (const QString &candidate : candidates)
                if (tmCheckTokenInString(candidate, visible))
                    maskedTables << candidate;
            rowNames = rowReferences(visible, maskedTables);
        }
        checked = text;
    }
    // The outer parts of a subselect in FROM are checked as well (on z/OS their lists were checked
    // when they were rewritten).
    if (!zos)
        for (qsizetype i = 0; i < tokens.size(); ++i)
            if (tokens.kind(i) == TokenKind::Outer)
                checked.replace(tokens.tokenOf(i), tokens.text(i));
    const QString reference = unmaskedReference(checked, linuxMasked ? internal : tokens, maskedNames, rowNames,
                                                db2 ? Qt::CaseSensitive : Qt::CaseInsensitive, skipSelects);
    if (!reference.isEmpty())
        return refuse(referenceRefusal(reference));

    internal.restore(text);
    tokens.restore(text);
    if (linuxMasked) {
        internal.restore(statementText);
        text = statementText;
    }

    // PostgreSQL: a masked column written as a quoted lower-case name escaped the rewrite.
    // (each name is looked for once however many rules it has)
    if (qmDriverId == QLatin1String("PG")) {
        QSet<QString> looked;
        for (const RuleRow &rule : columns) {
            const QString quotedName = QLatin1Char('"') + rule.name.toLower() + QLatin1Char('"');
            if (looked.contains(quotedName))
                continue;
            looked.insert(quotedName);
            if (text.contains(quotedName))
                return refuse(referenceRefusal(quotedName));
        }
    }
    qmSQL = text;
    result.masked = true;
    return result;
}

} // namespace pkq
