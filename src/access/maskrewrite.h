#pragma once
// The masking rewrite of the statements a user runs while dynamic masking is in force: the
// statement is screened (does it read a table with masking rules for this user, is it a SELECT of
// a shape that can be rewritten, does it name a forbidden table) and the masked columns of its
// select list are replaced by their masking expressions.
//
// Three procedures: every driver other than Db2 masks the first select list by column name with the
// in-memory copy of the rules; Db2 for z/OS rebuilds every select list from the access plan that
// EXPLAIN wrote (PLAN_TABLE, DSN_STATEMNT_TABLE, the catalog's SYSCOLUMNS); Db2 on Linux edits the
// statement text EXPLAIN recorded (EXPLAIN_STREAM, EXPLAIN_STATEMENT). Whatever the procedure, a
// masked column that would still come back as it is (in any select list, under a quoted or
// differently written name, as a whole-row reference) makes the statement refused with a message
// naming it, and a Db2 statement without plan data that names a table with rules is refused too.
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
// qmQryMsk a query on the database connection (Db2, where the rules and the plan live). qmQryNo,
// qmExplain_Time and qmStatement_Text are what EXPLAIN gave for the statement (empty or "0" when it
// was not explained); qmGeneralSchema is the general-tables schema setting that places the rule
// tables on Db2 (usrKinDDMskCenterDB2Alias). qmStmt_FldM receives, sorted and without
// duplicates, the forbidden tables named by a refused statement or the masked column references.
// The special-function refusal ("CRVN_K") raises PkqError; database errors of the rule queries
// reach the caller unchanged.
MaskingResult mskdbr_GetSqlMasked_External(DbQuery &qmQryRules, DbQuery &qmQryMsk, const QString &qmQryNo,
                                           const QString &qmUser_Name, const QString &qmKinLivAbi,
                                           const QString &qmDriverId, const QString &qmOwnerSchema,
                                           const QString &qmOpSystem, const QString &qmExplain_Time,
                                           const QString &qmStatement_Text, StatementType &qmStmt_Type, QString &qmSQL,
                                           QStringList &qmStmt_FldM, const QStringList &qmListForbiddenTable,
                                           const QString &qmGeneralSchema = QString());
// The same with the rules already read (tmReadMaskingRules for the same user, level and driver):
// the run path keeps them, so that a statement on tables without rules costs no query at all.
MaskingResult mskdbr_GetSqlMasked_External(const MaskingRules &qmRules, DbQuery &qmQryMsk, const QString &qmQryNo,
                                           const QString &qmUser_Name, const QString &qmKinLivAbi,
                                           const QString &qmDriverId, const QString &qmOwnerSchema,
                                           const QString &qmOpSystem, const QString &qmExplain_Time,
                                           const QString &qmStatement_Text, StatementType &qmStmt_Type, QString &qmSQL,
                                           QStringList &qmStmt_FldM, const QStringList &qmListForbiddenTable,
                                           const QString &qmGeneralSchema = QString());

// The rule query on the in-memory copy for drivers other than Db2 (placeholders not resolved):
// the rules of "*ALL", the user or the level for the driver, none when an exemption names the user
// or the level for the driver. withColumns: the masked columns only (no "*ALL" rows) with their
// expressions, as the select-list rewrite reads them; otherwise every rule's table and column.
QString maskingRulesStatement(const QString &qmDriverId, const QString &qmUserName, const QString &qmAbiLevel,
                              bool withColumns);

} // namespace pkq
