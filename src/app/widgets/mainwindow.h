#pragma once
// The main window: catalogue panel on the left, result area on the right, status panels.
#include "app/assembly.h"
#include "core/connsetup.h"
#include "core/startup.h"
#include "core/widgets/widgetinteraction.h"

#include "export/exportformats.h"
#include "run/catalogue.h"
#include "run/widgets/maintenancegrid.h"

#include <QMainWindow>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QSplitter;
class QTabWidget;
class QToolBar;
class QAction;
class QMenu;
class QTreeWidget;
class QTreeWidgetItem;
class QToolButton;

namespace pkq {

class DatabaseConnection;
class PackedRunner;
class ResultTabs;
class ResultGrid;
class TMainForm;

// The desktop interaction of the main window: the busy state also reaches the window, and the
// pipeline's questions about the result grid are answered by the window's grid.
class MainInteraction : public WidgetInteraction {
public:
    std::function<void(bool)> onBusy;
    void setWindow(TMainForm *window) { m_window = window; }
    void setBusy(bool busy) override
    {
        WidgetInteraction::setBusy(busy);
        m_depth = busy ? m_depth + 1 : qMax(0, m_depth - 1);
        if (onBusy)
            onBusy(m_depth > 0);
    }
    void restoreCursor() override
    {
        WidgetInteraction::restoreCursor();
        m_depth = 0;
        if (onBusy)
            onBusy(false);
    }
    bool resultGridStillFiltered() override;
    void formatResultGrid() override;
    void setMaintenanceMode(const QString &statement) override;

private:
    int m_depth = 0;
    TMainForm *m_window = nullptr;
};

class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    explicit TMainForm(AppController &controller, QWidget *parent = nullptr);
    ~TMainForm() override;

    AppController &controller() { return m_ctl; }
    WidgetInteraction &interaction() { return m_ui; }
    DatabaseConnection &connection() { return *m_conn; }
    ResultTabs &results() { return m_tabs; }
    PackedRunner &runner() { return *m_runner; }
    // The system asked the program to end: open dialogs are cancelled, a run in progress stops at
    // its next check, and the window closes as if the user had closed it.
    void closeOnTermination();
    const PackedCatalogue &catalogue() const { return m_catalogue; }

    // Loads the pilot file into the catalogue (installed by the catalogue; none: the tree stays empty).
    static void setPilotLoader(std::function<void(TMainForm &)> loader);
    void tmLoadDriverFile();

    // Controls named as the rest of the system knows them.
    QPushButton *BtnClose;
    QPushButton *BtnHide;
    QPushButton *BtnSetup;
    QPushButton *BtnInfo;
    QSplitter *splLeft;
    QWidget *panMnu;
    QTreeWidget *vtwTreeView;
    QWidget *panBase;
    QToolBar *tlbResult;
    QTabWidget *pgcResult;
    QProgressBar *prgBar;
    QList<QLabel *> mainPanels;   // 0 hint, 1 user, 2 computer, 3 last packed query
    QList<QLabel *> resultPanels; // 0..2
    QPushButton *btxVtwPreview;   // "Visualizza Anteprima"
    QPushButton *btxVtwGenSQL;    // "Esecuzione Packed"
    QMenu *mnuGen;                // catalogue context menu
    QAction *selOpnDlgs;          // "Apre cartella"
    QAction *selCpyPath;          // "Copia come percorso"
    QAction *selBatchRun;         // "Avvio esecuzione in batch"
    QAction *btxSelRes;           // "Elimina estrazione"
    QAction *btxResQry;           // "Reset Completo"
    QAction *btxOpnSel;           // "Visualizza Esecuzione"
    QAction *btxSndMail;          // "Invia eMail"
    QPushButton *btnStopExec;     // "Stop"
    // Export of the selected tab: the button, its menu of formats, separator and its removal.
    QToolButton *btxExpDat;       // "Esporta Dati in Excel" (caption of the format ticked)
    QMenu *mnuExpDat;
    QAction *selExpXlsx;          // "Esporta Dati in Excel"
    QAction *selExpTxt;           // "Esporta Dati in Testo"
    QAction *selExpCSV;           // "Esporta Dati in CSV"
    QAction *selExpJSON;          // "Esporta Dati in JSON"
    QAction *expChrSepAtt;        // "Carattere separatore attributi [;]"
    QAction *srcSelDotv;          // "Elimina carattere di separazione"
    QToolButton *btxOpnExp;       // "Apre File"
    QMenu *mnuOpnExp;
    QAction *selOpnLog;           // "Visualizza ultimo file di log attività disponibile"

    // Link of the selected entry (empty for a group or a missing entry).
    QString zptPreviewPKQ;

    // The grid of the selected result tab (null without tabs), and of the tab at a position.
    ResultGrid *currentGrid() const;
    ResultGrid *gridAt(int position) const;
    // Puts the tabs of pgcResult in line with the result tabs.
    void syncResultTabs();

    // Catalogue events: node index of the structure table (the item's data).
    void vtwTreeViewClick(QTreeWidgetItem *item);
    void vtwTreeViewDblClick(QTreeWidgetItem *item);
    void vtwTreeViewHeaderClick();
    void btxVtwPreviewClick();
    // The selected catalogue nodes (several with Ctrl or Shift), in no particular order.
    QList<int> selectedNodes() const;
    // "Avvio esecuzione in batch": the packed queries of the selected nodes, in tree order, each
    // started as an unattended copy of the program (dsnApplicationName).
    void selBatchRunClick();
    void btxVtwGenSQLClick();
    void btxSelResClick();
    void btxResQryClick();
    void btxOpnSelClick();
    // "Invia eMail": the result of the selected tab mailed as its statement's directives say,
    // with the last export attached.
    void btxSndMailClick();
    void btnStopExecClick();
    // The export button: the rows of the selected tab as its grid shows them (sort, filter,
    // picked rows, chosen columns) in the format ticked, then the final message.
    void btxExpDatClick();
    // A format of the export menu: ticks it, unticks the others, sets the button caption.
    void selExpFormatClick(ExportFormat qmFormat);
    // "Carattere separatore attributi": the separator asked in an input box.
    void expChrSepAttClick();
    // "Apre File": the last exported file with the desktop's opener; its drop-down item the
    // activity log.
    void btxOpnExpClick();
    void selOpnLogClick();
    // Whether the activity log file exists and is not empty (the drop-down item's enabled state).
    bool activityLogAvailable() const;
    const ExportMenuState &exportMenu() const { return m_exportMenu; }
    // A tab of the result area was picked: the grid being left goes back to its normal view; one
    // still filtered keeps its tab ("Attenzione, rimuovere i filtri prima di cambiare pannello.").
    void pgcResultChange(int index);
    // Double click on the result tool bar: the type and text of the last statement, shown and
    // copied to the clipboard.
    void tlbResultDblClick();
    QString lastStatementText() const;

    // Maintenance mode: live editing of the table the last single statement read, in the grid of
    // the selected tab, with the panel panNavUpd. Given the statement text in capitals; a text
    // without the switches (or empty) switches it off: the pending change is dropped and the live
    // rows are copied back into the tab's result table. It stays off when the statement read no
    // table or its rows cannot be read on the connection (the reason is shown).
    void tmSetMaintenanceMode(const QString &qmStatementUpper);
    MaintenancePanel *panNavUpd;
    const MaintenanceSwitches &maintenanceSwitches() const { return m_maint; }
    // The grid of the live rows while maintenance mode is on (null otherwise).
    LiveGrid *liveGrid() const { return m_liveGrid; }
    // The table read by the last single statement (owner.table or table).
    QString zptTableNameReadStructure;

    void BtnHideClick();
    void BtnSetupClick();
    void BtnInfoClick();

protected:
    void closeEvent(QCloseEvent *event) override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void loadCatalogue();
    void runNode(int node);
    void windowBusy(bool busy);
    int nodeOf(QTreeWidgetItem *item) const;

    AppController &m_ctl;
    MainInteraction m_ui;
    UiScope *m_uiScope = nullptr;
    std::unique_ptr<DatabaseConnection> m_conn;
    ResultTabs &m_tabs;
    AppPipelineServices m_pipelineServices;
    std::unique_ptr<PackedRunner> m_runner;
    PackedCatalogue m_catalogue;
    bool m_running = false;
    int m_shownTab = -1;
    QAction *m_stopAction = nullptr;
    ExportMenuState m_exportMenu;
    // Shows the export menu's state on its items and the button, and keeps it as the defaults.
    void showExportMenu();
    // Ends maintenance mode: the pending change dropped, the live rows copied back into the tab.
    void leaveMaintenance();
    void xdbImpDatClick(const QString &qmTableName);
    MaintenanceSwitches m_maint;
    LiveGrid *m_liveGrid = nullptr;
    int m_liveTab = -1;
    std::optional<DatabaseConnection::IdleResetHold> m_liveConnectionHold;
};

} // namespace pkq
