// Forbidden tables.
#include "access/forbidden.h"
#include "access/sqlliteral.h"
#include "core/connsetup.h"
#include "core/dbaccess.h"
#include "core/localstore.h"
#include "sqltext/stmthelpers.h"

namespace pkq {

namespace {
// Composes the query for whole-table bans, runs it and tests table names against the result.
// Loading chooses the connection that holds the rules and hands a query on it to the search, which
// builds the statement, resolves its table placeholders and turns the rows into text entries. The
// check needs no database: it compares strings with a list loaded earlier.
const QString kAll = QStringLiteral("*ALL");
QString quoted(const QString &text) { return accessLiteral(text); }
} // namespace

// Any other mix of the two names, such as "*ALL" for both, adds no table filter: tables with rules
// on single columns are then listed too. The masking rewrite relies on this for Db2 statements
// without plan data.
QString forbiddenTablesStatement(const QString &qmDriverId, const QString &qmUserName, const QString &qmAbiLevel,
                                 const QString &qmTBCreator, const QString &qmTBName)
{
    const bool db2 = qmDriverId == QLatin1String("DB2");
    // The rules for everybody, the user or the level.
    QString sql = QStringLiteral(" SELECT DISTINCT MK.TBCREATOR, MK.TBNAME    FROM #CRVN_GEN_MSKDBR AS MK   WHERE "
                                 "MK.MSK_USRPRF IN (  '*ALL'                          , ")
                  + quoted(qmUserName) + QStringLiteral("                          , ") + quoted(qmAbiLevel)
                  + QStringLiteral(" ) ");
    // Every forbidden table, or one table.
    if (qmTBCreator.isEmpty() && qmTBName.isEmpty())
        sql += QStringLiteral(" AND MK.NAME = ") + quoted(kAll);
    else if (!qmTBCreator.isEmpty() && !qmTBName.isEmpty() && qmTBCreator != kAll && qmTBName != kAll)
        sql += QStringLiteral(" AND MK.TBCREATOR = ") + quoted(qmTBCreator) + QStringLiteral(" AND MK.TBNAME = ")
               + quoted(qmTBName);
    // Outside Db2 the rule tables hold the rules of every driver.
    if (!db2)
        sql += QStringLiteral(" AND MK.DRIVER_ID = ") + quoted(qmDriverId);
    // Nothing for exempted users and levels.
    sql += QStringLiteral("    AND NOT EXISTS ") + QStringLiteral("      ( SELECT 1 ")
           + QStringLiteral("          FROM #CRVN_GEN_MSKEXL AS EX ")
           + QStringLiteral("          WHERE EX.MSK_USRPRF IN ( ") + quoted(qmUserName)
           + QStringLiteral("                                 , ") + quoted(qmAbiLevel) + QStringLiteral(" ) ");
    // The driver test is repeated inside the subquery so that an exemption recorded for one driver
    // does not lift the rules of another. The subquery does not refer to MK: a single matching
    // exemption empties the whole result, not just one table's rows.
    if (!db2)
        sql += QStringLiteral(" AND EX.DRIVER_ID = ") + quoted(qmDriverId);
    sql += QStringLiteral("  ) ");
    return sql;
}

QStringList tmSearchForbiddenTable(DbQuery &qmQry, const QString &qmDriverId, const QString &qmUserName,
                                   const QString &qmAbiLevel, const QString &qmTBCreator, const QString &qmTBName,
                                   const QString &qmGeneralSchema)
{
    const QString sql = tmChangeTableName(
        qmUserName, forbiddenTablesStatement(qmDriverId, qmUserName, qmAbiLevel, qmTBCreator, qmTBName), qmDriverId,
        false, qmGeneralSchema);
    QStringList list;
    qmQry.open(sql);
    for (; !qmQry.eof(); qmQry.next()) {
        const QString creator = qmQry.field(0).asString();
        const QString name = qmQry.field(1).asString();
        list << (creator.isEmpty() ? name : creator + QLatin1Char('.') + name);
    }
    qmQry.close();
    return list;
}

// Splits at the first dot: "app.orders" is looked up as "APP.ORDERS", and "A.B.C" as schema "A"
// with name "B.C". The comparison is exact, so entries must be in upper case to match.
bool tmCheckForbiddenTable(const QString &qmOwnerSchema, const QString &qmTableName,
                           const QStringList &qmListForbiddenTable)
{
    const qsizetype dot = qmTableName.indexOf(QLatin1Char('.'));
    // A leading dot (position 0) counts as no schema. The owner schema is used in the case given,
    // unlike a schema written in the name, so callers must pass it as the rule table spells it.
    const QString schema = dot > 0 ? qmTableName.left(dot).toUpper() : qmOwnerSchema;
    const QString name = (dot >= 0 ? qmTableName.mid(dot + 1) : qmTableName).toUpper();
    return qmListForbiddenTable.contains(schema + QLatin1Char('.') + name, Qt::CaseSensitive);
}

QStringList tmLoadForbiddenTables(DbConnection &qmDbCnn, LocalStores &qmStores, const ConnectionFields &qmFields,
                                  const QString &qmAbiLevel, const QString &qmGeneralSchema)
{
    if (qmFields.cnnDriverId == QLatin1String("DB2")) {
        DbQuery query(&qmDbCnn);
        // The two empty names select the "*ALL" branch of forbiddenTablesStatement, so tables that
        // only have column rules stay out of the list.
        return tmSearchForbiddenTable(query, qmFields.cnnDriverId, qmFields.cnnUser_Name, qmAbiLevel, QString(),
                                      QString(), qmGeneralSchema);
    }
    // Tested before a query is made on the store's connection. The empty list means that
    // tmCheckForbiddenTable finds no table forbidden.
    if (!qmStores.localStoreAvailable())
        return {};
    DbQuery query(&qmStores.fdCnnLog);
    return tmSearchForbiddenTable(query, qmFields.cnnDriverId, qmFields.cnnUser_Name, qmAbiLevel, QString(), QString(),
                                  qmGeneralSchema);
}

} // namespace pkq
