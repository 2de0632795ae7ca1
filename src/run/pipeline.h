#pragma once
// The execution pipeline: a packed query, or a list of them, from its file to rows in result tabs,
// interactively or unattended.
#include "core/connsetup.h"
#include "core/session.h"
#include "run/explain.h"
#include "sqltext/directives.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

namespace pkq {

class ResultTabs;

// Run state of the current packed query.
struct PipelineRunState {
    QString sqlFileNamePkQ;        // packed query file being run
    QString sqlStmExeRUN_Origin;   // statement as read from the packed file
    QString sqlStmParams;          // statement after parameter parsing
    QString sqlStmExeRUN;          // statement actually sent
    QString Stmt_Type;
    int dcModExeRun = 0;           // 0 cancelled, 1 single statement, 2 stream
    QString dsnRMulStmt_SQL;       // statements of all packed queries of an interactive list
    bool dsnRMulParamOneTime = false;
    bool dcFlgRead = false, dcFlgUpdated = false;
    qint64 dcNumRecordMultiple = 0;
    int dcMultipleIndex = 0, dcMultipleCount = 0, dcMultipleAvn = 0;
    qint64 dcRecordCount = 0;      // rows of the last result
    bool zptExecRun_STOP = false;
    QString cnnFL_VIS_EXP_SQL = QStringLiteral("N");
    QString mnuSelItemCaption;     // catalogue caption of the running packed query
    SpecialCommands directives;    // directives of the running packed query
    bool busy = false;
};

class PackedRunner {
public:
    PackedRunner(PkqSession &session, DatabaseConnection &connection, ResultTabs &tabs);

    PipelineRunState state;

    // Entry point from the catalogue and from batch mode: the list is text with one file per line.
    // Returns the last packed query file run.
    QString tmRunPackedList(const QString &list);
    // Runs one packed query.
    void tmRunPackedQuery(const QString &fileName);
    // Runs sqlStmExeRUN on the database: 1 rows read, 2 rows updated; raises on error.
    int tmExecStatement();
    void tmSetBusy(bool on);
    // The stop button: the running loop ends at its next check.
    void requestStop() { state.zptExecRun_STOP = true; }

    // Masking rewrite of a statement before it runs (inactive until masking is configured):
    // may change the type and the statement; a non-empty returned text is an error to raise.
    std::function<QString(QString &statement, QString &type)> maskingRewrite;
    // Per packed query post-processing of batch runs (export and mail of the result).
    std::function<void(PackedRunner &)> batchPostProcess;
    // How batch lists start their children: program, argument, wait for the end. Defaults to
    // starting this program again.
    std::function<void(const QString &argument, bool parallel)> startChild;
    // Terminates the other running copies of this program ("[PKQ_KILL]").
    std::function<void()> killOtherCopies;
    // Whether the last synchronisation of the masking rules failed.
    std::function<bool()> maskingSyncFailed;
    // The result grid of the window, asked before a packed query runs: puts a grid in its filter
    // view back to its normal view and tells whether it is still filtered (the run is refused).
    std::function<bool()> gridStillFiltered;
    // Formats the grid of the selected tab in its normal view when a packed query has run.
    std::function<void()> formatGrid;

    PkqSession &session() { return m_session; }
    DatabaseConnection &connection() { return m_conn; }
    ResultTabs &tabs() { return m_tabs; }
    StatementExplainer &explainer() { return m_explainer; }
    ExplainContext explainContext() const;
    // The program started again for the entries of a batch list.
    QString applicationPath() const;

private:
    void dispatch();
    void askParameters(bool stream);
    QString readListFile(const QString &fileName) const;
    void runBatchChildren(const QStringList &lines);

    PkqSession &m_session;
    DatabaseConnection &m_conn;
    ResultTabs &m_tabs;
    QueryStatementBackend m_backend;
    StatementExplainer m_explainer;
};

} // namespace pkq
