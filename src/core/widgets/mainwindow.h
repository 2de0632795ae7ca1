#pragma once
// The main window: catalogue panel on the left, result area on the right, status panels.
#include "core/startup.h"
#include "core/widgets/widgetinteraction.h"

#include <QMainWindow>
#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;
class QSplitter;
class QTabWidget;
class QToolBar;
class QTreeWidget;

namespace pkq {

class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    explicit TMainForm(AppController &controller, QWidget *parent = nullptr);
    ~TMainForm() override;

    AppController &controller() { return m_ctl; }
    WidgetInteraction &interaction() { return m_ui; }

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
    QList<QLabel *> mainPanels;     // 0 hint, 1 user, 2 computer, 3 last packed query
    QList<QLabel *> resultPanels;   // 0..2

    void BtnHideClick();
    void BtnSetupClick();
    void BtnInfoClick();

protected:
    void closeEvent(QCloseEvent *event) override;
    bool event(QEvent *event) override;

private:
    AppController &m_ctl;
    WidgetInteraction m_ui;
    UiScope *m_uiScope = nullptr;
};

} // namespace pkq
