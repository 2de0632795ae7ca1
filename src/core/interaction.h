#pragma once
// The one road between the system and the person using it. The run pipeline and every shared
// service talk to the user only through IUserInteraction: the desktop has a widget implementation,
// batch runs a non-interactive one, and tests a scripted one that answers from a queue.
#include <QList>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>

namespace pkq {

// What the parameter dialog is asked for, and what it answers. Inputs and outputs carry the
// names the dialog uses.
struct ParameterRequest {
    // inputs
    QString expDriverId;                             // driver of the packed query
    QString expOpSystem;                             // path of the packed query file
    QString expFTPServer;                            // the statement as read from the file
    QString selFL_ESE_QRY_ITE = QStringLiteral("N"); // "Y" for a stream of statements
    QString selStmt_SQL;                             // the text "Reset parametri" parses again
    QStringList selParmCodGen, selParmValGen;        // remembered general parameters
    bool recognitionButtonVisible = true;            // hidden under CRVN_AUTOCHECKPARMOFF
    // inputs and outputs
    QStringList selParmCod, selParmVal; // codes and values, index-aligned
    bool tsSelAutoFill = true;          // automatic recognition of value types
    // output: 0 leave without running, 1 run as a single statement, 2 run as a stream
    int tsStmGO = 0;
};

// The answer a dialog nobody sees would give: the proposed values confirmed with the visible run
// button (recognition as the dialog would set it on showing, empty values stored as "''" when it
// is off).
void acceptProposedParameters(ParameterRequest &request);

// The credentials dialog: environments with their user and password.
struct CredentialsRequest {
    QStringList environments; // tmDesAmbLav
    QStringList users;        // tmListUsr
    QStringList passwords;    // tmListPwd
    QStringList opSystems;    // tmOpSystem
    QStringList tokens;       // tmToken
    QStringList ftpServers;   // tmFtpServer
    QStringList folders;      // tmFolder
    bool passwordOnly = false;
    bool ftpOnly = false; // only environments with an FTP server are offered
    QString caption = QStringLiteral("Credenziali");
    int selected = 0; // out: the chosen environment
    QString user;     // out
    QString password; // out
};

// The SMTP dialog "Invio eMail via Smtp": the fields it opens with and, when the user sends, the
// fields as the user left them.
struct MailDialogRequest {
    QString to;         // "A": addresses separated by ";"
    QString cc;         // "Cc"
    QString subject;    // "Oggetto"
    QString attachment; // "Allegato": path of the attached file
    QString body;       // "Testo della eMail"
    bool srcSelected = false; // out: "Invia" (true) or "Uscita" (false)
};

// An input box: a caption, a prompt and the proposed text, which the answer replaces.
struct TextRequest {
    QString caption;
    QString prompt;
    QString value; // in: proposed; out: the answer
};

// The confirmation box of a command (TfrmCommitBox, "RUN Confirmation"): the statement shown in
// an editor, a message below it. The answer is whether the user confirmed, and the editor's text,
// which replaces the statement.
struct CommitRequest {
    QString srcRUNSqlExecute;  // in: the statement; out: the editor's final text
    QString srcMessageExecute; // the message under the statement
    bool srcSelected = false;  // out: confirmed ("OK")
};

// Status panels: area 0 is the main status bar (4 panels), area 1 the result area (3 panels).
enum class StatusArea { Main = 0, Result = 1 };

class IUserInteraction {
public:
    virtual ~IUserInteraction() = default;

    // The standard error message box (interactive) or the outcome text (batch).
    virtual void showError(const QString &text) = 0;
    // Informational box; the text arrives already composed ("[" + title + "]", blank line, text).
    virtual void showMessage(const QString &caption, const QString &text) = 0;
    // A yes/no question. Non-interactive implementations answer defaultAnswer.
    virtual bool askYesNo(const QString &caption, const QString &question, bool defaultAnswer) = 0;
    // The parameter dialog; false when the user cancelled.
    virtual bool askParameters(ParameterRequest &request) = 0;
    // The credentials dialog; false when the user cancelled.
    virtual bool askCredentials(CredentialsRequest &request) = 0;
    // The SMTP dialog; false when the user left without sending. Without a window nobody can
    // change the fields: they are sent as proposed.
    virtual bool askMailMessage(MailDialogRequest &request)
    {
        request.srcSelected = true;
        return true;
    }
    // An input box; false when the user cancelled. Nobody to answer: the proposed text confirmed.
    virtual bool askText(TextRequest &) { return true; }
    // The confirmation box of a command; returns srcSelected. Nobody to answer: the statement
    // confirmed as it is.
    virtual bool askCommit(CommitRequest &request)
    {
        request.srcSelected = true;
        return true;
    }

    virtual void setBusy(bool busy) = 0; // hourglass cursor on/off
    virtual void restoreCursor() = 0;    // back to the normal cursor whatever the state
    virtual void setStatusText(StatusArea area, int panel, const QString &text) = 0;
    virtual void progressShow(qint64 max) = 0; // bar from 0 to max, visible
    virtual void progressSet(qint64 position) = 0;
    virtual void progressHide() = 0;
    // Lets pending window messages run (so a stop button can be pressed).
    virtual void processEvents() = 0;
    // The desktop notification at the end of a batch run.
    virtual void notify(const QString &title, const QString &body) = 0;
    // A line of diagnostics that is not an error (batch: standard error).
    virtual void logLine(const QString &text) = 0;

    // The result grid of the window, asked before a packed query runs: puts a grid in its filter
    // view back to its normal view and tells whether it is still filtered (the run is then
    // refused). Without a window there is no grid to ask.
    virtual bool resultGridStillFiltered() { return false; }
    // Formats the grid of the selected result tab in its normal view once a packed query has run.
    // Without a window there is nothing to format.
    virtual void formatResultGrid() {}
    // Maintenance mode of the result grid (live editing of the table the statement read), given
    // the statement text as written in the packed query; an empty text switches it off. Without a
    // window there is no grid to edit in.
    virtual void setMaintenanceMode(const QString &) {}
};

// The interaction in force for this process (never null: a batch implementation until set).
IUserInteraction &ui();
void setUi(IUserInteraction *interaction);

// Batch runs: nobody answers; questions take their defaults, dialogs the proposed values, and the
// texts go to standard error.
class BatchInteraction : public IUserInteraction {
public:
    void showError(const QString &text) override;
    void showMessage(const QString &caption, const QString &text) override;
    bool askYesNo(const QString &caption, const QString &question, bool defaultAnswer) override;
    bool askParameters(ParameterRequest &request) override;
    bool askCredentials(CredentialsRequest &request) override;
    void setBusy(bool) override {}
    void restoreCursor() override {}
    void setStatusText(StatusArea area, int panel, const QString &text) override;
    void progressShow(qint64) override {}
    void progressSet(qint64) override {}
    void progressHide() override {}
    void processEvents() override;
    void notify(const QString &title, const QString &body) override;
    void logLine(const QString &text) override;

    QString statusText(StatusArea area, int panel) const;

private:
    QStringList m_main{QString(), QString(), QString(), QString()};
    QStringList m_result{QString(), QString(), QString()};
};

// Tests: every call is recorded; answers come from queues (or the defaults when a queue is empty).
class ScriptedInteraction : public IUserInteraction {
public:
    struct Event {
        QString kind; // "error", "message", "question", "parameters", "credentials", "mail", "text",
                      // "commit", "notify", "log", "status"
        QString caption;
        QString text;
    };

    std::deque<bool> yesNoAnswers;
    // Each answer edits the request and returns whether it was confirmed.
    std::deque<std::function<bool(ParameterRequest &)>> parameterAnswers;
    std::deque<std::function<bool(CredentialsRequest &)>> credentialAnswers;
    // Each answer edits the mail dialog's fields and returns whether "Invia" was pressed; an empty
    // queue sends the proposed fields.
    std::deque<std::function<bool(MailDialogRequest &)>> mailAnswers;
    // Each answer edits the request and returns whether it was confirmed; none left: cancelled.
    std::deque<std::function<bool(TextRequest &)>> textAnswers;
    std::deque<std::function<bool(CommitRequest &)>> commitAnswers;
    QList<Event> events;
    bool busy = false;
    qint64 progressMax = -1, progressPos = -1;
    bool progressVisible = false;
    QStringList mainPanels{QString(), QString(), QString(), QString()};
    QStringList resultPanels{QString(), QString(), QString()};

    void showError(const QString &text) override;
    void showMessage(const QString &caption, const QString &text) override;
    bool askYesNo(const QString &caption, const QString &question, bool defaultAnswer) override;
    bool askParameters(ParameterRequest &request) override;
    bool askCredentials(CredentialsRequest &request) override;
    bool askMailMessage(MailDialogRequest &request) override;
    bool askText(TextRequest &request) override;
    bool askCommit(CommitRequest &request) override;
    void setBusy(bool b) override { busy = b; }
    void restoreCursor() override { busy = false; }
    void setStatusText(StatusArea area, int panel, const QString &text) override;
    void progressShow(qint64 max) override
    {
        progressMax = max;
        progressPos = 0;
        progressVisible = true;
    }
    void progressSet(qint64 position) override { progressPos = position; }
    void progressHide() override { progressVisible = false; }
    void processEvents() override {}
    void notify(const QString &title, const QString &body) override;
    void logLine(const QString &text) override;

    QList<Event> eventsOf(const QString &kind) const;
};

// Installs an interaction for the lifetime of the guard and puts the previous one back.
class UiScope {
public:
    explicit UiScope(IUserInteraction *interaction);
    ~UiScope();
    UiScope(const UiScope &) = delete;
    UiScope &operator=(const UiScope &) = delete;

private:
    IUserInteraction *m_previous;
};

// The hourglass for the lifetime of the guard: on at construction, off at every way out of the
// scope, an exception included. The interaction is the one in force unless named.
class BusyScope {
public:
    explicit BusyScope(IUserInteraction &interaction = ui()) : m_ui(interaction) { m_ui.setBusy(true); }
    ~BusyScope() { m_ui.setBusy(false); }
    BusyScope(const BusyScope &) = delete;
    BusyScope &operator=(const BusyScope &) = delete;

private:
    IUserInteraction &m_ui;
};

// The progress bar for the lifetime of the guard: shown from 0 to max at construction, hidden at
// every way out of the scope.
class ProgressScope {
public:
    explicit ProgressScope(qint64 max, IUserInteraction &interaction = ui()) : m_ui(interaction)
    {
        m_ui.progressShow(max);
    }
    ~ProgressScope() { m_ui.progressHide(); }
    ProgressScope(const ProgressScope &) = delete;
    ProgressScope &operator=(const ProgressScope &) = delete;

private:
    IUserInteraction &m_ui;
};

} // namespace pkq
