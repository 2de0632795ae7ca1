#pragma once
// The masking rewrite of the statements a user runs while dynamic masking is in force: the
// statement is screened (does it read a table with masking rules for this user, is it a SELECT of
// a shape that can be rewritten, does it name a forbidden table) and the masked columns of its
// select list are replaced by their masking expressions.
//
// Built here for every driver other than Db2 (the first select list is masked by column name with
// the in-memory copy of the rules). On Db2 the statement is left as it is (the plan-based
// procedures are not built yet).
#include <QString>
#include <QStringList>

namespace pkq {

class DbQuery;
enum class StatementType;

// One rule as the rule queries return it.
struct MaskingRuleRow {
    QString tbCreator, tbName, name, expression;
};

// The rules of one user, level and driver as the rewrite reads them: every rule's table (the
// masked-table test) and the masked columns with their expressions (the select-list rewrite).
// They change only when the in-memory copy is loaded again, so a caller may keep them.
struct MaskingRules {
    bool read = false; // false: never read (Db2, or no rule copy this run)
    QList<MaskingRuleRow> tables;
    QList<MaskingRuleRow> columns;
};

// Reads the rules of qmUserName / qmAbiLevel for qmDriverId on qmQryRules (a query on the
// connection of the in-memory copy). Nothing is read for Db2, nor when that connection is closed.
MaskingRules tmReadMaskingRules(DbQuery &qmQryRules, const QString &qmDriverId, const QString &qmUserName,
                                const QString &qmAbiLevel);

// The outcome of one call.
struct MaskingResult {
    bool masked = false;        // the statement was rewritten
    QString qmMaskErrorMessage; // not empty: the statement must not run, this is the error to raise
};

// Screens and rewrites qmSQL in place (qmSQL keeps the statement as received when no table of it
// has rules for the user). qmQryRules is a query on the connection of the in-memory rule copy;
// qmQryMsk a query on the database connection (Db2). qmStmt_FldM receives, sorted and without
// duplicates, the forbidden tables named by a refused statement or the masked column references.
// The special-function refusal ("CRVN_K") raises PkqError; database errors of the rule queries
// reach the caller unchanged.
MaskingResult mskdbr_GetSqlMasked_External(DbQuery &qmQryRules, DbQuery &qmQryMsk, const QString &qmQryNo,
                                           const QString &qmUser_Name, const QString &qmKinLivAbi,
                                           const QString &qmDriverId, const QString &qmOwnerSchema,
                                           const QString &qmOpSystem, StatementType &qmStmt_Type, QString &qmSQL,
                                           QStringList &qmStmt_FldM, const QStringList &qmListForbiddenTable);
// The same with the rules already read (tmReadMaskingRules for the same user, level and driver):
// the run path keeps them, so that a statement on tables without rules costs no query at all.
MaskingResult mskdbr_GetSqlMasked_External(const MaskingRules &qmRules, DbQuery &qmQryMsk, const QString &qmQryNo,
                                           const QString &qmUser_Name, const QString &qmKinLivAbi,
                                           const QString &qmDriverId, const QString &qmOwnerSchema,
                                           const QString &qmOpSystem, StatementType &qmStmt_Type, QString &qmSQL,
                                           QStringList &qmStmt_FldM, const QStringList &qmListForbiddenTable);

// The rule query on the in-memory copy for drivers other than Db2 (placeholders not resolved):
// the rules of "*ALL", the user or the level for the driver, none when an exemption names the user
// or the level for the driver. withColumns: the masked columns only (no "*ALL" rows) with their
// expressions, as the select-list rewrite reads them; otherwise every rule's table and column.
QString maskingRulesStatement(const QString &qmDriverId, const QString &qmUserName, const QString &qmAbiLevel,
                              bool withColumns);

} // namespace pkq
