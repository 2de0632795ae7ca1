/*
 * Carries out the core's requests to the user with Qt message boxes, input dialogs, labels and a
 * progress bar. The parameter, credentials and mail dialogs come from functions shared by all
 * instances; while one is not installed, its request shows an error and returns false. The parent
 * window, panels and bar belong to others and are held as QPointers, which become null when the
 * widgets are destroyed. Busy periods are counted so that they can nest.
 */
#include "core/widgets/widgetinteraction.h"
#include "core/notification.h"
#include "core/widgets/commitbox.h"

#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <cstdio>

namespace pkq {

namespace {
WidgetInteraction::ParameterDialogFn &parameterDialog()
{
    static WidgetInteraction::ParameterDialogFn fn;
    return fn;
}
WidgetInteraction::CredentialsDialogFn &credentialsDialog()
{
    static WidgetInteraction::CredentialsDialogFn fn;
    return fn;
}
WidgetInteraction::MailDialogFn &mailDialog()
{
    static WidgetInteraction::MailDialogFn fn;
    return fn;
}
} // namespace

void WidgetInteraction::setMailDialog(MailDialogFn fn) { mailDialog() = std::move(fn); }
void WidgetInteraction::setParameterDialog(ParameterDialogFn fn) { parameterDialog() = std::move(fn); }
void WidgetInteraction::setCredentialsDialog(CredentialsDialogFn fn) { credentialsDialog() = std::move(fn); }

void WidgetInteraction::setPanels(QList<QLabel *> mainPanels, QList<QLabel *> resultPanels)
{
    // The lists are replaced as a whole, so a second call does not append to the panels of the
    // first.
    m_main.clear();
    m_result.clear();
    for (QLabel *l : mainPanels)
        m_main << l;
    for (QLabel *l : resultPanels)
        m_result << l;
}

void WidgetInteraction::showError(const QString &text)
{
    // The wait cursor must go before the box waits for a click. This also resets the busy count,
    // so the setBusy(false) calls still due from open busy periods have no effect.
    restoreCursor();
    QMessageBox::critical(m_parent, QApplication::applicationName(), text);
}

void WidgetInteraction::showMessage(const QString &caption, const QString &text)
{
    QMessageBox::information(m_parent, caption.isEmpty() ? QApplication::applicationName() : caption, text);
}

bool WidgetInteraction::askYesNo(const QString &caption, const QString &question, bool defaultAnswer)
{
    // defaultAnswer only picks the button that Enter presses; closing the box with Escape gives No
    // even when Yes is the default.
    const auto answer =
        QMessageBox::question(m_parent, caption.isEmpty() ? QApplication::applicationName() : caption, question,
                              QMessageBox::Yes | QMessageBox::No, defaultAnswer ? QMessageBox::Yes : QMessageBox::No);
    return answer == QMessageBox::Yes;
}

bool WidgetInteraction::askText(TextRequest &request)
{
    bool ok = false;
    const QString answer =
        QInputDialog::getText(m_parent, request.caption, request.prompt, QLineEdit::Normal, request.value, &ok);
    // Cancelling leaves request.value as it was, while an empty text confirmed with OK is stored
    // as an answer.
    if (ok)
        request.value = answer;
    return ok;
}

bool WidgetInteraction::askCommit(CommitRequest &request) { return tmShowCommitBox(m_parent, request); }

bool WidgetInteraction::askParameters(ParameterRequest &request)
{
    if (!parameterDialog()) {
        showError(QStringLiteral("Finestra parametri non disponibile."));
        return false;
    }
    return parameterDialog()(m_parent, request);
}

bool WidgetInteraction::askCredentials(CredentialsRequest &request)
{
    if (!credentialsDialog()) {
        showError(QStringLiteral("Finestra credenziali non disponibile."));
        return false;
    }
    return credentialsDialog()(m_parent, request);
}

bool WidgetInteraction::askMailMessage(MailDialogRequest &request)
{
    if (!mailDialog()) {
        showError(QStringLiteral("Finestra invio eMail non disponibile."));
        return false;
    }
    return mailDialog()(m_parent, request);
}

void WidgetInteraction::setBusy(bool busy)
{
    // The calls true, true, false, false take the depth through 1, 2, 1, 0: the cursor is set by
    // the first and restored by the last. A surplus false at depth 0 is ignored.
    if (busy) {
        if (m_busyDepth++ == 0)
            QApplication::setOverrideCursor(Qt::WaitCursor);
    } else if (m_busyDepth > 0 && --m_busyDepth == 0) {
        QApplication::restoreOverrideCursor();
    }
}

void WidgetInteraction::restoreCursor()
{
    // Qt keeps override cursors on a stack, so one restore might uncover another; the loop also
    // removes those set outside this class.
    while (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
    m_busyDepth = 0;
}

void WidgetInteraction::setStatusText(StatusArea area, int panel, const QString &text)
{
    const auto &panels = area == StatusArea::Main ? m_main : m_result;
    // An index outside the list or a label already destroyed is skipped without an error.
    if (panel >= 0 && panel < panels.size() && panels.at(panel))
        panels.at(panel)->setText(text);
}

void WidgetInteraction::progressShow(qint64 max)
{
    // Kept even without a bar, since progressSet() chooses its scale by it. A maximum of 0 gives
    // the range 0 to 0, which QProgressBar shows as a busy indicator.
    m_progressMax = max;
    if (!m_progress)
        return;
    // QProgressBar counts in int: large maxima are scaled.
    m_progress->setRange(0, max > INT_MAX ? 1000000 : int(max));
    m_progress->setValue(0);
    m_progress->setVisible(true);
}

void WidgetInteraction::progressSet(qint64 position)
{
    if (!m_progress)
        return;
    // With a maximum of 4000000000, position 1000000000 becomes 250000 of 1000000. Multiplying
    // before dividing keeps the fraction that integer division would lose. A maximum of 0 takes
    // the unscaled branch, so it is never a divisor.
    m_progress->setValue(m_progressMax > INT_MAX ? int(position * 1000000 / m_progressMax) : int(position));
}

void WidgetInteraction::progressHide()
{
    if (m_progress)
        m_progress->setVisible(false);
}

void WidgetInteraction::processEvents() { QApplication::processEvents(); }

void WidgetInteraction::notify(const QString &title, const QString &body)
{
    // If the desktop notification is not sent, title and body go to standard error instead, with
    // CRLF line ends reduced to LF.
    if (!sendDesktopNotification(QStringLiteral("Corvina"), title, body)) {
        QString plain = body;
        plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        const QByteArray b =
            (QStringLiteral("[") + title + QStringLiteral("]\n") + plain + QLatin1Char('\n')).toLocal8Bit();
        std::fwrite(b.constData(), 1, size_t(b.size()), stderr);
    }
}

void WidgetInteraction::logLine(const QString &text)
{
    const QByteArray b = (text + QLatin1Char('\n')).toLocal8Bit();
    std::fwrite(b.constData(), 1, size_t(b.size()), stderr);
}

} // namespace pkq
