#include "run/pipeline.h"
#include "core/datmod.h"
#include "core/helpers.h"
#include "core/interaction.h"
#include "core/pkqerror.h"
#include "core/startup.h"
#include "batch/processes.h"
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

namespace pkq {

namespace {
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

} // namespace

PackedRunner::PackedRunner(PkqSession &session, DatabaseConnection &connection, ResultTabs &tabs)
    : m_session(session), m_conn(connection), m_tabs(tabs), m_backend(connection.fdQryInfo), m_explainer(m_backend)
{
    // A batch list starts this program again on each entry (one argument, no shell): a parallel
    // entry without waiting, the others waiting for their end while the window stays alive.
    startChild = [this](const QString &argument, bool parallel) {
        const QString program = applicationPath();
        if (parallel)
            tmExecNewProcess(program, QStringList{argument});
        else
            tmRunAndWait(program, QStringList{argument});
    };
    killOtherCopies = [this] { tmKillOtherCopies(applicationPath()); };
}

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
    ctx.cnnFL_VIS_EXP_SQL = state.cnnFL_VIS_EXP_SQL;
    ctx.cnnFL_MSK_DAT_DIN = m_conn.fields.cnnFL_MSK_DAT_DIN;
    ctx.generalSchema = m_session.profile.usrKinDDMskCenterDB2Alias;
    return ctx;
}

void PackedRunner::tmSetBusy(bool on)
{
    if (on != state.busy)
        ui().setBusy(on);
    state.busy = on;
    ui().progressHide();
    state.zptExecRun_STOP = false;
}

QString PackedRunner::readListFile(const QString &fileName) const
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        throw PkqError(QStringLiteral("Errore. Packed Query [") + fileName + QStringLiteral("] selezionata errata o mancante."));
    return packedDecodeFileBytes(f.readAll());
}

void PackedRunner::runBatchChildren(const QStringList &lines)
{
    for (const QString &raw : lines) {
        QString line = tmEnvVarConversion(raw);
        if (line.trimmed().compare(QStringLiteral("[PKQ_KILL]"), Qt::CaseInsensitive) == 0) {
            if (killOtherCopies)
                killOtherCopies();
            continue;
        }
        const bool parallel = line.contains(QStringLiteral("[EXCPAR]"), Qt::CaseInsensitive);
        line.remove(QStringLiteral("[EXCPAR]"), Qt::CaseInsensitive);
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        startChild(line, parallel);
    }
}

QString PackedRunner::tmRunPackedList(const QString &list)
{
    RunState &run = m_session.run;
    m_conn.keepTimerOff();
    m_conn.fdCnn_Keep.setInterval(DatabaseConnection::kIdleResetMs);
    state.dsnRMulStmt_SQL.clear();
    state.dsnRMulParamOneTime = false;

    QStringList lines = splitLines(list);
    if (lines.isEmpty())
        throw PkqError(QStringLiteral("Nessun file pilota rilevato, verificare configurazione Packed Query"));
    if (lines.size() == 1) {
        const QString file = tmEnvVarConversion(lines.first().trimmed());
        if (QFileInfo(file).isFile()) {
            const QString text = readListFile(file);
            if (!text.startsWith(QStringLiteral("[crvnPkq]")))
                lines = splitLines(text);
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
            state.dsnRMulStmt_SQL += stmt;
        }
    }

    QString last;
    for (int i = 0; i < lines.size(); ++i) {
        tmSetBusy(true);
        const QString file = tmEnvVarConversion(lines.at(i).trimmed());
        try {
            if (i == 0 && lines.size() > 1)
                m_tabs.tmResetResults();
            tmRunPackedQuery(file);
            last = file;
            if (run.dsnBatchExecution) {
                if (batchPostProcess)
                    batchPostProcess(*this);
                run.dcBatchTotalRecord = state.dcRecordCount;
            }
        } catch (...) {
            tmSetBusy(false);
            m_conn.keepTimerOn();
            throw;
        }
        tmSetBusy(false);
        if (state.dcModExeRun == 0)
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
    if (state.directives.qmAutoCheckparmOff) {
        autoFill = false;
        req.recognitionButtonVisible = false;
    }
    req.tsSelAutoFill = autoFill;
    req.expDriverId = m_conn.fields.cnnDriverId;
    req.expOpSystem = state.sqlFileNamePkQ;
    req.expFTPServer = state.sqlStmExeRUN_Origin;
    req.selFL_ESE_QRY_ITE = stream ? QStringLiteral("Y") : QStringLiteral("N");
    if (stream)
        req.selStmt_SQL = QString(state.dsnRMulStmt_SQL.isEmpty() ? state.sqlStmExeRUN_Origin : state.dsnRMulStmt_SQL).remove(QLatin1Char(';'));
    else
        req.selStmt_SQL = state.sqlStmExeRUN_Origin;
    req.selParmCod = p.wndParmCod;
    req.selParmVal = p.wndParmVal;
    req.selParmCodGen = p.wndParmCodGen;
    req.selParmValGen = p.wndParmValGen;

    if (run.dsnPackedParamsFile.isEmpty()) {
        if (!ui().askParameters(req))
            req.tsStmGO = 0;
        state.dcModExeRun = req.tsStmGO;
        run.sqlAutoFillParm = req.tsSelAutoFill;
        p.wndParmCod = req.selParmCod;
        p.wndParmVal = req.selParmVal;
        return;
    }
    // The file's values are final SQL (texts quoted, numbers as written): no recognition on top.
    const PackedParams params = readPackedParamsFile(run.dsnPackedParamsFile);
    state.dcModExeRun = 2;
    run.sqlAutoFillParm = false;
    applyPackedParams(params, p.wndParmCod, p.wndParmVal, m_conn.fields.cnnDriverId);
}

void PackedRunner::tmRunPackedQuery(const QString &fileName)
{
    RunState &run = m_session.run;
    ParamLists &p = m_session.parms;

    // 2. masking rules not synchronised
    if (m_session.profile.usrKinAbiModMasked == QLatin1String("Y")) {
        const QString folder = tmEnvVarConversion(m_session.profile.usrKinDDMskCenter);
        if (!folder.isEmpty() && QFileInfo(folder).isDir() && maskingSyncFailed && maskingSyncFailed())
            throw PkqError(QStringLiteral("Funzione non disponibile a causa di un errore in fase di aggiornamento Centro Mascheramento Dati."));
    }
    // 3. the file
    if (!QFileInfo(fileName).isFile())
        throw PkqError(QStringLiteral("Errore. Packed Query [") + fileName + QStringLiteral("] selezionata errata o mancante."));
    // 4. a grid in its filter view goes back to the normal view; one still filtered refuses the run
    if (gridStillFiltered && gridStillFiltered())
        throw PkqError(QStringLiteral("Attenzione, rimuovere i filtri prima di attivare la nuova query."));
    // 5. open and check it
    QString statement, error;
    QStringList entries;
    if (tmPackedOpenConnection(fileName, m_session.identity.tmUserName, statement, entries, error) != 0)
        throw PkqError(error);
    state.sqlFileNamePkQ = fileName;
    state.sqlStmExeRUN_Origin = statement;
    m_conn.fields = ConnectionFields::fromPackedList(entries);
    m_conn.fields.cnnFL_MSK_DAT_DIN = m_session.profile.usrKinAbiModMasked == QLatin1String("Y") ? QStringLiteral("Y") : QStringLiteral("N");
    m_conn.usrKinLivAbi = m_session.profile.usrKinLivAbi;
    m_conn.usrKinDDMskCenterDB2Alias = m_session.profile.usrKinDDMskCenterDB2Alias;
    state.cnnFL_VIS_EXP_SQL = (m_conn.fields.cnnDriverId == QLatin1String("DB2") && m_conn.fields.cnnOpSystem == QLatin1String("ZOS"))
        ? QStringLiteral("Y") : QStringLiteral("N");
    if (state.mnuSelItemCaption.isEmpty())
        state.mnuSelItemCaption = QFileInfo(fileName).completeBaseName();
    // 6.
    for (int i = 0; i < 3; ++i)
        ui().setStatusText(StatusArea::Result, i, QString());
    state.dcModExeRun = 1;
    p.wndParmCod.clear();
    p.wndParmVal.clear();
    // 7.
    const QList<int> separators = tmSplitStatements(statement);
    // 8. directives
    tmExtractSpecialCommandFromSQL(statement, p.wndParmCodGen, p.wndParmValGen, state.directives);
    m_conn.locNoDBConnection = state.directives.qmNoDBConnection;
    // 9. parameters
    const QString driver = m_conn.fields.cnnDriverId;
    auto parse = [&](const QString &text) {
        int lenOrigin = 0, endPos = 0;
        bool malformed = false, hasLimit = false;
        return parseSQL_StmtSQL(text, driver, 0, p.wndParmCodGen, p.wndParmValGen, p.wndParmCod, p.wndParmVal, lenOrigin,
                                endPos, malformed, hasLimit);
    };
    bool stream = false;
    if (!state.dsnRMulStmt_SQL.isEmpty()) {
        state.sqlStmParams = parse(QString(state.dsnRMulStmt_SQL).remove(QLatin1Char(';')));
        stream = true;
    }
    if (separators.size() < 2) {
        state.sqlStmParams = parse(statement);
    } else {
        state.sqlStmParams = parse(QString(statement).remove(QLatin1Char(';')));
        stream = true;
    }
    // 10. the parameter dialog
    if (!state.dsnRMulParamOneTime && (!p.wndParmCod.isEmpty() || (stream && !run.dsnBatchExecution)))
        askParameters(stream);
    // 11.
    if (!state.dsnRMulStmt_SQL.isEmpty())
        state.dsnRMulParamOneTime = true;
    // 12.
    if (state.dcModExeRun == 1 || state.dcModExeRun == 2) {
        if (state.dsnRMulParamOneTime)
            state.dcModExeRun = separators.size() <= 1 ? 1 : 2;
        if (run.dsnBatchExecution)
            state.dcModExeRun = 2;
    }
    // 13.
    state.dcNumRecordMultiple = 0;
    state.dcFlgRead = false;
    state.dcFlgUpdated = false;
    state.dcRecordCount = 0;

    if (state.dcModExeRun == 1) {
        // 14. single statement
        if (m_conn.tmConnectDatabase() == 0) {
            state.sqlStmExeRUN = parseSQL_StmtSQLParm(driver, state.sqlStmParams, run.sqlAutoFillParm, p.wndParmCodGen,
                                                      p.wndParmValGen, p.wndParmCod, p.wndParmVal);
            dispatch();
            m_tabs.tmRegisterResultTables(m_tabs.count() - 1);
        }
    } else if (state.dcModExeRun == 2) {
        // 15. stream
        if (m_conn.tmConnectDatabase() == 0) {
            state.dcMultipleCount = int(separators.size());
            // Batch runs are streams: a statement not closed by ";" does not run. Say so, so that
            // an unattended run doing nothing is not mistaken for one that ran.
            if (run.dsnBatchExecution && !trailingStatement(statement, separators).isEmpty())
                ui().logLine(QStringLiteral("Attenzione: il testo dopo l'ultimo \";\" non viene eseguito [")
                             + fileName + QStringLiteral("]"));
            for (int k = 1; k <= state.dcMultipleCount; ++k) {
                if (state.zptExecRun_STOP)
                    break;
                state.dcMultipleIndex = k;
                state.dcMultipleAvn = roundHalfEven(double(k) / state.dcMultipleCount * 100.0);
                if (run.dsnBatchExecution && QCoreApplication::instance())
                    QCoreApplication::setApplicationName(QStringLiteral("[") + QString::number(state.dcMultipleAvn)
                                                         + QStringLiteral("%]-") + QFileInfo(fileName).completeBaseName());
                // the statement is parsed on copies so that the run's codes and values stay as asked
                QStringList codGen = p.wndParmCodGen, valGen = p.wndParmValGen, cod, val;
                int lenOrigin = 0, endPos = 0;
                bool malformed = false, hasLimit = false;
                const QString parsed = parseSQL_StmtSQL(streamStatement(statement, separators, k), driver, 0, codGen, valGen,
                                                        cod, val, lenOrigin, endPos, malformed, hasLimit);
                state.sqlStmExeRUN = parseSQL_StmtSQLParm(driver, parsed, run.sqlAutoFillParm, p.wndParmCodGen,
                                                          p.wndParmValGen, p.wndParmCod, p.wndParmVal);
                dispatch();
                m_tabs.tmRegisterResultTables(m_tabs.count() - 1);
                state.dcNumRecordMultiple += state.dcRecordCount;
                ui().processEvents();
            }
        }
    }
    // 16.
    tmSetBusy(false);
    if (m_tabs.count() > 0 && m_tabs.selected() >= 0) {
        m_tabs.selectTab(m_tabs.selected());
        if (formatGrid)
            formatGrid();
    }
}

void PackedRunner::dispatch()
{
    if (state.sqlStmExeRUN.trimmed().isEmpty())
        return;
    if (state.sqlStmExeRUN.toUpper().contains(QStringLiteral("CRVN_VTAB")) || state.sqlStmExeRUN.toUpper().contains(QStringLiteral("CRVN_DOWNLOADFROMVIRTUAL"))) {
        VirtualRunContext ctx;
        ctx.tabs = &m_tabs;
        ctx.connection = &m_conn.fdCnn;
        ctx.driverId = m_conn.fields.cnnDriverId;
        ctx.opSystem = m_conn.fields.cnnOpSystem;
        ctx.packedFile = state.sqlFileNamePkQ;
        ctx.catalogueCaption = state.mnuSelItemCaption;
        ctx.parmCod = m_session.parms.wndParmCodGen;
        ctx.parmVal = m_session.parms.wndParmValGen;
        ctx.streamRun = state.dcModExeRun == 2;
        ctx.streamIndex = qMax(1, state.dcMultipleIndex);
        ctx.streamCount = qMax(1, state.dcMultipleCount);
        ctx.streamPercent = state.dcModExeRun == 2 ? state.dcMultipleAvn : 100;
        ctx.run = &m_session.run;
        ctx.session = &m_session;
        ctx.stopRequested = [this] { return state.zptExecRun_STOP; };
        tmExecVirtualStatement(state.sqlStmExeRUN, ctx);
        if (m_tabs.count() > 0)
            state.dcRecordCount = m_tabs.db().rowCount(m_tabs.tableOf(m_tabs.count() - 1));
        return;
    }
    tmExecStatement();
}

int PackedRunner::tmExecStatement()
{
    RunState &run = m_session.run;
    const ConnectionFields &f = m_conn.fields;
    // 1.
    run.sqlErrorMessage.clear();
    run.dsnExecStmSql_ErrorMessage.clear();
    NewResultTexts texts;
    texts.captionPrefix = tmTabCaption(state.sqlStmExeRUN, state.mnuSelItemCaption) + QStringLiteral(" [");
    // 2.
    bool readOnly = false;
    if (f.cnnDriverId == QLatin1String("DB2"))
        state.sqlStmExeRUN = tmAddStatementSQL(f.cnnDriverId, state.sqlStmExeRUN, readOnly);
    // 3.
    QString type = m_explainer.tmExplainStatement(state.sqlStmExeRUN, explainContext());
    if (type != QLatin1String("DELETE") && type != QLatin1String("INSERT") && type != QLatin1String("UPDATE") && type != QLatin1String("DDL"))
        type = QStringLiteral("SELECT");
    state.Stmt_Type = type;
    // 4. masking
    if (f.cnnFL_MSK_DAT_DIN == QLatin1String("Y") && maskingRewrite) {
        const QString maskError = maskingRewrite(state.sqlStmExeRUN, state.Stmt_Type);
        if (!maskError.isEmpty())
            throw PkqError(maskError);
    }
    // 5.
    tmSetBusy(true);
    const bool isSelect = state.Stmt_Type == QLatin1String("SELECT");
    // 6.
    if (isSelect && f.cnnDriverId == QLatin1String("DB2") && f.cnnOpSystem == QLatin1String("ZOS"))
        state.sqlStmExeRUN = tmAddStatementSQL(f.cnnDriverId, state.sqlStmExeRUN, readOnly);
    // 7.
    if (!isSelect)
        state.sqlStmExeRUN = tmReplaceQuotesInStmtSQL(f.cnnDriverId, f.cnnOpSystem, state.sqlStmExeRUN);

    texts.packedFile = state.sqlFileNamePkQ;
    texts.statement = state.sqlStmExeRUN;
    texts.statementOriginal = state.sqlStmExeRUN_Origin;
    texts.streamRun = state.dcModExeRun == 2;

    auto fail = [&](const QString &text) {
        run.sqlErrorMessage = text.isEmpty() ? QStringLiteral("Esecuzione interrotta dall'Utente.") : text;
        if (m_conn.fdCnn.isOpen() && m_conn.fdCnn.inTransaction()) {
            try {
                m_conn.fdCnn.rollback();
            } catch (...) {
            }
        }
        tmSetBusy(false);
        run.sqlErrorMessage = QStringLiteral("Errore in esecuzione del comando SQL.\r\n\r\n[Messaggio di errore]\r\n") + run.sqlErrorMessage;
        throw PkqError(run.sqlErrorMessage);
    };

    // 8.-9., 11.-12.
    DbQuery query(&m_conn.fdCnn);
    query.setUnidirectional(true);
    if (!isSelect) {
        qint64 rows = 0;
        try {
            rows = query.execute(state.sqlStmExeRUN);
        } catch (const std::exception &e) {
            fail(errorText(e));
        }
        state.dcFlgUpdated = true;
        state.dcNumRecordMultiple += qMax<qint64>(rows, 0);
        state.dcRecordCount = 0; // an update extracts no rows
        m_tabs.addUpdateResult(qMax<qint64>(rows, 0), texts);
        return 2;
    }
    state.dcFlgRead = true;
    int position = -1;
    // Window messages (stop button, repaints) get through every few hundredths of a second while
    // the rows arrive; more often would cost more than the rows themselves.
    QElapsedTimer sinceEvents;
    sinceEvents.start();
    try {
        position = m_tabs.addQueryResult(m_conn.fdCnn, state.sqlStmExeRUN, texts, [this, &sinceEvents](qint64) {
            if (sinceEvents.elapsed() >= 40) {
                ui().processEvents();
                sinceEvents.restart();
            }
            return !state.zptExecRun_STOP;
        });
    } catch (const DbError &e) {
        fail(e.message().isEmpty() ? QStringLiteral("Errore in fase di determinazione del numero dei record.") : e.message());
    } catch (const std::exception &e) {
        tmSetBusy(false);
        throw;
    }
    state.dcRecordCount = position >= 0 ? m_tabs.db().rowCount(m_tabs.tableOf(position)) : 0;
    return 1;
}

} // namespace pkq
