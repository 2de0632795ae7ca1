#pragma once
// The desktop's implementation of the user interaction: message boxes, dialogs, cursor, status
// panels and progress bar of the main window.
#include "core/interaction.h"

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <functional>

class QWidget;

namespace pkq {

class WidgetInteraction : public IUserInteraction {
public:
    // The dialogs of the subsystems above the core, given by the program that assembles them.
    using ParameterDialogFn = std::function<bool(QWidget *parent, ParameterRequest &)>;
    using CredentialsDialogFn = std::function<bool(QWidget *parent, CredentialsRequest &)>;
    static void setParameterDialog(ParameterDialogFn fn);
    static void setCredentialsDialog(CredentialsDialogFn fn);
    using MailDialogFn = std::function<bool(QWidget *parent, MailDialogRequest &)>;
    static void setMailDialog(MailDialogFn fn);

    void setParentWindow(QWidget *w) { m_parent = w; }
    // Status panels: the main status bar's four and the result area's three.
    void setPanels(QList<QLabel *> mainPanels, QList<QLabel *> resultPanels);
    void setProgressBar(QProgressBar *bar) { m_progress = bar; }

    void showError(const QString &text) override;
    void showMessage(const QString &caption, const QString &text) override;
    bool askYesNo(const QString &caption, const QString &question, bool defaultAnswer) override;
    bool askParameters(ParameterRequest &request) override;
    bool askCredentials(CredentialsRequest &request) override;
    bool askMailMessage(MailDialogRequest &request) override;
    bool askText(TextRequest &request) override;
    bool askCommit(CommitRequest &request) override;
    void setBusy(bool busy) override;
    void restoreCursor() override;
    void setStatusText(StatusArea area, int panel, const QString &text) override;
    void progressShow(qint64 max) override;
    void progressSet(qint64 position) override;
    void progressHide() override;
    void processEvents() override;
    void notify(const QString &title, const QString &body) override;
    void logLine(const QString &text) override;

private:
    QPointer<QWidget> m_parent;
    QList<QPointer<QLabel>> m_main, m_result;
    QPointer<QProgressBar> m_progress;
    qint64 m_progressMax = 0;
    int m_busyDepth = 0;
};

} // namespace pkq
