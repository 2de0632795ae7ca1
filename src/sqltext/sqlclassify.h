#pragma once
// Statement classification: the read-only decision with the Db2 uncommitted-read clause, the
// row-limit clause detection and the command keyword detection.
#include <QString>
#include <QStringList>

namespace pkq {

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
