#pragma once
// The result grid: a table model over one result table of the result database, reading its rows on
// demand in pages. Sorting, filtering and searching are asked of the database: a sorted or filtered
// view is a temporary table of row positions (position -> rowid of the result table) built by one
// INSERT ... SELECT with the filter texts bound as parameters, so no row ever has to be held by
// the widgets beyond the pages on screen.
#include "run/resultdb.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QHeaderView>
#include <QTableView>

class QAbstractButton;
class QAction;
class QFrame;
class QLineEdit;
class QMenu;
class QTimer;
class QToolButton;

namespace pkq {

class ResultTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int kPageRows = 256;

    ResultTableModel(const ResultDatabase &db, int table, QObject *parent = nullptr);
    ~ResultTableModel() override;

    int table() const { return m_table; }
    // Binds the model to another result table (or the same one after its data changed); the sort
    // and the filters are dropped.
    void setTable(int table);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // The order is asked of the database; a negative column: the table's own order.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    int sortColumn() const { return m_sortColumn; }

    // ORDER BY text of the current sort (empty: the table's own order).
    const QString &orderBy() const { return m_orderBy; }
    // Rows read from the database so far (pages are read whole).
    qint64 rowsRead() const { return m_rowsRead; }

    // -- filters: one text per column; a row stays when, for every column with a text, the
    // column's shown text contains it (letter case ignored). Raises DbError when the database
    // fails; the previous filters then stay in force.
    void setColumnFilters(const QStringList &filters);
    void clearFilters();
    // Back to the table's own rows in its own order (no sort, no filter).
    void clearSortAndFilters();
    const QStringList &columnFilters() const { return m_filters; }
    bool isFiltered() const;
    // Rows of the result table without filters.
    qint64 unfilteredRowCount() const;
    // Whether a column can be filtered and searched (large objects cannot).
    bool isSearchable(int column) const;

    // The first row after `after` (-1: from the top) whose shown text contains the text in any
    // searchable column, letter case ignored; -1 when none. Asked of the database.
    int findRow(const QString &text, int after);

    // The grid's text of a value: dates "dd.mm.yyyy", numbers with "," and up to 7 decimals.
    static QString displayText(const QVariant &value, const ResultColumn &column);

private:
    const QVector<QVariant> *row(int r) const;
    // Builds the view (positions table) for the given filters and order; empty filters and order:
    // no view, rows read straight from the table.
    void rebuildView(const QStringList &filters, const QString &orderBy, bool forceView = false);
    void dropView(const QString &name) const;
    QString filterCondition(const QStringList &filters, int firstParam, QList<QString> *binds) const;
    QString rowIdName() const;

    const ResultDatabase &m_db;
    int m_table;
    qint64 m_rows = 0;
    QVector<ResultColumn> m_columns;
    QString m_orderBy;
    int m_sortColumn = -1;
    QStringList m_filters;
    QString m_view;           // temporary positions table; empty when rows come straight from the table
    mutable QHash<qint64, QVector<QVector<QVariant>>> m_pages;
    mutable QList<qint64> m_pageAge;
    mutable qint64 m_rowsRead = 0;
};

// The title row of the grid; in the filter view it carries one filter field under each title.
class FilterHeader : public QHeaderView {
    Q_OBJECT
public:
    explicit FilterHeader(QWidget *parent);
    void setFiltersVisible(bool on);
    bool filtersVisible() const { return m_on; }
    // One editor per column; rebuilt when the columns change.
    void setColumnCount(int columns, const QList<bool> &enabled);
    QLineEdit *editor(int column) const { return column >= 0 && column < m_editors.size() ? m_editors.at(column) : nullptr; }
    QStringList texts() const;
    void clearTexts();

    QSize sizeHint() const override;
    // Puts the filter fields under their titles (after a resize, a move or a scroll).
    void placeEditors();

signals:
    void filterEdited();      // a text changed (applied after a pause)
    void filterConfirmed();   // Enter in a filter field (applied at once)

protected:
    void updateGeometries() override;

private:
    int editorHeight() const;

    bool m_on = false;
    QList<QLineEdit *> m_editors;
};

// The grid of one result tab (xdbGrd).
class ResultGrid : public QTableView {
    Q_OBJECT
public:
    enum Mode { ModeNormal = 0, ModeFilter = 1, ModeNeutral = 10 };

    ResultGrid(const ResultDatabase &db, int table, QWidget *parent = nullptr);
    ResultTableModel *resultModel() const { return m_model; }
    FilterHeader *filterHeader() const { return m_header; }

    // The grid formatting: 0 normal view, 1 filter view, 10 neutral. Every mode widens each data
    // column to its title plus 55 pixels and moves to the first row; 0 and 10 clear selection,
    // sort, search and filters; 0 also shows the tab's texts and row count in the status panels.
    void tmFormatGrid(int mode);
    int mode() const { return m_mode; }
    bool isFiltered() const { return m_model->isFiltered(); }
    // Rows of the shown data before filtering (status panel 1 of the normal view).
    qint64 dcMaxCount() const { return m_dcMaxCount; }
    // Status panel 0 of the normal view (the tab's fdMemPan001).
    void setTabDescription(const QString &text) { m_tabDescription = text; }

    // Corner button: -22 normal view (switches to the filter view and opens the search panel),
    // -15 filter view (back to the normal view), -1 neutral (does nothing).
    int cornerImageIndex() const;
    QAbstractButton *cornerButton() const { return m_corner; }
    void cornerButtonClick();

    // Grid menu (xdbGrdMnu) and its search entry "Attiva ricerca nella griglia dei dati".
    QMenu *xdbGrdMnu;
    QAction *xdbSearchDatGrd;
    void xdbSearchDatGrdClick();

    // The search panel: a text and "Successivo"; Enter finds the next row containing the text.
    QFrame *searchPanel;
    QLineEdit *searchEdit;
    QToolButton *searchNextButton;
    QToolButton *searchCloseButton;
    // Moves to the next row containing the search text (wrapping to the top); false when none.
    bool searchNext();

    // Applies the texts of the filter row now.
    void applyFilters();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void applyMode(int mode, bool panels);
    void widenColumns();
    void goFirstRow();
    void hideSearch();
    void placeSearchPanel();
    void showRowPanel();
    qint64 pickedRows() const;

    ResultTableModel *m_model;
    FilterHeader *m_header;
    QAbstractButton *m_corner = nullptr;
    QTimer *m_filterTimer;
    int m_mode = ModeNormal;
    qint64 m_dcMaxCount = 0;
    QString m_tabDescription;
};

} // namespace pkq
