#pragma once
// The live rows of maintenance mode: the model of the grid while the rows of a database table
// are edited in place. The rows are those of the query that produced the result tab, read on the
// database connection with the driver's own field types (the connection's type-mapping rules are
// set aside while they are read, so a date is a date and a timestamp a timestamp). One row at a
// time is changed: typed into (edit), a new row (insert, optionally with a copy of another row)
// or deleted; post writes it to the table through the access layer, cancel drops it.
//
// A changed or deleted row is found in the table by its primary key when the table has one that
// the query reads, else by all its old values (a Null compared with IS NULL). Values are always
// bound as parameters. A change that would touch no row (deleted by another session) or more
// than one (a table without a key holding identical rows) is refused and nothing is written: it
// runs in a transaction that is rolled back unless exactly the one row was touched.
//
// Failures are shown through the user interaction (ui().showError) and kept in lastError().
#include "core/dbaccess.h"
#include "run/resultdb.h"

#include <QAbstractTableModel>
#include <QStringList>
#include <QVariant>
#include <QVector>

namespace pkq {

// What maintenance mode allows besides showing the live rows.
struct MaintenanceGrants {
    bool insert = false;
    bool update = false;
    bool remove = false;
    bool operator==(const MaintenanceGrants &o) const = default;
};

// The value a text typed into a cell gives for a field type: false, with the message, when the
// text is not a value of that type. An empty text is Null, except for string and memo fields,
// where it is an empty text. Dates are read as "dd.mm.yyyy", timestamps as "dd.mm.yyyy" with an
// optional time "hh:mm:ss" (or "hh:mm", or with milliseconds); both need at least 10 characters.
// Numbers take "," or "." as decimal separator.
bool liveValueFromText(const QString &text, const ResultColumn &column, QVariant *value, QString *message);

class LiveTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum class State { Browse, Edit, Insert };

    // Reads the rows of query (the statement that produced the tab) on the connection; table is
    // the table the query reads, where changes are written. Raises DbError when the rows cannot
    // be read. The connection must outlive the model.
    LiveTableModel(DbConnection &connection, const QString &table, const QString &query, MaintenanceGrants grants,
                   QObject *parent = nullptr);

    const QString &tableName() const { return m_table; }
    const QString &query() const { return m_query; }
    MaintenanceGrants grants() const { return m_grants; }
    const QVector<ResultColumn> &columns() const { return m_columns; }
    // The columns that identify a row: the primary key's, or all of them when the table has none
    // (or the query does not read all of it).
    QStringList identifyingColumns() const;
    bool hasPrimaryKey() const { return !m_key.isEmpty(); }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // A typed text (edit role): starts the edit of the row when it is not being changed (posting
    // the pending change of another row first), and stores the value the text gives. A text that
    // is not a value of the field's type empties the field and fails with its message.
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;

    // The value of a cell as the grid shows it (the pending values for the row being changed):
    // QDate, QDateTime, QTime, qint64, double, decimals as exact text, QByteArray, QString;
    // invalid for Null.
    QVariant value(int row, int column) const;

    State state() const { return m_state; }
    // The row being changed (-1 when browsing).
    int changingRow() const { return m_state == State::Browse ? -1 : m_changing; }
    // Starts the edit of a row (needs the update grant); a pending change of another row is
    // posted first. False when it cannot start.
    bool edit(int row);
    // A new row at position row (0 .. rowCount()), filled with a copy of row copyFrom (-1: empty):
    // every value that is not Null, large objects as empty values. Needs the insert grant; a
    // pending change is posted first.
    bool insertRow(int row, int copyFrom);
    // Sets a field of the row being changed: Null, bytes, or a value (a text is read as typed).
    // False when no row is being changed or the value does not fit the field.
    bool setFieldNull(int column);
    bool setFieldBytes(int column, const QByteArray &bytes);
    bool setFieldValue(int column, const QVariant &value);
    // Writes the pending change to the table; the rows are then read again. False, with the
    // change still pending, when the database refused it.
    bool post();
    // Drops the pending change.
    void cancel();
    // Deletes the row from the table (needs the delete grant); the rows are then read again.
    bool deleteRow(int row);
    // Reads the rows again (a pending change is dropped). False, with the rows kept, on failure.
    bool refresh();

    // The text of the last failure (empty after a success).
    const QString &lastError() const { return m_lastError; }

signals:
    // The rows were read again after a post, a delete or a refresh.
    void rowsReloaded(qint64 rows);
    // Browsing, editing or inserting began.
    void stateChanged();

private:
    struct Row {
        QVector<QVariant> raw;   // the driver's values as read: what the row is found by
        QVector<QVariant> value; // the values shown and edited
    };
    void load();
    bool fail(const QString &text);
    bool beginChange(int row);
    // The condition finding a row by its old values, with the values it binds appended.
    QString whereClause(const Row &row, QVector<QVariant> &params) const;
    // The form a new value is bound in.
    QVariant bindable(const QVariant &value) const;
    QString quoted(const QString &column) const;
    // Runs a change in a transaction; with a condition, exactly one row must be touched.
    enum class Change { Update, Insert, Delete };
    bool write(Change change, const QString &sql, const QVector<QVariant> &params, const QString &where,
               const QVector<QVariant> &whereParams);
    void setState(State state);

    DbConnection &m_conn;
    QString m_table;
    QString m_query;
    MaintenanceGrants m_grants;
    QVector<ResultColumn> m_columns;
    QVector<Row> m_rows;
    QList<int> m_key; // columns of the primary key (empty: none read)
    State m_state = State::Browse;
    int m_changing = -1;
    QVector<QVariant> m_pending; // values of the row being changed
    QString m_lastError;
};

} // namespace pkq
