/*
 * Builds the main window and carries the user's actions to the parts that do the work. The
 * catalogue tree gives a node index, runNode() hands its link to the runner, and the result tables
 * it stores appear as pages through syncResultTabs(). A page can change from a read-only grid to
 * live editing and back; leaveMaintenance() has to end that before tabs are deleted or switched.
 * m_running and the busy callback keep a second run out while one is at work. Errors are caught in
 * the slots and shown in a message.
 */
#include "app/widgets/mainwindow.h"
#include "batch/batchsubmit.h"
#include "core/config.h"
#include "core/connsetup.h"
#include "core/datmod.h"
#include "core/helpers.h"
#include "core/pkqerror.h"
#include "core/widgets/aboutbox.h"
#include "core/opendocument.h"
#include "core/widgets/setupdialog.h"
#include "export/exportformats.h"
#include "messaging/mail.h"
#include "packed/packedfile.h"
#include "import/widgets/importdialog.h"
#include "run/pipeline.h"
#include "run/resulttabs.h"
#include "run/widgets/progressbar.h"
#include "run/widgets/resultgrid.h"
#include "texttools/widgets/infomessage.h"

#include <QAction>
#include <QScopeGuard>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QStyle>

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace pkq {

namespace {
// Holds the replaceable loader for the catalogue. As a local static it exists from the first use
// on and is shared by all windows. While it is empty it tests false and tmLoadDriverFile() falls
// back to loadCatalogue().
std::function<void(TMainForm &)> &pilotLoader()
{
    static std::function<void(TMainForm &)> fn;
    return fn;
}

// The object name is what the widget is found by from outside. The hint serves as tool tip and as
// status tip; the latter reaches event() and appears in the first status panel.
QPushButton *makeButton(const QString &name, const QString &caption, const QString &hint, QWidget *parent)
{
    auto *b = new QPushButton(caption, parent);
    b->setObjectName(name);
    b->setToolTip(hint);
    b->setStatusTip(hint);
    return b;
}

// Makes one framed text field of a status bar. The minimum width keeps a panel visible while its
// text is empty; the stretch shares out the remaining width.
QLabel *makePanel(QStatusBar *bar, const QString &name, int stretch)
{
    auto *l = new QLabel(bar);
    l->setObjectName(name);
    l->setFrameShape(QFrame::StyledPanel);
    l->setMinimumWidth(60);
    bar->addWidget(l, stretch);
    return l;
}
} // namespace

// Set this before a window is built if its first catalogue is to come from the loader, because the
// constructor already loads it outside batch mode.
void TMainForm::setPilotLoader(std::function<void(TMainForm &)> loader) { pilotLoader() = std::move(loader); }

// The order counts here: widgets first, then the user interface object that is given them, then
// connection and runner, then the signals, and at the end the controller's start and the first
// catalogue. The signals and callbacks use the widgets and the runner, so these must exist before
// anything can fire.
TMainForm::TMainForm(AppController &controller, QWidget *parent)
    : QMainWindow(parent), m_ctl(controller), m_tabs(resultTabs())
{
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("Corvina Packed Query"));

    auto *top = addToolBar(QStringLiteral("Comandi"));
    top->setObjectName(QStringLiteral("tlbMain"));
    top->setMovable(false);
    BtnClose =
        makeButton(QStringLiteral("BtnClose"), QStringLiteral("Uscita"), QStringLiteral("Chiude il programma"), this);
    BtnHide = makeButton(QStringLiteral("BtnHide"), QStringLiteral("Griglia Dati"),
                         QStringLiteral("Nasconde o mostra il catalogo"), this);
    BtnSetup = makeButton(QStringLiteral("BtnSetup"), QStringLiteral("Configura Ambiente"),
                          QStringLiteral("Configurazione ambiente"), this);
    BtnInfo = makeButton(QStringLiteral("BtnInfo"), QStringLiteral("Info"), QStringLiteral("Informazioni sul prodotto"),
                         this);
    for (QPushButton *b : {BtnClose, BtnHide, BtnSetup, BtnInfo})
        top->addWidget(b);

    splLeft = new QSplitter(Qt::Horizontal, this);
    splLeft->setObjectName(QStringLiteral("splLeft"));
    // Keeps the user from dragging a pane down to nothing; hiding the catalogue is the job of
    // BtnHide alone.
    splLeft->setChildrenCollapsible(false);

    panMnu = new QWidget(splLeft);
    panMnu->setObjectName(QStringLiteral("panMnu"));
    panMnu->setMinimumWidth(250);
    panMnu->setMaximumWidth(600);
    auto *mnuLayout = new QVBoxLayout(panMnu);
    mnuLayout->setContentsMargins(2, 2, 2, 2);
    auto *treeButtons = new QHBoxLayout;
    btxVtwPreview = makeButton(QStringLiteral("btxVtwPreview"), QStringLiteral("Visualizza Anteprima"),
                               QStringLiteral("Visualizza il contenuto della Packed Query selezionata"), panMnu);
    btxVtwGenSQL = makeButton(QStringLiteral("btxVtwGenSQL"), QStringLiteral("Esecuzione Packed"),
                              QStringLiteral("Esegue la Packed Query selezionata"), panMnu);
    treeButtons->addWidget(btxVtwPreview);
    treeButtons->addWidget(btxVtwGenSQL);
    mnuLayout->addLayout(treeButtons);
    // Never narrower than its two buttons, whose captions would be cut otherwise.
    const QMargins margins = mnuLayout->contentsMargins();
    // With a size hint of 300 and margins of 2 on both sides the minimum becomes 304; with a hint
    // of 200 it stays at 250.
    panMnu->setMinimumWidth(qMax(250, treeButtons->sizeHint().width() + margins.left() + margins.right()));
    vtwTreeView = new QTreeWidget(panMnu);
    vtwTreeView->setObjectName(QStringLiteral("vtwTreeView"));
    vtwTreeView->setHeaderLabels({QStringLiteral("Packed Query")});
    vtwTreeView->setUniformRowHeights(true);
    // A double click runs the entry, so it must not open or close the branch as well.
    vtwTreeView->setExpandsOnDoubleClick(false);
    vtwTreeView->setContextMenuPolicy(Qt::CustomContextMenu);
    // One or more packed queries may be picked (Ctrl, Shift) for a batch submission; a plain
    // click still selects one entry and previews it.
    vtwTreeView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Without this the header sends no sectionClicked, and the click that expands or collapses the
    // whole tree would be lost.
    vtwTreeView->header()->setSectionsClickable(true);
    mnuLayout->addWidget(vtwTreeView);
    mnuGen = new QMenu(vtwTreeView);
    mnuGen->setObjectName(QStringLiteral("mnuGen"));
    selOpnDlgs = mnuGen->addAction(QStringLiteral("Apre cartella"));
    selOpnDlgs->setObjectName(QStringLiteral("selOpnDlgs"));
    selCpyPath = mnuGen->addAction(QStringLiteral("Copia come percorso"));
    selCpyPath->setObjectName(QStringLiteral("selCpyPath"));
    selBatchRun = mnuGen->addAction(QStringLiteral("Avvio esecuzione in batch"));
    selBatchRun->setObjectName(QStringLiteral("selBatchRun"));

    panBase = new QWidget(splLeft);
    panBase->setObjectName(QStringLiteral("panBase"));
    auto *baseLayout = new QVBoxLayout(panBase);
    baseLayout->setContentsMargins(2, 2, 2, 2);
    tlbResult = new QToolBar(panBase);
    tlbResult->setObjectName(QStringLiteral("tlbResult"));
    btxSelRes = tlbResult->addAction(style()->standardIcon(QStyle::SP_TrashIcon), QStringLiteral("Elimina estrazione"));
    btxSelRes->setObjectName(QStringLiteral("btxSelRes"));
    btxResQry =
        tlbResult->addAction(style()->standardIcon(QStyle::SP_DialogResetButton), QStringLiteral("Reset Completo"));
    btxResQry->setObjectName(QStringLiteral("btxResQry"));
    btxOpnSel = tlbResult->addAction(style()->standardIcon(QStyle::SP_FileDialogContentsView),
                                     QStringLiteral("Visualizza Esecuzione"));
    btxOpnSel->setObjectName(QStringLiteral("btxOpnSel"));
    // Nothing has been executed yet; a run, or a result that appears, enables it.
    btxOpnSel->setEnabled(false);
    btxSndMail = tlbResult->addAction(style()->standardIcon(QStyle::SP_ArrowForward), QStringLiteral("Invia eMail"));
    btxSndMail->setObjectName(QStringLiteral("btxSndMail"));
    tlbResult->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // export: the button exports, its arrow opens the formats, the separator and its removal
    btxExpDat = new QToolButton(tlbResult);
    btxExpDat->setObjectName(QStringLiteral("btxExpDat"));
    btxExpDat->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
    btxExpDat->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    btxExpDat->setPopupMode(QToolButton::MenuButtonPopup);
    mnuExpDat = new QMenu(btxExpDat);
    mnuExpDat->setObjectName(QStringLiteral("mnuExpDat"));
    // Makes one format entry. A temporary ExportMenuState supplies the caption, so the entry reads
    // the same as the export button does after that format is chosen. A click goes through
    // selExpFormatClick(), which sets the check marks of all formats anew.
    auto addFormat = [this](const char *name, ExportFormat format) {
        ExportMenuState captions;
        captions.choose(format);
        QAction *a = mnuExpDat->addAction(captions.btxExpDatCaption);
        a->setObjectName(QString::fromLatin1(name));
        a->setCheckable(true);
        connect(a, &QAction::triggered, this, [this, format] { selExpFormatClick(format); });
        return a;
    };
    selExpXlsx = addFormat("selExpXlsx", ExportFormat::Xlsx);
    selExpTxt = addFormat("selExpTxt", ExportFormat::Txt);
    selExpCSV = addFormat("selExpCSV", ExportFormat::Csv);
    selExpJSON = addFormat("selExpJSON", ExportFormat::Json);
    mnuExpDat->addSeparator();
    expChrSepAtt = mnuExpDat->addAction(m_exportMenu.expChrSepAttCaption);
    expChrSepAtt->setObjectName(QStringLiteral("expChrSepAtt"));
    srcSelDotv = mnuExpDat->addAction(QStringLiteral("Elimina carattere di separazione"));
    srcSelDotv->setObjectName(QStringLiteral("srcSelDotv"));
    srcSelDotv->setCheckable(true);
    btxExpDat->setMenu(mnuExpDat);
    tlbResult->addWidget(btxExpDat);
    btxOpnExp = new QToolButton(tlbResult);
    btxOpnExp->setObjectName(QStringLiteral("btxOpnExp"));
    btxOpnExp->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    btxOpnExp->setText(QStringLiteral("Apre File"));
    btxOpnExp->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    btxOpnExp->setPopupMode(QToolButton::MenuButtonPopup);
    mnuOpnExp = new QMenu(btxOpnExp);
    mnuOpnExp->setObjectName(QStringLiteral("mnuOpnExp"));
    selOpnLog = mnuOpnExp->addAction(QStringLiteral("Visualizza ultimo file di log attività disponibile"));
    selOpnLog->setObjectName(QStringLiteral("selOpnLog"));
    btxOpnExp->setMenu(mnuOpnExp);
    tlbResult->addWidget(btxOpnExp);
    btnStopExec = new QPushButton(QStringLiteral("Stop"), tlbResult);
    btnStopExec->setObjectName(QStringLiteral("btnStopExec"));
    btnStopExec->setToolTip(QStringLiteral("Interrompe esecuzione in corso"));
    // A widget in a tool bar is shown and hidden through the action that addWidget() returns, so
    // that action is kept for windowBusy().
    m_stopAction = tlbResult->addWidget(btnStopExec);
    m_stopAction->setVisible(false);
    pgcResult = new QTabWidget(panBase);
    pgcResult->setObjectName(QStringLiteral("pgcResult"));
    pgcResult->setDocumentMode(true);
    pgcResult->setStyleSheet(QStringLiteral("QTabBar::tab:selected { font-weight: bold; }"));
    auto *resultBar = new QStatusBar(panBase);
    resultBar->setObjectName(QStringLiteral("stbResult"));
    resultBar->setSizeGripEnabled(false);
    // The stretches are 1, 1 and 2, so the third panel, which holds the longer statistics text,
    // gets twice the spare width of the others.
    for (int i = 0; i < 3; ++i)
        resultPanels << makePanel(resultBar, QStringLiteral("panResult%1").arg(i), i == 2 ? 2 : 1);
    prgBar = new QProgressBar(resultBar);
    prgBar->setObjectName(QStringLiteral("prgBar"));
    prgBar->setVisible(false);
    resultBar->addPermanentWidget(prgBar, 1);
    panNavUpd = new MaintenancePanel(panBase);
    // The panel only names the table; the import itself runs here, since it needs the connection
    // and the result tabs.
    panNavUpd->setImportHandler([this](const QString &table) { xdbImpDatClick(table); });
    baseLayout->addWidget(tlbResult);
    baseLayout->addWidget(panNavUpd);
    baseLayout->addWidget(pgcResult, 1);
    baseLayout->addWidget(resultBar);

    splLeft->addWidget(panMnu);
    splLeft->addWidget(panBase);
    splLeft->setStretchFactor(1, 1);
    setCentralWidget(splLeft);

    // The stretches are 3, 1, 1 and 1, so the first panel, which shows messages and hints, takes 3
    // of 6 parts, half of the spare width.
    for (int i = 0; i < 4; ++i)
        mainPanels << makePanel(statusBar(), QStringLiteral("panMain%1").arg(i), i == 0 ? 3 : 1);

    m_ui.setParentWindow(this);
    m_ui.setPanels(mainPanels, resultPanels);
    m_ui.setProgressBar(prgBar);
    // Made once the panels and the progress bar are known to m_ui. The destructor deletes it as
    // its last step, so code that runs during the teardown still finds a user interface.
    m_uiScope = new UiScope(&m_ui);
    m_ui.onBusy = [this](bool busy) { windowBusy(busy); };

    // The runner takes the connection by reference, so the connection is made first and, in the
    // destructor, dropped last.
    m_conn = std::make_unique<DatabaseConnection>();
    // The counters are attached before the reset, so the session's figures start from the same
    // empty state as the tabs.
    m_tabs.setCounters(&m_ctl.session().results);
    m_tabs.tmResetResults();
    m_runner = std::make_unique<PackedRunner>(m_ctl.session(), *m_conn, m_tabs, &m_pipelineServices);
    m_ui.setWindow(this);
    // Each result shows as soon as it is there, also in the middle of a stream of statements.
    m_tabs.setChangeListener([this] { syncResultTabs(); });

    // Two signals lead to the same slot: the click covers an entry that is already current, the
    // change of the current item covers moves with the keyboard.
    connect(vtwTreeView, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem *item) { vtwTreeViewClick(item); });
    connect(vtwTreeView, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem *item) { vtwTreeViewClick(item); });
    connect(vtwTreeView, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem *item) { vtwTreeViewDblClick(item); });
    connect(vtwTreeView->header(), &QHeaderView::sectionClicked, this, &TMainForm::vtwTreeViewHeaderClick);
    // A right click first makes the entry under the pointer the previewed one. On an empty spot
    // the earlier link stays in force. The menu opens only if the link names an existing file, as
    // its three actions work on that file.
    connect(vtwTreeView, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        if (QTreeWidgetItem *item = vtwTreeView->itemAt(pos))
            vtwTreeViewClick(item);
        const bool valid = !zptPreviewPKQ.isEmpty() && QFileInfo(zptPreviewPKQ).isFile();
        for (QAction *a : {selOpnDlgs, selCpyPath, selBatchRun})
            a->setVisible(valid);
        if (valid)
            mnuGen->popup(vtwTreeView->viewport()->mapToGlobal(pos));
    });
    // The file dialog serves just to show the folder; the file picked in it is ignored.
    connect(selOpnDlgs, &QAction::triggered, this, [this] {
        QFileDialog::getOpenFileName(this, QStringLiteral("Apre cartella"), QFileInfo(zptPreviewPKQ).absolutePath());
    });
    connect(selCpyPath, &QAction::triggered, this, [this] { QApplication::clipboard()->setText(zptPreviewPKQ); });
    connect(selBatchRun, &QAction::triggered, this, &TMainForm::selBatchRunClick);
    connect(btxVtwPreview, &QPushButton::clicked, this, &TMainForm::btxVtwPreviewClick);
    connect(btxVtwGenSQL, &QPushButton::clicked, this, &TMainForm::btxVtwGenSQLClick);
    connect(btxSelRes, &QAction::triggered, this, &TMainForm::btxSelResClick);
    connect(btxResQry, &QAction::triggered, this, &TMainForm::btxResQryClick);
    connect(btxOpnSel, &QAction::triggered, this, &TMainForm::btxOpnSelClick);
    connect(btxSndMail, &QAction::triggered, this, &TMainForm::btxSndMailClick);
    connect(btnStopExec, &QPushButton::clicked, this, &TMainForm::btnStopExecClick);
    connect(btxExpDat, &QToolButton::clicked, this, &TMainForm::btxExpDatClick);
    connect(expChrSepAtt, &QAction::triggered, this, &TMainForm::expChrSepAttClick);
    // toggled also fires when the check mark is set by code. showExportMenu() therefore blocks
    // this action's signals, or the two would call each other.
    connect(srcSelDotv, &QAction::toggled, this, [this](bool on) {
        m_exportMenu.srcSelDotv = on;
        showExportMenu();
    });
    connect(btxOpnExp, &QToolButton::clicked, this, &TMainForm::btxOpnExpClick);
    connect(selOpnLog, &QAction::triggered, this, &TMainForm::selOpnLogClick);
    // Tested at each opening of the menu, because the log may have been created or filled since
    // the last time.
    connect(mnuOpnExp, &QMenu::aboutToShow, this, [this] { selOpnLog->setEnabled(activityLogAvailable()); });
    // The defaults must be loaded before showExportMenu(), which writes the menu's state back into
    // the session and would otherwise overwrite them with the initial state.
    m_exportMenu.loadDefaults(m_ctl.session().exportDefaults);
    showExportMenu();
    connect(pgcResult, &QTabWidget::currentChanged, this, &TMainForm::pgcResultChange);
    // Neither a tool bar nor a label has a signal for these mouse events, so eventFilter() picks
    // them up.
    tlbResult->installEventFilter(this);
    resultPanels.at(2)->installEventFilter(this);

    connect(BtnClose, &QPushButton::clicked, this, &QWidget::close);
    connect(BtnHide, &QPushButton::clicked, this, &TMainForm::BtnHideClick);
    connect(BtnSetup, &QPushButton::clicked, this, &TMainForm::BtnSetupClick);
    connect(BtnInfo, &QPushButton::clicked, this, &TMainForm::BtnInfoClick);
    // The width goes into the configuration while the user drags, so it is up to date whenever the
    // configuration is next used.
    connect(splLeft, &QSplitter::splitterMoved, this, [this] {
        m_ctl.session().config.tmPanMnuWidth = panMnu->width();
        update();
    });

    resize(1200, 760);
    m_ctl.initialise();
    // The stored width is forced into the pane's limits: 320 gives panes of 320 and 880, while 0
    // becomes 250 and leaves 950. It is read after initialise(), so a width set there counts.
    const int width = qBound(250, m_ctl.session().config.tmPanMnuWidth, 600);
    splLeft->setSizes({width, 1200 - width});
    // In batch mode nobody picks from the tree, so the catalogue isn't read.
    if (!m_ctl.batchMode())
        tmLoadDriverFile();
}

// First cuts the callbacks that point into this window, so nothing below can reach widgets on
// their way out. Then it releases the hold on the connection, the runner and the connection, in
// that order, because the first two refer to the third. The counters are detached after the tabs
// are emptied, so the reset still reaches them.
TMainForm::~TMainForm()
{
    m_ui.onBusy = nullptr;
    m_ui.setWindow(nullptr);
    m_tabs.setChangeListener(nullptr);
    m_liveConnectionHold.reset();
    m_runner.reset();
    m_conn.reset();
    m_tabs.tmResetResults();
    m_tabs.setCounters(nullptr);
    delete m_uiScope;
}

// Tells whether a filter is still in force on the visible grid. A grid in filter mode is put back
// to normal first, and the test comes after that, so it judges the rows as they are then shown.
// Without a window or a grid the answer is false.
bool MainInteraction::resultGridStillFiltered()
{
    ResultGrid *grid = m_window ? m_window->currentGrid() : nullptr;
    if (!grid)
        return false;
    if (grid->mode() == ResultGrid::ModeFilter)
        grid->tmFormatGrid(ResultGrid::ModeNormal);
    return grid->isFiltered();
}

void MainInteraction::setMaintenanceMode(const QString &statement)
{
    // The switches are looked up in capitals, so the statement is raised before it is handed on.
    if (m_window)
        m_window->tmSetMaintenanceMode(statement.toUpper());
}

void MainInteraction::formatResultGrid()
{
    if (!m_window)
        return;
    // The result may be so new that it has no page yet; without this step currentGrid() could
    // return the grid of an older one.
    m_window->syncResultTabs();
    if (ResultGrid *grid = m_window->currentGrid())
        grid->tmFormatGrid(ResultGrid::ModeNormal);
}

// Loads the catalogue through the replaceable loader or, if none is set, from the configured file.
// Nothing thrown in there gets out, so the constructor and the set-up can call it without a guard
// of their own.
void TMainForm::tmLoadDriverFile()
{
    try {
        if (pilotLoader())
            pilotLoader()(*this);
        else
            loadCatalogue();
    } catch (const std::exception &e) {
        // The load may have stopped with the wait cursor on, so it is put back before the message
        // waits for an answer.
        m_ui.restoreCursor();
        m_ui.showError(errorText(e));
    }
}

// Reads the pilot file and rebuilds the tree from it. Without a path, or with a missing file, it
// returns early and leaves the tree and the old catalogue untouched; only the status text, and for
// a missing file the caption, change.
void TMainForm::loadCatalogue()
{
    const QString path = m_ctl.session().config.tmPackedQueryFileDriver;
    if (path.trimmed().isEmpty()) {
        // No pilot configured: nothing to show, the frame keeps its caption.
        mainPanels.at(0)->setText(QStringLiteral("Driver Packed Query [], non rilevato..."));
        return;
    }
    // An interim caption, replaced once the file is read. It remains if the file turns out to be
    // missing.
    setWindowTitle(QStringLiteral("Corvina Packed Query - Driver [..da definire..]"));
    PilotLoadResult res = tmReadDriverFile(path);
    if (res.status == PilotLoadResult::Missing) {
        mainPanels.at(0)->setText(res.statusText);
        return;
    }
    mainPanels.at(0)->setText(res.statusText);
    setWindowTitle(res.caption);

    BusyScope busy(m_ui);
    // Repainting is off while the items are made and is switched on again at the end, so a long
    // catalogue isn't drawn piece by piece.
    vtwTreeView->setUpdatesEnabled(false);
    // The tree is emptied before the catalogue is replaced, because its items hold indices into
    // m_catalogue. Clearing can also change the current item and so set the preview link, which is
    // why the link is reset afterwards.
    vtwTreeView->clear();
    zptPreviewPKQ.clear();
    m_catalogue = std::move(res.catalogue);
    const QIcon groupIcon = style()->standardIcon(QStyle::SP_DirIcon);
    const QIcon entryIcon = style()->standardIcon(QStyle::SP_FileIcon);
    const QIcon missingIcon = style()->standardIcon(QStyle::SP_DialogCancelButton);
    QList<QTreeWidgetItem *> top;
    QVector<QTreeWidgetItem *> items(m_catalogue.count(), nullptr);
    QFont bold = vtwTreeView->font();
    bold.setBold(true);
    for (int i = 0; i < m_catalogue.count(); ++i) {
        const TRecTW &n = m_catalogue.nodes().at(i);
        // The parent is looked up among the items already made, so a parent has to stand before
        // its children in the list: node 3 with parent 1 finds the item stored in the second pass.
        auto *item = n.parent >= 0 ? new QTreeWidgetItem(items.at(n.parent)) : new QTreeWidgetItem;
        item->setText(0, n.ttwStrValue);
        // The index is the only tie between an item and its catalogue entry. nodeOf() reads it
        // back for preview, run and batch.
        item->setData(0, Qt::UserRole, i);
        item->setData(0, Qt::UserRole + 1, n.ttwImageIdx);
        item->setIcon(0, n.ttwImageIdx == ImgGroup ? groupIcon : n.ttwImageIdx == ImgEntry ? entryIcon : missingIcon);
        if (n.parent < 0) {
            item->setFont(0, bold);
            top << item;
        }
        items[i] = item;
    }
    vtwTreeView->addTopLevelItems(top);
    // The header names what the next click will do: "Espandi" when only the first branch is open,
    // "Collassa" when all are. vtwTreeViewHeaderClick() relies on these exact texts.
    if (m_catalogue.startCollapsed()) {
        if (!top.isEmpty())
            top.first()->setExpanded(true);
        vtwTreeView->setHeaderLabels({QStringLiteral("Espandi Struttura")});
    } else {
        vtwTreeView->expandAll();
        vtwTreeView->setHeaderLabels({QStringLiteral("Collassa Struttura")});
    }
    vtwTreeView->setUpdatesEnabled(true);
}

// Without an item the index is -1, which the catalogue's functions receive as "no node".
int TMainForm::nodeOf(QTreeWidgetItem *item) const { return item ? item->data(0, Qt::UserRole).toInt() : -1; }

void TMainForm::vtwTreeViewClick(QTreeWidgetItem *item) { zptPreviewPKQ = m_catalogue.previewLink(nodeOf(item)); }

void TMainForm::vtwTreeViewDblClick(QTreeWidgetItem *item) { runNode(nodeOf(item)); }

void TMainForm::vtwTreeViewHeaderClick()
{
    if (vtwTreeView->topLevelItemCount() == 0)
        return;
    // The header's own text is the state, there is no separate flag. The text is changed before
    // the tree, and a wording altered in just one place would stop the switch from working.
    if (vtwTreeView->headerItem()->text(0) == QLatin1String("Espandi Struttura")) {
        vtwTreeView->setHeaderLabels({QStringLiteral("Collassa Struttura")});
        vtwTreeView->expandAll();
    } else {
        vtwTreeView->setHeaderLabels({QStringLiteral("Espandi Struttura")});
        vtwTreeView->collapseAll();
    }
}

void TMainForm::btxVtwGenSQLClick()
{
    QTreeWidgetItem *item = vtwTreeView->currentItem();
    // After a Ctrl click the current item may no longer be selected, and then nothing runs. If
    // several are selected, the current one alone is run.
    if (item && item->isSelected())
        runNode(nodeOf(item));
}

// Shows the text of the selected packed query without running it. Entries without a link are
// passed over quietly; a missing file and a failed open end in the same message box, by way of an
// exception.
void TMainForm::btxVtwPreviewClick()
{
    const int node = nodeOf(vtwTreeView->currentItem());
    const QString link = m_catalogue.previewLink(node);
    if (link.isEmpty())
        return;
    try {
        if (!QFileInfo(link).isFile())
            throw PkqError(QStringLiteral("Errore. Packed Query [") + link
                           + QStringLiteral("] selezionata errata o mancante."));
        QString statement, error;
        QStringList entries;
        // A code other than 0 means the text must not be shown; the reason is then in error. The
        // parameter list is filled as well but isn't needed here.
        if (tmPackedOpenConnection(link, m_ctl.session().identity.tmUserName, statement, entries, error) != 0)
            throw PkqError(error);
        TfrmInfomessage::showText(this, QStringLiteral("Visualizza Packed Query : ") + QFileInfo(link).fileName(),
                                  QStringLiteral("File Originale: \r\n") + link + QStringLiteral("\r\n\r\n")
                                      + statement);
    } catch (const std::exception &e) {
        m_ui.showError(errorText(e));
    }
}

// Turns the selection into catalogue indices, so the batch submission doesn't deal with tree
// items.
QList<int> TMainForm::selectedNodes() const
{
    QList<int> nodes;
    for (QTreeWidgetItem *item : vtwTreeView->selectedItems())
        nodes << nodeOf(item);
    return nodes;
}

void TMainForm::selBatchRunClick()
{
    try {
        // selectionLinks() turns the chosen nodes into file links, so the submission works without
        // the tree.
        tmBatchSubmit(m_catalogue.selectionLinks(selectedNodes()), m_ctl.session().identity.dsnApplicationName);
    } catch (const std::exception &e) {
        m_ui.restoreCursor();
        m_ui.showError(errorText(e));
    }
}

// Runs one catalogue entry. Whether it succeeds or fails, it brings the tabs up to date, clears
// m_running and gives the window free again; an exit added later has to do the same, or no further
// run could start.
void TMainForm::runNode(int node)
{
    if (m_running)
        return; // one run at a time: a double click while a run waits for its rows does nothing
    switch (m_catalogue.runKind(node)) {
    case PackedCatalogue::RunKind::None: return;
    case PackedCatalogue::RunKind::Missing:
        // The entry points to a file that isn't there. The user gets the reason, and the button
        // that shows the last execution is enabled although nothing ran.
        m_ui.showMessage(QString(), m_catalogue.missingMessage(node));
        btxOpnSel->setEnabled(true);
        return;
    case PackedCatalogue::RunKind::Run: break;
    }
    const PilotRow &row = m_catalogue.zptStructurePKQ().at(node);
    // Set before the runner starts, because events are still handled during a run and a second
    // double click could arrive at once.
    m_running = true;
    m_runner->setCatalogueCaption(row.caption);
    try {
        const QString last = m_runner->tmRunPackedList(row.link);
        mainPanels.at(3)->setText(last);
    } catch (const std::exception &e) {
        // the runner is idle again whatever failed
        syncResultTabs();
        m_running = false;
        // The window is freed before the message box opens, so the stop button isn't left showing
        // behind it.
        windowBusy(false);
        m_ui.showError(errorText(e));
        btxOpnSel->setEnabled(true);
        return;
    }
    syncResultTabs();
    m_running = false;
    windowBusy(false);
    btxOpnSel->setEnabled(true);
}

void TMainForm::windowBusy(bool busy)
{
    // Tool bars, catalogue and splitter only answer when idle; the stop button only while busy.
    panMnu->setEnabled(!busy);
    // The tool bar itself stays enabled even when busy, since a disabled parent would disable the
    // stop button in it. Its other entries are hidden or disabled one by one instead.
    tlbResult->setEnabled(true);
    for (QAction *a : {btxSelRes, btxResQry, btxOpnSel, btxSndMail})
        a->setVisible(!busy);
    btxExpDat->setEnabled(!busy);
    btxOpnExp->setEnabled(!busy);
    // The action decides whether the tool bar gives the button room; the button's own state is
    // kept in step with it.
    m_stopAction->setVisible(busy);
    btnStopExec->setVisible(busy);
    // The set-up can end in a reload that replaces the catalogue, which must not happen under a
    // run that was started from it.
    BtnSetup->setEnabled(!busy);
    BtnClose->setEnabled(!busy);
    // Handle 1 lies between the two panes; Qt keeps handle 0 hidden at the left edge.
    splLeft->handle(1)->setEnabled(!busy);
    pgcResult->setEnabled(!busy);
}

void TMainForm::btnStopExecClick()
{
    // The dialogue shows the progress text as it was at the click. Only an accepted answer stops
    // the run; closing the dialogue otherwise lets it go on.
    TfrmProgressBar dlg(resultPanels.at(1)->text(), this);
    if (dlg.exec() == QDialog::Accepted) {
        m_runner->tmSetBusy(false);
        m_runner->requestStop();
    }
}

// Copies the state in m_exportMenu to the widgets and then to the session. The state object leads
// and the widgets follow, so a change is made in m_exportMenu first and shown by this call.
void TMainForm::showExportMenu()
{
    // setChecked() would raise toggled on srcSelDotv and come back here. The format entries need
    // no such block, as they are connected to triggered, which setChecked() doesn't raise.
    const QSignalBlocker block(srcSelDotv);
    selExpXlsx->setChecked(m_exportMenu.selExpXlsx);
    selExpTxt->setChecked(m_exportMenu.selExpTxt);
    selExpCSV->setChecked(m_exportMenu.selExpCSV);
    selExpJSON->setChecked(m_exportMenu.selExpJSON);
    btxExpDat->setText(m_exportMenu.btxExpDatCaption);
    expChrSepAtt->setText(m_exportMenu.expChrSepAttCaption);
    srcSelDotv->setChecked(m_exportMenu.srcSelDotv);
    m_exportMenu.storeDefaults(m_ctl.session().exportDefaults);
}

void TMainForm::selExpFormatClick(ExportFormat qmFormat)
{
    // A click on the format that is already checked makes Qt take its mark away; showExportMenu()
    // then sets the marks again from the state.
    m_exportMenu.choose(qmFormat);
    showExportMenu();
}

void TMainForm::expChrSepAttClick()
{
    TextRequest request;
    request.caption = QStringLiteral("Definisce carattere di separazione attributi in un file testo o Csv");
    request.prompt = QStringLiteral("Imposta carattere");
    // The present separator is the starting value, and the same field brings the answer back. A
    // cancelled question leaves the state as it is.
    request.value = m_exportMenu.nmChrSepPfmTxt;
    if (!ui().askText(request))
        return;
    m_exportMenu.setSeparatorAnswer(request.value);
    showExportMenu();
}

// Exports the tab on screen with the grid's current view. If the tab has no grid, the options keep
// their defaults and tmExportTab() has to deal with the position, which is -1 when there are no
// tabs.
void TMainForm::btxExpDatClick()
{
    const int position = pgcResult->currentIndex();
    ResultGrid *grid = currentGrid();
    ExportOptions options;
    if (grid) {
        // the rows as the grid shows them: its sort and filter, the picked rows, the chosen columns
        const ResultTableModel *model = grid->resultModel();
        options.orderBy = model->orderBy();
        options.viewStatement = model->viewStatement();
        options.viewRows = model->rowCount();
        options.pickedRows = grid->pickedRowNumbers();
        options.columns = grid->exportColumns();
    }
    // Before a first connection the name is empty, and the default in the options is kept.
    if (!m_conn->fields.cnnDriverId.isEmpty())
        options.driverId = m_conn->fields.cnnDriverId;
    // Asks the runner at the time of each call, so a stop requested while rows are being written
    // is noticed.
    options.stopRequested = [this] { return m_runner->stopRequested(); };
    // busy: the stop button shows and the progress runs while the rows are written
    m_runner->tmSetBusy(true);
    try {
        tmExportTab(m_tabs, position, m_exportMenu, options, m_ctl.session());
    } catch (const std::exception &e) {
        // The busy state ends before the message, on this path as on the normal one, so the stop
        // button is gone when the user reads it.
        m_runner->tmSetBusy(false);
        m_ui.showError(errorText(e));
        return;
    }
    m_runner->tmSetBusy(false);
    // The button that opens the file tells in its tool tip which export it would open.
    btxOpnExp->setToolTip(tmLastExportFile().hint);
}

void TMainForm::btxOpnExpClick()
{
    try {
        tmGlobalOpenDocument(tmLastExportFile().file);
    } catch (const std::exception &e) {
        m_ui.showError(errorText(e));
    }
}

bool TMainForm::activityLogAvailable() const
{
    const QFileInfo log(m_ctl.session().dsnQueryActionLogFile);
    // A log that exists but is empty counts as not available, so the menu doesn't offer a blank
    // document.
    return !log.filePath().isEmpty() && log.isFile() && log.size() > 0;
}

void TMainForm::selOpnLogClick()
{
    try {
        tmGlobalOpenDocument(m_ctl.session().dsnQueryActionLogFile);
    } catch (const std::exception &e) {
        m_ui.showError(errorText(e));
    }
}

ResultGrid *TMainForm::currentGrid() const
{
    // The pages are plain widgets, so the grid is looked up among their children. findChild() also
    // finds a hidden one, so the read-only grid is still returned while the live grid covers it.
    return pgcResult->currentWidget() ? pgcResult->currentWidget()->findChild<ResultGrid *>() : nullptr;
}

ResultGrid *TMainForm::gridAt(int position) const
{
    // Any index is allowed, also -1 or one past the end, and gives a null pointer. Callers use
    // this with tab numbers that may be out of date.
    QWidget *page = position >= 0 && position < pgcResult->count() ? pgcResult->widget(position) : nullptr;
    return page ? page->findChild<ResultGrid *>() : nullptr;
}

// Decides after a statement whether its result can be edited, and if so puts a live grid in place
// of the read-only one. The steps that can fail come before the page is changed, so the user keeps
// the normal result whenever live editing isn't possible.
void TMainForm::tmSetMaintenanceMode(const QString &qmStatementUpper)
{
    panNavUpd->hide();
    // Has to come before the new switches are read, because it resets m_maint and writes the old
    // tab's rows back.
    leaveMaintenance();
    m_maint = MaintenanceSwitches::fromStatement(qmStatementUpper);
    zptTableNameReadStructure = m_runner->explainer().zptTableNameReadStructure;
    // The name is found in a copy in capitals; the changes name the table as the statement wrote
    // it (a database may tell table names apart by their letter case).
    const QString &written = m_runner->state().sqlStmExeRUN_Written;
    // For "select * from Orders" and the name ORDERS the last match is at 14, and the 6 characters
    // from there give "Orders". Capitals can be longer than the original (a German sharp s becomes
    // SS), which would shift positions, so the lengths are compared before the cut; if they differ
    // the name stays in capitals.
    const qsizetype at = written.toUpper().lastIndexOf(zptTableNameReadStructure);
    if (at >= 0 && written.size() == written.toUpper().size())
        zptTableNameReadStructure = written.mid(at, zptTableNameReadStructure.size());
    const QString &sent = m_runner->state().sqlStmExeRUN;
    const int tab = pgcResult->currentIndex();
    ResultGrid *grid = currentGrid();
    // Live rows need a result read from a table of the database.
    if (!m_maint.zptAbilitaDataChange || !grid || tab < 0 || tab >= m_tabs.count() || zptTableNameReadStructure.isEmpty()
        || m_tabs.tab(tab).fdMemRecCnt == QLatin1String("UPDATE")) {
        // The switches are taken back, so the rest of the window doesn't take this tab for an
        // editable one.
        m_maint = MaintenanceSwitches();
        return;
    }
    LiveTableModel *model = nullptr;
    try {
        // The model is opened inside the guard and reads with the statement that was sent. If it
        // fails, the read-only grid is still in place.
        model = new LiveTableModel(m_conn->fdCnn, zptTableNameReadStructure, sent, m_maint.grants());
    } catch (const std::exception &e) {
        m_maint = MaintenanceSwitches();
        m_ui.showError(errorText(e));
        return;
    }
    // The tab is remembered by number, because leaveMaintenance() may be called after another tab
    // has become current.
    m_liveTab = tab;
    // Keeps the connection in use for as long as the live grid works on it; leaveMaintenance()
    // lets it go.
    m_liveConnectionHold.emplace(*m_conn);
    // Has the page as its parent and goes into its layout next to the hidden grid, so it
    // disappears with the page if that is deleted.
    m_liveGrid = new LiveGrid(model, grid->parentWidget());
    grid->parentWidget()->layout()->addWidget(m_liveGrid);
    grid->hide();
    m_liveGrid->show();
    // after a post, a delete or a refresh the tab's count and panel 1 are the rows read
    connect(model, &LiveTableModel::rowsReloaded, this, [this](qint64 rows) {
        m_tabs.setStoredCount(m_liveTab, rows);
        resultPanels.at(1)->setText(tmSetNumFmt(rows));
    });
    panNavUpd->bind(m_liveGrid, m_maint, zptTableNameReadStructure);
    panNavUpd->show();
    m_liveGrid->setFocus();
}

void TMainForm::xdbImpDatClick(const QString &qmTableName)
{
    // The import into the table being edited; a completed one deletes the result on screen and
    // runs the current packed query again, so the grid shows the table's new content.
    const QString packed = m_runner->state().sqlFileNamePkQ;
    // A row still being typed is dropped before the import writes to the same table.
    if (m_liveGrid)
        m_liveGrid->cancelRow();
    QString status;
    bool done = false;
    try {
        done = runImportIntoTable(this, m_conn->fdCnn, m_conn->fields.cnnDriverId, m_conn->fields.cnnOpSystem,
                                  qmTableName, QLatin1Char(';'), &status);
    } catch (const std::exception &e) {
        m_ui.showError(errorText(e));
        return;
    }
    mainPanels.at(0)->setText(status);
    // Without a completed import, without a packed query to repeat or with a run under way, the
    // present result stays on screen.
    if (!done || packed.isEmpty() || m_running)
        return;
    // The order is fixed: live editing ends while its tab still exists, then the tab is deleted,
    // then the pages follow. The name of the packed query was copied at the top, before any of
    // this.
    leaveMaintenance();
    m_tabs.deleteTab(pgcResult->currentIndex());
    syncResultTabs();
    m_running = true;
    try {
        m_runner->tmRunPackedList(packed);
    } catch (const std::exception &e) {
        m_ui.showError(errorText(e));
    }
    syncResultTabs();
    m_running = false;
    windowBusy(false);
    // Written a second time because the run may have put its own text there, and the user should
    // still see how the import ended.
    mainPanels.at(0)->setText(status);
}

// Ends live editing and brings the read-only grid back with the table's present rows. It returns
// at once if no live grid is open, so callers needn't check. It must run while the tab still has
// its old number.
void TMainForm::leaveMaintenance()
{
    if (!m_liveGrid)
        return;
    LiveGrid *live = m_liveGrid;
    // Cleared before anything else, so a call that comes back here through a signal finds nothing
    // left to do.
    m_liveGrid = nullptr;
    m_maint = MaintenanceSwitches();
    panNavUpd->bind(nullptr, m_maint, QString());
    panNavUpd->hide();
    live->cancelRow();
    // The statement is taken from the live model before the grid is given up, as the rows are read
    // again with it below.
    const QString sql = live->liveModel()->query();
    live->hide();
    // Deleted later by the event loop and not here, since the call may come from a signal of this
    // very grid.
    live->deleteLater();
    ResultGrid *grid = gridAt(m_liveTab);
    const int tab = m_liveTab;
    m_liveTab = -1;
    // the rows are read once more below; after that the connection may go idle again
    const auto release = qScopeGuard([this] { m_liveConnectionHold.reset(); });
    // The page or its tab may be gone by now; then there is nothing to read back.
    if (!grid || tab >= m_tabs.count())
        return;
    grid->show();
    // the rows as the database holds them now become the tab's rows
    try {
        m_tabs.replaceTabRows(tab, m_conn->fdCnn, sql);
    } catch (const std::exception &e) {
        m_ui.showError(errorText(e));
    }
    // Set also after a failed read, so the grid shows whatever the tab holds at this point.
    grid->resultModel()->setTable(m_tabs.tableOf(tab));
    // The tab is selected and formatted only if it is on screen; when another tab was just
    // clicked, pgcResultChange() does this for the new one.
    if (tab == pgcResult->currentIndex()) {
        m_tabs.selectTab(tab);
        grid->tmFormatGrid(ResultGrid::ModeNormal);
    }
}

// Handles a change of tab by the user. Live editing ends first, then the grid being left must be
// free of filters, and only then is the new tab selected in the results. m_shownTab still names
// the old tab until all that has passed.
void TMainForm::pgcResultChange(int index)
{
    // A tab that is already recorded as shown needs nothing; syncResultTabs() sets the number
    // itself after it rebuilds the pages.
    if (index == m_shownTab)
        return;
    // leaving a tab ends live editing
    leaveMaintenance();
    // before the change: the grid being left back in its normal view
    if (ResultGrid *left = gridAt(m_shownTab)) {
        left->tmFormatGrid(ResultGrid::ModeNormal);
        if (left->isFiltered()) {
            // Going back to the old tab would raise currentChanged again, so the signal is
            // blocked. m_shownTab hasn't changed yet and still fits.
            const QSignalBlocker block(pgcResult);
            pgcResult->setCurrentIndex(m_shownTab);
            m_ui.showError(QStringLiteral("Attenzione, rimuovere i filtri prima di cambiare pannello."));
            return;
        }
    }
    m_shownTab = index;
    // Index -1 means that the last page is gone.
    if (index < 0 || index >= m_tabs.count())
        return;
    m_tabs.selectTab(index);
    ResultGrid *grid = gridAt(index);
    // A result whose table isn't open has no rows to format, so its grid is left alone.
    if (grid && m_tabs.db().isOpen(m_tabs.tableOf(index)))
        grid->tmFormatGrid(ResultGrid::ModeNormal);
}

QString TMainForm::lastStatementText() const
{
    return QStringLiteral("Stmt Type: ") + statementTypeText(m_runner->state().Stmt_Type) + QStringLiteral("\r\n")
           + QStringLiteral("Ultima query: ") + QStringLiteral("\r\n\r\n") + m_runner->state().sqlStmExeRUN;
}

void TMainForm::tlbResultDblClick()
{
    // The text is copied and shown, so it can be pasted elsewhere without marking it in the
    // message.
    const QString text = lastStatementText();
    QApplication::clipboard()->setText(text);
    m_ui.showMessage(QString(), text);
}

bool TMainForm::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == tlbResult && event->type() == QEvent::MouseButtonDblClick) {
        tlbResultDblClick();
        // The double click ends here. The click on the statistics panel below is passed on after
        // copying.
        return true;
    }
    // a click on the statistics panel copies its text
    if (watched == resultPanels.at(2) && event->type() == QEvent::MouseButtonPress)
        QApplication::clipboard()->setText(resultPanels.at(2)->text());
    return QMainWindow::eventFilter(watched, event);
}

// Makes the pages match the stored results. Leading pages that still fit are kept with their
// grids, the rest is deleted and built anew. It is called after each change and may run in the
// middle of a stream of statements, so doing it twice in a row has no further effect.
void TMainForm::syncResultTabs()
{
    // Adding, removing and selecting pages would raise currentChanged, and pgcResultChange() would
    // end live editing or refuse the change halfway.
    const QSignalBlocker block(pgcResult);
    const QVector<ResultTab> &tabs = m_tabs.tabs();
    // Pages are kept while they still show the same result in the same table.
    int keep = 0;
    // Stops at the first difference. With pages A, B, C and results A, C, keep is 1: page A stays,
    // B and C are deleted, and C is built again at position 1.
    while (keep < tabs.size() && keep < pgcResult->count()) {
        QWidget *page = pgcResult->widget(keep);
        auto *grid = page->findChild<ResultGrid *>();
        if (page->property("pkqCaption").toString() != tabs.at(keep).text || !grid
            || grid->resultModel()->table() != tabs.at(keep).fdMemSrcRel)
            break;
        ++keep;
    }
    // Works from the end, so the positions of the kept pages don't move. removeTab() only takes
    // the page out of the widget, so it is deleted here.
    while (pgcResult->count() > keep) {
        QWidget *page = pgcResult->widget(pgcResult->count() - 1);
        pgcResult->removeTab(pgcResult->count() - 1);
        delete page;
    }
    for (int i = keep; i < tabs.size(); ++i) {
        auto *page = new QWidget;
        // The caption is kept as a property for the comparison above, so that doesn't depend on
        // the text the tab bar shows.
        page->setProperty("pkqCaption", tabs.at(i).text);
        auto *layout = new QVBoxLayout(page);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *grid = new ResultGrid(m_tabs.db(), tabs.at(i).fdMemSrcRel, page);
        grid->setTabDescription(tabs.at(i).fdMemPan001);
        layout->addWidget(grid);
        pgcResult->addTab(page, tabs.at(i).text);
    }
    if (m_tabs.selected() >= 0 && m_tabs.selected() < pgcResult->count())
        pgcResult->setCurrentIndex(m_tabs.selected());
    // Recorded by hand, because the blocked signal can't do it.
    m_shownTab = pgcResult->currentIndex();
    // This can only switch the button on. It goes off where results are deleted, so after a run
    // without a result it stays usable.
    btxOpnSel->setEnabled(!tabs.isEmpty() || btxOpnSel->isEnabled());
}

void TMainForm::btxSelResClick()
{
    // Live editing goes first: it writes rows back to a tab by its number, and deleting would
    // shift the numbers.
    leaveMaintenance();
    m_tabs.deleteTab(pgcResult->currentIndex());
    syncResultTabs();
    if (m_tabs.count() == 0) {
        btxOpnSel->setEnabled(false);
        return;
    }
    if (ResultGrid *grid = currentGrid())
        grid->tmFormatGrid(ResultGrid::ModeNormal);
    // Deleting a result frees memory, so the figure in the panel is renewed.
    resultPanels.at(2)->setText(ResultDatabase::memoryInUseText());
}

void TMainForm::btxResQryClick()
{
    // A refused question leaves results and live editing as they are, so the question comes before
    // leaveMaintenance().
    if (!m_ui.askYesNo(QString(), QStringLiteral("Confermi il reset completo dei risultati estratti?"), false))
        return;
    leaveMaintenance();
    m_tabs.tmResetResults();
    syncResultTabs();
    btxOpnSel->setEnabled(false);
}

void TMainForm::btxOpnSelClick()
{
    try {
        const QString text = m_tabs.executedStatementText();
        TfrmInfomessage::showText(this, QStringLiteral("Statement Eseguito : ") + m_tabs.tab(m_tabs.selected()).text,
                                  text);
    } catch (const std::exception &e) {
        m_ui.showError(errorText(e));
    }
}

void TMainForm::btxSndMailClick()
{
    try {
        const int position = m_tabs.selected();
        // A mail needs a result. The check raises the same kind of error as the later steps, so
        // the catch below shows it.
        if (position < 0 || position >= m_tabs.count())
            throw PkqError(QStringLiteral("Nessun database attivo, funzione non disponibile."));
        const PkqSession &session = m_ctl.session();
        ResultMail mail;
        mail.statement = m_tabs.tab(position).fdMemSQLStmOriginal;
        mail.parmCod = session.parms.wndParmCodGen;
        mail.parmVal = session.parms.wndParmValGen;
        // The mail refers to the last export, which may belong to another tab than the one
        // selected now.
        mail.lastExportFile = tmLastExportFile().file;
        mail.inBodyData = tmLastExportFile().bodyData;
        tmSendResultMail(mail, session.config);
    } catch (const std::exception &e) {
        m_ui.restoreCursor();
        m_ui.showError(errorText(e));
    }
}

void TMainForm::BtnHideClick()
{
    // The pane's visibility is the state, and the button names what the next click brings: "Tutto"
    // while the catalogue is hidden, "Griglia Dati" while it is shown. The splitter handle goes
    // with the pane, so no loose bar remains.
    const bool hide = panMnu->isVisible();
    panMnu->setVisible(!hide);
    splLeft->handle(1)->setVisible(!hide);
    BtnHide->setText(hide ? QStringLiteral("Tutto") : QStringLiteral("Griglia Dati"));
}

void TMainForm::BtnSetupClick()
{
    ConfigSettings &cfg = m_ctl.session().config;
    cfg.usrUpdateConfig = false;
    // The present width is put in before the dialogue receives the settings, so it works with the
    // value on screen.
    cfg.tmPanMnuWidth = panMnu->width();
    TfrmSetUp dlg(QString(), cfg, configFilePath(), this);
    dlg.exec();
    if (!dlg.configChanged())
        return;
    try {
        m_ctl.tmStartUpConfiguration();
    } catch (const std::exception &e) {
        m_ui.showError(errorText(e));
    }
    // The catalogue is read again even if the start-up step failed, as the changed settings may
    // name another pilot file.
    tmLoadDriverFile();
}

void TMainForm::BtnInfoClick()
{
    TAboutBox box(m_ctl.session().profile, dmdDatMod().stores.zptDDMskCenterSyncErr, this);
    box.exec();
}

// Closes the window when the program is asked to end from outside. The run is told to stop first,
// then open dialogues are closed, then the window itself, which leads to closeEvent().
void TMainForm::closeOnTermination()
{
    m_runner->requestStop();
    // Cancel the dialogs one above the other, the topmost first; one that refuses to close stays.
    while (QWidget *modal = QApplication::activeModalWidget()) {
        // Leaving the loop at a dialogue that stays open matters, because it would remain the
        // active one and the loop would not end.
        if (modal == this || !modal->close())
            break;
    }
    close();
}

void TMainForm::closeEvent(QCloseEvent *event)
{
    // Stored before shutdown(), so a configuration written there has the last width.
    m_ctl.session().config.tmPanMnuWidth = panMnu->width();
    try {
        m_ctl.shutdown();
    } catch (const std::exception &e) {
        m_ui.showError(errorText(e));
    }
    // The window closes even if the shutdown reported an error; the user has seen the message by
    // then.
    event->accept();
}

bool TMainForm::event(QEvent *event)
{
    // Shows hints in the first panel and stops the event. QMainWindow would show them as a
    // temporary message in the status bar, which covers the panels. When the pointer leaves a
    // button Qt sends an empty tip, and that clears the panel.
    if (event->type() == QEvent::StatusTip) {
        mainPanels.at(0)->setText(static_cast<QStatusTipEvent *>(event)->tip());
        return true;
    }
    return QMainWindow::event(event);
}

} // namespace pkq
