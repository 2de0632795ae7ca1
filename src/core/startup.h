#pragma once
// Start-up, batch run and shutdown of the program, headless: the windows sit on top of this.
#include "core/session.h"

#include <QStringList>
#include <functional>

namespace pkq {

class LocalStores;

// What start-up, batch runs and shutdown need from the subsystems above the core: the program that
// assembles them gives each one once, before the controller starts (tests give their own).
struct StartupServices {
    // The list runner of the execution pipeline: it receives the expanded list of packed query
    // files (or list files) of a batch run and runs them.
    std::function<void(PkqSession &session, const QStringList &files)> runPackedList;
    // The remembered parameters of the query log: loaded at start-up, saved at shutdown.
    std::function<void(LocalStores &stores, ParamLists &parms)> loadRememberedParameters;
    std::function<void(LocalStores &stores, const ParamLists &parms)> saveRememberedParameters;
};
void setStartupServices(StartupServices services);
StartupServices &startupServices();

class AppController {
public:
    AppController(PkqSession &session, bool batchMode, QStringList arguments);

    // Start-up up to the mode's own work: working state, names, configuration, stores,
    // remembered parameters, activity-log folder. Errors of the start-up configuration reach the
    // user through the interaction (the program keeps running without local stores).
    void initialise();

    // tmStartUpConfiguration: read the configuration, create the base folder, open the stores,
    // load the remembered parameters. Raises on failure.
    void tmStartUpConfiguration();

    // tmRunBatch: runs the packed query (or list) of the command line and notifies the outcome;
    // the caller ends the process with the returned exit code: 0, or 1 for a failed run (or a
    // list with an entry that failed) when a failure exit code was asked for.
    int tmRunBatch();
    // The command-line switch --exit-code: a failed batch run ends with exit code 1.
    void setExitCodeOnFailure(bool on) { m_exitCodeOnFailure = on; }

    // Shutdown of the interactive program: save changed remembered parameters, write the
    // configuration file.
    void shutdown();

    // The batch argument expanded into the list of files.
    static QStringList expandBatchArgument(const QString &argument);
    // Application title of a batch run: the name of the packed query or list it runs.
    static QString batchTitle(const QString &expandedArgument);
    // The end notification's title and body.
    QString notificationTitle() const;
    QString notificationBody(const QString &firstEntry, qint64 records, const QString &outcome) const;
    // tmBatchNotification: compose and present it.
    void tmBatchNotification(const QString &firstEntry, qint64 records, const QString &outcome);

    bool batchMode() const { return m_batch; }
    const QStringList &arguments() const { return m_args; }
    PkqSession &session() { return m_session; }
    // Set when start-up quits at once (batch run with failed masking synchronisation).
    bool quitRequested() const { return m_quit; }
    // The title of the application (changes in batch mode).
    QString applicationTitle() const { return m_title; }

private:
    PkqSession &m_session;
    bool m_batch;
    QStringList m_args;
    bool m_quit = false;
    bool m_exitCodeOnFailure = false;
    QString m_title = QStringLiteral("CorvinaPkQ");
};

// Names of the logged-on user (the login name of the process owner, from the operating system;
// "Unknown" when it has none) and of the computer.
QString logonUserName();
QString computerName();

} // namespace pkq
