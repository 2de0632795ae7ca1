#pragma once
// Splitting a packed query into statements, and the table a query reads. (The statement keywords
// that make a statement "DDL" are sqltext's command keywords, tmGetCommandKeyword.)
#include <QList>
#include <QString>
#include <QStringList>

namespace pkq {

// Positions (0-based) of the ";" characters that end statements: found in an upper-case copy
// without block comments in which literals, quoted identifiers and line comments are masked, and
// given as positions in the text as read, so that the statements are cut from it where they end
// also when a block comment comes before them.
QList<int> tmSplitStatements(const QString &qmStmtSQL);

// The working copy tmSplitStatements searches.
QString splitWorkingCopy(const QString &qmStmtSQL);

// Statement k (1-based) of a stream: the text as read from just after separator k-1 (from its
// first character for k = 1) through separator k.
QString streamStatement(const QString &qmStmtSQL, const QList<int> &separators, int k);

// The text after the last separator (the whole text when there is none) when it holds more than
// blanks and comments; else an empty string.
QString trailingStatement(const QString &qmStmtSQL, const QList<int> &separators);

// The table read by a query: the word after the last whole-word "FROM".
QString tmReadTableName(const QString &qmStmtSQL);

} // namespace pkq
