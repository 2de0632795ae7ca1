#pragma once
// Forbidden tables: a masking rule whose column is "*ALL" forbids its whole table to the users it
// applies to. The list of a user is built once per connection and statements are tested against it.
#include <QString>
#include <QStringList>

namespace pkq {

class DbConnection;
class DbQuery;
class LocalStores;
struct ConnectionFields;

// The statement that lists the forbidden tables (placeholders not yet resolved): rules for
// "*ALL", the user or the level, restricted to the table qmTBCreator.qmTBName when both are given
// and neither is "*ALL", to the "*ALL" rules when both are empty, to the driver's rules unless
// the driver is "DB2"; void when an exemption names the user or the level.
QString forbiddenTablesStatement(const QString &qmDriverId, const QString &qmUserName, const QString &qmAbiLevel,
                                 const QString &qmTBCreator, const QString &qmTBName);

// Runs that statement, placeholders resolved for the user and the driver (qmGeneralSchema: the
// general-tables schema setting), on qmQry and returns one entry per row, "TBCREATOR.TBNAME" or
// "TBNAME" when the schema is empty, in the letter case of the rule table. Database errors reach
// the caller unchanged.
QStringList tmSearchForbiddenTable(DbQuery &qmQry, const QString &qmDriverId, const QString &qmUserName,
                                   const QString &qmAbiLevel, const QString &qmTBCreator, const QString &qmTBName,
                                   const QString &qmGeneralSchema = QString());

// True when qmTableName (qualified or not; unqualified names belong to qmOwnerSchema) is in the
// list: the upper-cased schema and name joined by "." equal an entry exactly.
bool tmCheckForbiddenTable(const QString &qmOwnerSchema, const QString &qmTableName,
                           const QStringList &qmListForbiddenTable);

// The forbidden tables of the connected user, as the connection set-up loads them when masking is
// active: for "DB2" from the server rule tables over the database connection itself, for every
// other driver from the rule tables of the local store (none without a local store this run).
QStringList tmLoadForbiddenTables(DbConnection &qmDbCnn, LocalStores &qmStores, const ConnectionFields &qmFields,
                                  const QString &qmAbiLevel, const QString &qmGeneralSchema);

} // namespace pkq
