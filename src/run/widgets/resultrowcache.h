#pragma once
// The rows of one result table as the grid reads them: pages of rows read by position, the last
// few pages kept. Rows come straight from the table in its own order or, for a sorted or filtered
// view, through a temporary positions table (position -> rowid of the result table) built by one
// INSERT ... SELECT with the filter texts bound as parameters, so no row ever has to be held
// beyond the pages on screen.
//
// While the result database is busy (rows being stored, a local SELECT running: window events then
// run inside that work, some inside SQLite's progress handler) the cache never uses the
// connection: a row of a page it does not hold reads as missing, the cache remembers that it was
// asked, and its owner reads again once the database is idle.
#include "run/resultdb.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <functional>

namespace pkq {

class ResultRowCache {
public:
    static constexpr int kPageRows = 256;

    explicit ResultRowCache(const ResultDatabase &db);
    // Drops the positions table (when the database is idle again, if it is busy).
    ~ResultRowCache();
    ResultRowCache(const ResultRowCache &) = delete;
    ResultRowCache &operator=(const ResultRowCache &) = delete;

    const ResultDatabase &database() const { return m_db; }
    int table() const { return m_table; }
    // Binds the cache to a result table (or the same one after its data changed), with no filter
    // in the table's own order; the pages are dropped.
    void setTable(int table);
    const QVector<ResultColumn> &columns() const { return m_columns; }
    // Rows in the current selection (filtered rows when filters are in force).
    qint64 rowCount() const { return m_rows; }
    // Rows of the result table without filters.
    qint64 unfilteredRowCount() const;

    // Selects the rows passing the filters (one text per column: a row stays when, for every
    // searchable column with a text, the column's shown text contains it, letter case ignored) in
    // the given order (an ORDER BY text; empty: the table's own order). No filter and no order read
    // straight from the table; forceView builds the positions table all the same. Raises DbError
    // when the database fails or is busy; the previous selection then stays in force. Clearing
    // (no filter, no order) never fails and needs no statement.
    void select(const QStringList &filters, const QString &orderBy, bool forceView = false);
    // ORDER BY text sorting by a column (then by insertion); empty for a column that is not there.
    QString orderByColumn(int column, Qt::SortOrder order) const;
    const QStringList &filters() const { return m_filters; }
    const QString &orderBy() const { return m_orderBy; }
    // The statement reading the selected rows of a sorted or filtered view in their order (every
    // column of the result table, as SELECT t.*); empty when rows come straight from the table.
    QString viewStatement() const;
    bool isFiltered() const;
    // Whether a column can be filtered and searched (large objects cannot).
    bool isSearchable(int column) const;

    // The row at a position; null when it cannot be read now (a table closed under the grid, or a
    // page not held while the database is busy).
    const QVector<QVariant> *row(int r) const;
    // The row id in the result table of the row at a position (from 0), asked of the database;
    // -1 when there is no such row. Raises DbError when the database fails or is busy.
    qint64 rowIdAt(int r) const;
    // Drops the pages held (the next reads go to the database).
    void clearPages();
    // Rows read from the database so far (pages are read whole).
    qint64 rowsRead() const { return m_rowsRead; }
    // Whether a row was asked for that could not be read because the database was busy; cleared
    // by the call.
    bool takeMissedWhileBusy();

    // Reads `count` rows of the selection from position `first` (from 0) in order by one
    // statement, handing each to `visit` with its position; the pages held are left alone. For a
    // long stretch (a copy of many rows), where page by page would skip ever more rows to reach
    // each page. Raises DbError when the database fails or is busy.
    void readRange(qint64 first, qint64 count,
                   const std::function<void(qint64 position, const QVector<QVariant> &values)> &visit) const;

    // The sum of a column's values over `count` rows of the selection from position `first`
    // (from 0), read by one statement of the database (Null values add nothing). Raises DbError
    // when the database fails or is busy. While the statement runs, whileSumming (when given) is
    // called every few thousand steps of the engine: it may let window events run, as long as it
    // holds the database busy meanwhile (nothing else may use the connection inside a statement).
    double columnTotal(int column, qint64 first, qint64 count, const std::function<void()> &whileSumming = {}) const;

    // The first position after `after` (-1: from the top) whose row shows the text in any
    // searchable column, letter case ignored; -1 when none. Raises DbError when the database
    // fails or is busy.
    int findRow(const QString &text, int after);

private:
    void dropView(const QString &name) const;
    QString filterCondition(const QStringList &filters, int firstParam, QList<QString> *binds) const;
    QString rowIdName() const;
    // SELECT of the view's rows joined to the table, with a condition on the position m.pos.
    QString viewSelect(const QString &condition) const;

    const ResultDatabase &m_db;
    int m_table = -2;
    qint64 m_rows = 0;
    QVector<ResultColumn> m_columns;
    QString m_orderBy;
    QStringList m_filters;
    QString m_view; // temporary positions table; empty when rows come straight from the table
    mutable QHash<qint64, QVector<QVector<QVariant>>> m_pages;
    mutable QList<qint64> m_pageAge;
    mutable qint64 m_rowsRead = 0;
    mutable bool m_missedWhileBusy = false;
};

} // namespace pkq
