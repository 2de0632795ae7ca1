#pragma once
// The packed query text parser: statement cut, comments, literal tokens, parameter declarations and
// references, and the substitution of parameter values.
#include <QString>
#include <QStringList>

namespace pkq {

// "@ZPT@" followed by the sequence number, six digits zero-padded on the left.
QString makeLiteralToken(int qmSeq);

// Every line whose trimmed text is not empty, each followed by CR LF.
QString parseSQL_DropEmptyLines(const QString &qmText);
// Removes "--" comments that stand after an even number of single quotes on their line.
QString parseSQL_DropLineComments(const QString &qmText);

// Parses a packed query text. qmParseMode 5 and 20 give the classification texts; any other value
// the statement with placeholders and the parameter lists.
QString parseSQL_StmtSQL(const QString &qmStmtSQL, const QString &qmDriverId, int qmParseMode,
                         QStringList &qmParmCodGen, QStringList &qmParmValGen, QStringList &qmParmCod,
                         QStringList &qmParmVal, int &qmLenOrigin, int &qmChrEndPosition, bool &qmErroreStmSQL,
                         bool &qmHasLimitClause);

// Substitutes the values of qmParmVal for the codes of qmParmCod in a mode-0 result and remembers
// the raw values in qmParmValGen.
QString parseSQL_StmtSQLParm(const QString &qmDriverID, const QString &qmStmtSQL, bool qmAutoFillParm,
                             QStringList &qmParmCodGen, QStringList &qmParmValGen, QStringList &qmParmCod,
                             QStringList &qmParmVal);

// The value as an SQL literal unless it is a number or already starts with a single quote. An
// apostrophe inside becomes the database's character function (CHR(39), CHAR(39) for SQLite and
// SQL Server, CONCAT with CHAR(39) for MySQL, whose backslashes are doubled too), so that the
// database receives the value's exact text. Without a driver the CHR(39) form is given.
QString tmAutoFillParm(const QString &qmValue, const QString &qmDriverId = QString());
// The value as an SQL text literal, whatever it looks like, written as tmAutoFillParm writes texts.
QString tmTextLiteral(const QString &qmValue, const QString &qmDriverId = QString());
// False when some value already looks like SQL (a parenthesised list, a ", " list, a literal).
bool tmCheckParams(const QStringList &qmParams);
// Signs, digits and at most one "," decimal separator; "." is not accepted.
bool tmCheckIsStrANumber(const QString &qmValue);
// Decimal number with "," as decimal separator (optional sign and exponent), after trimming.
bool isCommaDecimal(const QString &qmValue);
// Replaces every occurrence of qmValueOld bounded by statement delimiters.
QString tmStringReplacePos(const QString &qmValueNew, const QString &qmValueOld, const QString &qmStatement);
// True when qmRDA occurs an odd number of times in qmSTR.
bool parseSQL_tmCountChar(const QString &qmSTR, QChar qmRDA);

// Longest parameter code the parser collects; longer runs of code characters are no reference.
constexpr int kMaxParmCodeLength = 255;

} // namespace pkq
