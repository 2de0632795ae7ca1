/*
 * Presents a query result as an editable Qt table and writes changes back to one database table,
 * one row at a time. load() reads all rows into memory; edit() or insertRow() then copies a row
 * into m_pending, and the field setters change that copy alone. post() turns the copy into an
 * UPDATE or INSERT, write() runs it in a transaction after checking that exactly one row is meant,
 * and refresh() reads the query again. m_state and m_changing say whether a change is pending and
 * for which row, and the display methods consult them. Each row keeps raw values for finding it
 * again in the database and converted values for display and comparison.
 */
#include "run/widgets/livetablemodel.h"

#include "core/helpers.h"
#include "core/interaction.h"
#include "run/widgets/resulttablemodel.h"

#include <QSqlDriver>
#include <QSqlIndex>

namespace pkq {

namespace {

// Sets the connection's type-mapping rules aside for a scope, so that the live rows come with
// the driver's own types, and puts them back at its end.
class DriverTypesScope {
public:
    // The rules are copied in the initialiser list, before the body clears them on the connection.
    explicit DriverTypesScope(DbConnection &c) : m_conn(c), m_rules(c.typeMapRules()) { c.setTypeMapRules({}); }
    // Runs on exceptions too, so a failing query does not leave the connection without its rules.
    ~DriverTypesScope() { m_conn.setTypeMapRules(m_rules); }
    DriverTypesScope(const DriverTypesScope &) = delete;
    DriverTypesScope &operator=(const DriverTypesScope &) = delete;

private:
    DbConnection &m_conn;
    QList<TypeMapRule> m_rules;
};

// Rolls back a transaction this code started unless it was committed.
class OwnTransaction {
public:
    // Starts a transaction only when none is open. Inside a caller's transaction this object does
    // nothing, and commit and rollback remain the caller's decision.
    explicit OwnTransaction(DbConnection &c) : m_conn(c), m_own(!c.inTransaction())
    {
        if (m_own)
            c.startTransaction();
    }
    // Any way out without commit(), by return or by exception, undoes what was done. Destructors
    // must not throw, hence the catch-all.
    ~OwnTransaction()
    {
        if (m_own && !m_done) {
            try {
                if (m_conn.isOpen() && m_conn.inTransaction())
                    m_conn.rollback();
            } catch (...) {
                // the session may be gone: nothing was written then either
            }
        }
    }
    void commit()
    {
        if (m_own)
            m_conn.commit();
        // Marked after the commit call, so a commit that throws still leads to the rollback
        // attempt.
        m_done = true;
    }
    OwnTransaction(const OwnTransaction &) = delete;
    OwnTransaction &operator=(const OwnTransaction &) = delete;

private:
    DbConnection &m_conn;
    bool m_own;
    bool m_done = false;
};

// An invalid QVariant stands for Null. Null equals Null but not an empty string, so replacing Null
// with "" counts as a change and is written.
bool sameValue(const QVariant &a, const QVariant &b)
{
    if (!a.isValid() || !b.isValid())
        return a.isValid() == b.isValid();
    return a == b;
}

QString dateMessage(const QString &text)
{
    return QStringLiteral("Data inserita [") + text + QStringLiteral("] in formato errato.");
}

QString timestampMessage(const QString &text)
{
    return QStringLiteral("Timestamp inserito [") + text + QStringLiteral("] in formato errato.");
}

QString valueMessage(const QString &text, const QString &field)
{
    return QStringLiteral("Valore [") + text + QStringLiteral("] non valido per il campo [") + field
           + QStringLiteral("].");
}

} // namespace

// Parses typed text into a value of the column's type. On success an invalid *value means Null; on
// failure *message is set and false returned. Empty text depends on the type: it stays an empty
// string in text columns, is an error for dates and timestamps, and means Null for times, numbers
// and the remaining types.
bool liveValueFromText(const QString &text, const ResultColumn &column, QVariant *value, QString *message)
{
    const FieldType t = column.type;
    *value = QVariant();
    // Text is taken as typed, before any trimming, so leading and trailing blanks are kept.
    if (isStringType(t) || isMemoType(t)) {
        *value = text;
        return true;
    }
    const QString s = text.trimmed();
    // Date and time are tested ahead of isDateTimeType, so each gets its own formats. Empty text
    // fails here as well; a date is set to Null through setFieldNull.
    if (t == FieldType::ftDate) {
        // The day-month-year form, at least ten characters: "12/01" or "31.02.2024" are no dates.
        const QDate d = s.size() >= 10 ? QDate::fromString(s, QStringLiteral("dd.MM.yyyy")) : QDate();
        if (!d.isValid()) {
            *message = dateMessage(text);
            return false;
        }
        *value = d;
        return true;
    }
    if (t == FieldType::ftTime) {
        if (s.isEmpty())
            return true;
        // Tried in order, and the first match wins: "08:30" fails the first two and becomes
        // 08:30:00 by the third.
        for (const char *f : {"hh:mm:ss", "hh:mm:ss.zzz", "hh:mm"}) {
            const QTime tm = QTime::fromString(s, QString::fromLatin1(f));
            if (tm.isValid()) {
                *value = tm;
                return true;
            }
        }
        *message = valueMessage(text, column.name);
        return false;
    }
    if (isDateTimeType(t)) {
        QDateTime dt;
        if (s.size() >= 10) {
            // The last format accepts a bare date, so "05.03.2024" becomes midnight of that day.
            for (const char *f : {"dd.MM.yyyy hh:mm:ss", "dd.MM.yyyy hh:mm:ss.zzz", "dd.MM.yyyy hh:mm", "dd.MM.yyyy"}) {
                dt = QDateTime::fromString(s, QString::fromLatin1(f));
                if (dt.isValid())
                    break;
            }
        }
        if (!dt.isValid()) {
            *message = timestampMessage(text);
            return false;
        }
        *value = dt;
        return true;
    }
    if (s.isEmpty())
        return true;
    bool ok = false;
    if (isIntegerType(t)) {
        // The conversion fails on fractions and on numbers beyond 64 bits, and both end in the
        // invalid-value message.
        const qint64 n = s.toLongLong(&ok);
        if (ok)
            *value = n;
    } else if (isDecimalType(t) || isFloatType(t)) {
        // A decimal comma is accepted: "12,5" becomes "12.5". Grouped input such as "1.234,5"
        // turns into "1.234.5" and is rejected.
        QString dotted = s;
        dotted.replace(QLatin1Char(','), QLatin1Char('.'));
        const double d = dotted.toDouble(&ok);
        // A decimal is kept as text and the double serves only to check it, so digits beyond a
        // double's precision survive.
        if (ok)
            *value = isDecimalType(t) ? QVariant(dotted) : QVariant(d);
    } else if (t == FieldType::ftBoolean) {
        // Upper-casing makes the words case-insensitive. Any other text leaves ok false and is
        // reported as invalid.
        const QString u = s.toUpper();
        if (u == QLatin1String("1") || u == QLatin1String("TRUE") || u == QLatin1String("S")
            || u == QLatin1String("Y") || u == QLatin1String("T"))
            *value = true, ok = true;
        else if (u == QLatin1String("0") || u == QLatin1String("FALSE") || u == QLatin1String("N")
                 || u == QLatin1String("F"))
            *value = false, ok = true;
    } else if (isBlobType(t)) {
        *value = s.toUtf8();
        ok = true;
    } else {
        *value = s;
        ok = true;
    }
    if (!ok)
        *message = valueMessage(text, column.name);
    return ok;
}

LiveTableModel::LiveTableModel(DbConnection &connection, const QString &table, const QString &query,
                               MaintenanceGrants grants, QObject *parent)
    : QAbstractTableModel(parent), m_conn(connection), m_table(table.trimmed()), m_query(query), m_grants(grants)
{
    // Must come first, because the key columns are looked up in m_columns, which load() fills.
    load();
    // The primary key as the driver's catalogue gives it; used only when the query reads all of it.
    // A name written without quotes is folded by the database (to lower case by PostgreSQL, to
    // upper case by others): the catalogue is asked for the name as written, then folded.
    QSqlIndex pk = m_conn.database().primaryIndex(m_table);
    if (pk.isEmpty())
        pk = m_conn.database().primaryIndex(m_table.toLower());
    if (pk.isEmpty())
        pk = m_conn.database().primaryIndex(m_table.toUpper());
    // Turns key names into column positions. The list is built once, as later reloads run the same
    // query.
    for (int i = 0; i < pk.count(); ++i) {
        int found = -1;
        for (int c = 0; c < m_columns.size(); ++c)
            if (m_columns.at(c).name.compare(pk.fieldName(i), Qt::CaseInsensitive) == 0)
                found = c;
        if (found < 0) {
            // Part of a composite key could match several rows, so one missing column discards the
            // whole key. An empty m_key makes all columns identify a row.
            m_key.clear();
            break;
        }
        m_key << found;
    }
}

// Reads everything into local containers and swaps them in at the end, so an exception from the
// query leaves the rows on display unchanged.
void LiveTableModel::load()
{
    DriverTypesScope driverTypes(m_conn);
    DbQuery q(&m_conn);
    // The result is read once from first to last, so no scrollable cursor is needed.
    q.setUnidirectional(true);
    q.open(m_query);
    QVector<ResultColumn> columns;
    for (const DbFieldDef &f : q.fieldDefs())
        columns.append({f.name, f.dataType, f.size, f.precision, f.scale});
    QVector<Row> rows;
    const int n = q.fieldCount();
    for (; !q.eof(); q.next()) {
        Row r;
        // Resizing fills both lists with invalid variants; the loop skips Null fields, which
        // therefore stay invalid.
        r.raw.resize(n);
        r.value.resize(n);
        for (int c = 0; c < n; ++c) {
            const DbField f = q.field(c);
            if (f.isNull())
                continue;
            // raw is compared with the database again in whereClause, while value is what is
            // shown, edited and checked for changes.
            r.raw[c] = q.value(c);
            r.value[c] = f.asVariant();
        }
        rows.append(std::move(r));
    }
    // The reset also drops any pending change. State is assigned directly rather than through
    // setState, since listeners are told by refresh() once loading is over.
    beginResetModel();
    m_columns = std::move(columns);
    m_rows = std::move(rows);
    m_state = State::Browse;
    m_changing = -1;
    m_pending.clear();
    endResetModel();
}

// Names the columns whereClause uses to find a row: the key, or every column when there is no
// usable key.
QStringList LiveTableModel::identifyingColumns() const
{
    QStringList names;
    if (m_key.isEmpty())
        for (const ResultColumn &c : m_columns)
            names << c.name;
    else
        for (int c : m_key)
            names << m_columns.at(c).name;
    return names;
}

// The table is flat, so a valid parent has no children.
int LiveTableModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

int LiveTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_columns.size());
}

QVariant LiveTableModel::value(int row, int column) const
{
    if (row < 0 || row >= m_rows.size() || column < 0 || column >= m_columns.size())
        return QVariant();
    // The row being changed is read from m_pending, so views show edits that are not yet written.
    if (m_state != State::Browse && row == m_changing)
        return m_pending.value(column);
    return m_rows.at(row).value.value(column);
}

QVariant LiveTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.column() >= m_columns.size())
        return QVariant();
    // Editors receive the displayed text too, so what they return is text that setFieldValue
    // parses.
    if (role == Qt::DisplayRole || role == Qt::EditRole || role == Qt::ToolTipRole)
        return ResultTableModel::displayText(value(index.row(), index.column()), m_columns.at(index.column()));
    if (role == Qt::TextAlignmentRole && isNumericType(m_columns.at(index.column()).type))
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    return QVariant();
}

QVariant LiveTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return QVariant();
    if (orientation == Qt::Horizontal)
        return section >= 0 && section < m_columns.size() ? m_columns.at(section).name : QVariant();
    // the row indicator: a mark on the row being changed
    if (m_state != State::Browse && section == m_changing)
        return m_state == State::Insert ? QStringLiteral("*") : QStringLiteral("I");
    // Row numbers are shown from 1, while sections count from 0.
    return section + 1;
}

// Blob cells cannot be edited in place; their content goes through setFieldBytes. While a row is
// being inserted, only that row is editable, even without the update grant. Otherwise the update
// grant opens all rows, including those beside a row in edit state.
Qt::ItemFlags LiveTableModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (!index.isValid() || index.column() >= m_columns.size() || isBlobType(m_columns.at(index.column()).type))
        return f;
    const bool inserted = m_state == State::Insert && index.row() == m_changing;
    if (inserted || (m_grants.update && !(m_state == State::Insert)))
        f |= Qt::ItemIsEditable;
    return f;
}

bool LiveTableModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::EditRole || !index.isValid() || !(flags(index) & Qt::ItemIsEditable))
        return false;
    // The first change to a cell opens its row for editing, which posts a pending change of
    // another row. If that post fails, the new value is refused.
    if (m_state == State::Browse || index.row() != m_changing)
        if (!edit(index.row()))
            return false;
    // Other types are turned into text first, so every value from a view passes the same parsing
    // and checks.
    return setFieldValue(index.column(), value.typeId() == QMetaType::QString ? value : QVariant(value.toString()));
}

// Returns false so that callers can report an error and leave in one statement.
bool LiveTableModel::fail(const QString &text)
{
    m_lastError = text;
    ui().showError(text);
    return false;
}

void LiveTableModel::setState(State state)
{
    m_state = state;
    emit stateChanged();
}

bool LiveTableModel::beginChange(int row)
{
    // a pending change of another row is written first, as moving off a changed row does
    if (m_state != State::Browse && row != m_changing && !post())
        return false;
    return true;
}

// Calling this again for the row already being changed succeeds without touching m_pending, so
// earlier edits are kept.
bool LiveTableModel::edit(int row)
{
    if (!m_grants.update || row < 0 || row >= m_rows.size())
        return false;
    if (m_state != State::Browse && row == m_changing)
        return true;
    if (!beginChange(row))
        return false;
    m_changing = row;
    // The stored row stays as loaded; post() compares against it to find the changed columns.
    m_pending = m_rows.at(row).value;
    setState(State::Edit);
    emit headerDataChanged(Qt::Vertical, row, row);
    return true;
}

// Adds an empty row, or a copy of the row copyFrom; an index outside the rows, such as -1, means
// no copy. The row exists only in the model until post() writes it.
bool LiveTableModel::insertRow(int row, int copyFrom)
{
    if (!m_grants.insert)
        return false;
    // the row copied is taken before a pending change is posted and the rows read again
    QVector<QVariant> copy(m_columns.size());
    if (copyFrom >= 0 && copyFrom < m_rows.size()) {
        const QVector<QVariant> before = m_rows.at(copyFrom).value;
        for (int c = 0; c < m_columns.size(); ++c) {
            // Large contents are not copied. They become empty but valid values, so the INSERT
            // names these columns with empty content rather than leaving them out.
            if (isBlobType(m_columns.at(c).type) || isMemoType(m_columns.at(c).type))
                copy[c] = isBlobType(m_columns.at(c).type) ? QVariant(QByteArray("")) : QVariant(QString(""));
            else if (before.at(c).isValid())
                copy[c] = before.at(c);
        }
    }
    if (m_state != State::Browse && !post())
        return false;
    // Limited after the post, as the reload may have changed the number of rows. With 10 rows, 99
    // becomes 10 and appends.
    row = qBound(0, row, int(m_rows.size()));
    beginInsertRows(QModelIndex(), row, row);
    // The stored row is a placeholder of Nulls; the values of the new row live in m_pending.
    m_rows.insert(row, Row{QVector<QVariant>(m_columns.size()), QVector<QVariant>(m_columns.size())});
    m_changing = row;
    m_pending = copy;
    endInsertRows();
    setState(State::Insert);
    return true;
}

bool LiveTableModel::setFieldNull(int column)
{
    if (m_state == State::Browse || column < 0 || column >= m_columns.size())
        return false;
    m_pending[column] = QVariant();
    emit dataChanged(index(m_changing, column), index(m_changing, column));
    return true;
}

// Bytes for a column that is not a blob are decoded as UTF-8, so that a text column receives a
// string.
bool LiveTableModel::setFieldBytes(int column, const QByteArray &bytes)
{
    if (m_state == State::Browse || column < 0 || column >= m_columns.size())
        return false;
    const FieldType t = m_columns.at(column).type;
    m_pending[column] = isBlobType(t) ? QVariant(bytes) : QVariant(QString::fromUtf8(bytes));
    emit dataChanged(index(m_changing, column), index(m_changing, column));
    return true;
}

// Strings are parsed for the column's type; a value of another type is stored as given. Works on
// the pending row and fails when no change is open.
bool LiveTableModel::setFieldValue(int column, const QVariant &value)
{
    if (m_state == State::Browse || column < 0 || column >= m_columns.size())
        return false;
    QVariant v = value;
    if (value.typeId() == QMetaType::QString) {
        QString message;
        if (!liveValueFromText(value.toString(), m_columns.at(column), &v, &message)) {
            // the field is emptied and the edit fails with the message
            m_pending[column] = QVariant();
            emit dataChanged(index(m_changing, column), index(m_changing, column));
            return fail(message);
        }
    }
    m_pending[column] = v;
    emit dataChanged(index(m_changing, column), index(m_changing, column));
    return true;
}

void LiveTableModel::cancel()
{
    if (m_state == State::Browse)
        return;
    // Position and kind are saved first because the members are cleared before the signals go out.
    // With m_changing at -1, value() then gives views the stored row again.
    const int row = m_changing;
    const bool inserted = m_state == State::Insert;
    m_pending.clear();
    m_changing = -1;
    if (inserted) {
        beginRemoveRows(QModelIndex(), row, row);
        m_rows.removeAt(row);
        endRemoveRows();
    } else {
        emit dataChanged(index(row, 0), index(row, int(m_columns.size()) - 1));
        emit headerDataChanged(Qt::Vertical, row, row);
    }
    setState(State::Browse);
}

// Quoting lets reserved words and unusual characters work as column names. Without a driver the
// name is used unquoted.
QString LiveTableModel::quoted(const QString &column) const
{
    const QSqlDriver *driver = m_conn.database().driver();
    return driver ? driver->escapeIdentifier(column, QSqlDriver::FieldName) : column;
}

// Applied to new values only; the WHERE parameters are raw values already in the form the database
// returned.
QVariant LiveTableModel::bindable(const QVariant &value) const
{
    if (!value.isValid())
        return QVariant();
    // SQLite keeps calendar values as the texts the rest of the program reads
    if (m_conn.backend() == QLatin1String("SQLITE")) {
        // Milliseconds are written only when present: 5 March 2024 at 14:30 becomes "2024-03-05
        // 14:30:00".
        switch (value.typeId()) {
        case QMetaType::QDate: return value.toDate().toString(QStringLiteral("yyyy-MM-dd"));
        case QMetaType::QTime:
            return value.toTime().toString(value.toTime().msec() ? QStringLiteral("hh:mm:ss.zzz")
                                                                  : QStringLiteral("hh:mm:ss"));
        case QMetaType::QDateTime:
            return value.toDateTime().toString(value.toDateTime().time().msec()
                                                   ? QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")
                                                   : QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        default: break;
        }
    }
    return value;
}

// Builds the condition that finds a row by the values last read. Each "?" appends its value to
// params in the same order, which the positional binding depends on.
QString LiveTableModel::whereClause(const Row &row, QVector<QVariant> &params) const
{
    QStringList parts;
    QList<int> columns = m_key;
    if (columns.isEmpty())
        for (int c = 0; c < m_columns.size(); ++c)
            columns << c;
    for (int c : columns) {
        // In SQL a comparison with Null is not true, so "= ?" would miss the row. With A = 5 and B
        // Null the result is A = ? AND B IS NULL, with one parameter.
        if (!row.raw.at(c).isValid()) {
            parts << quoted(m_columns.at(c).name) + QStringLiteral(" IS NULL");
        } else {
            parts << quoted(m_columns.at(c).name) + QStringLiteral(" = ?");
            params << row.raw.at(c);
        }
    }
    return parts.join(QStringLiteral(" AND "));
}

// Runs one change and reports whether it was committed. An empty where, as passed for inserts,
// skips the count. Failures show a message and return false, and a transaction started here is
// rolled back.
bool LiveTableModel::write(Change change, const QString &sql, const QVector<QVariant> &params, const QString &where,
                           const QVector<QVariant> &whereParams)
{
    m_lastError.clear();
    const QString what = change == Change::Delete ? QStringLiteral("da cancellare") : QStringLiteral("da aggiornare");
    try {
        // Declared inside the try block, so on an exception its rollback has been attempted before
        // the handler runs and possibly reconnects.
        OwnTransaction transaction(m_conn);
        if (!where.isEmpty()) {
            // the rows the change would touch, counted before anything is written
            DbQuery count(&m_conn);
            count.setSQL(QStringLiteral("SELECT COUNT(*) FROM ") + m_table + QStringLiteral(" WHERE ") + where);
            count.prepare();
            for (int i = 0; i < whereParams.size(); ++i)
                count.setParam(i, whereParams.at(i));
            count.open();
            // Exactly one match lets the change go on. Zero means that the row was deleted or that
            // one of the compared values has changed since it was read; more than one means its
            // values do not single it out.
            const qint64 n = count.field(0).asLargeInt();
            count.close();
            if (n == 0)
                return fail(QStringLiteral("Il record ") + what + QStringLiteral(" non esiste più nella tabella [")
                            + m_table
                            + QStringLiteral("]: è stato modificato o cancellato da un'altra sessione. "
                                             "Nessuna modifica eseguita."));
            if (n > 1)
                return fail(QStringLiteral("Il record ") + what + QStringLiteral(" non è identificabile: la tabella [")
                            + m_table + QStringLiteral("] contiene ") + tmSetNumFmt(n)
                            + QStringLiteral(" record con gli stessi valori e non ha una chiave primaria. "
                                             "Nessuna modifica eseguita."));
        }
        DbQuery q(&m_conn);
        q.setSQL(sql);
        q.prepare();
        for (int i = 0; i < params.size(); ++i)
            q.setParam(i, params.at(i));
        const qint64 affected = q.execute();
        // An update that matched its row but changed nothing may report no row (MariaDB counts
        // the rows changed); a delete must have removed exactly its row, and nothing may touch more.
        if (affected > 1 || (change == Change::Delete && affected == 0))
            return fail(QStringLiteral("La modifica avrebbe coinvolto ") + tmSetNumFmt(affected)
                        + QStringLiteral(" record della tabella [") + m_table
                        + QStringLiteral("] invece di uno. Nessuna modifica eseguita."));
        // Reached after the affected count was checked, so a statement that touched too many rows
        // is undone.
        transaction.commit();
    } catch (const DbError &e) {
        if (e.isConnectionLost()) {
            // The session is gone and what was sent with it: nothing is written. A new session is
            // opened for the next attempt; the change stays pending.
            try {
                m_conn.reconnect();
            } catch (...) {
            }
            return fail(QStringLiteral("Connessione al database interrotta: modifica non salvata.\r\n\r\n") + e.message());
        }
        return fail(QStringLiteral("Errore in fase di aggiornamento della tabella [") + m_table
                    + QStringLiteral("].\r\n\r\n[Messaggio di errore]\r\n") + e.message());
    }
    return true;
}

// Writes the pending change and rereads the rows; with nothing pending it succeeds at once.
bool LiveTableModel::post()
{
    if (m_state == State::Browse)
        return true;
    const Row &row = m_rows.at(m_changing);
    QVector<QVariant> params, whereParams;
    bool ok = false;
    if (m_state == State::Edit) {
        QStringList sets;
        // Only columns that differ are set, so values other sessions wrote to untouched columns
        // are not overwritten.
        for (int c = 0; c < m_columns.size(); ++c)
            if (!sameValue(m_pending.at(c), row.value.at(c))) {
                sets << quoted(m_columns.at(c).name) + QStringLiteral(" = ?");
                params << bindable(m_pending.at(c));
            }
        if (sets.isEmpty()) {
            cancel(); // nothing changed: nothing to write
            return true;
        }
        const QString where = whereClause(row, whereParams);
        // The SET marks stand before the WHERE marks, so the parameters are joined in that order:
        // two changed columns and a one-column key give three values, the key last.
        ok = write(Change::Update,
                   QStringLiteral("UPDATE ") + m_table + QStringLiteral(" SET ") + sets.join(QStringLiteral(", "))
                       + QStringLiteral(" WHERE ") + where,
                   params + whereParams, where, whereParams);
    } else {
        QStringList names, marks;
        // Null columns are left out of the statement, so the database can apply its own defaults
        // to them.
        for (int c = 0; c < m_columns.size(); ++c)
            if (m_pending.at(c).isValid()) {
                names << quoted(m_columns.at(c).name);
                marks << QStringLiteral("?");
                params << bindable(m_pending.at(c));
            }
        // An INSERT needs at least one column here, so all are listed with Null bound to each;
        // column defaults do not apply in this case.
        if (names.isEmpty()) // a row of Nulls: every column named
            for (const ResultColumn &c : m_columns) {
                names << quoted(c.name);
                marks << QStringLiteral("?");
                params << QVariant();
            }
        ok = write(Change::Insert,
                   QStringLiteral("INSERT INTO ") + m_table + QStringLiteral(" (") + names.join(QStringLiteral(", "))
                       + QStringLiteral(") VALUES (") + marks.join(QStringLiteral(", ")) + QStringLiteral(")"),
                   params, QString(), {});
    }
    // The pending values and the state are kept, so the user can correct the row and post again,
    // or cancel.
    if (!ok)
        return false;
    // Reading again brings in what the database itself filled in, such as defaults and generated
    // keys, and the order the query gives.
    return refresh();
}

bool LiveTableModel::deleteRow(int row)
{
    // Without the delete grant, or for a row outside the table, nothing happens and no message is
    // shown.
    if (!m_grants.remove || row < 0 || row >= m_rows.size())
        return false;
    if (m_state == State::Insert && row == m_changing) {
        cancel(); // a row not yet written goes without a statement
        return true;
    }
    if (m_state != State::Browse)
        cancel();
    QVector<QVariant> whereParams;
    const QString where = whereClause(m_rows.at(row), whereParams);
    // The condition serves twice, for the count inside write() and for the DELETE itself, with the
    // same parameters.
    if (!write(Change::Delete, QStringLiteral("DELETE FROM ") + m_table + QStringLiteral(" WHERE ") + where,
               whereParams, where, whereParams))
        return false;
    return refresh();
}

bool LiveTableModel::refresh()
{
    try {
        load();
    } catch (const DbError &e) {
        return fail(e.message());
    }
    // load() has already set the state; this call sends stateChanged, and rowsReloaded follows
    // with the new number of rows.
    setState(State::Browse);
    emit rowsReloaded(m_rows.size());
    return true;
}

} // namespace pkq
