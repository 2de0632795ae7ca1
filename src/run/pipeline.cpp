#include "run/pipeline.h"
#include "access/forbidden.h"
#include "access/profile.h"
#include "batch/processes.h"
#include "core/datmod.h"
#include "core/helpers.h"
#include "core/interaction.h"
#include "core/pkqerror.h"
#include "core/startup.h"
#include "core/termination.h"
#include "packed/packedfile.h"
#include "run/paramsfile.h"
#include "run/resulttabs.h"
#include "run/statements.h"
#include "run/virtualstmt.h"
#include "sqltext/sqlclassify.h"
#include "sqltext/sqlparser.h"
#include "sqltext/stmthelpers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <cmath>
#include <exception>

namespace pkq {

namespace {
// The lists a batch run descends from, by their canonical paths one a line: each copy started for
// a list entry inherits it, so that a list naming itself, directly or through other lists, is
// refused instead of starting copies without end.
constexpr char kListChainVariable[] = "CORVINA_PKQ_LIST_CHAIN";

QStringList listChain()
{
    return QString::fromLocal8Bit(qgetenv(kListChainVariable)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Adds a list to the chain for the copies started within the scope.
class ListChainScope {
public:
    explicit ListChainScope(const QString &canonicalList)
        : m_had(qEnvironmentVariableIsSet(kListChainVariable)), m_saved(qgetenv(kListChainVariable))
    {
        if (!canonicalList.isEmpty())
            qputenv(kListChainVariable, (listChain() << canonicalList).join(QLatin1Char('\n')).toLocal8Bit());
    }
    ~ListChainScope()
    {
        if (m_had)
            qputenv(kListChainVariable, m_saved);
        else
            qunsetenv(kListChainVariable);
    }
    ListChainScope(const ListChainScope &) = delete;
    ListChainScope &operator=(const ListChainScope &) = delete;

private:
    bool m_had;
    QByteArray m_saved;
};

// The files a list entry names: the copy started for it splits its argument at ";", and double
// quotes only group words on a command line.
QStringList entryFiles(const QString &entry)
{
    QStringList files;
    for (QString part : entry.split(QLatin1Char(';'))) {
        part.remove(QLatin1Char('"'));
        part = part.trimmed();
        if (!part.isEmpty())
            files << part;
    }
    return files;
}

QStringList splitLines(const QString &text)
{
    QString t = text;
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList out;
    for (const QString &l : t.split(QLatin1Char('\n')))
        if (!l.trimmed().isEmpty())
            out << l;
    return out;
}

int roundHalfEven(double v)
{
    return int(std::nearbyint(v)); // the default rounding mode sends ties to the even neighbour
}

// Puts the runner back to idle when the scope is left: always, or only when an exception leaves
// it (within a packed query a statement that ran keeps the runner busy, and a stop request stands
// until the next statement of the stream is due).
class BackToIdle {
public:
    enum When { Always, OnFailure };
    BackToIdle(PackedRunner &runner, When when) : m_runner(runner), m_when(when) {}
    ~BackToIdle()
    {
        if (m_when == Always || std::uncaught_exceptions() > m_uncaught)
            m_runner.tmSetBusy(false);
    }
    BackToIdle(const BackToIdle &) = delete;
    BackToIdle &operator=(const BackToIdle &) = delete;

private:
    PackedRunner &m_runner;
    When m_when;
    int m_uncaught = std::uncaught_exceptions();
};

} // namespace

void PipelineServices::batchPostProcess(PackedRunner &) {}

int PipelineServices::startChild(const QString &program, const QString &argument, bool parallel)
{
    // The child ends with a non-zero code when its run fails, so that the list can name the entry;
    // the window stays alive while a child it waits for runs.
    const QStringList arguments{QStringLiteral("--exit-code"), argument};
    if (parallel)
        return tmExecNewProcess(program, arguments) ? 0 : -1;
    return tmRunAndWait(program, arguments);
}

void PipelineServices::killOtherCopies(const QString &program) { tmKillOtherCopies(program); }

bool PipelineServices::maskingSyncFailed() { return false; }

namespace {
PipelineServices &plainServices()
{
    static PipelineServices plain;
    return plain;
}
} // namespace

PackedRunner::PackedRunner(PkqSession &session, DatabaseConnection &connection, ResultTabs &tabs,
                           PipelineServices *services)
    : m_services(services ? services : &plainServices()), m_session(session), m_conn(connection), m_tabs(tabs),
      m_backend(connection.fdQryInfo), m_explainer(m_backend)
{
    // With masking active the connection lists the user's forbidden tables right after it
    // connects: from the server's rule tables on Db2, else from the local store's.
    if (!m_conn.forbiddenTablesLoader)
        m_conn.forbiddenTablesLoader = [this](DbConnection &cnn, const ConnectionFields &fields) {
            return tmLoadForbiddenTables(cnn, dmdDatMod().stores, fields, m_conn.usrKinLivAbi,
                                         m_conn.usrKinDDMskCenterDB2Alias);
        };
}

void PackedRunner::setServices(PipelineServices *services) { m_services = services ? services : &plainServices(); }

QString PackedRunner::applicationPath() const
{
    const QString program = m_session.identity.dsnApplicationName;
    return program.isEmpty() ? QCoreApplication::applicationFilePath() : program;
}

ExplainContext PackedRunner::explainContext() const
{
    ExplainContext ctx;
    ctx.driverId = m_conn.fields.cnnDriverId;
    ctx.opSystem = m_conn.fields.cnnOpSystem;
    ctx.userName = m_conn.fields.cnnUser_Name;
    ctx.cnnFL_VIS_EXP_SQL = m_state.cnnFL_VIS_EXP_SQL;
    ctx.cnnFL_MSK_DAT_DIN = m_conn.fields.cnnFL_MSK_DAT_DIN;
    ctx.generalSchema = m_session.profile.usrKinDDMskCenterDB2Alias;
    return ctx;
}

void PackedRunner::tmSetBusy(bool on)
{
    if (on != m_state.busy)
        ui().setBusy(on);
    m_state.busy = on;
    ui().progressHide();
    m_state.zptExecRun_STOP = false;
}

QString PackedRunner::readListFile(const QString &fileName) const
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        throw PkqError(QStringLiteral("Errore. Packed Query [") + fileName
                       + QStringLiteral("] selezionata errata o mancante."));
    return packedDecodeFileBytes(f.readAll());
}

bool PackedRunner::stopRequested() const { return m_state.zptExecRun_STOP || terminationRequested(); }

void PackedRunner::runBatchChildren(const QStringList &lines)
{
    RunState &run = m_session.run;
    ListChainScope chain(m_state.batchListFile);
    auto failed = [&run](const QString &entry, const QString &reason) {
        run.failedListEntries << entry + QStringLiteral(": ") + reason;
        ui().logLine(QStringLiteral("Voce della lista [") + entry + QStringLiteral("] non riuscita: ") + reason
                     + QLatin1Char('.'));
    };
    for (const QString &raw : lines) {
        if (terminationRequested())
            break;
        QString line = tmEnvVarConversion(raw);
        if (line.trimmed().compare(QStringLiteral("[PKQ_KILL]"), Qt::CaseInsensitive) == 0) {
            m_services->killOtherCopies(applicationPath());
            continue;
        }
        const bool parallel = line.contains(QStringLiteral("[EXCPAR]"), Qt::CaseInsensitive);
        line.remove(QStringLiteral("[EXCPAR]"), Qt::CaseInsensitive);
        const QStringList files = entryFiles(line);
        if (files.isEmpty())
            continue;
        // Only existing files start a copy: a damaged packed file read as a list would otherwise
        // start one copy for each line of its contents.
        QStringList missing;
        for (const QString &file : files)
            if (!QFileInfo(file).isFile())
                missing << file;
        const QString entry = files.join(QLatin1Char(';'));
        if (!missing.isEmpty()) {
            failed(entry, QStringLiteral("file inesistente [") + missing.join(QStringLiteral("; ")) + QLatin1Char(']'));
            continue;
        }
        // A batch list starts this program again on each entry.
        const int code = m_services->startChild(applicationPath(), entry, parallel);
        if (code == -1)
            failed(entry, parallel ? QStringLiteral("non avviata") : QStringLiteral("non avviata o interrotta"));
        else if (code != 0)
            failed(entry, QStringLiteral("terminata con errore (codice ") + QString::number(code) + QLatin1Char(')'));
    }
}

QString PackedRunner::tmRunPackedList(const QString &list)
{
    RunState &run = m_session.run;
    m_conn.keepTimerOff();
    m_conn.fdCnn_Keep.setInterval(DatabaseConnection::kIdleResetMs);
    m_state.dsnRMulStmt_SQL.clear();
    m_state.dsnRMulParamOneTime = false;
    m_state.batchListFile.clear();

    QStringList lines = splitLines(list);
    if (lines.isEmpty())
        throw PkqError(QStringLiteral("Nessun file pilota rilevato, verificare configurazione Packed Query"));
    if (lines.size() == 1) {
        const QString file = tmEnvVarConversion(lines.first().trimmed());
        if (QFileInfo(file).isFile()) {
            const QString text = readListFile(file);
            if (!text.startsWith(QStringLiteral("[crvnPkq]"))) {
                lines = splitLines(text);
                m_state.batchListFile = QFileInfo(file).canonicalFilePath();
                if (run.dsnBatchExecution && listChain().contains(m_state.batchListFile))
                    throw PkqError(QStringLiteral("Lista Packed Query [") + file
                                   + QStringLiteral("] già in esecuzione: una lista non può richiamare se stessa."));
            }
        }
        if (lines.isEmpty())
            throw PkqError(QStringLiteral("Nessun file pilota rilevato, verificare configurazione Packed Query"));
    }
    if (lines.size() >= 2) {
        if (run.dsnBatchExecution) {
            run.multipleRun = true;
            runBatchChildren(lines);
            m_conn.keepTimerOn();
            return QString();
        }
        for (const QString &raw : lines) {
            const QString file = tmEnvVarConversion(raw.trimmed());
            QString stmt, error;
            QStringList parms;
            if (tmPackedOpenConnection(file, m_session.identity.tmUserName, stmt, parms, error) != 0)
                throw PkqError(error);
            m_state.dsnRMulStmt_SQL += stmt;
        }
    }

    QString last;
    for (int i = 0; i < lines.size(); ++i) {
        {
            tmSetBusy(true);
            BackToIdle idle(*this, BackToIdle::Always);
            const QString file = tmEnvVarConversion(lines.at(i).trimmed());
            try {
                if (i == 0 && lines.size() > 1)
                    m_tabs.tmResetResults();
                tmRunPackedQuery(file);
                last = file;
                // A run the system asked to end exports and mails nothing of what it read.
                if (run.dsnBatchExecution && !terminationRequested()) {
                    m_services->batchPostProcess(*this);
                    run.dcBatchTotalRecord = m_state.dcRecordCount;
                }
            } catch (...) {
                m_conn.keepTimerOn();
                throw;
            }
        }
        if (m_state.dcModExeRun == RunMode::Cancelled || terminationRequested())
            break;
    }
    ui().setStatusText(StatusArea::Result, 2, ResultDatabase::memoryInUseText());
    m_conn.keepTimerOn();
    return last;
}

void PackedRunner::askParameters(bool stream)
{
    ParamLists &p = m_session.parms;
    RunState &run = m_session.run;
    ParameterRequest req;
    bool autoFill = !stream;
    req.recognitionButtonVisible = true;
    if (m_state.directives.qmAutoCheckparmOff) {
        autoFill = false;
        req.recognitionButtonVisible = false;
    }
    req.tsSelAutoFill = autoFill;
    req.expDriverId = m_conn.fields.cnnDriverId;
    req.expOpSystem = m_state.sqlFileNamePkQ;
    req.expFTPServer = m_state.sqlStmExeRUN_Origin;
    req.selFL_ESE_QRY_ITE = stream ? QStringLiteral("Y") : QStringLiteral("N");
    if (stream)
        req.selStmt_SQL =
            QString(m_state.dsnRMulStmt_SQL.isEmpty() ? m_state.sqlStmExeRUN_Origin : m_state.dsnRMulStmt_SQL)
                .remove(QLatin1Char(';'));
    else
        req.selStmt_SQL = m_state.sqlStmExeRUN_Origin;
    req.selParmCod = p.wndParmCod;
    req.selParmVal = p.wndParmVal;
    req.selParmCodGen = p.wndParmCodGen;
    req.selParmValGen = p.wndParmValGen;

    if (run.dsnPackedParamsFile.isEmpty()) {
        if (!ui().askParameters(req))
            req.tsStmGO = 0;
        m_state.dcModExeRun = static_cast<RunMode>(req.tsStmGO);
        run.sqlAutoFillParm = req.tsSelAutoFill;
        p.wndParmCod = req.selParmCod;
        p.wndParmVal = req.selParmVal;
        return;
    }
    // The file's values are final SQL (texts quoted, numbers as written): no recognition on top.
    const PackedParams params = readPackedParamsFile(run.dsnPackedParamsFile);
    m_state.dcModExeRun = RunMode::Stream;
    run.sqlAutoFillParm = false;
    applyPackedParams(params, p.wndParmCod, p.wndParmVal, m_conn.fields.cnnDriverId);
}

void PackedRunner::tmRunPackedQuery(const QString &fileName)
{
    RunState &run = m_session.run;
    ParamLists &p = m_session.parms;
    BackToIdle idleOnFailure(*this, BackToIdle::OnFailure);

    // Masking rules not synchronised refuse the run.
    if (tmMaskingCentreUnavailable(m_session.profile, m_services->maskingSyncFailed()))
        throw PkqError(maskingCentreUnavailableMessage());
    // The file must be there.
    if (!QFileInfo(fileName).isFile())
        throw PkqError(QStringLiteral("Errore. Packed Query [") + fileName
                       + QStringLiteral("] selezionata errata o mancante."));
    // Live editing of the previous result ends before anything else runs, and the table of the
    // previous statement is forgotten.
    ui().setMaintenanceMode(QString());
    m_explainer.zptTableNameReadStructure.clear();
    // A grid in its filter view goes back to the normal view; one still filtered refuses the run.
    if (ui().resultGridStillFiltered())
        throw PkqError(QStringLiteral("Attenzione, rimuovere i filtri prima di attivare la nuova query."));
    // Open and check it; its connection becomes the runner's.
    QString statement, error;
    QStringList entries;
    if (tmPackedOpenConnection(fileName, m_session.identity.tmUserName, statement, entries, error) != 0)
        throw PkqError(error);
    m_state.sqlFileNamePkQ = fileName;
    m_state.sqlStmExeRUN_Origin = statement;
    m_conn.fields = ConnectionFields::fromPackedList(entries);
    const EffectiveProfile profile =
        tmEffectiveProfile(m_session.profile, m_conn.fields.cnnDriverId, m_conn.fields.cnnOpSystem);
    m_conn.fields.cnnFL_MSK_DAT_DIN = profile.cnnFL_MSK_DAT_DIN;
    m_state.cnnFL_VIS_EXP_SQL = profile.cnnFL_VIS_EXP_SQL;
    m_conn.usrKinLivAbi = m_session.profile.usrKinLivAbi;
    m_conn.usrKinDDMskCenterDB2Alias = m_session.profile.usrKinDDMskCenterDB2Alias;
    if (m_state.mnuSelItemCaption.isEmpty())
        m_state.mnuSelItemCaption = QFileInfo(fileName).completeBaseName();
    // Clear the result panels; a single statement unless the parameters say otherwise.
    for (int i = 0; i < 3; ++i)
        ui().setStatusText(StatusArea::Result, i, QString());
    m_state.dcModExeRun = RunMode::SingleStatement;
    p.wndParmCod.clear();
    p.wndParmVal.clear();
    const QList<int> separators = tmSplitStatements(statement);
    // The directives of the packed query.
    tmExtractSpecialCommandFromSQL(statement, p.wndParmCodGen, p.wndParmValGen, m_state.directives);
    m_conn.locNoDBConnection = m_state.directives.qmNoDBConnection;
    // Its parameters, from the whole list's statements when an interactive list runs.
    const QString driver = m_conn.fields.cnnDriverId;
    auto parse = [&](const QString &text) {
        int lenOrigin = 0, endPos = 0;
        bool malformed = false, hasLimit = false;
        return parseSQL_StmtSQL(text, driver, 0, p.wndParmCodGen, p.wndParmValGen, p.wndParmCod, p.wndParmVal,
                                lenOrigin, endPos, malformed, hasLimit);
    };
    bool stream = false;
    if (!m_state.dsnRMulStmt_SQL.isEmpty()) {
        m_state.sqlStmParams = parse(QString(m_state.dsnRMulStmt_SQL).remove(QLatin1Char(';')));
        stream = true;
    }
    if (separators.size() < 2) {
        m_state.sqlStmParams = parse(statement);
    } else {
        m_state.sqlStmParams = parse(QString(statement).remove(QLatin1Char(';')));
        stream = true;
    }
    // The parameter dialog, once for an interactive list.
    if (!m_state.dsnRMulParamOneTime && (!p.wndParmCod.isEmpty() || (stream && !run.dsnBatchExecution)))
        askParameters(stream);
    if (!m_state.dsnRMulStmt_SQL.isEmpty())
        m_state.dsnRMulParamOneTime = true;
    // After the list's one dialog each file runs as its own statements say; batch runs are streams.
    if (m_state.dcModExeRun == RunMode::SingleStatement || m_state.dcModExeRun == RunMode::Stream) {
        if (m_state.dsnRMulParamOneTime)
            m_state.dcModExeRun = separators.size() <= 1 ? RunMode::SingleStatement : RunMode::Stream;
        if (run.dsnBatchExecution)
            m_state.dcModExeRun = RunMode::Stream;
    }
    m_state.dcNumRecordMultiple = 0;
    m_state.dcFlgRead = false;
    m_state.dcFlgUpdated = false;
    m_state.dcRecordCount = 0;

    bool singleRun = false;
    if (m_state.dcModExeRun == RunMode::SingleStatement) {
        if (m_conn.tmConnectDatabase() == 0) {
            m_state.sqlStmExeRUN = parseSQL_StmtSQLParm(driver, m_state.sqlStmParams, run.sqlAutoFillParm,
                                                        p.wndParmCodGen, p.wndParmValGen, p.wndParmCod, p.wndParmVal);
            m_state.sqlStmExeRUN_Written = statement;
            dispatch();
            m_tabs.tmRegisterResultTables(m_tabs.count() - 1);
            singleRun = true;
        }
    } else if (m_state.dcModExeRun == RunMode::Stream) {
        if (m_conn.tmConnectDatabase() == 0) {
            m_state.dcMultipleCount = int(separators.size());
            // Batch runs are streams: a statement not closed by ";" does not run. Say so, so that
            // an unattended run doing nothing is not mistaken for one that ran.
            if (run.dsnBatchExecution && !trailingStatement(statement, separators).isEmpty())
                ui().logLine(QStringLiteral("Attenzione: il testo dopo l'ultimo \";\" non viene eseguito [") + fileName
                             + QStringLiteral("]"));
            for (int k = 1; k <= m_state.dcMultipleCount; ++k) {
                if (stopRequested())
                    break;
                m_state.dcMultipleIndex = k;
                m_state.dcMultipleAvn = roundHalfEven(double(k) / m_state.dcMultipleCount * 100.0);
                if (run.dsnBatchExecution && QCoreApplication::instance())
                    QCoreApplication::setApplicationName(QStringLiteral("[") + QString::number(m_state.dcMultipleAvn)
                                                         + QStringLiteral("%]-")
                                                         + QFileInfo(fileName).completeBaseName());
                // the statement is parsed on copies so that the run's codes and values stay as asked
                QStringList codGen = p.wndParmCodGen, valGen = p.wndParmValGen, cod, val;
                int lenOrigin = 0, endPos = 0;
                bool malformed = false, hasLimit = false;
                m_state.sqlStmExeRUN_Written = streamStatement(statement, separators, k);
                const QString parsed = parseSQL_StmtSQL(m_state.sqlStmExeRUN_Written, driver, 0, codGen, valGen, cod,
                                                        val, lenOrigin, endPos, malformed, hasLimit);
                m_state.sqlStmExeRUN = parseSQL_StmtSQLParm(driver, parsed, run.sqlAutoFillParm, p.wndParmCodGen,
                                                            p.wndParmValGen, p.wndParmCod, p.wndParmVal);
                dispatch();
                m_tabs.tmRegisterResultTables(m_tabs.count() - 1);
                m_state.dcNumRecordMultiple += m_state.dcRecordCount;
                ui().processEvents();
            }
        }
    }
    // Idle again, with the selected tab shown and its grid formatted.
    tmSetBusy(false);
    if (m_tabs.count() > 0 && m_tabs.selected() >= 0) {
        m_tabs.selectTab(m_tabs.selected());
        ui().formatResultGrid();
    }
    // A single statement may ask for live editing of the table it read.
    if (singleRun)
        ui().setMaintenanceMode(m_state.sqlStmExeRUN_Written);
}

void PackedRunner::dispatch()
{
    if (m_state.sqlStmExeRUN.trimmed().isEmpty())
        return;
    if (m_state.sqlStmExeRUN.toUpper().contains(QStringLiteral("CRVN_VTAB"))
        || m_state.sqlStmExeRUN.toUpper().contains(QStringLiteral("CRVN_DOWNLOADFROMVIRTUAL"))) {
        VirtualRunContext ctx;
        ctx.tabs = &m_tabs;
        ctx.connection = &m_conn.fdCnn;
        ctx.driverId = m_conn.fields.cnnDriverId;
        ctx.opSystem = m_conn.fields.cnnOpSystem;
        ctx.packedFile = m_state.sqlFileNamePkQ;
        ctx.catalogueCaption = m_state.mnuSelItemCaption;
        ctx.parmCod = m_session.parms.wndParmCodGen;
        ctx.parmVal = m_session.parms.wndParmValGen;
        ctx.streamRun = m_state.dcModExeRun == RunMode::Stream;
        ctx.streamIndex = qMax(1, m_state.dcMultipleIndex);
        ctx.streamCount = qMax(1, m_state.dcMultipleCount);
        ctx.streamPercent = m_state.dcModExeRun == RunMode::Stream ? m_state.dcMultipleAvn : 100;
        ctx.run = &m_session.run;
        ctx.session = &m_session;
        ctx.statementAsWritten = m_state.sqlStmExeRUN_Written;
        ctx.fields = &m_conn.fields;
        ctx.stopRequested = [this] { return stopRequested(); };
        tmExecVirtualStatement(m_state.sqlStmExeRUN, ctx);
        if (m_tabs.count() > 0)
            m_state.dcRecordCount = m_tabs.db().rowCount(m_tabs.tableOf(m_tabs.count() - 1));
        return;
    }
    tmExecStatement();
}

const MaskingRules &PackedRunner::maskingRules()
{
    LocalStores &stores = dmdDatMod().stores;
    const ConnectionFields &f = m_conn.fields;
    const QString key = f.cnnDriverId + QLatin1Char('\n') + f.cnnUser_Name + QLatin1Char('\n') + m_conn.usrKinLivAbi
                        + QLatin1Char('\n') + QString::number(quintptr(&stores));
    if (key != m_maskingRulesKey || stores.maskingRulesGeneration() != m_maskingRulesGeneration) {
        DbQuery rules(&stores.fdDDMLocal);
        m_maskingRules = tmReadMaskingRules(rules, f.cnnDriverId, f.cnnUser_Name, m_conn.usrKinLivAbi);
        m_maskingRulesKey = key;
        m_maskingRulesGeneration = stores.maskingRulesGeneration();
    }
    return m_maskingRules;
}

int PackedRunner::tmExecStatement()
{
    RunState &run = m_session.run;
    const ConnectionFields &f = m_conn.fields;
    run.sqlErrorMessage.clear();
    run.dsnExecStmSql_ErrorMessage.clear();
    NewResultTexts texts;
    texts.captionPrefix = tmTabCaption(m_state.sqlStmExeRUN, m_state.mnuSelItemCaption) + QStringLiteral(" [");
    // Db2 reads without locks.
    bool readOnly = false;
    if (f.cnnDriverId == QLatin1String("DB2"))
        m_state.sqlStmExeRUN = tmAddStatementSQL(f.cnnDriverId, m_state.sqlStmExeRUN, readOnly);
    m_state.Stmt_Type = m_explainer.tmExplainStatement(m_state.sqlStmExeRUN, explainContext());
    // With masking in force a statement reading masked tables is screened and its select list
    // masked, with the rules' in-memory copy (Db2: the server's rules and the EXPLAIN data just
    // written); a refusal is the error of the run.
    if (f.cnnFL_MSK_DAT_DIN == QLatin1String("Y")) {
        DbQuery plan(&m_conn.fdCnn);
        const MaskingResult masking = mskdbr_GetSqlMasked_External(
            maskingRules(), plan, QString::number(m_explainer.dsnQueryNo), f.cnnUser_Name, m_conn.usrKinLivAbi,
            f.cnnDriverId, f.cnnOwnerSchema, f.cnnOpSystem, m_explainer.dsnExplain_Time, m_explainer.dsnStatement_Text,
            m_state.Stmt_Type, m_state.sqlStmExeRUN, m_state.Stmt_FldM, m_conn.sqlListForbiddenTable,
            m_session.profile.usrKinDDMskCenterDB2Alias);
        if (!masking.qmMaskErrorMessage.isEmpty()) {
            ui().resultGridStillFiltered(); // the grid goes back to its normal view
            throw PkqError(masking.qmMaskErrorMessage);
        }
    }
    tmSetBusy(true);
    const bool isSelect = m_state.Stmt_Type == StatementType::Select;
    // A Db2 for z/OS query reads without locks; other statements get their quotes as the driver wants.
    if (isSelect && f.cnnDriverId == QLatin1String("DB2") && f.cnnOpSystem == QLatin1String("ZOS"))
        m_state.sqlStmExeRUN = tmAddStatementSQL(f.cnnDriverId, m_state.sqlStmExeRUN, readOnly);
    if (!isSelect)
        m_state.sqlStmExeRUN = tmReplaceQuotesInStmtSQL(f.cnnDriverId, f.cnnOpSystem, m_state.sqlStmExeRUN);

    texts.packedFile = m_state.sqlFileNamePkQ;
    texts.statement = m_state.sqlStmExeRUN;
    texts.statementOriginal = m_state.sqlStmExeRUN_Origin;
    texts.streamRun = m_state.dcModExeRun == RunMode::Stream;

    auto fail = [&](const QString &text) {
        run.sqlErrorMessage = text.isEmpty() ? QStringLiteral("Esecuzione interrotta dall'Utente.") : text;
        if (m_conn.fdCnn.isOpen() && m_conn.fdCnn.inTransaction()) {
            try {
                m_conn.fdCnn.rollback();
            } catch (...) {
            }
        }
        run.sqlErrorMessage = QStringLiteral("Errore in esecuzione del comando SQL.\r\n\r\n[Messaggio di errore]\r\n")
                              + run.sqlErrorMessage;
        throw PkqError(run.sqlErrorMessage);
    };

    // A data change stores the count of rows changed; a query stores its rows.
    DbQuery query(&m_conn.fdCnn);
    query.setUnidirectional(true);
    if (!isSelect) {
        qint64 rows = 0;
        try {
            rows = query.execute(m_state.sqlStmExeRUN);
        } catch (const std::exception &e) {
            fail(errorText(e));
        }
        m_state.dcFlgUpdated = true;
        m_state.dcNumRecordMultiple += qMax<qint64>(rows, 0);
        m_state.dcRecordCount = 0; // an update extracts no rows
        m_tabs.addUpdateResult(qMax<qint64>(rows, 0), texts);
        return 2;
    }
    m_state.dcFlgRead = true;
    int position = -1;
    // Window messages (stop button, repaints) get through every few hundredths of a second while
    // the rows arrive; more often would cost more than the rows themselves.
    QElapsedTimer sinceEvents;
    sinceEvents.start();
    try {
        position = m_tabs.addQueryResult(m_conn.fdCnn, m_state.sqlStmExeRUN, texts, [this, &sinceEvents](qint64) {
            if (sinceEvents.elapsed() >= 40) {
                ui().processEvents();
                sinceEvents.restart();
            }
            return !stopRequested();
        });
    } catch (const DbError &e) {
        fail(e.message().isEmpty() ? QStringLiteral("Errore in fase di determinazione del numero dei record.")
                                   : e.message());
    }
    // A statement taken for a query that gave no result set was executed: it counts as one.
    if (position >= 0 && m_tabs.tab(position).fdMemRecCnt == QLatin1String("UPDATE")) {
        m_state.dcFlgRead = false;
        m_state.dcFlgUpdated = true;
        m_state.dcRecordCount = 0;
        return 2;
    }
    m_state.dcRecordCount = position >= 0 ? m_tabs.db().rowCount(m_tabs.tableOf(position)) : 0;
    return 1;
}

} // namespace pkq
