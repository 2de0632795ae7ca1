/*
 * Classifies a statement and, when the connection settings ask for it, has Db2 explain it and
 * reads back cost and type. tmExplainStatement drives the work: it clears the last results,
 * classifies, draws a number from a counter table, runs EXPLAIN under that number and looks up the
 * row by it. The SQL passes through tmChangeTableName on its way to the backend, which runs it on
 * one shared query object. Results stay in members until the next call.
 */
#include "run/explain.h"
#include "core/dbaccess.h"
#include "core/helpers.h"
#include "core/pkqerror.h"
#include "run/statements.h"
#include "sqltext/sqlclassify.h"
#include "sqltext/sqlparser.h"
#include "sqltext/stmthelpers.h"

namespace pkq {

// ---- backend on a query ---------------------------------------------------------------------

QString QueryStatementBackend::queryValue(const QString &sql)
{
    // The query object is shared, so whatever an earlier call left open, for instance after an
    // exception, is closed before reuse.
    m_query.close();
    m_query.open(sql);
    QString value;
    if (!m_query.eof() && m_query.fieldCount() > 0)
        value = m_query.field(0).asString();
    m_query.close();
    return value;
}

void QueryStatementBackend::command(const QString &sql)
{
    m_query.close();
    m_query.execute(sql);
}

bool QueryStatementBackend::firstRow(const QString &sql, QVariantMap &row)
{
    m_query.close();
    m_query.open(sql);
    const bool found = !m_query.eof();
    // Upper-case keys allow lookups whatever case the driver reports. NULL becomes an invalid
    // QVariant, which reads as empty text. row is added to, not cleared, and stays untouched when
    // no row is found.
    if (found)
        for (int i = 0; i < m_query.fieldCount(); ++i)
            row.insert(m_query.field(i).name().toUpper(),
                       m_query.field(i).isNull() ? QVariant() : QVariant(m_query.field(i).asString()));
    m_query.close();
    return found;
}

// ---- explainer ------------------------------------------------------------------------------

namespace {
// A number with the regional thousands and decimal separators and a fixed count of decimals.
QString formatGrouped(double value, int decimals)
{
    // The sign is taken off first and put back last, so it survives a whole part of 0: -0.5 with
    // three decimals goes through "0.500" and ends as "-0", the regional separator and "500".
    const QString fixed = QString::number(value < 0 ? -value : value, 'f', decimals);
    const int dot = fixed.indexOf(QLatin1Char('.'));
    const QString whole = tmSetNumFmt(fixed.left(dot < 0 ? fixed.size() : dot).toLongLong());
    QString out = whole;
    if (dot >= 0)
        out += regionalSettings().envDecimalSeparator + fixed.mid(dot + 1);
    return value < 0 ? QLatin1Char('-') + out : out;
}

// The type EXPLAIN read back: its one-letter code or its name; what is not a data change (or a
// command) runs as a query.
StatementType explainedType(const QString &text)
{
    // Matching is exact and case-sensitive, on text the caller has trimmed. Names not listed, such
    // as SELECT, fall through to Select.
    static const QList<std::pair<QString, StatementType>> names = {
        {QStringLiteral("S"), StatementType::Select},      {QStringLiteral("D"), StatementType::Delete},
        {QStringLiteral("I"), StatementType::Insert},      {QStringLiteral("U"), StatementType::Update},
        {QStringLiteral("DELETE"), StatementType::Delete}, {QStringLiteral("INSERT"), StatementType::Insert},
        {QStringLiteral("UPDATE"), StatementType::Update}, {QStringLiteral("DDL"), StatementType::Ddl},
    };
    for (const auto &[name, type] : names)
        if (text == name)
            return type;
    return StatementType::Select;
}
} // namespace

// Gives only Ddl or Select: a data change in which no command keyword is found counts as Select
// until EXPLAIN reports its type. Malformed text is Select without a keyword check.
StatementType StatementExplainer::classify(const QString &statement, const QString &driverId, QString *upperCopy)
{
    QStringList codGen, valGen, cod, val;
    int lenOrigin = 0, endPos = 0;
    bool malformed = false, hasLimit = false;
    const QString copy =
        parseSQL_StmtSQL(statement, driverId, 20, codGen, valGen, cod, val, lenOrigin, endPos, malformed, hasLimit);
    if (upperCopy)
        *upperCopy = copy;
    // A command keyword bounded by blanks anywhere in the working copy makes it "DDL".
    if (!malformed && !tmGetCommandKeyword(copy).isEmpty())
        return StatementType::Ddl;
    return StatementType::Select;
}

QString StatementExplainer::tmExecQueryValue(const QString &sql, bool tolerant, const ExplainContext &ctx)
{
    const QString resolved = tmChangeTableName(ctx.userName, sql, ctx.driverId, true, ctx.generalSchema);
    try {
        return m_backend.queryValue(resolved);
    } catch (const std::exception &) {
        // With tolerant set, a failure looks the same as an empty value; unlike tmExecCommand, no
        // error message is kept.
        if (!tolerant)
            throw;
        return QString();
    }
}

bool StatementExplainer::tmExecCommand(const QString &sql, bool tolerant, const ExplainContext &ctx)
{
    const QString resolved = tmChangeTableName(ctx.userName, sql, ctx.driverId, true, ctx.generalSchema);
    lastCommandText = resolved;
    try {
        m_backend.command(resolved);
        return true;
    } catch (const std::exception &e) {
        QString text = errorText(e);
        // Set even when the exception goes on to the caller. A later success does not clear it.
        dsnExecStmSql_ErrorMessage = text.isEmpty() ? QStringLiteral("Errore generico statement SQL") : text;
        if (!tolerant)
            throw;
        return false;
    }
}

StatementType StatementExplainer::tmExplainStatement(const QString &statement, const ExplainContext &ctx)
{
    // Cleared up front so that a statement that is not explained does not show the figures of the
    // previous one. "DDL" remains the result text until something replaces it.
    dsnQueryNo = 0;
    dsnResultExplain = QStringLiteral("DDL");
    dsnTotalCost = 0;
    dsnTotalCostString.clear();
    dsnExplain_Time.clear();
    dsnStatement_Text.clear();
    zptTableNameReadStructure.clear();

    QString copy;
    StatementType type = classify(statement, ctx.driverId, &copy);
    if (type == StatementType::Select)
        zptTableNameReadStructure = tmReadTableName(copy);

    // Db2 on Linux is explained too while masking is in force: its masking reads the statement
    // text EXPLAIN records, and without it a masked table could not even be recognised.
    const bool linuxMasking = ctx.driverId == QLatin1String("DB2") && ctx.opSystem == QLatin1String("LINUX");
    if ((ctx.cnnFL_VIS_EXP_SQL == QLatin1String("Y") || linuxMasking) && ctx.cnnFL_MSK_DAT_DIN == QLatin1String("Y")
        && type == StatementType::Select) {
        // FINAL TABLE returns the row as updated, so raising the counter and fetching the new
        // number are one statement and no other update can slip between. Not tolerant: a failure
        // here goes to the caller.
        const QString number = tmExecQueryValue(
            QStringLiteral(
                "SELECT QUERYNO FROM FINAL TABLE   ( UPDATE #CRVN_LOC_QRYCNT      SET QUERYNO = QUERYNO + 1);"),
            false, ctx);
        bool ok = false;
        dsnQueryNo = number.trimmed().toLongLong(&ok);
        // A counter that comes back as "12,0" fails as an integer and is read as 12.0, giving 12;
        // unreadable text gives 0.
        if (!ok)
            dsnQueryNo = qint64(number.trimmed().replace(QLatin1Char(','), QLatin1Char('.')).toDouble());
        tmExecCommand(QStringLiteral("COMMIT WORK"), true, ctx);
        // Tolerant, so a failed EXPLAIN does not stop the caller: the number drops to 0 and the
        // result text says that no data is available.
        if (!tmExecCommand(QStringLiteral("EXPLAIN ALL SET QUERYNO=") + QString::number(dsnQueryNo)
                               + QStringLiteral(" FOR ") + statement,
                           true, ctx)) {
            dsnQueryNo = 0;
            dsnResultExplain = QStringLiteral("Dati di explain non disponibili.");
        }
        QString sql = QStringLiteral(" SELECT QUERYNO      , EXPLAIN_TIME      , TOTAL_COST");
        // Both branches deliver the columns STMT_TYPE and STATEMENT_TEXT, so the reading below is
        // the same for either table. Off Linux the statement text is the type once more.
        if (ctx.opSystem != QLatin1String("LINUX"))
            sql += QStringLiteral("      , STMT_TYPE") + QStringLiteral("      , STMT_TYPE AS STATEMENT_TEXT")
                   + QStringLiteral(" FROM #DSN_STATEMNT_TABLE ") + QStringLiteral(" WHERE QUERYNO = ")
                   + QString::number(dsnQueryNo);
        else
            sql += QStringLiteral("      , STATEMENT_TYPE AS STMT_TYPE ") + QStringLiteral("      , STATEMENT_TEXT ")
                   + QStringLiteral(" FROM #EXPLAIN_STATEMENT ") + QStringLiteral(" WHERE EXPLAIN_REQUESTER = ")
                   + QLatin1Char('\'') + ctx.userName + QLatin1Char('\'') + QStringLiteral("   AND EXPLAIN_LEVEL = ")
                   + QLatin1Char('\'') + QLatin1Char('P') + QLatin1Char('\'') + QStringLiteral("   AND QUERYNO = ")
                   + QString::number(dsnQueryNo);
        try {
            QVariantMap row;
            if (m_backend.firstRow(tmChangeTableName(ctx.userName, sql, ctx.driverId, true, ctx.generalSchema), row)) {
                QString costText = row.value(QStringLiteral("TOTAL_COST")).toString().trimmed();
                costText.replace(QLatin1Char(','), QLatin1Char('.'));
                // "12345,678" becomes 12345.678, then 12.345678, and is shown as 12, the regional
                // separator and 346.
                dsnTotalCost = costText.toDouble() / 1000.0;
                dsnTotalCostString = formatGrouped(dsnTotalCost, 3);
                dsnExplain_Time = row.value(QStringLiteral("EXPLAIN_TIME")).toString();
                // the one-letter codes of z/OS name the data changes; the message shows the text read
                QString typeText = row.value(QStringLiteral("STMT_TYPE")).toString().trimmed();
                dsnStatement_Text = row.value(QStringLiteral("STATEMENT_TEXT")).toString();
                // The type read back replaces the one from classify and is what the method
                // returns: "D" gives Delete.
                type = explainedType(typeText);
                // Data changes, DDL and "S" are shown by their type name. Other text, such as
                // "MERGE", is shown as read while the type is Select.
                if (type != StatementType::Select)
                    typeText = statementTypeText(type);
                else if (typeText == QLatin1String("S"))
                    typeText = statementTypeText(StatementType::Select);
                dsnResultExplain = QStringLiteral("QueryNo [") + tmSetNumFmt(dsnQueryNo) + QLatin1Char(']')
                                   + QStringLiteral(" Relative cost estimate = ") + dsnTotalCostString
                                   + QStringLiteral(" Type = ") + typeText;
            }
        } catch (const std::exception &) {
            // the read-back is best effort
        }
        if (type == StatementType::Select)
            zptTableNameReadStructure = tmReadTableName(copy);
    }
    return type;
}

} // namespace pkq
