/*
 * Plays a Db2 server for tests on one in-memory SQLite connection, with each Db2 schema as an
 * attached database. The constructor lays out the catalog, explain and rule tables; tests then add
 * tables, rules and exemptions, and set the plan that the next EXPLAIN is to report. command()
 * recognises EXPLAIN and writes those prepared rows into the explain tables, where the code under
 * test reads them back with ordinary queries. Statements that go through queryValue(), command()
 * and firstRow() are also logged in sent, in order, while rows() logs nothing.
 */
#include "db2double.h"

#include "core/pkqerror.h"

#include <QRegularExpression>

namespace pkqtest {

using pkq::DbQuery;

// The connection must be open and a schema attached before a table can be created in it.
// explainedUser starts as the connected user but is separate from it: user names the schema of the
// explain tables, explainedUser is the requester written into their rows.
Db2Double::Db2Double(const QString &connectedUser, const QString &general)
    : user(connectedUser), generalSchema(general), explainedUser(connectedUser)
{
    cnn.setParams({QStringLiteral("DriverID=SQLITE"), QStringLiteral("Database=:memory:")});
    cnn.open();
    attach(user);
    attach(QStringLiteral("SYSIBM"));
    const QString u = user + QLatin1Char('.');
    cnn.execute("CREATE TABLE " + u + "CRVN_LOC_QRYCNT (QUERYNO INTEGER)");
    cnn.execute("CREATE TABLE " + u
                + "PLAN_TABLE (QUERYNO INTEGER, QBLOCKNO INTEGER, PLANNO INTEGER, PROGNAME VARCHAR(128), "
                  "GROUP_MEMBER VARCHAR(24), CREATOR VARCHAR(128), TNAME VARCHAR(128), TABNO INTEGER, "
                  "CORRELATION_NAME VARCHAR(128), TABLE_TYPE CHAR(1), EXPLAIN_TIME VARCHAR(26))");
    cnn.execute("CREATE TABLE " + u
                + "DSN_STATEMNT_TABLE (QUERYNO INTEGER, PROGNAME VARCHAR(128), EXPLAIN_TIME VARCHAR(26), "
                  "STMT_TYPE CHAR(6), TOTAL_COST VARCHAR(30))");
    cnn.execute("CREATE TABLE " + u
                + "EXPLAIN_STATEMENT (EXPLAIN_REQUESTER VARCHAR(128), EXPLAIN_TIME VARCHAR(26), EXPLAIN_LEVEL "
                  "CHAR(1), QUERYNO INTEGER, STATEMENT_TYPE CHAR(2), TOTAL_COST VARCHAR(30), STATEMENT_TEXT TEXT)");
    cnn.execute("CREATE TABLE " + u
                + "EXPLAIN_STREAM (EXPLAIN_REQUESTER VARCHAR(128), EXPLAIN_TIME VARCHAR(26), EXPLAIN_LEVEL CHAR(1), "
                  "SOURCE_TYPE CHAR(1), OBJECT_SCHEMA VARCHAR(128), OBJECT_NAME VARCHAR(128), COLUMN_NAMES TEXT)");
    cnn.execute("CREATE TABLE SYSIBM.SYSCOLUMNS (TBCREATOR VARCHAR(128), TBNAME VARCHAR(128), NAME VARCHAR(128), "
                "COLNO INTEGER, COLTYPE CHAR(8), LENGTH INTEGER, SCALE INTEGER)");
    cnn.execute("CREATE TABLE SYSIBM.SYSINDEXES (CREATOR VARCHAR(128), NAME VARCHAR(128), TBCREATOR VARCHAR(128), "
                "TBNAME VARCHAR(128))");
    // The rule tables live in the general-tables schema, and in the user's own for an
    // installation that names none.
    for (const QString &schema : {generalSchema, user}) {
        // The two schemas may be the same: attach() then returns early and IF NOT EXISTS leaves
        // the first tables alone.
        attach(schema);
        cnn.execute("CREATE TABLE IF NOT EXISTS " + schema
                    + ".CRVN_GEN_MSKDBR (DRIVER_ID CHAR(10), MSK_USRPRF CHAR(10), MSK_PRFLVL CHAR(2), "
                      "TBCREATOR CHAR(128), TBNAME CHAR(128), NAME CHAR(128), STM_MSK_FLD CHAR(256))");
        cnn.execute("CREATE TABLE IF NOT EXISTS " + schema
                    + ".CRVN_GEN_MSKEXL (DRIVER_ID CHAR(10), MSK_USRPRF CHAR(10), MSK_PRFLVL CHAR(2))");
    }
}

void Db2Double::attach(const QString &schema)
{
    if (m_schemas.contains(schema))
        return;
    cnn.execute("ATTACH DATABASE ':memory:' AS " + schema);
    m_schemas << schema;
}

// Describes the table in SYSIBM.SYSCOLUMNS as well as creating it, so that code reading the
// catalog finds its columns. Each entry of rows follows VALUES as it is, so it must bring its own
// brackets, as in (1, 'A').
void Db2Double::createTable(const QString &schema, const QString &table, const QList<Column> &columns,
                            const QStringList &rows)
{
    attach(schema);
    QStringList defs;
    DbQuery catalog(&cnn);
    catalog.setSQL(QStringLiteral("INSERT INTO SYSIBM.SYSCOLUMNS VALUES (?, ?, ?, ?, ?, ?, ?)"));
    catalog.prepare();
    int colno = 0;
    for (const Column &c : columns) {
        defs << c.name + QLatin1Char(' ') + c.type;
        // Column numbers start at 1. The catalog gets the bare type name, VARCHAR for VARCHAR(10),
        // with length and scale in columns of their own, while the table definition keeps the full
        // type. The order must match the seven columns of SYSCOLUMNS.
        const QVariant values[] = {schema, table, c.name, ++colno, c.type.section(QLatin1Char('('), 0, 0),
                                   c.length, c.scale};
        for (int i = 0; i < 7; ++i)
            catalog.setParam(i, values[i]);
        catalog.execute();
    }
    cnn.execute("CREATE TABLE " + schema + '.' + table + " (" + defs.join(QStringLiteral(", ")) + ')');
    for (const QString &row : rows)
        cnn.execute("INSERT INTO " + schema + '.' + table + " VALUES " + row);
}

void Db2Double::addRule(const QString &ruleUser, const QString &level, const QString &creator, const QString &table,
                        const QString &column, const QString &expression, const QString &schema)
{
    // An empty schema means the general one. Any other must already hold the rule table, which the
    // constructor creates for the general schema and the user's own.
    DbQuery ins(&cnn);
    ins.setSQL("INSERT INTO " + (schema.isEmpty() ? generalSchema : schema)
               + ".CRVN_GEN_MSKDBR VALUES ('DB2', ?, ?, ?, ?, ?, ?)");
    ins.prepare();
    // The order follows the table's columns after DRIVER_ID, which is fixed to DB2 in the
    // statement. SQLite does not pad CHAR columns, so values are stored without trailing blanks.
    const QString values[] = {ruleUser, level, creator, table, column, expression};
    for (int i = 0; i < 6; ++i)
        ins.setParam(i, values[i]);
    ins.execute();
}

void Db2Double::addExemption(const QString &exemptUser, const QString &level, const QString &schema)
{
    DbQuery ins(&cnn);
    ins.setSQL("INSERT INTO " + (schema.isEmpty() ? generalSchema : schema) + ".CRVN_GEN_MSKEXL VALUES ('DB2', ?, ?)");
    ins.prepare();
    ins.setParam(0, exemptUser);
    ins.setParam(1, level);
    ins.execute();
}

// Replaces rows set earlier. They serve one successful EXPLAIN; one that fails leaves them in
// place for the next.
void Db2Double::nextPlan(const QList<PlanRow> &rows) { m_plan = rows; }

void Db2Double::nextLinuxPlan(const QString &optimizedText, const QList<StreamRow> &rows)
{
    m_optimizedText = optimizedText;
    m_stream = rows;
}

QString Db2Double::queryValue(const QString &sql)
{
    sent << sql;
    // SQLite has no FROM FINAL TABLE, so the request for a new query number is answered from the
    // counter, and no row is written to CRVN_LOC_QRYCNT. Raised before use, the counter gives a
    // new number at each call.
    if (sql.contains(QStringLiteral("FROM FINAL TABLE")) && sql.contains(QStringLiteral("CRVN_LOC_QRYCNT")))
        return QString::number(++counter);
    DbQuery q(&cnn);
    return pkq::QueryStatementBackend(q).queryValue(sql);
}

void Db2Double::command(const QString &sql)
{
    sent << sql;
    // The dot must match line breaks too, or a statement of several lines would not be seen as an
    // EXPLAIN and would go to SQLite as it stands.
    static const QRegularExpression explain(QStringLiteral("^EXPLAIN ALL SET QUERYNO=(\\d+) FOR (.*)$"),
                                            QRegularExpression::DotMatchesEverythingOption);
    const auto m = explain.match(sql);
    if (!m.hasMatch()) {
        // SQLite's COMMIT does not take the word WORK, so this exact text is logged and otherwise
        // skipped.
        if (sql != QLatin1String("COMMIT WORK"))
            cnn.execute(sql);
        return;
    }
    // Comes after the logging and before the first insert: the attempt shows in sent, but no
    // explain row is left behind.
    if (explainFails)
        throw pkq::PkqError(QStringLiteral("SQL0219N The required explanation table does not exist."));
    const qint64 queryNo = m.captured(1).toLongLong();
    const QString statement = m.captured(2);
    // Built from the query number, so 7 ends in 000007. Up to 999999 the text fills exactly 26
    // characters, differs for each number and sorts like it. The same time goes into all the
    // explain tables and ties their rows together.
    const QString time = QStringLiteral("2026-12-13-10.00.00.") + QString::number(queryNo).rightJustified(6, u'0');
    const QString type = statement.trimmed().startsWith(QStringLiteral("UPDATE"), Qt::CaseInsensitive)
                             ? QStringLiteral("U")
                             : QStringLiteral("S");
    const QString u = user + QLatin1Char('.');
    // Binds by position, so the order of the list must follow the question marks of the statement.
    const auto insert = [this](const QString &sql, const QVariantList &values) {
        DbQuery q(&cnn);
        q.setSQL(sql);
        q.prepare();
        for (int i = 0; i < values.size(); ++i)
            q.setParam(i, values.at(i));
        q.execute();
    };
    insert("INSERT INTO " + u + "DSN_STATEMNT_TABLE VALUES (?, 'PKQ', ?, ?, ?)", {queryNo, time, type, totalCost});
    // An empty correlation name is passed as an invalid QVariant instead of an empty text.
    for (const PlanRow &p : m_plan)
        insert("INSERT INTO " + u + "PLAN_TABLE VALUES (?, ?, ?, 'PKQ', '', ?, ?, ?, ?, ?, ?)",
               {queryNo, p.qblockno, p.planno, p.creator, p.tname, p.tabno,
                p.correlation.isEmpty() ? QVariant() : QVariant(p.correlation), p.tableType, time});
    const QString optimized = m_optimizedText.isEmpty() ? statement : m_optimizedText;
    // Writes the statement twice, told apart by EXPLAIN_LEVEL: O holds the text as sent, P the
    // optimized text, or the same text again when none was set.
    for (const auto &[level, text] : {std::pair{QStringLiteral("O"), statement}, std::pair{QStringLiteral("P"), optimized}})
        insert("INSERT INTO " + u + "EXPLAIN_STATEMENT VALUES (?, ?, ?, ?, ?, ?, ?)",
               {explainedUser, time, level, queryNo, type, totalCost, text});
    // an operator of the stream, then its data objects
    insert("INSERT INTO " + u + "EXPLAIN_STREAM VALUES (?, ?, 'P', 'O', NULL, NULL, NULL)", {explainedUser, time});
    for (const StreamRow &s : m_stream)
        insert("INSERT INTO " + u + "EXPLAIN_STREAM VALUES (?, ?, 'P', 'D', ?, ?, ?)",
               {explainedUser, time, s.schema, s.object, s.columnNames});
    // Without this the next EXPLAIN would report the same plan again; now it writes plan rows only
    // if a test sets new ones.
    m_plan.clear();
    m_stream.clear();
    m_optimizedText.clear();
}

bool Db2Double::firstRow(const QString &sql, QVariantMap &row)
{
    sent << sql;
    DbQuery q(&cnn);
    return pkq::QueryStatementBackend(q).firstRow(sql, row);
}

QList<QStringList> Db2Double::rows(const QString &sql)
{
    // SQLite does not know the isolation clause, so it is cut from the end of the query: "select 1
    // from t WITH UR " runs as "select 1 from t".
    static const QRegularExpression isolation(QStringLiteral("\\s+WITH\\s+UR\\s*$"),
                                              QRegularExpression::CaseInsensitiveOption);
    QString statement = sql;
    statement.remove(isolation);
    DbQuery q(&cnn);
    q.open(statement);
    QList<QStringList> result;
    for (; !q.eof(); q.next()) {
        QStringList values;
        // A null becomes the text NULL, which keeps it apart from an empty string in comparisons,
        // though not from a stored text "NULL".
        for (int i = 0; i < q.fieldCount(); ++i)
            values << (q.field(i).isNull() ? QStringLiteral("NULL") : q.field(i).asString());
        result << values;
    }
    q.close();
    return result;
}

} // namespace pkqtest
