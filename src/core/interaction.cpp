/*
 * Decides which interaction answers the program and implements the two that need no window.
 * Callers go through ui(), which looks up the installed pointer at each call and falls back to a
 * shared batch object when it is null. The batch object settles questions by itself and reports on
 * standard error. The scripted one records an event first and then takes the next answer from the
 * queue for that kind of question, so the order of the queued answers must follow the order of the
 * calls.
 */
#include "core/interaction.h"
#include "core/notification.h"
#include "core/pkqerror.h"
#include "sqltext/sqlparser.h"

#include <QCoreApplication>
#include <cstdio>

namespace pkq {

namespace {
// Built at first use and kept until the process ends, so the reference stays valid and its status
// panels keep their texts between calls.
BatchInteraction &fallbackUi()
{
    static BatchInteraction batch;
    return batch;
}
// Not owned: whoever installs an interaction must keep it alive until it is replaced. Null means
// the batch fallback.
IUserInteraction *g_ui = nullptr;

void writeErr(const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}
} // namespace

IUserInteraction &ui() { return g_ui ? *g_ui : fallbackUi(); }
void setUi(IUserInteraction *interaction) { g_ui = interaction; }

// The old pointer is saved before the new one is installed. Nested guards must end in reverse
// order, as local variables do, or an outer interaction would be put back too early.
UiScope::UiScope(IUserInteraction *interaction) : m_previous(g_ui) { g_ui = interaction; }
UiScope::~UiScope() { g_ui = m_previous; }

// Never returns. It shows nothing itself; the cursor is restored before the throw because the code
// that set it may be skipped while the stack unwinds.
void tmRaiseErrorMessage(const QString &message)
{
    ui().restoreCursor();
    throw PkqError(message);
}

QString errorText(const std::exception &e)
{
    if (auto *p = dynamic_cast<const PkqError *>(&e))
        return p->message();
    return QString::fromLocal8Bit(e.what());
}

// ---- batch ----------------------------------------------------------------------------------

void BatchInteraction::showError(const QString &text) { writeErr(text); }

void BatchInteraction::showMessage(const QString &, const QString &text) { writeErr(text); }

bool BatchInteraction::askYesNo(const QString &, const QString &question, bool defaultAnswer)
{
    writeErr(question + QStringLiteral(" -> ") + (defaultAnswer ? QStringLiteral("Si") : QStringLiteral("No")));
    return defaultAnswer;
}

void acceptProposedParameters(ParameterRequest &request)
{
    // Recognition looks at the values as they were proposed, before the padding below. With the
    // button hidden or no codes, tsSelAutoFill keeps what the caller set.
    if (request.recognitionButtonVisible && !request.selParmCod.isEmpty())
        request.tsSelAutoFill = tmCheckParams(request.selParmVal);
    // Makes the value list at least as long as the code list: three codes with one value get two
    // empty ones. Surplus values are left alone.
    while (request.selParmVal.size() < request.selParmCod.size())
        request.selParmVal << QString();
    // Runs after the padding, so the values just added are also turned into a pair of quotes.
    if (!request.tsSelAutoFill)
        for (QString &v : request.selParmVal)
            if (v.isEmpty())
                v = QStringLiteral("''");
    // The result is 1 or 2 and never 0, so accepting the proposals always means running.
    request.tsStmGO = request.selFL_ESE_QRY_ITE == QLatin1String("Y") ? 2 : 1;
}

bool BatchInteraction::askParameters(ParameterRequest &request)
{
    // Nobody can answer: the proposed values stand, and the run says so.
    acceptProposedParameters(request);
    // Built after the proposals are accepted, so the line shows the values the run will use,
    // quotes put in for empty ones included.
    QStringList shown;
    for (int i = 0; i < request.selParmCod.size(); ++i)
        shown << request.selParmCod.at(i) + QLatin1Char('=') + request.selParmVal.value(i);
    writeErr(QStringLiteral("Parametri non richiesti (esecuzione senza operatore), valori proposti: ")
             + shown.join(QStringLiteral("; ")));
    return true;
}

bool BatchInteraction::askCredentials(CredentialsRequest &request)
{
    // Without an operator the credentials are those the environment already carries.
    request.user = request.users.value(request.selected);
    request.password = request.passwords.value(request.selected);
    // value() gives an empty string for an index outside the lists, so a bad selection ends as a
    // refusal. A user of only spaces is refused too, while a password of spaces counts as given.
    return !request.user.trimmed().isEmpty() && !request.password.isEmpty();
}

void BatchInteraction::setStatusText(StatusArea area, int panel, const QString &text)
{
    QStringList &panels = area == StatusArea::Main ? m_main : m_result;
    // A panel outside 0 to 3 for Main, or 0 to 2 for Result, is ignored and the lists keep their
    // size.
    if (panel >= 0 && panel < panels.size())
        panels[panel] = text;
}

QString BatchInteraction::statusText(StatusArea area, int panel) const
{
    return (area == StatusArea::Main ? m_main : m_result).value(panel);
}

void BatchInteraction::processEvents()
{
    // Without an application object there is no event queue to run.
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
}

void BatchInteraction::notify(const QString &title, const QString &body)
{
    // Standard error is only the fallback for a notification that could not be sent.
    if (!sendDesktopNotification(QStringLiteral("Corvina"), title, body))
        writeErr(QStringLiteral("[") + title + QStringLiteral("]\n")
                 + QString(body).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
}

void BatchInteraction::logLine(const QString &text) { writeErr(text); }

// ---- scripted -------------------------------------------------------------------------------

void ScriptedInteraction::showError(const QString &text) { events.append({QStringLiteral("error"), {}, text}); }

void ScriptedInteraction::showMessage(const QString &caption, const QString &text)
{
    events.append({QStringLiteral("message"), caption, text});
}

bool ScriptedInteraction::askText(TextRequest &request)
{
    events.append({QStringLiteral("text"), request.caption, request.prompt});
    if (textAnswers.empty())
        return false;
    // The answer leaves the queue before it runs, so if it triggers another text request, that one
    // gets the next answer and not the same one again.
    auto answer = std::move(textAnswers.front());
    textAnswers.pop_front();
    return answer(request);
}

bool ScriptedInteraction::askCommit(CommitRequest &request)
{
    events.append({QStringLiteral("commit"), QStringLiteral("RUN Confirmation"), request.srcRUNSqlExecute});
    // Cleared before the queue is checked, so a request used a second time does not keep an
    // earlier confirmation when no answer is left.
    request.srcSelected = false;
    if (commitAnswers.empty())
        return false;
    auto answer = std::move(commitAnswers.front());
    commitAnswers.pop_front();
    request.srcSelected = answer(request);
    return request.srcSelected;
}

bool ScriptedInteraction::askYesNo(const QString &caption, const QString &question, bool defaultAnswer)
{
    events.append({QStringLiteral("question"), caption, question});
    if (yesNoAnswers.empty())
        return defaultAnswer;
    const bool answer = yesNoAnswers.front();
    yesNoAnswers.pop_front();
    return answer;
}

bool ScriptedInteraction::askParameters(ParameterRequest &request)
{
    events.append({QStringLiteral("parameters"), request.expOpSystem, request.selParmCod.join(QLatin1Char(';'))});
    // An empty queue confirms the proposals here, whereas text, commit and credentials requests
    // are cancelled.
    if (parameterAnswers.empty()) {
        acceptProposedParameters(request);
        return true;
    }
    auto answer = std::move(parameterAnswers.front());
    parameterAnswers.pop_front();
    return answer(request);
}

bool ScriptedInteraction::askCredentials(CredentialsRequest &request)
{
    events.append({QStringLiteral("credentials"), {}, request.environments.join(QLatin1Char(';'))});
    if (credentialAnswers.empty())
        return false;
    auto answer = std::move(credentialAnswers.front());
    credentialAnswers.pop_front();
    return answer(request);
}

bool ScriptedInteraction::askMailMessage(MailDialogRequest &request)
{
    events.append({QStringLiteral("mail"), request.subject, request.to});
    // The qualified call runs the base class version, which marks the mail as sent with its fields
    // unchanged.
    if (mailAnswers.empty())
        return IUserInteraction::askMailMessage(request);
    auto answer = std::move(mailAnswers.front());
    mailAnswers.pop_front();
    request.srcSelected = answer(request);
    return request.srcSelected;
}

void ScriptedInteraction::setStatusText(StatusArea area, int panel, const QString &text)
{
    QStringList &panels = area == StatusArea::Main ? mainPanels : resultPanels;
    if (panel >= 0 && panel < panels.size())
        panels[panel] = text;
    // Recorded even when the panel is out of range and nothing was stored. The caption is area and
    // panel: panel 2 of Result gives "1.2".
    events.append(
        {QStringLiteral("status"), QString::number(int(area)) + QLatin1Char('.') + QString::number(panel), text});
}

void ScriptedInteraction::notify(const QString &title, const QString &body)
{
    events.append({QStringLiteral("notify"), title, body});
}

void ScriptedInteraction::logLine(const QString &text) { events.append({QStringLiteral("log"), {}, text}); }

// Returns copies in call order; the kind must match exactly, letter case included.
QList<ScriptedInteraction::Event> ScriptedInteraction::eventsOf(const QString &kind) const
{
    QList<Event> out;
    for (const Event &e : events)
        if (e.kind == kind)
            out.append(e);
    return out;
}

} // namespace pkq
