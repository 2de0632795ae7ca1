#pragma once
// The execution pipeline: a packed query, or a list of them, from its file to rows in result tabs,
// interactively or unattended.
#include "access/maskrewrite.h"
#include "core/connsetup.h"
#include "core/session.h"
#include "run/explain.h"
#include "sqltext/directives.h"
#include "sqltext/sqlclassify.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace pkq {

class ResultTabs;
class PackedRunner;

// How a packed query runs once its parameters are known: not at all (the dialog was left), as one
// statement, or as a stream of statements separated by ";". The values are those the parameter
// dialog answers (ParameterRequest::tsStmGO).
enum class RunMode { Cancelled = 0, SingleStatement = 1, Stream = 2 };

// What the pipeline needs from the rest of the program. Each method has the behaviour of a plain
// run; the program's assembly and the tests give a subclass that changes some of them.
class PipelineServices {
public:
    virtual ~PipelineServices() = default;
    // Post-processing of each packed query of a batch run (export and mail of the result). Nothing
    // by default.
    virtual void batchPostProcess(PackedRunner &runner);
    // Starts the program for an entry of a batch list, with the entry as its argument (no shell):
    // a parallel entry without waiting, the others waiting for their end. Returns the exit code
    // of an entry waited for (the program is asked to end with 1 when its run fails), 0 for a
    // parallel entry started, -1 for a program that could not be started or ended by a signal.
    virtual int startChild(const QString &program, const QString &argument, bool parallel);
    // Terminates the other running copies of the program ("[PKQ_KILL]").
    virtual void killOtherCopies(const QString &program);
    // Whether the last synchronisation of the masking rules failed (never, by default).
    virtual bool maskingSyncFailed();
};

// Run state of the current packed query.
struct PipelineRunState {
    QString sqlFileNamePkQ;       // packed query file being run
    QString sqlStmExeRUN_Origin;  // statement as read from the packed file
    QString sqlStmParams;         // statement after parameter parsing
    QString sqlStmExeRUN;         // statement actually sent
    QString sqlStmExeRUN_Written; // the same statement as written in the packed file (letter case kept)
    StatementType Stmt_Type = StatementType::None;
    RunMode dcModExeRun = RunMode::Cancelled;
    QString dsnRMulStmt_SQL; // statements of all packed queries of an interactive list
    bool dsnRMulParamOneTime = false;
    bool dcFlgRead = false, dcFlgUpdated = false;
    qint64 dcNumRecordMultiple = 0;
    int dcMultipleIndex = 0, dcMultipleCount = 0, dcMultipleAvn = 0;
    qint64 dcRecordCount = 0; // rows of the last result
    bool zptExecRun_STOP = false;
    QString batchListFile; // canonical path of the list file a batch run is running (empty: none)
    QString cnnFL_VIS_EXP_SQL = QStringLiteral("N");
    QStringList Stmt_FldM;      // masked column references (or forbidden tables) of the last statement
    QString mnuSelItemCaption;  // catalogue caption of the running packed query
    SpecialCommands directives; // directives of the running packed query
    bool busy = false;
};

class PackedRunner {
public:
    // services: kept, not owned, and must outlive the runner; null for the plain defaults.
    PackedRunner(PkqSession &session, DatabaseConnection &connection, ResultTabs &tabs,
                 PipelineServices *services = nullptr);

    // The run state, read by the window, the export and pkqtool; the runner alone changes it, but
    // for the writes named below.
    const PipelineRunState &state() const { return m_state; }
    // The catalogue caption of the packed query the window is about to run (it names the tabs).
    void setCatalogueCaption(const QString &caption) { m_state.mnuSelItemCaption = caption; }
    // The rows the batch post-processing exported from the last result, which the batch run
    // reports as the rows of the packed query.
    void setExportedRecordCount(qint64 rows) { m_state.dcRecordCount = rows; }

    // services: as for the constructor.
    void setServices(PipelineServices *services);
    PipelineServices &services() { return *m_services; }

    // Entry point from the catalogue and from batch mode: the list is text with one file per line.
    // Returns the last packed query file run.
    QString tmRunPackedList(const QString &list);
    // Runs one packed query.
    void tmRunPackedQuery(const QString &fileName);
    // Busy or idle: the hourglass follows, the progress bar is hidden and a stop request cleared.
    // Every way out of a packed query that failed leaves the runner idle.
    void tmSetBusy(bool on);
    // The stop button: the running loop ends at its next check.
    void requestStop() { m_state.zptExecRun_STOP = true; }
    // Whether the running loop should end: the stop button, or the system asked the program to
    // end.
    bool stopRequested() const;

    PkqSession &session() { return m_session; }
    DatabaseConnection &connection() { return m_conn; }
    ResultTabs &tabs() { return m_tabs; }
    StatementExplainer &explainer() { return m_explainer; }
    ExplainContext explainContext() const;
    // The program started again for the entries of a batch list.
    QString applicationPath() const;

private:
    void dispatch();
    // Runs sqlStmExeRUN on the database: 1 rows read, 2 rows updated; raises on error.
    int tmExecStatement();
    void askParameters(bool stream);
    QString readListFile(const QString &fileName) const;
    void runBatchChildren(const QStringList &lines);

    // The masking rules of the current user, level and driver, read once from the in-memory copy
    // and kept while that copy stays the same.
    const MaskingRules &maskingRules();

    PipelineRunState m_state;
    MaskingRules m_maskingRules;
    QString m_maskingRulesKey;
    quint64 m_maskingRulesGeneration = 0;
    PipelineServices *m_services;
    PkqSession &m_session;
    DatabaseConnection &m_conn;
    ResultTabs &m_tabs;
    QueryStatementBackend m_backend;
    StatementExplainer m_explainer;
};

} // namespace pkq
