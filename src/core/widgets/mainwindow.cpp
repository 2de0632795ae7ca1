/*
 * Builds the main window and ties it to the application controller. The constructor creates the
 * controls, hands the panels and progress bar to the interaction object, opens a UiScope on that
 * object and only then initialises the controller. A loader function, installed separately,
 * handles the pilot file: at start outside batch mode, and again after the setup dialog has
 * changed the settings. The catalogue's width is written to the settings when the splitter moves,
 * when the setup opens and when the window closes.
 */
#include "core/widgets/mainwindow.h"
#include "core/config.h"
#include "core/datmod.h"
#include "core/pkqerror.h"
#include "core/widgets/aboutbox.h"
#include "core/widgets/setupdialog.h"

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
#include <QTreeWidget>
#include <QVBoxLayout>

namespace pkq {

namespace {
// A function-local static, built on first use, so a loader can be installed before a window
// exists. It is shared by all TMainForm objects; an empty function means that there is no loader.
std::function<void(TMainForm &)> &pilotLoader()
{
    static std::function<void(TMainForm &)> fn;
    return fn;
}

// The hint is set twice: as a tooltip, and as a status tip that TMainForm::event() writes into the
// first main panel.
QPushButton *makeButton(const QString &name, const QString &caption, const QString &hint, QWidget *parent)
{
    auto *b = new QPushButton(caption, parent);
    b->setObjectName(name);
    b->setToolTip(hint);
    b->setStatusTip(hint);
    return b;
}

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

void TMainForm::setPilotLoader(std::function<void(TMainForm &)> loader) { pilotLoader() = std::move(loader); }

TMainForm::TMainForm(AppController &controller, QWidget *parent) : QMainWindow(parent), m_ctl(controller)
{
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("Corvina Packed Query"));

    auto *top = addToolBar(QStringLiteral("Comandi"));
    top->setObjectName(QStringLiteral("tlbMain"));
    top->setMovable(false);
    BtnClose = makeButton(QStringLiteral("BtnClose"), QStringLiteral("Uscita"), QStringLiteral("Chiude il programma"), this);
    BtnHide = makeButton(QStringLiteral("BtnHide"), QStringLiteral("Griglia Dati"), QStringLiteral("Nasconde o mostra il catalogo"), this);
    BtnSetup = makeButton(QStringLiteral("BtnSetup"), QStringLiteral("Configura Ambiente"), QStringLiteral("Configurazione ambiente"), this);
    BtnInfo = makeButton(QStringLiteral("BtnInfo"), QStringLiteral("Info"), QStringLiteral("Informazioni sul prodotto"), this);
    for (QPushButton *b : {BtnClose, BtnHide, BtnSetup, BtnInfo})
        top->addWidget(b);

    splLeft = new QSplitter(Qt::Horizontal, this);
    splLeft->setObjectName(QStringLiteral("splLeft"));
    splLeft->setChildrenCollapsible(false);

    panMnu = new QWidget(splLeft);
    panMnu->setObjectName(QStringLiteral("panMnu"));
    panMnu->setMinimumWidth(250);
    panMnu->setMaximumWidth(600);
    auto *mnuLayout = new QVBoxLayout(panMnu);
    mnuLayout->setContentsMargins(2, 2, 2, 2);
    vtwTreeView = new QTreeWidget(panMnu);
    vtwTreeView->setObjectName(QStringLiteral("vtwTreeView"));
    vtwTreeView->setHeaderLabels({QStringLiteral("Packed Query")});
    mnuLayout->addWidget(vtwTreeView);

    panBase = new QWidget(splLeft);
    panBase->setObjectName(QStringLiteral("panBase"));
    auto *baseLayout = new QVBoxLayout(panBase);
    baseLayout->setContentsMargins(2, 2, 2, 2);
    tlbResult = new QToolBar(panBase);
    tlbResult->setObjectName(QStringLiteral("tlbResult"));
    pgcResult = new QTabWidget(panBase);
    pgcResult->setObjectName(QStringLiteral("pgcResult"));
    pgcResult->setDocumentMode(true);
    auto *resultBar = new QStatusBar(panBase);
    resultBar->setObjectName(QStringLiteral("stbResult"));
    resultBar->setSizeGripEnabled(false);
    // The third panel stretches by 2, the other two and the progress bar by 1, so spare width goes
    // mostly to the third while the bar is hidden as well as shown.
    for (int i = 0; i < 3; ++i)
        resultPanels << makePanel(resultBar, QStringLiteral("panResult%1").arg(i), i == 2 ? 2 : 1);
    prgBar = new QProgressBar(resultBar);
    prgBar->setObjectName(QStringLiteral("prgBar"));
    prgBar->setVisible(false);
    resultBar->addPermanentWidget(prgBar, 1);
    baseLayout->addWidget(tlbResult);
    baseLayout->addWidget(pgcResult, 1);
    baseLayout->addWidget(resultBar);

    // The order matters: the catalogue must be index 0 and the results index 1, because
    // setStretchFactor(), setSizes() and handle(1) address them by position.
    splLeft->addWidget(panMnu);
    splLeft->addWidget(panBase);
    splLeft->setStretchFactor(1, 1);
    setCentralWidget(splLeft);

    for (int i = 0; i < 4; ++i)
        mainPanels << makePanel(statusBar(), QStringLiteral("panMain%1").arg(i), i == 0 ? 3 : 1);

    // Parent, panels and bar are set before initialise() runs below, so that anything it reports
    // through m_ui can reach them.
    m_ui.setParentWindow(this);
    m_ui.setPanels(mainPanels, resultPanels);
    m_ui.setProgressBar(prgBar);
    m_uiScope = new UiScope(&m_ui);

    connect(BtnClose, &QPushButton::clicked, this, &QWidget::close);
    connect(BtnHide, &QPushButton::clicked, this, &TMainForm::BtnHideClick);
    connect(BtnSetup, &QPushButton::clicked, this, &TMainForm::BtnSetupClick);
    connect(BtnInfo, &QPushButton::clicked, this, &TMainForm::BtnInfoClick);
    connect(splLeft, &QSplitter::splitterMoved, this, [this] { m_ctl.session().config.tmPanMnuWidth = panMnu->width(); update(); });

    resize(1200, 760);
    m_ctl.initialise();
    // Read after initialise() and held to the limits set on panMnu: a stored 100 becomes 250,
    // leaving 950 of the 1200 for the results, and a stored 900 becomes 600.
    const int width = qBound(250, m_ctl.session().config.tmPanMnuWidth, 600);
    splLeft->setSizes({width, 1200 - width});
    if (!m_ctl.batchMode())
        tmLoadDriverFile();
}

// This body runs before the members are destroyed, so the scope, which was given the address of
// m_ui, ends while m_ui still exists.
TMainForm::~TMainForm() { delete m_uiScope; }

// Does nothing without a loader. A std::exception from the loader becomes an error box, so a
// failed load does not stop the constructor or the setup handler that called it.
void TMainForm::tmLoadDriverFile()
{
    if (pilotLoader()) {
        try {
            pilotLoader()(*this);
        } catch (const std::exception &e) {
            m_ui.showError(errorText(e));
        }
    }
}

void TMainForm::BtnHideClick()
{
    // isVisible() is true only while the window itself is shown too, so this toggle expects to run
    // from a visible window.
    const bool hide = panMnu->isVisible();
    panMnu->setVisible(!hide);
    splLeft->handle(1)->setVisible(!hide);
    BtnHide->setText(hide ? QStringLiteral("Tutto") : QStringLiteral("Griglia Dati"));
}

void TMainForm::BtnSetupClick()
{
    ConfigSettings &cfg = m_ctl.session().config;
    // configChanged() reads this flag from the same settings object. Left true by an earlier
    // confirmation, it would make a cancelled dialog count as a change.
    cfg.usrUpdateConfig = false;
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
    // Reached after a failed tmStartUpConfiguration() as well, once its error has been shown.
    tmLoadDriverFile();
}

void TMainForm::BtnInfoClick()
{
    TAboutBox box(m_ctl.session().profile, dmdDatMod().stores.zptDDMskCenterSyncErr, this);
    box.exec();
}

void TMainForm::closeEvent(QCloseEvent *event)
{
    // Stored before shutdown(), so that shutdown() works with the current width. If it throws a
    // std::exception, the error is shown and the window still closes.
    m_ctl.session().config.tmPanMnuWidth = panMnu->width();
    try {
        m_ctl.shutdown();
    } catch (const std::exception &e) {
        m_ui.showError(errorText(e));
    }
    event->accept();
}

bool TMainForm::event(QEvent *event)
{
    // Returning true keeps QMainWindow from showing the tip as a temporary status bar message,
    // which would hide the panels while it is displayed. Qt sends an empty tip when the mouse
    // leaves the control, and that clears the panel.
    if (event->type() == QEvent::StatusTip) {
        mainPanels.at(0)->setText(static_cast<QStatusTipEvent *>(event)->tip());
        return true;
    }
    return QMainWindow::event(event);
}

} // namespace pkq
