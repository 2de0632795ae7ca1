#pragma once
// The user's working state, grouped by concern: who and where the run is, the run switches, the
// parameter lists, the export defaults, the installation's profile settings and the configuration.
#include "core/config.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>

namespace pkq {

// Identity of this process and user.
struct RunIdentity {
    qint64 dsnActualPID = 0;
    QString tmUserName;               // "Unknown" when it cannot be read
    QString tmComputerName;           // empty when it cannot be read
    QString dsnApplicationName;       // full path of the running executable
    QString dsnQueryActionLogFileDir; // base folder + "PKQLOG" + separator
    QDateTime usrTimeIni;             // start of the run
};

// Switches and outcome of the current run.
struct RunState {
    bool dsnBatchExecution = false;
    bool dsnWriteLogEnabled = true;
    bool sqlAutoFillParm = true;
    int usrPrgNumSes = 0;
    qint64 dcBatchTotalRecord = 0; // records of the last packed query run in batch mode
    bool multipleRun = false;      // a stream of packed queries was run
    QString dsnExecStmSql_ErrorMessage;
    QString sqlErrorMessage;
    QString dsnPackedParamsFile; // ".Params" file of a batch run (empty: none)
    QString batchExportTarget;   // second command-line argument (empty: none)
    QString lastCatalogueEntry;  // packed query last run from the catalogue
    // Entries of a batch list that did not run to a good end, each with the reason, for the end
    // notification.
    QStringList failedListEntries;
};

// Result tab counters.
struct ResultCounters {
    int fdMemTotExe = 0;
    int fdMemIdxExe = -1;
};

// Export defaults of the main window.
struct ExportDefaults {
    QString nmChrSepPfmTxt = QStringLiteral(";");
    int nmFilterIndex = 5;
    bool removeSeparator = true; // "Elimina carattere di separazione"
};

// Index-aligned parameter lists: every known code with its remembered value, the lists as loaded
// (to detect changes at shutdown), and the codes and values of the current statement.
struct ParamLists {
    QStringList wndParmCodGen, wndParmValGen;
    QStringList wndOldParmCod, wndOldParmVal;
    QStringList wndParmCod, wndParmVal;
};

// Installation settings of the user profile, supplied at start-up (profile file, see
// readProfileSettings).
struct ProfileSettings {
    QString usrKinLivAbi;
    QString usrKinDDMskCenter;
    QString usrKinDDMskCenterDB2Alias;
    QString usrKinAbiModMasked = QStringLiteral("Y"); // masking applies unless the installation says "N"
    QString usrKinDatCon;
};

// Where the profile settings live: CORVINA_PKQ_PROFILE, else "corvina-pkq-profile.ini" beside the
// configuration file; section "Profilo", keys named as the fields. Missing file: the defaults.
QString profileFilePath();
ProfileSettings readProfileSettings(const QString &path = profileFilePath());

// The date of the last database connection, for the about box when the profile file does not give
// `usrKinDatCon`: each successful connection writes it ("dd.mm.yyyy hh:mm:ss", section "Profilo")
// to "CRVN_UltimaConnessione.ini" in the base folder, and start-up reads it back once the base
// folder is known. Display only: a file that cannot be written is left as it is.
void tmRecordLastConnection(const QDateTime &when);
QString tmReadLastConnection();

// Whether the masking centre makes runs unavailable: masking active, its folder (placeholders
// expanded) exists and the last synchronisation of its rules failed. Batch start-up then ends at
// once and every packed query run is refused with maskingCentreUnavailableMessage().
bool tmMaskingCentreUnavailable(const ProfileSettings &profile, bool zptDDMskCenterSyncErr);
QString maskingCentreUnavailableMessage();

// Mail fields cleared at start-up.
struct MailFields {
    QString subject;
    QString targetFile;
};

struct PkqSession {
    RunIdentity identity;
    RunState run;
    ResultCounters results;
    ExportDefaults exportDefaults;
    ParamLists parms;
    ProfileSettings profile;
    ConfigSettings config;
    MailFields mail;
    QString selStmt_SQL;           // statement of the current packed query
    QString dsnQueryActionLogFile; // current activity log
};

} // namespace pkq
