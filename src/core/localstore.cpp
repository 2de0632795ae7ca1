// The program's own SQLite stores.
#include "core/localstore.h"
#include "core/helpers.h"
#include "core/privatefiles.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDriver>
#include <exception>
#include <sqlite3.h>

namespace pkq {

LocalStores::LocalStores() : fdQryLog(&fdCnnLog) {}

LocalStores::~LocalStores() { fdQryLog.close(); }

namespace {
// The engine's handle of an open SQLite connection of the access layer.
sqlite3 *sqliteHandle(DbConnection &cnn)
{
    const QSqlDatabase db = cnn.database();
    const QVariant h = db.driver() ? db.driver()->handle() : QVariant();
    if (!h.isValid() || qstrcmp(h.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3 *const *>(h.constData());
}
} // namespace

QString LocalStores::localStoreFileName() { return QStringLiteral("zPTDB2.db"); }
QString LocalStores::virtualDbFileName() { return QStringLiteral("zptDBCVirtualDB.db"); }
QString LocalStores::virtualDbTempFileName() { return QStringLiteral("zptDBCVirtualDBTemp.db"); }
QString LocalStores::ddMskCenterWorkbookName() { return QStringLiteral("CRVN_DDMskCenter.xlsx"); }

const QStringList &LocalStores::localStoreSchema()
{
    static const QStringList schema = {
        QStringLiteral("CREATE TABLE IF NOT EXISTS [CRVN_LOC_QRYLOG](\r\n  [VL_TMS] CHAR(26) PRIMARY KEY, \r\n  "
                       "[FL_TIP] CHAR(10), \r\n  [CD_AMB] CHAR(50), \r\n  [CD_USRPRF] CHAR(10), \r\n  [VL_CAT_SQL] "
                       "CHAR(50), \r\n  [VL_DES_SQL] CHAR(100), \r\n  [FL_SQL_STM] CHAR(10), \r\n  [QUERYNO] INTEGER, "
                       "\r\n  [TOTAL_COST] CHAR(15), \r\n  [VL_SQL_ELA] CHAR(10), \r\n  [STM_SQL] MEMO); "),
        QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS [CRVN_LOC_QRYLOG_idx001] \r\n ON [CRVN_LOC_QRYLOG]( \r\n    "
                       "[VL_CAT_SQL], \r\n    [VL_DES_SQL]) \r\n WHERE [FL_TIP] = 'Catalogo'; "),
        QStringLiteral("  CREATE INDEX IF NOT EXISTS CRVN_LOC_QRYLOG_idx010\r\n       ON CRVN_LOC_QRYLOG\r\n   ( "
                       "CD_AMB, FL_TIP, VL_TMS );"),
        QStringLiteral(
            "CREATE TABLE IF NOT EXISTS CRVN_GEN_USRCFG (\r\n  USRPRF CHAR(10) ,\r\n  PRFLVL CHAR(02) ,\r\n  "
            "FL_DUP_DAT_IMM CHAR(01) ,\r\n  FL_VIS_STR_DAT CHAR(01) ,\r\n  FL_ESE_QRY_ITE CHAR(01) ,\r\n  "
            "FL_MSK_DAT_DIN CHAR(01) ,\r\n  FL_ABI_IDAA CHAR(01) ,\r\n  FL_QMF_LIS_CAT CHAR(01) ,\r\n  FL_ADD_WITH "
            "CHAR(01) ,\r\n  FL_VIS_EXP_SQL CHAR(01) ,\r\n  NM_MAX_TOTAL_COST INTEGER ,\r\n  NM_MAX_ASUTIME INTEGER "
            ",\r\n  NM_MAX_CONN INTEGER ,\r\n  NM_MAX_SESS INTEGER ,\r\n  NM_MAX_RECORD INTEGER \r\n) ;"),
        QStringLiteral(
            "CREATE UNIQUE INDEX IF NOT EXISTS CRVN_GEN_USRCFG_IDX1 ON CRVN_GEN_USRCFG\r\n (USRPRF ASC, PRFLVL ASC );"),
        QStringLiteral(
            "CREATE TABLE IF NOT EXISTS CRVN_GEN_CNTLOG (\r\n  CLAPRF CHAR(10) ,\r\n  VL_TMS TIMESTAMP \r\n) ;"),
        QStringLiteral("CREATE INDEX  IF NOT EXISTS CRVN_GEN_CNTLOG_IDX1 ON CRVN_GEN_CNTLOG\r\n ( VL_TMS DESC );"),
        QStringLiteral("INSERT INTO CRVN_GEN_USRCFG VALUES ( 'ADMIN', 'L2', 'N', 'N', 'N', 'N', 'N', 'N', 'N', 'N', "
                       "-1, -1, 10, 99, 999999);"),
        QStringLiteral("INSERT INTO CRVN_GEN_USRCFG VALUES ( 'EXTRA', 'L2', 'N', 'N', 'N', 'N', 'N', 'N', 'N', 'N', "
                       "15000, -1, 100, 5, 10000);"),
        QStringLiteral("INSERT INTO CRVN_GEN_USRCFG VALUES ( 'BASIC', 'L2', 'N', 'N', 'N', 'N', 'N', 'N', 'N', 'N', "
                       "5000, 80000, 200, 2, 1000);"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS CRVN_GEN_MSKDBR (\r\n  DRIVER_ID CHAR(10) ,\r\n  MSK_USRPRF "
                       "CHAR(10) , \r\n  MSK_PRFLVL CHAR(02) , \r\n  TBCREATOR CHAR(128) , \r\n  TBNAME CHAR(128) , "
                       "\r\n  NAME CHAR(128) , \r\n  STM_MSK_FLD CHAR(256) \r\n) ;"),
        QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS CRVN_GEN_MSKDBR_IDX1 ON CRVN_GEN_MSKDBR\r\n (DRIVER_ID ASC, "
                       "MSK_USRPRF ASC, MSK_PRFLVL ASC, TBCREATOR ASC, TBNAME ASC, NAME ASC );"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS CRVN_GEN_MSKEXL (\r\n  DRIVER_ID CHAR(10) ,\r\n  MSK_USRPRF "
                       "CHAR(10) , \r\n  MSK_PRFLVL CHAR(02) \r\n) ;"),
        QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS CRVN_GEN_MSKEXL_IDX1 ON CRVN_GEN_MSKEXL\r\n (DRIVER_ID ASC, "
                       "MSK_USRPRF ASC, MSK_PRFLVL ASC );")};
    return schema;
}

QStringList LocalStores::localStoreParams(const QString &path)
{
    return {QStringLiteral("DriverID=SQLITE"), QStringLiteral("Database=") + path,
            QStringLiteral("LockingMode=Normal")};
}

QStringList LocalStores::virtualDbParams(const QString &path)
{
    return {QStringLiteral("DriverID=SQLITE"),
            QStringLiteral("Database=") + path,
            QStringLiteral("User_Name="),
            QStringLiteral("Password="),
            QStringLiteral("ExtendedMetadata=True"),
            QStringLiteral("MonitorBy=Remote"),
            QStringLiteral("LockingMode=Normal")};
}

namespace {
// Number of schema objects in the open SQLite database of the connection.
int schemaObjectCount(DbConnection &cnn)
{
    DbQuery q(&cnn);
    q.open(QStringLiteral("SELECT count(*) FROM sqlite_master"));
    return q.eof() ? 0 : int(q.field(0).asLargeInt());
}
} // namespace

bool LocalStores::tmCreaTabelleLocale(const QString &qmBaseFolder, const QString &qmDDMskCenter)
{
    // Until an import succeeds, the masking rules count as not synchronised.
    zptDDMskCenterSyncErr = true;
    fdQryLog.close();
    fdCnnLog.close();
    // The rules of an earlier start-up configuration are gone until they are loaded again.
    fdDDMLocal.close();
    ++m_maskingRulesGeneration;
    m_localStorePath.clear();

    // No base folder: no local store in this run.
    if (qmBaseFolder.isEmpty() || !QFileInfo(qmBaseFolder).isDir())
        return true;

    // Prove that the store can be created or opened.
    const QString path = withTrailingSeparator(qmBaseFolder) + localStoreFileName();
    const bool existed = QFileInfo::exists(path);
    createOwnerOnlyFile(path);
    fdCnnLog.setParams(localStoreParams(path));
    fdCnnLog.setTypeMapRules({{FieldType::ftTimeStamp, FieldType::ftWideString}});
    try {
        fdCnnLog.open();
        fdCnnLog.close();
    } catch (const std::exception &) {
        fdCnnLog.close();
        tmRaiseErrorMessage(QStringLiteral("Errore in fase di creazione della tabella [") + path
                            + QStringLiteral("]."));
    }
    m_localStorePath = path;

    // A store that already holds its tables only gets the later index; a new one (or a file
    // left empty by an interrupted first start) gets the whole schema. The choice is made again
    // under the write lock, so that two copies of the program starting together on a new store
    // do not both insert the default profile rows.
    const QStringList &schema = localStoreSchema();
    fdCnnLog.open();
    if (existed && schemaObjectCount(fdCnnLog) > 0) {
        tmDbLogExec(schema.at(2));
    } else {
        tmDbLogExec(QStringLiteral("BEGIN IMMEDIATE"));
        try {
            if (schemaObjectCount(fdCnnLog) > 0) {
                tmDbLogExec(schema.at(2));
            } else {
                for (const QString &stmt : schema)
                    tmDbLogExec(stmt);
            }
            tmDbLogExec(QStringLiteral("COMMIT"));
        } catch (...) {
            try {
                tmDbLogExec(QStringLiteral("ROLLBACK"));
            } catch (...) {
            }
            throw;
        }
    }

    // The masking-rule work area is rebuilt empty, so that the import can fill it.
    openMaskingWorkArea();

    // The masking-rules workbook, when its folder holds one. A workbook that cannot be opened
    // leaves the rules empty and unsynchronised; its error is raised once the reader is open.
    std::exception_ptr importError;
    const QString folder = tmEnvVarConversion(qmDDMskCenter).trimmed();
    if (!folder.isEmpty()) {
        const QString workbook = withTrailingSeparator(folder) + ddMskCenterWorkbookName();
        if (QFileInfo::exists(workbook)) {
            try {
                zptDDMskCenterSyncErr = !importDDMskCenterWorkbook(workbook);
            } catch (...) {
                zptDDMskCenterSyncErr = true;
                openMaskingWorkArea();
                importError = std::current_exception();
            }
        }
    }

    // The rules as loaded (or empty) become visible to the rewrite on their read-only connection.
    openMaskingRulesReader();
    if (importError)
        std::rethrow_exception(importError);
    return true;
}

void LocalStores::openMaskingRulesReader()
{
    fdDDMLocal.close();
    ++m_maskingRulesGeneration;
    fdDDMLocal.setParams({QStringLiteral("DriverID=SQLITE"), QStringLiteral("Database=:memory:")});
    fdDDMLocal.setTypeMapRules(standardTypeMapRules());
    fdDDMLocal.open();
    fdDDMLocal.execute(QStringLiteral("ATTACH DATABASE ':memory:' AS msk"));
    sqlite3 *source = sqliteHandle(fdDDMCnn);
    sqlite3 *target = sqliteHandle(fdDDMLocal);
    if (!source || !target)
        throw DbError(QStringLiteral("Area regole di mascheramento non disponibile."), DbErrorKind::SQLite);
    // A byte copy of the work area's schema "msk" replaces the empty one of the reader, marked
    // read-only: the engine refuses every change to it. The copy is freed with the connection.
    sqlite3_int64 size = 0;
    unsigned char *image = sqlite3_serialize(source, "msk", &size, 0);
    if (!image)
        throw DbError(QString::fromUtf8(sqlite3_errmsg(source)), DbErrorKind::SQLite);
    const int rc = sqlite3_deserialize(target, "msk", image, size, size,
                                       SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_READONLY);
    if (rc != SQLITE_OK)
        throw DbError(QString::fromUtf8(sqlite3_errmsg(target)), DbErrorKind::SQLite, QString::number(rc));
    // Nothing else on this connection may change either (its own main database included).
    fdDDMLocal.execute(QStringLiteral("PRAGMA query_only = ON"));
}

void LocalStores::openMaskingWorkArea()
{
    fdDDMCnn.close();
    fdDDMCnn.setParams({QStringLiteral("DriverID=SQLITE"), QStringLiteral("Database=:memory:")});
    fdDDMCnn.setTypeMapRules(standardTypeMapRules());
    fdDDMCnn.open();
    fdDDMCnn.execute(QStringLiteral("ATTACH DATABASE ':memory:' AS msk"));
    fdDDMCnn.execute(QStringLiteral("CREATE TABLE msk.CRVN_GEN_MSKDBR (DRIVER_ID CHAR(10), MSK_USRPRF CHAR(10), "
                                    "MSK_PRFLVL CHAR(2), TBCREATOR CHAR(128), TBNAME CHAR(128), NAME CHAR(128), "
                                    "STM_MSK_FLD CHAR(256))"));
    fdDDMCnn.execute(QStringLiteral("CREATE INDEX msk.CRVN_GEN_MSKDBR_IDX1 ON CRVN_GEN_MSKDBR "
                                    "(DRIVER_ID, MSK_USRPRF, MSK_PRFLVL, TBCREATOR, TBNAME, NAME)"));
    fdDDMCnn.execute(QStringLiteral("CREATE TABLE msk.CRVN_GEN_MSKEXL (DRIVER_ID CHAR(10), MSK_USRPRF CHAR(10), "
                                    "MSK_PRFLVL CHAR(2))"));
    fdDDMCnn.execute(QStringLiteral("CREATE INDEX msk.CRVN_GEN_MSKEXL_IDX1 ON CRVN_GEN_MSKEXL "
                                    "(DRIVER_ID, MSK_USRPRF, MSK_PRFLVL)"));
}

void LocalStores::tmDbLogExec(const QString &qmSQL)
{
    fdQryLog.setSQL(qmSQL);
    try {
        fdQryLog.execute();
    } catch (...) {
        fdQryLog.clearSQL();
        throw;
    }
    fdQryLog.clearSQL();
}

void LocalStores::tmConnectVirtualDB(DbConnection &qmCNN, const QString &qmPathVirtualDB)
{
    qmCNN.close();
    qmCNN.setParams(virtualDbParams(qmPathVirtualDB));
    createOwnerOnlyFile(qmPathVirtualDB);
    qmCNN.setFetchBlockSize(2500);
    try {
        qmCNN.open();
    } catch (const DbError &e) {
        if (e.kind() != DbErrorKind::SQLite)
            throw;
        tmRaiseErrorMessage(QStringLiteral("Errore in fase di creazione del database [") + qmPathVirtualDB
                            + QStringLiteral("].\r\n") + e.message());
    }
    qmCNN.setTypeMapRules(standardTypeMapRules());
    qmCNN.setMaxBcdPrecision(0);
    qmCNN.setInlineDataSize(2000);
}

void LocalStores::attachBatchWorkDatabases(const QString &qmVirtualDbFolder, const QString &qmBaseFolder)
{
    const QString virtualFolder = qmVirtualDbFolder.isEmpty() ? qmBaseFolder : qmVirtualDbFolder;
    tmConnectVirtualDB(fdDBCnn, withTrailingSeparator(virtualFolder) + virtualDbFileName());
    tmConnectVirtualDB(fdDBCnnTemp, withTrailingSeparator(qmBaseFolder) + virtualDbTempFileName());
}

void LocalStores::setDDMskCenterImporter(std::function<bool(const QString &)> importer)
{
    m_ddMskImporter = std::move(importer);
}

bool LocalStores::importDDMskCenterWorkbook(const QString &workbookPath)
{
    // The workbook import belongs to the masking-rules store; without it the rules stay
    // unsynchronised.
    if (!m_ddMskImporter)
        return false;
    return m_ddMskImporter(workbookPath);
}

} // namespace pkq
