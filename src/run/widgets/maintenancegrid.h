#pragma once
// Maintenance mode on the result area: the switches a statement gives, the grid of the live rows
// (LiveGrid, over LiveTableModel) and the maintenance panel panNavUpd with its navigator xdbNavUpd
// and the button "Importa Dati".
#include "run/fielddetail.h"
#include "run/widgets/livetablemodel.h"

#include <QFrame>
#include <QTableView>
#include <functional>

class QAction;
class QMenu;
class QPushButton;
class QToolButton;

namespace pkq {

// The maintenance switches of a statement (given in capitals): "CRVN_DBCHGENABLEDALL" anywhere
// sets all of them; "CRVN_DBCHGENABLEDINS", "...UPD", "...DEL" set maintenance with insert, update
// or delete. Without any of them maintenance mode is off.
struct MaintenanceSwitches {
    bool zptAbilitaDataChange = false;
    bool zptAbilitaDataChangeINS = false;
    bool zptAbilitaDataChangeUPD = false;
    bool zptAbilitaDataChangeDEL = false;
    static MaintenanceSwitches fromStatement(const QString &qmStatementUpper);
    MaintenanceGrants grants() const
    {
        return {zptAbilitaDataChangeINS, zptAbilitaDataChangeUPD, zptAbilitaDataChangeDEL};
    }
};

// The grid of the live rows: typing edits (with the update grant, and always on a new row), one
// cell selected at a time; moving to another row posts the pending change. A double click or
// the menu item edSqlCpyDet on a cell opens the field detail of the value (fieldDetailRequested
// tells first); what it confirms is applied to the row being edited or inserted.
class LiveGrid : public QTableView {
    Q_OBJECT
public:
    // Takes ownership of the model.
    explicit LiveGrid(LiveTableModel *model, QWidget *parent = nullptr);
    LiveTableModel *liveModel() const { return m_model; }

    // The current row (-1 when none).
    int currentRow() const { return currentIndex().isValid() ? currentIndex().row() : -1; }
    // The field of the last clicked cell (empty: none).
    QString selDataField;
    QMenu *xdbGrdMnu;
    QAction *edSqlCpyDet; // "Dettaglio valore colonna selezionata [field]"

    // Applies what the field detail gave to the field `column` of the current row, when that row
    // is being edited or inserted: Null, the content of the loaded file (read in pieces of 1 MiB,
    // the file then removed), or the value. False otherwise.
    bool applyFieldOutcome(int column, const FieldDetailOutcome &outcome);

    // The navigator's actions on the current row.
    bool insertRow(); // a new row before the current one, with a copy of it
    bool editRow();
    bool deleteRow();
    bool postRow();
    void cancelRow();
    bool refreshRows();

signals:
    // A double click (or edSqlCpyDet) on a cell: the field detail of that column of the current row.
    void fieldDetailRequested(int column, const QString &field);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;

private:
    void requestDetail(const QModelIndex &index);
    // The editor of the cell being typed into (null when none is open).
    QWidget *openEditor() const;
    LiveTableModel *m_model;
    bool m_moving = false;
};

// The maintenance panel (panNavUpd): the navigator xdbNavUpd with the buttons the grants allow
// (insert, delete, edit, post, cancel, and refresh), and "Importa Dati" (xdbImpDat), shown only
// with the insert grant when the table is known and an import is installed.
class MaintenancePanel : public QFrame {
    Q_OBJECT
public:
    explicit MaintenancePanel(QWidget *parent = nullptr);

    QWidget *xdbNavUpd;
    QToolButton *btnInsert;
    QToolButton *btnDelete;
    QToolButton *btnEdit;
    QToolButton *btnPost;
    QToolButton *btnCancel;
    QToolButton *btnRefresh;
    QPushButton *xdbImpDat; // "Importa Dati"

    // Binds the navigator to a live grid with the switches and the table; null unbinds.
    void bind(LiveGrid *grid, const MaintenanceSwitches &switches, const QString &table);
    LiveGrid *grid() const { return m_grid; }
    // The import of data into a table, opened by "Importa Dati" (none: the button stays hidden).
    void setImportHandler(std::function<void(const QString &table)> handler);

private:
    void updateButtons();
    LiveGrid *m_grid = nullptr;
    MaintenanceSwitches m_switches;
    QString m_table;
    std::function<void(const QString &)> m_import;
    QMetaObject::Connection m_stateConnection;
};

} // namespace pkq
