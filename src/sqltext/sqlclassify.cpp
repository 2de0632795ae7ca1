/*
 * Classifies SQL by searching its text for keywords and patterns, without parsing it.
 * tmAddStatementSQL decides whether a statement only reads from a cleaned copy, without comments
 * and quoted parts, and may add a clause for DB2. The limit check and the command keyword lookup
 * search the text as given. Keyword lists and patterns are function statics, built on first use
 * and shared by later calls.
 */
#include "sqltext/sqlclassify.h"
#include "sqltext/sqltextutil.h"

#include <QRegularExpression>
#include <vector>

namespace pkq {

QString statementTypeText(StatementType type)
{
    switch (type) {
    case StatementType::None: return QString();
    case StatementType::Select: return QStringLiteral("SELECT");
    case StatementType::Insert: return QStringLiteral("INSERT");
    case StatementType::Update: return QStringLiteral("UPDATE");
    case StatementType::Delete: return QStringLiteral("DELETE");
    case StatementType::Ddl: return QStringLiteral("DDL");
    }
    return QString();
}

// The blank ending each entry is part of the match: "UPDATE " is not found in "UPDATED", so a
// column of that name does not make a query count as changing data.
const QStringList &dataChangingKeywords()
{
    static const QStringList list{QStringLiteral("INSERT "),  QStringLiteral("UPDATE "),   QStringLiteral("DELETE "),
                                  QStringLiteral("MERGE "),   QStringLiteral("TRUNCATE "), QStringLiteral("CREATE "),
                                  QStringLiteral("ALTER "),   QStringLiteral("DROP "),     QStringLiteral("RENAME "),
                                  QStringLiteral("COMMENT "), QStringLiteral("GRANT "),    QStringLiteral("REVOKE "),
                                  QStringLiteral("COMMIT "),  QStringLiteral("ROLLBACK "), QStringLiteral("SAVEPOINT "),
                                  QStringLiteral("CALL ")};
    return list;
}

// The order matters: tmGetCommandKeyword returns the first entry of this table that fits, not the
// first word in the statement.
const QStringList &commandKeywordTable()
{
    static const QStringList list{QStringLiteral("CREATE"),  QStringLiteral("DROP"),     QStringLiteral("ALLOCATE"),
                                  QStringLiteral("ALTER"),   QStringLiteral("COMMIT"),   QStringLiteral("CONNECT"),
                                  QStringLiteral("DECLARE"), QStringLiteral("GRANT"),    QStringLiteral("INCLUDE"),
                                  QStringLiteral("LOCK"),    QStringLiteral("MERGE"),    QStringLiteral("OPEN"),
                                  QStringLiteral("PREPARE"), QStringLiteral("RENAME"),   QStringLiteral("REVOKE"),
                                  QStringLiteral("SET"),     QStringLiteral("TRUNCATE"), QStringLiteral("INSERT"),
                                  QStringLiteral("DELETE"),  QStringLiteral("UPDATE"),   QStringLiteral("FROM(")};
    return list;
}

namespace {
// The cleaned, upper-case copy the read-only decision looks at.
QString cleanedForReadOnly(const QString &sql)
{
    // The dot has to match line ends too, or a comment spanning several lines would stay; the
    // shortest match keeps the SQL between two comments.
    static const QRegularExpression blockComment(QStringLiteral("/\\*.*?\\*/"),
                                                 QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression lineComment(QStringLiteral("--.*?$"), QRegularExpression::MultilineOption);
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    static const QRegularExpression quoted(QStringLiteral("'[\\s\\S]*?'|\"[\\s\\S]*?\""),
                                           QRegularExpression::CaseInsensitiveOption);
    QString c = sql;
    c.replace(blockComment, QString());
    // Has to run while the line ends are still there: once they are blanks, a "--" comment would
    // swallow the rest of the statement.
    c.replace(lineComment, QString());
    for (QChar &ch : c) {
        const char16_t u = ch.unicode();
        if (u == 13 || u == 10 || u == 9)
            ch = QLatin1Char(' ');
    }
    c.replace(spaces, QStringLiteral(" "));
    // Quoted text is data or a name, so a literal such as 'DROP ' must not count as a command.
    c.replace(quoted, QString());
    return sqlUpper(sqlTrim(c));
}
} // namespace

QString tmAddStatementSQL(const QString &qmDriverId, const QString &qmSQL, bool &qmReadOnly)
{
    QString result = qmSQL;
    qmReadOnly = true;
    // Used for the decisions only; the text returned is built from qmSQL, with its comments and
    // layout untouched.
    const QString cleaned = cleanedForReadOnly(qmSQL);
    for (const QString &kw : dataChangingKeywords()) {
        if (cleaned.contains(kw)) {
            qmReadOnly = false;
            break;
        }
    }
    // Because the cleaned copy is in capitals with single blanks, a clause written as "with", line
    // end, "ur" is recognised and not added twice. Otherwise "select a from t" becomes "select a
    // from t WITH UR ".
    if (qmDriverId == QLatin1String("DB2") && qmReadOnly && !cleaned.contains(QLatin1String(" WITH UR")))
        result = qmSQL + QStringLiteral(" WITH UR ");
    return result;
}

bool parseSQL_HasLimitClause(const QString &qmDriverId, const QString &qmSQL)
{
    using RX = QRegularExpression;
    // These patterns ask for a number written out, so a limit given as a parameter is not counted.
    static const RX fetchFirst(QStringLiteral("\\bFETCH\\s+FIRST\\s+\\d+\\s+ROWS\\s+ONLY\\b"),
                               RX::CaseInsensitiveOption);
    static const RX rownum(QStringLiteral("\\bROWNUM\\s*(<=|<)\\s*\\d+\\b"), RX::CaseInsensitiveOption);
    static const RX limit(QStringLiteral("\\bLIMIT\\s+\\d+\\b"), RX::CaseInsensitiveOption);
    static const RX top(QStringLiteral("\\bSELECT\\s+TOP\\s+\\d+\\b"), RX::CaseInsensitiveOption);
    std::vector<const RX *> patterns;
    if (qmDriverId == QLatin1String("DB2"))
        patterns = {&fetchFirst};
    else if (qmDriverId == QLatin1String("ORA"))
        patterns = {&fetchFirst, &rownum};
    else if (qmDriverId == QLatin1String("PG") || qmDriverId == QLatin1String("SQLITE"))
        patterns = {&limit};
    else if (qmDriverId == QLatin1String("MSSQL"))
        patterns = {&top};
    // A driver not named above leaves the list empty, and the answer is false.
    for (const RX *rx : patterns)
        if (rx->match(qmSQL).hasMatch())
            return true;
    return false;
}

QString tmGetCommandKeyword(const QString &qmSQL)
{
    const QStringList &table = commandKeywordTable();
    // Covers positions 0 to 19, CREATE to UPDATE, so an entry put in before UPDATE pushes it out
    // of reach. SET stands before UPDATE, so "UPDATE T SET A = 1" gives SET.
    for (int k = 0; k < 20; ++k) {
        const QString &kw = table.at(k);
        // The comparison heeds letter case, so words in small letters are not found.
        const qsizetype p = qmSQL.indexOf(kw);
        if (p < 0)
            continue;
        // Codes up to 32 take in blanks, tabs and line ends. "DROP_DATE" is no hit for DROP, as
        // the underscore lies above them.
        const bool before = p == 0 || qmSQL.at(p - 1).unicode() <= 32;
        const qsizetype after = p + kw.size();
        const bool afterOk = after >= qmSQL.size() || qmSQL.at(after).unicode() <= 32;
        if (before && afterOk)
            return kw;
    }
    return QString();
}

} // namespace pkq
