#pragma once
// The result grid: the view of one result tab. Its model (ResultTableModel) reads the rows of a
// result table of the result database on demand in pages (ResultRowCache); sorting, filtering and
// searching are asked of the database. The title row (FilterHeader) carries the filter fields.
//
// While long work holds the result database (rows being stored, a local SELECT running) the grid
// paints what the model has and leaves the connection alone: sorts and filters asked meanwhile
// are carried out when the database is idle again, a search finds nothing.
#include "run/fielddetail.h"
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

    // Grid menu (xdbGrdMnu); the enabled state of its items is set on each opening
    // (updateMenuState).
    QMenu *xdbGrdMnu;
    QAction *edSqlCpyDet;     // "Dettaglio valore colonna selezionata [field]"
    QAction *xdbSearchDatGrd; // "Attiva ricerca nella griglia dei dati"
    QAction *edSQLRowSet;     // "Posizionamento riga"
    QAction *xdbLisAllCol;    // "Visualizza le colonne presenti nella griglia"
    QAction *xdbSelAllRow;    // "Seleziona tutte le righe presenti nella griglia"
    QAction *xdbCpyAllRow;    // "Copia in memoria i dati selezionati nella griglia"
    QAction *xdbCpyIntRow;    // "... con intestazione"
    QAction *xdbResAllRow;    // "Deseleziona tutte le righe presenti nella griglia"
    void updateMenuState();
    // The field detail of a cell (double click, edSqlCpyDet): the window on the one value read from
    // the result table by its row id; what the user confirmed (Unchanged on the tab's result table,
    // which is not edited).
    FieldDetailOutcome openFieldDetail(const QModelIndex &index);
    void xdbSearchDatGrdClick();
    // "Posizionamento riga": the row number asked in an input box, then tmSetRowPosition.
    void edSQLRowSetClick();
    // Moves the cursor to row n (text, from 1): false with the message when the text is not a row.
    bool tmSetRowPosition(const QString &qmAnswer);
    // "Visualizza le colonne presenti nella griglia": the columns dialog "Visualizza Colonne".
    void xdbLisAllColClick();
    void xdbSelAllRowClick();
    // The copies: focus to the grid and the keystroke Ctrl+C, or Ctrl+Shift+C with a header line.
    void xdbCpyAllRowClick();
    void xdbCpyIntRowClick();
    void xdbResAllRowClick();
    // The field of the last clicked cell (empty: none clicked).
    QString selDataField;

    // The selected cells of the shown columns as text: values separated by tabs, rows by CR LF,
    // a cell of the block that is not selected empty; with a header line of the column names.
    // With WindowAlive a long read lets window events run every few hundredths of a second (the
    // window busy meanwhile, the result database held, so nothing else reads it).
    enum class Pace { InOneGo, WindowAlive };
    QString selectionText(bool withHeader, Pace pace = Pace::InOneGo) const;
    // The text a cell click copies: the value as a flat file writes it (no SQL form, apostrophes
    // removed, no leading and trailing blanks), the field name for a large object.
    QString cellCopyText(const QModelIndex &index) const;
    // The statistics text of status panel 2 for the current selection (see showStatistics). With
    // WindowAlive a long sum lets window events run as a long copy does; a selection changed
    // meanwhile is counted again once the sum has ended.
    QString statisticsText(Pace pace = Pace::InOneGo) const;

    // The search panel: a text and "Successivo"; Enter finds the next row containing the text.
    QFrame *searchPanel;
    QLineEdit *searchEdit;
    QToolButton *searchNextButton;
    QToolButton *searchCloseButton;
    // Moves to the next row containing the search text (wrapping to the top); false when none.
    bool searchNext();

    // Applies the texts of the filter row now.
    void applyFilters();

    // -- what the exports take from the grid
    // The picked rows (rows selected whole) as the numbers of the fixed first column, from 1,
    // ascending; empty when none or all are picked (the export then writes every row).
    QList<qint64> pickedRowNumbers() const;
    // The column choice of the columns dialog: one flag a data column (empty: all shown), the
    // number shown, whether any is shown.
    QList<bool> xdbGrdColSelected;
    int xdbGrdColCountSelected = 0;
    bool xdbGrdColOneSelected = false;
    // Applies a choice (one flag a data column): the columns not chosen are hidden.
    void applyColumnChoice(const QList<bool> &shown);
    // The chosen columns' indexes for the exports (empty: all).
    QList<int> exportColumns() const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    // Ctrl+C and Ctrl+Shift+C copy the selection; Ctrl+Delete is swallowed.
    void keyPressEvent(QKeyEvent *event) override;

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
    // Synthesises the copy keystroke: Ctrl, [Shift], C pressed, then released in reverse order.
    void sendCopyKeys(bool withHeader);
    // Selection changed: the picked-row counts in panel 1 and the statistics in panel 2.
    void showStatistics();
    // The rows selected whole, as sorted, non-overlapping [top, bottom] spans of positions.
    QList<std::pair<int, int>> pickedSpans() const;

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
    bool m_pendingStatistics = false; // the selection changed while the database was busy
};

} // namespace pkq
