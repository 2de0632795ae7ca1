#pragma once
// The result grid: the view of one result tab. Its model (ResultTableModel) reads the rows of a
// result table of the result database on demand in pages (ResultRowCache); sorting, filtering and
// searching are asked of the database. The title row (FilterHeader) carries the filter fields.
//
// While long work holds the result database (rows being stored, a local SELECT running) the grid
// paints what the model has and leaves the connection alone: sorts and filters asked meanwhile
// are carried out when the database is idle again, a search finds nothing.
#include "run/widgets/filterheader.h"
#include "run/widgets/resulttablemodel.h"

#include <QTableView>
#include <optional>
#include <utility>

class QAbstractButton;
class QAction;
class QFrame;
class QLineEdit;
class QMenu;
class QTimer;
class QToolButton;

namespace pkq {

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
    // A click on a title: the sort asked of the database, back to the first row.
    void sortBy(int section, Qt::SortOrder order);
    // Carries out what was asked while the result database was busy.
    void onDatabaseIdle();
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
    // Asked while the result database was busy, carried out when it is idle again.
    std::optional<std::pair<int, Qt::SortOrder>> m_pendingSort;
    bool m_pendingFilters = false;
};

} // namespace pkq
