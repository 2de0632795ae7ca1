#include "core/startup.h"
#include "core/datmod.h"
#include "core/helpers.h"
#include "core/inifile.h"
#include "core/interaction.h"
#include "core/pkqerror.h"
#include "core/termination.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <pwd.h>
#include <unistd.h>

namespace pkq {

StartupServices &startupServices()
{
    static StartupServices services;
    return services;
}

void setStartupServices(StartupServices services) { startupServices() = std::move(services); }

QString profileFilePath()
{
    const QString env = qEnvironmentVariable("CORVINA_PKQ_PROFILE");
    if (!env.isEmpty())
        return env;
    return QFileInfo(configFilePath()).absolutePath() + QStringLiteral("/corvina-pkq-profile.ini");
}

ProfileSettings readProfileSettings(const QString &path)
{
    ProfileSettings p;
    IniFile ini(path);
    const QString s = QStringLiteral("Profilo");
    p.usrKinLivAbi = ini.readString(s, QStringLiteral("usrKinLivAbi"), p.usrKinLivAbi);
    p.usrKinDDMskCenter = ini.readString(s, QStringLiteral("usrKinDDMskCenter"), p.usrKinDDMskCenter);
    p.usrKinDDMskCenterDB2Alias =
        ini.readString(s, QStringLiteral("usrKinDDMskCenterDB2Alias"), p.usrKinDDMskCenterDB2Alias);
    p.usrKinAbiModMasked =
        ini.readString(s, QStringLiteral("usrKinAbiModMasked"), p.usrKinAbiModMasked).trimmed().toUpper();
    p.usrKinDatCon = ini.readString(s, QStringLiteral("usrKinDatCon"), p.usrKinDatCon);
    return p;
}

namespace {
QString lastConnectionFilePath()
{
    const QString base = appPaths().baseFolder;
    return base.isEmpty() ? QString() : base + QStringLiteral("CRVN_UltimaConnessione.ini");
}
} // namespace

void tmRecordLastConnection(const QDateTime &when)
{
    const QString path = lastConnectionFilePath();
    if (path.isEmpty() || !QFileInfo(appPaths().baseFolder).isDir())
        return;
    IniFile ini(path);
    ini.writeString(QStringLiteral("Profilo"), QStringLiteral("usrKinDatCon"),
                    when.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")));
    ini.save();
}

QString tmReadLastConnection()
{
    const QString path = lastConnectionFilePath();
    return path.isEmpty() ? QString() : IniFile(path).readString(QStringLiteral("Profilo"), QStringLiteral("usrKinDatCon"));
}

bool tmMaskingCentreUnavailable(const ProfileSettings &profile, bool zptDDMskCenterSyncErr)
{
    if (profile.usrKinAbiModMasked != QLatin1String("Y") || !zptDDMskCenterSyncErr)
        return false;
    const QString folder = tmEnvVarConversion(profile.usrKinDDMskCenter);
    return !folder.isEmpty() && QFileInfo(folder).isDir();
}

QString maskingCentreUnavailableMessage()
{
    return QStringLiteral(
        "Funzione non disponibile a causa di un errore in fase di aggiornamento Centro Mascheramento Dati.");
}

QString logonUserName()
{
    // The owner of the process as the operating system knows it: environment variables can be set
    // to any name by whoever starts the program, so they never decide who the user is (they still
    // serve "%userid%" in paths).
    const passwd *pw = getpwuid(geteuid());
    const QString name = pw && pw->pw_name ? QString::fromLocal8Bit(pw->pw_name) : QString();
    return name.isEmpty() ? QStringLiteral("Unknown") : name;
}

QString computerName()
{
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) != 0)
        return QString();
    return QString::fromLocal8Bit(buf);
}

AppController::AppController(PkqSession &session, bool batchMode, QStringList arguments)
    : m_session(session), m_batch(batchMode), m_args(std::move(arguments))
{
}

void AppController::initialise()
{
    RunIdentity &id = m_session.identity;
    id.dsnActualPID = QCoreApplication::applicationPid();
    id.usrTimeIni = QDateTime::currentDateTime();
    id.tmUserName = logonUserName();
    id.tmComputerName = computerName();
    ui().setStatusText(StatusArea::Main, 1, id.tmUserName);
    ui().setStatusText(StatusArea::Main, 2, id.tmComputerName);
    m_session.profile = readProfileSettings();

    try {
        tmStartUpConfiguration();
    } catch (const std::exception &e) {
        ui().showError(errorText(e));
    }
    // The profile file may leave the date of the last connection out: the one this installation
    // recorded is shown then (the base folder is known only now).
    if (m_session.profile.usrKinDatCon.isEmpty())
        m_session.profile.usrKinDatCon = tmReadLastConnection();
    if (m_quit)
        return;
    id.dsnApplicationName = QCoreApplication::applicationFilePath();
    id.dsnQueryActionLogFileDir = appPaths().baseFolder + QStringLiteral("PKQLOG") + pathSeparator();
    if (!appPaths().baseFolder.isEmpty())
        QDir().mkpath(id.dsnQueryActionLogFileDir);
}

void AppController::tmStartUpConfiguration()
{
    tmGetConfig(1, m_session.config);
    ensureBaseFolder(appPaths().baseFolder);
    LocalStores &stores = dmdDatMod().stores;
    // A batch run with masking active whose rules could not be synchronised ends at once, also
    // when the load of the rules raised an error (which the caller still reports).
    const auto quitWhenMaskingUnavailable = [&] {
        m_quit = m_batch && tmMaskingCentreUnavailable(m_session.profile, stores.zptDDMskCenterSyncErr);
    };
    try {
        stores.tmCreaTabelleLocale(appPaths().baseFolder, m_session.profile.usrKinDDMskCenter);
    } catch (...) {
        quitWhenMaskingUnavailable();
        throw;
    }
    quitWhenMaskingUnavailable();
    if (m_quit)
        return;
    ParamLists &p = m_session.parms;
    p.wndParmCodGen.clear();
    p.wndParmValGen.clear();
    p.wndOldParmCod.clear();
    p.wndOldParmVal.clear();
    if (stores.localStoreAvailable() && startupServices().loadRememberedParameters)
        startupServices().loadRememberedParameters(stores, p);
}

QStringList AppController::expandBatchArgument(const QString &argument)
{
    QString text = tmEnvVarConversion(argument);
    return text.split(QLatin1Char(';'));
}

QString AppController::batchTitle(const QString &expandedArgument)
{
    int cut = -1;
    for (int i = expandedArgument.size() - 1; i >= 0; --i)
        if (expandedArgument.at(i) == QLatin1Char('/') || expandedArgument.at(i) == QLatin1Char('\\')) {
            cut = i;
            break;
        }
    QString name = expandedArgument.mid(cut + 1);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0) {
        const QString ext = name.mid(dot);
        name.remove(ext, Qt::CaseInsensitive);
    }
    return name;
}

QString AppController::notificationTitle() const
{
    return m_session.run.multipleRun ? QStringLiteral("Esecuzione Multipla") : QStringLiteral("Esecuzione Singola");
}

QString AppController::notificationBody(const QString &firstEntry, qint64 records, const QString &outcome) const
{
    // Entries of a list that did not run to a good end are named after the outcome, so that the
    // notification of a list never reads as a plain success.
    QStringList failures;
    const QStringList &failed = m_session.run.failedListEntries;
    if (!failed.isEmpty()) {
        failures << QStringLiteral("Voci della lista non riuscite [") + QString::number(failed.size())
                        + QStringLiteral("]:");
        failures += failed;
    }
    if (!outcome.isEmpty())
        return (QStringList{outcome} + failures).join(QStringLiteral("\r\n"));
    const QDateTime start = m_session.identity.usrTimeIni;
    QStringList lines;
    lines << QStringLiteral("Origine QryPkq [") + QFileInfo(firstEntry).fileName() + QLatin1Char(']');
    lines << QStringLiteral("Record estratti ultima operazione [") + tmSetNumFmt(records) + QLatin1Char(']');
    lines << QStringLiteral("Avviato il ") + start.toString(QStringLiteral("dd.MM.yyyy")) + QStringLiteral(" ore ")
                 + start.toString(QStringLiteral("HH:mm:ss")) + QStringLiteral(", elapsed ")
                 + tmCalExecSQL(start, QDateTime::currentDateTime()) + QLatin1Char('.');
    lines += failures;
    return lines.join(QStringLiteral("\r\n"));
}

void AppController::tmBatchNotification(const QString &firstEntry, qint64 records, const QString &outcome)
{
    ui().notify(notificationTitle(), notificationBody(firstEntry, records, outcome));
}

int AppController::tmRunBatch()
{
    RunState &run = m_session.run;
    QString firstEntry;
    QString expanded;
    try {
        // A batch run: the separator of text exports is kept.
        run.dsnBatchExecution = true;
        m_session.exportDefaults.removeSeparator = false;
        // The work databases of batch runs sit beside the base folder's store.
        if (!appPaths().baseFolder.isEmpty() && QFileInfo(appPaths().baseFolder).isDir())
            dmdDatMod().stores.attachBatchWorkDatabases(appPaths().virtualDbFolder, appPaths().baseFolder);
        // The argument as a list of files; a second argument is the export target.
        const QString argument = m_args.value(0);
        expanded = tmEnvVarConversion(argument);
        const QStringList files = expandBatchArgument(argument);
        firstEntry = files.value(0);
        if (m_args.size() == 2)
            run.batchExportTarget = m_args.at(1);
        // The application takes the name of the packed query (or list) it runs.
        m_title = batchTitle(expanded);
        if (QCoreApplication::instance())
            QCoreApplication::setApplicationName(m_title);
        ui().processEvents();
        run.dcBatchTotalRecord = 0;
        // The first entry must be a file; its ".Params" file, when present, gives the parameter values.
        if (!firstEntry.isEmpty() && QFileInfo(firstEntry).isFile()) {
            run.usrPrgNumSes = 0;
            const QFileInfo fi(argument);
            const QString params = fi.path() + QLatin1Char('/') + fi.completeBaseName() + QStringLiteral(".Params");
            run.dsnPackedParamsFile = QFileInfo::exists(params) ? params : QString();
            if (!startupServices().runPackedList)
                throw PkqError(QStringLiteral("Funzione [tmRunPackedList] non disponibile in questa versione."));
            startupServices().runPackedList(m_session, files);
        } else {
            run.dsnExecStmSql_ErrorMessage =
                QStringLiteral("Errore: File pilota errato o mancante [") + expanded + QLatin1Char(']');
        }
    } catch (const std::exception &e) {
        run.dsnExecStmSql_ErrorMessage = errorText(e);
    }
    // The outcome: the database's error text when there is one, else the run's own message.
    QString outcome = run.dsnExecStmSql_ErrorMessage;
    if (!run.sqlErrorMessage.isEmpty())
        outcome = run.sqlErrorMessage;
    if (outcome.isEmpty() && terminationRequested())
        outcome = QStringLiteral("Esecuzione interrotta: il sistema ha chiesto la chiusura del programma.");
    tmBatchNotification(firstEntry, run.dcBatchTotalRecord, outcome);
    // The outcome is in the notification; exit code 1 for a failure only when asked for (the
    // switch --exit-code or the setting nmBatchExitCode), so that schedulers can see it.
    const bool failed = !outcome.isEmpty() || !run.failedListEntries.isEmpty();
    return failed && (m_exitCodeOnFailure || m_session.config.nmBatchExitCode) ? 1 : 0;
}

void AppController::shutdown()
{
    const ParamLists &p = m_session.parms;
    LocalStores &stores = dmdDatMod().stores;
    if (stores.localStoreAvailable() && startupServices().saveRememberedParameters)
        startupServices().saveRememberedParameters(stores, p);
    tmGetConfig(0, m_session.config);
}

} // namespace pkq
