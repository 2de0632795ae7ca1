#pragma once
// A Db2 server as the masking and EXPLAIN see it, for tests: an SQLite database in memory whose
// attached databases play Db2's schemas, reached through the access layer's own connection and
// query types. The user's schema holds the EXPLAIN tables (PLAN_TABLE, DSN_STATEMNT_TABLE,
// EXPLAIN_STREAM, EXPLAIN_STATEMENT) and the query-number counter, SYSIBM the catalog
// (SYSCOLUMNS, SYSINDEXES), the general-tables schema and the user's schema the two rule tables,
// and further schemas the tables a test reads. The statements the system sends run on it for
// real; only EXPLAIN itself is played: it writes the plan rows the test gave for the next
// statement, as Db2 would, under a fresh query number and EXPLAIN time.
#include "core/dbaccess.h"
#include "run/explain.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace pkqtest {

class Db2Double : public pkq::StatementBackend {
public:
    // user: the connected user (its schema holds the EXPLAIN tables); generalSchema: the schema of
    // the general tables (the setting without its "&").
    explicit Db2Double(const QString &user = QStringLiteral("MARIO"),
                       const QString &generalSchema = QStringLiteral("MSKADM"));

    pkq::DbConnection cnn;
    QString user, generalSchema;
    qint64 counter = 41;                  // CRVN_LOC_QRYCNT
    QStringList sent;                     // every statement of the backend, in order
    bool explainFails = false;            // EXPLAIN raises SQL0219N
    QString explainedUser;                // EXPLAIN_REQUESTER written (the user by default)
    QString totalCost = QStringLiteral("1234567.5");

    // A table of the database: its columns (catalog order) go to SYSCOLUMNS, its rows are SQL
    // value tuples such as "(1, 'Rossi')".
    struct Column {
        QString name, type;
        int length = 0, scale = 0;
    };
    void createTable(const QString &schema, const QString &table, const QList<Column> &columns,
                     const QStringList &rows = {});
    // A masking rule or exemption in the general-tables schema (or in another schema).
    void addRule(const QString &ruleUser, const QString &level, const QString &creator, const QString &table,
                 const QString &column, const QString &expression, const QString &schema = QString());
    void addExemption(const QString &exemptUser, const QString &level, const QString &schema = QString());

    // What Db2 for z/OS writes into PLAN_TABLE for the next statement explained: one row per table
    // access of each query block.
    struct PlanRow {
        int qblockno = 1, planno = 1, tabno = 1;
        QString creator, tname, correlation;
        QString tableType = QStringLiteral("T");
    };
    void nextPlan(const QList<PlanRow> &rows);
    // What Db2 on Linux writes for the next statement explained: the optimised statement text
    // (EXPLAIN_LEVEL 'P') and the data objects of the stream with the column names they deliver
    // ("+Q1.ID+Q1.NOME").
    struct StreamRow {
        QString schema, object, columnNames;
    };
    void nextLinuxPlan(const QString &optimizedText, const QList<StreamRow> &rows);

    QString queryValue(const QString &sql) override;
    void command(const QString &sql) override;
    bool firstRow(const QString &sql, QVariantMap &row) override;

    // The rows of a statement as Db2 gives them back (its isolation clause left out: SQLite has
    // none), each value as text, NULL as "NULL".
    QList<QStringList> rows(const QString &sql);

private:
    void attach(const QString &schema);
    QStringList m_schemas;
    QList<PlanRow> m_plan;
    QString m_optimizedText;
    QList<StreamRow> m_stream;
};

} // namespace pkqtest
