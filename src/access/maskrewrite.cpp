// The masking rewrite of SELECT statements (drivers other than Db2).
#include "access/maskrewrite.h"
#include "access/sqlliteral.h"
#include "core/dbaccess.h"
#include "core/pkqerror.h"
#include "sqltext/sqlclassify.h"
#include "sqltext/stmthelpers.h"

#include <QRegularExpression>

#include <algorithm>

namespace pkq {

namespace {

const QString kCrLf = QStringLiteral("\r\n");

using RuleRow = MaskingRuleRow;

// Texts set aside while the statement is rewritten, each under a token: a prefix and the entry's
// number in six digits.
class TokenTable {
public:
    explicit TokenTable(QString prefix) : m_prefix(std::move(prefix)) {}
    QString add(const QString &text)
    {
        m_texts << text;
        return tokenOf(m_texts.size() - 1);
    }
    QString tokenOf(qsizetype i) const { return m_prefix + QString::number(i).rightJustified(6, QLatin1Char('0')); }
    qsizetype size() const { return m_texts.size(); }
    const QString &text(qsizetype i) const { return m_texts.at(i); }
    // Puts every text back in place of its token, pass after pass while a pass still changes the
    // statement (a text set aside may hold tokens of its own).
    void restore(QString &sql) const
    {
        for (bool changed = true; changed;) {
            const QString before = sql;
            for (qsizetype i = m_texts.size() - 1; i >= 0; --i)
                sql.replace(tokenOf(i), m_texts.at(i), Qt::CaseInsensitive);
            changed = sql != before;
        }
    }

private:
    QString m_prefix;
    QStringList m_texts;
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

// The statement as the screening reads it: literals and quoted identifiers set aside under
// tokens, no blanks around dots, upper case.
QString prepared(const QString &sql, TokenTable &tokens)
{
    QString text = sql;
    // Literals: the first pair of single quotes, again and again, each pair with all its copies.
    for (;;) {
        const qsizetype open = text.indexOf(QLatin1Char('\''));
        const qsizetype close = open < 0 ? -1 : text.indexOf(QLatin1Char('\''), open + 1);
        if (close < 0)
            break;
        const QString segment = text.mid(open, close - open + 1);
        text.replace(segment, tokens.add(segment));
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
            text.replace(segment, tokens.add(segment));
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
        text = tokens.add(outer) + text.mid(m.capturedEnd());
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

// Every other driver: the masked columns of the first select list, found by name, become their
// masking expressions, with the column's name as alias when the user gave none.
void maskFirstSelectList(QString &text, const QList<RuleRow> &rules)
{
    const qsizetype select = text.indexOf(QLatin1String("SELECT"));
    const qsizetype from = select < 0 ? -1 : text.indexOf(QLatin1String("FROM"), select + 6);
    if (from < 0)
        return;
    // The segment runs from the T of SELECT to the F of FROM; only what lies between them changes.
    const qsizetype start = select + 5;
    QString s = text.mid(start, from - start + 1);
    TokenTable internal(QStringLiteral("@XWX@"));
    for (const RuleRow &rule : rules) {
        const QString &name = rule.name;
        if (name.isEmpty() || rule.tbName.isEmpty() || !text.contains(rule.tbName))
            continue;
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
            const bool userAlias = next < s.size() - 1 && s.at(next) != QLatin1Char(',');
            const QString alias = userAlias ? QString() : QStringLiteral(" AS \"") + name + QLatin1Char('"');
            QString expression = rule.expression.trimmed();
            expression.replace(QLatin1String("#NAM#"), reference, Qt::CaseInsensitive);
            s.replace(qualifierStart, end - qualifierStart, internal.add(expression + alias));
            at = 0; // search the name again from the start of the list
        }
    }
    internal.restore(s);
    text = text.left(start) + s + text.mid(from + 1);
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
                                           const QString &qmOpSystem, StatementType &qmStmt_Type, QString &qmSQL,
                                           QStringList &qmStmt_FldM, const QStringList &qmListForbiddenTable)
{
    return mskdbr_GetSqlMasked_External(tmReadMaskingRules(qmQryRules, qmDriverId, qmUser_Name, qmKinLivAbi), qmQryMsk,
                                        qmQryNo, qmUser_Name, qmKinLivAbi, qmDriverId, qmOwnerSchema, qmOpSystem,
                                        qmStmt_Type, qmSQL, qmStmt_FldM, qmListForbiddenTable);
}

MaskingResult mskdbr_GetSqlMasked_External(const MaskingRules &qmRules, DbQuery &, const QString &, const QString &,
                                           const QString &, const QString &qmDriverId, const QString &qmOwnerSchema,
                                           const QString &, StatementType &qmStmt_Type, QString &qmSQL,
                                           QStringList &qmStmt_FldM, const QStringList &qmListForbiddenTable)
{
    MaskingResult result;
    // Db2 is left to its own procedures (not built here): the statement runs as it is. Without
    // rules of this user for the driver, the statement runs exactly as received and is not even
    // prepared.
    const QList<RuleRow> &tables = qmRules.tables;
    if (qmDriverId == QLatin1String("DB2") || tables.isEmpty())
        return result;

    TokenTable tokens(QStringLiteral("@ZPT@"));
    QString text = prepared(qmSQL, tokens);
    // A plain search first for an ordinary name: the word test costs a regular expression per rule.
    const auto ordinary = [](const QString &name) {
        return std::all_of(name.begin(), name.end(), [](QChar c) { return c.isLetterOrNumber() || c == u'_'; });
    };
    const bool readsMaskedTable = std::any_of(tables.begin(), tables.end(), [&](const RuleRow &r) {
        if (r.tbName.isEmpty() || (ordinary(r.tbName) && !text.contains(r.tbName, Qt::CaseInsensitive)))
            return false;
        return tmCheckTokenInString(r.tbName, text);
    });
    if (!readsMaskedTable)
        return result;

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
    QString refusal = shapeRefusal(text, qmDriverId);
    if (refusal.isEmpty())
        refusal = setAsideOuterParts(text, tokens);
    if (!refusal.isEmpty())
        return refuse(refusal);

    // The first select list, by column name, with the masked columns of this user.
    const QList<RuleRow> &columns = qmRules.columns;
    maskFirstSelectList(text, columns);
    tokens.restore(text);

    // PostgreSQL: a masked column written as a quoted lower-case name escaped the rewrite.
    if (qmDriverId == QLatin1String("PG")) {
        for (const RuleRow &rule : columns) {
            const QString quotedName = QLatin1Char('"') + rule.name.toLower() + QLatin1Char('"');
            if (text.contains(quotedName))
                return refuse(QStringLiteral("Rilevato riferimento [") + quotedName
                              + QStringLiteral("] non compatibile con i criteri di mascheramento dati dinamico , "
                                               "modificare statement SQL."));
        }
    }
    qmSQL = text;
    result.masked = true;
    return result;
}

} // namespace pkq
