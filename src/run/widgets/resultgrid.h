#pragma once
// The result grid: a table model over one result table of the result database, reading its rows on
// demand in pages, sorted by the database.
#include "run/resultdb.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QTableView>

namespace pkq {

class TResultTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int kPageRows = 256;

    TResultTableModel(const ResultDatabase &db, int table, QObject *parent = nullptr);

    int table() const { return m_table; }
    // Binds the model to another result table (or the same one after its data changed).
    void setTable(int table);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // The order is asked of the database; Qt::AscendingOrder on a negative column: insertion order.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // ORDER BY text of the current sort (empty: the table's own order).
    const QString &orderBy() const { return m_orderBy; }
    // Rows read from the database so far (pages are read whole).
    qint64 rowsRead() const { return m_rowsRead; }

    // The grid's text of a value: dates "dd.mm.yyyy", numbers with "," and up to 7 decimals.
    static QString displayText(const QVariant &value, const ResultColumn &column);

private:
    const QVector<QVariant> *row(int r) const;

    const ResultDatabase &m_db;
    int m_table;
    qint64 m_rows = 0;
    QVector<ResultColumn> m_columns;
    QString m_orderBy;
    mutable QHash<qint64, QVector<QVector<QVariant>>> m_pages;
    mutable QList<qint64> m_pageAge;
    mutable qint64 m_rowsRead = 0;
};

// The grid of one result tab (xdbGrd).
class TResultGrid : public QTableView {
    Q_OBJECT
public:
    TResultGrid(const ResultDatabase &db, int table, QWidget *parent = nullptr);
    TResultTableModel *resultModel() const { return m_model; }
    // Mode 0 formatting: columns at least as wide as their title plus 55 pixels, first row current.
    void tmFormatGrid();

private:
    TResultTableModel *m_model;
};

} // namespace pkq
