#pragma once
// Statement classification: the read-only decision with the Db2 uncommitted-read clause, the
// row-limit clause detection and the command keyword detection.
#include <QString>
#include <QStringList>

namespace pkq {

// The kind of a statement as the pipeline runs it: a query returning rows, a data change named by
// EXPLAIN, or any other command (shown as "DDL"). None until a statement has been classified.
enum class StatementType { None, Select, Insert, Update, Delete, Ddl };
// The type's name where a person or a program reads it (messages, the window's "Stmt Type: "
// text, pkqtool's JSON): "SELECT", "INSERT", "UPDATE", "DELETE", "DDL", empty for None.
QString statementTypeText(StatementType type);

// The 16 data-changing keywords, each with its trailing blank.
const QStringList &dataChangingKeywords();
// The 21 entries of the command keyword table; the first 20 are the command keywords, the last
// is "FROM(" for the masking screening.
const QStringList &commandKeywordTable();

// Returns qmSQL, with " WITH UR " appended for a Db2 statement that only reads.
QString tmAddStatementSQL(const QString &qmDriverId, const QString &qmSQL, bool &qmReadOnly);
// True when the text already limits the rows returned, by the patterns of the driver.
bool parseSQL_HasLimitClause(const QString &qmDriverId, const QString &qmSQL);
// The first command keyword bounded by blanks or control characters, or the empty string.
QString tmGetCommandKeyword(const QString &qmSQL);

} // namespace pkq
