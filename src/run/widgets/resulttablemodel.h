#pragma once
// The table model of the result grid over one result table of the result database. The rows come
// from a row cache (pages read by position); sorting and filtering are asked of the database
// through it. Like Qt's SQL models the model keeps its last error and opens no dialog: the view
// decides what to show.
//
// While the result database is busy, rows of pages the cache does not hold show empty; once the
// database is idle again the model tells its views to read them (dataChanged over every row) and
// signals databaseIdle(), so that a view can carry out what it put off meanwhile.
#include "run/widgets/resultrowcache.h"

#include <QAbstractTableModel>

namespace pkq {

class ResultTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int kPageRows = ResultRowCache::kPageRows;

    ResultTableModel(const ResultDatabase &db, int table, QObject *parent = nullptr);
    ~ResultTableModel() override;

    int table() const { return m_cache.table(); }
    const ResultDatabase &resultDatabase() const { return m_cache.database(); }
    // Binds the model to another result table (or the same one after its data changed); the sort
    // and the filters are dropped.
    void setTable(int table);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // The order is asked of the database; a negative column: the table's own order. When the
    // database fails the order stays as it was and lastError() tells why.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    int sortColumn() const { return m_sortColumn; }

    // ORDER BY text of the current sort (empty: the table's own order).
    const QString &orderBy() const { return m_cache.orderBy(); }
    // The statement reading the rows of a sorted or filtered view in their order (empty: the
    // table's own rows); the exports read the rows the grid shows through it.
    QString viewStatement() const { return m_cache.viewStatement(); }
    // The stored value of a cell (invalid for Null or a row that cannot be read now).
    QVariant value(int row, int column) const;
    // The stored values of one row (read with its page), or null when the row cannot be read now.
    const QVector<QVariant> *rowValues(int row) const { return m_cache.row(row); }
    // A long stretch of rows read in one go (see ResultRowCache::readRange).
    void readRange(qint64 first, qint64 count,
                   const std::function<void(qint64 position, const QVector<QVariant> &values)> &visit) const
    {
        m_cache.readRange(first, count, visit);
    }
    // The row id in the result table of a shown row (-1: none); raises DbError when the database
    // fails or is busy.
    qint64 rowIdAt(int row) const { return m_cache.rowIdAt(row); }
    // The columns of the result table (names, field types).
    const QVector<ResultColumn> &resultColumns() const { return m_cache.columns(); }
    // The sum of a column over `count` shown rows from position `first`, asked of the database
    // (ResultRowCache::columnTotal).
    double columnTotal(int column, qint64 first, qint64 count, const std::function<void()> &whileSumming = {}) const
    {
        return m_cache.columnTotal(column, first, count, whileSumming);
    }
    // Rows read from the database so far (pages are read whole).
    qint64 rowsRead() const { return m_cache.rowsRead(); }

    // -- filters: one text per column; a row stays when, for every column with a text, the
    // column's shown text contains it (letter case ignored). False when the database fails (the
    // previous filters then stay in force; lastError() tells why).
    bool setColumnFilters(const QStringList &filters);
    void clearFilters();
    // Back to the table's own rows in its own order (no sort, no filter); needs no statement.
    void clearSortAndFilters();
    const QStringList &columnFilters() const { return m_cache.filters(); }
    bool isFiltered() const { return m_cache.isFiltered(); }
    // Rows of the result table without filters.
    qint64 unfilteredRowCount() const { return m_cache.unfilteredRowCount(); }
    // Whether a column can be filtered and searched (large objects cannot).
    bool isSearchable(int column) const { return m_cache.isSearchable(column); }

    // The first row after `after` (-1: from the top) whose shown text contains the text in any
    // searchable column, letter case ignored; -1 when none or when the database fails (then
    // lastError() tells why). Asked of the database.
    int findRow(const QString &text, int after);

    // The text of the failure of the last sort, filter or search; empty when it succeeded.
    const QString &lastError() const { return m_lastError; }
    // Whether long work holds the result database (sorts, filters and searches must wait).
    bool isDatabaseBusy() const { return m_cache.database().isBusy(); }
    const ResultDatabase &database() const { return m_cache.database(); }

    // The grid's text of a value: dates "dd.mm.yyyy", numbers with "," and up to 7 decimals.
    static QString displayText(const QVariant &value, const ResultColumn &column);

signals:
    // The result database is idle again after long work (rows missed meanwhile were asked for again).
    void databaseIdle();

private:
    void onDatabaseIdle();
    // Runs a change of the selection inside a model reset; its failure is kept as the last error.
    template <typename Change> bool resetWith(Change &&change);

    ResultRowCache m_cache;
    int m_sortColumn = -1;
    QString m_lastError;
    int m_idleListener = 0;
};

} // namespace pkq
