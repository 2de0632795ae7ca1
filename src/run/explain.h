#pragma once
// Statement type and EXPLAIN: classifies a statement by its keywords and, on Db2 (z/OS, or Linux)
// with masking active, explains it with a fresh query number and reads its type, cost and text back.
#include "sqltext/sqlclassify.h"

#include <QString>
#include <QVariantMap>

namespace pkq {

class DbQuery;

// Where the system's own statements of this service run (the information query of the main
// window). Errors are raised as exceptions carrying the database's text.
class StatementBackend {
public:
    virtual ~StatementBackend() = default;
    // First column of the first row, as text (empty when no row).
    virtual QString queryValue(const QString &sql) = 0;
    virtual void command(const QString &sql) = 0;
    // The first row by column name (upper case); false when there is none.
    virtual bool firstRow(const QString &sql, QVariantMap &row) = 0;
};

// The backend on an access-layer query.
class QueryStatementBackend : public StatementBackend {
public:
    explicit QueryStatementBackend(DbQuery &query) : m_query(query) {}
    QString queryValue(const QString &sql) override;
    void command(const QString &sql) override;
    bool firstRow(const QString &sql, QVariantMap &row) override;

private:
    DbQuery &m_query;
};

// What the explainer needs to know of the run.
struct ExplainContext {
    QString driverId; // cnnDriverId
    QString opSystem; // cnnOpSystem
    QString userName; // cnnUser_Name (upper case)
    QString cnnFL_VIS_EXP_SQL = QStringLiteral("N");
    QString cnnFL_MSK_DAT_DIN = QStringLiteral("N");
    QString generalSchema; // usrKinDDMskCenterDB2Alias
};

class StatementExplainer {
public:
    explicit StatementExplainer(StatementBackend &backend) : m_backend(backend) {}

    // Results of the last tmExplainStatement.
    qint64 dsnQueryNo = 0;
    double dsnTotalCost = 0;
    QString dsnTotalCostString;
    QString dsnExplain_Time;
    QString dsnStatement_Text;
    QString dsnResultExplain = QStringLiteral("DDL");
    QString zptTableNameReadStructure;
    // Error text of the last failed tolerant command.
    QString dsnExecStmSql_ErrorMessage;
    // The last text sent by tmExecCommand (the hidden copy buffer).
    QString lastCommandText;

    // The statement's type: Select, Ddl, or the type read back from EXPLAIN (a type EXPLAIN names
    // that is not a data change counts as Select).
    StatementType tmExplainStatement(const QString &statement, const ExplainContext &ctx);
    // First column of the first row; errors propagate unless tolerant (then an empty text).
    QString tmExecQueryValue(const QString &sql, bool tolerant, const ExplainContext &ctx);
    // True on success; a tolerant failure keeps the error text and returns false.
    bool tmExecCommand(const QString &sql, bool tolerant, const ExplainContext &ctx);

    // The statement keyword classification alone (the copy of parse mode 20 and its error flag):
    // Ddl when a command keyword stands in it, else Select.
    static StatementType classify(const QString &statement, const QString &driverId, QString *upperCopy = nullptr);

private:
    StatementBackend &m_backend;
};

} // namespace pkq
