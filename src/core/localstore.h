#pragma once
// The program's own SQLite stores: the permanent local store "zPTDB2.db" (query log, profile
// limits, connection log, masking-rule tables), the masking-rule work area in memory, and the two
// work databases of batch runs.
#include "core/dbaccess.h"

#include <QString>
#include <QStringList>
#include <functional>

namespace pkq {

class LocalStores {
public:
    LocalStores();
    ~LocalStores();
    LocalStores(const LocalStores &) = delete;
    LocalStores &operator=(const LocalStores &) = delete;

    static QString localStoreFileName();      // "zPTDB2.db"
    static QString virtualDbFileName();       // "zptDBCVirtualDB.db"
    static QString virtualDbTempFileName();   // "zptDBCVirtualDBTemp.db"
    static QString ddMskCenterWorkbookName(); // "CRVN_DDMskCenter.xlsx"
    // The 14 schema statements of the local store, in order, exactly as run.
    static const QStringList &localStoreSchema();

    // Creates or opens the local store in qmBaseFolder (ends with a separator) and rebuilds the
    // masking-rule work area; qmDDMskCenter is the masking-rules folder (placeholders allowed).
    // Always returns true; raises "Errore in fase di creazione della tabella [" + path + "]." when
    // the store cannot be created or opened, and lets a failing schema statement's DbError through.
    // An error of the workbook import is raised after the rules' reader is open (empty rules, the
    // synchronisation failed).
    bool tmCreaTabelleLocale(const QString &qmBaseFolder, const QString &qmDDMskCenter);

    // Runs one statement on the local store through its work query (opening the connection when
    // needed) and clears the statement text afterwards; errors reach the caller unchanged.
    void tmDbLogExec(const QString &qmSQL);

    // (Re)opens qmCNN on the SQLite file qmPathVirtualDB (created when missing) with the work
    // database settings. An engine error raises "Errore in fase di creazione del database [" +
    // path + "]." + CR LF + the engine's message.
    void tmConnectVirtualDB(DbConnection &qmCNN, const QString &qmPathVirtualDB);

    // Attaches the two work databases of a batch run: fdDBCnn on qmVirtualDbFolder +
    // "zptDBCVirtualDB.db", fdDBCnnTemp on qmBaseFolder + "zptDBCVirtualDBTemp.db".
    void attachBatchWorkDatabases(const QString &qmVirtualDbFolder, const QString &qmBaseFolder);

    // Import of the masking-rules workbook into the work area (fdDDMCnn). The program's assembly
    // gives the data module's stores the masking subsystem's importer; without one this returns
    // false (synchronisation failed). An importer may raise (a workbook that cannot be opened).
    void setDDMskCenterImporter(std::function<bool(const QString &workbookPath)> importer);
    bool importDDMskCenterWorkbook(const QString &workbookPath);

    // Opens fdDDMLocal again on a read-only copy of the work area's two rule tables as they stand
    // now (run at the end of every start-up configuration, after the import).
    void openMaskingRulesReader();
    // Changes whenever fdDDMLocal is closed or opened again: rules read from it before are stale.
    quint64 maskingRulesGeneration() const { return m_maskingRulesGeneration; }

    // Path of the local store of the last tmCreaTabelleLocale (empty when no store this run).
    QString localStorePath() const { return m_localStorePath; }
    bool localStoreAvailable() const { return !m_localStorePath.isEmpty(); }

    // The connection parameters of the local store / of a work database.
    static QStringList localStoreParams(const QString &path);
    static QStringList virtualDbParams(const QString &path);

    DbConnection fdCnnLog;    // the local store "zPTDB2.db"
    DbQuery fdQryLog;         // its work query (tmDbLogExec)
    DbConnection fdDBCnn;     // work database of batch runs
    DbConnection fdDBCnnTemp; // temporary work database of batch runs
    // Masking-rule work area: an SQLite database in memory with the schema "msk" attached, holding
    // msk.CRVN_GEN_MSKDBR and msk.CRVN_GEN_MSKEXL (also reachable without the qualifier).
    DbConnection fdDDMCnn;
    // The in-memory copy of the masking rules as the rewrite reads them: a connection of its own on
    // a private in-memory database, with the schema "msk" holding msk.CRVN_GEN_MSKDBR and
    // msk.CRVN_GEN_MSKEXL read-only (the engine refuses inserts, updates and deletes) and the
    // connection itself in query-only mode. Open after tmCreaTabelleLocale with a local store.
    DbConnection fdDDMLocal;
    bool zptDDMskCenterSyncErr = true;

private:
    void openMaskingWorkArea();
    QString m_localStorePath;
    quint64 m_maskingRulesGeneration = 0;
    std::function<bool(const QString &)> m_ddMskImporter;
};

} // namespace pkq
