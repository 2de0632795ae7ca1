/*
 * Serves the rows of one result table by position, either straight from the table or through a
 * view: a temporary table that maps consecutive positions to row ids for the current filter and
 * sort. select decides which of the two applies, and row, readRange, rowIdAt, columnTotal and
 * findRow then address rows by the same zero-based positions. row keeps pages in memory; the
 * others query the connection directly. While the database is busy, row returns null and notes the
 * miss, whereas the direct reads throw. select does not empty the pages, so after a changed filter
 * or sort they hold the old rows until clearPages runs.
 */
#include "run/widgets/resultrowcache.h"

#include "run/widgets/resulttablemodel.h"

#include "core/dbaccess.h"
#include "core/pkqerror.h"
#include "core/sqliteutil.h"
#include "run/storedvalue.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QTime>

#include <algorithm>
#include <atomic>
#include <exception>
#include <sqlite3.h>
#include <utility>

namespace pkq {

namespace {
// Upper limit of pages held in memory; row drops the one loaded longest ago before it adds another
// to a full cache.
constexpr int kCachedPages = 8;
const char *const kHasFunction = "pkq_grid_has";

// SQLite counts the length in bytes, QString in UTF-16 units, hence the halving: "abc" is 6 bytes
// and 3 units.
QString valueText(sqlite3_value *v)
{
    return QString::fromUtf16(static_cast<const char16_t *>(sqlite3_value_text16(v)), sqlite3_value_bytes16(v) / 2);
}

// pkq_grid_has(value, field type, scale, text): 1 when the grid's text of the value contains the
// text, letter case ignored.
void gridHas(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    // The searched text is normally the same for a whole statement, so its converted form is kept
    // with the fourth argument and reused from row to row. SQLite may discard such data at any
    // time, even inside sqlite3_set_auxdata, so this call works on its own copy and not through
    // the stored pointer.
    QString needle;
    if (auto *cached = static_cast<QString *>(sqlite3_get_auxdata(ctx, 3))) {
        needle = *cached;
    } else {
        needle = valueText(argv[3]);
        sqlite3_set_auxdata(ctx, 3, new QString(needle), [](void *p) { delete static_cast<QString *>(p); });
    }
    // A NULL cell shows no text, so it matches only an empty search text.
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_int(ctx, needle.isEmpty() ? 1 : 0);
        return;
    }
    // Type and scale travel as arguments because the function has no access to the column list.
    // Decoding and formatting with them compares the text the grid displays, not the stored form
    // of the value.
    ResultColumn c;
    c.type = FieldType(sqlite3_value_int(argv[1]));
    c.scale = sqlite3_value_int(argv[2]);
    const QString shown = ResultTableModel::displayText(stored::decode(argv[0], c), c);
    sqlite3_result_int(ctx, shown.contains(needle, Qt::CaseInsensitive) ? 1 : 0);
}

void registerFunctions(sqlite3 *db)
{
    // Registering again is harmless; while statements run the engine refuses to replace the
    // function, which then is there already.
    sqlite3_create_function_v2(db, kHasFunction, 4, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, gridHas, nullptr,
                               nullptr, nullptr);
}

// Reads the connection's latest error, so it must be called before another statement runs on the
// same connection and overwrites it.
[[noreturn]] void raiseEngine(sqlite3 *db)
{
    throw DbError(QString::fromUtf8(sqlite3_errmsg(db)), DbErrorKind::SQLite,
                  QString::number(sqlite3_extended_errcode(db)));
}

// A prepared statement finalized at the end of the scope.
struct Stmt {
    SqliteStmt guard;
    sqlite3_stmt *st = nullptr;
    Stmt(sqlite3 *db, const QString &sql)
    {
        if (sqlitePrepare(db, sql.toUtf8(), guard) != SQLITE_OK)
            raiseEngine(db);
        st = guard.get();
    }
    void bindText(int idx, const QString &s)
    {
        // The length is given in bytes, two for each UTF-16 unit. SQLITE_TRANSIENT makes SQLite
        // take its own copy, so the string may go away before the statement is stepped.
        sqlite3_bind_text16(st, idx, s.utf16(), int(s.size() * 2), SQLITE_TRANSIENT);
    }
    void bindInt(int idx, qint64 v) { sqlite3_bind_int64(st, idx, v); }
};

// Numbers the view tables across all instances, since caches on the same connection share its temp
// schema and would collide on equal names. The first view is pkq_grid_view_1.
std::atomic<int> g_viewSerial{0};

// What a request that needs the connection raises while the database is busy (the grid asks
// isBusy() first, so a person does not see it).
[[noreturn]] void raiseBusy()
{
    throw DbError(QStringLiteral("Elaborazione dei risultati in corso."), DbErrorKind::SQLite);
}
} // namespace

// With a busy database the registration is simply skipped here; select and findRow register the
// function again before they run a statement that uses it.
ResultRowCache::ResultRowCache(const ResultDatabase &db) : m_db(db)
{
    if (m_db.handle() && !m_db.isBusy())
        registerFunctions(m_db.handle());
}

ResultRowCache::~ResultRowCache() { dropView(m_view); }

// Rebinds the cache to a table, with filter and sort reset. The columns are loaded before select,
// which builds its condition from them; a table that is not open leaves no columns and zero rows.
// This also works while the database is busy, because a select without filter, sort or forced view
// returns before the busy check.
void ResultRowCache::setTable(int table)
{
    m_table = table;
    clearPages();
    if (m_db.isOpen(table))
        m_columns = m_db.columns(table);
    else
        m_columns.clear();
    select({}, {});
}

void ResultRowCache::clearPages()
{
    m_pages.clear();
    m_pageAge.clear();
}

// Reading the flag also resets it, so a series of misses is reported once.
bool ResultRowCache::takeMissedWhileBusy() { return std::exchange(m_missedWhileBusy, false); }

void ResultRowCache::dropView(const QString &name) const
{
    if (name.isEmpty() || !m_db.handle())
        return;
    // A grid left or deleted while the database is busy drops its table when the work ends.
    m_db.execWhenIdle(QStringLiteral("DROP TABLE IF EXISTS temp.") + sqliteQuoted(name));
}

QString ResultRowCache::rowIdName() const { return m_db.rowIdName(m_table); }

bool ResultRowCache::isSearchable(int column) const
{
    return column >= 0 && column < m_columns.size() && !isBlobType(m_columns.at(column).type);
}

// Builds the WHERE terms, joined by AND, and appends their texts to binds in the same order. The
// parameter number is taken before the append: with firstParam 1, an empty list and filters on
// columns 0 and 2, the terms use ?1 and ?2. Empty filters and those on large-object columns are
// left out, so the result can be empty although filters were passed.
QString ResultRowCache::filterCondition(const QStringList &filters, int firstParam, QList<QString> *binds) const
{
    QStringList parts;
    for (int c = 0; c < m_columns.size() && c < filters.size(); ++c) {
        if (filters.at(c).isEmpty() || !isSearchable(c))
            continue;
        const ResultColumn &col = m_columns.at(c);
        parts << QStringLiteral("%1(t.%2, %3, %4, ?%5)")
                     .arg(QLatin1String(kHasFunction), sqliteQuoted(col.name))
                     .arg(int(col.type))
                     .arg(col.scale)
                     .arg(firstParam + int(binds->size()));
        binds->append(filters.at(c));
    }
    return parts.join(QStringLiteral(" AND "));
}

// Equal values are ordered by ascending rowid in both directions, so a descending sort is not the
// exact reverse of the ascending one. An invalid column gives an empty text, which select takes as
// no sort.
QString ResultRowCache::orderByColumn(int column, Qt::SortOrder order) const
{
    if (column < 0 || column >= m_columns.size())
        return QString();
    return sqliteQuoted(m_columns.at(column).name)
           + (order == Qt::AscendingOrder ? QStringLiteral(" ASC") : QStringLiteral(" DESC"))
           + QStringLiteral(", rowid");
}

// Uses the same test as filterCondition: a text on a large-object column filters nothing and does
// not count.
bool ResultRowCache::isFiltered() const
{
    for (int c = 0; c < m_filters.size(); ++c)
        if (!m_filters.at(c).isEmpty() && isSearchable(c))
            return true;
    return false;
}

qint64 ResultRowCache::unfilteredRowCount() const { return m_db.isOpen(m_table) ? m_db.rowCount(m_table) : 0; }

// Switches to the given filter and sort. The new view is completed before the old one is dropped
// and the members change, so an exception leaves the previous view, filters, order and row count
// in force. forceView creates a positions table even when neither filter nor sort asks for one;
// findRow needs that.
void ResultRowCache::select(const QStringList &filters, const QString &orderBy, bool forceView)
{
    QList<QString> binds;
    const QString condition = filterCondition(filters, 1, &binds);
    if (!m_db.isOpen(m_table) || !m_db.handle()) {
        dropView(m_view);
        m_view.clear();
        m_filters = filters;
        m_orderBy = orderBy;
        m_rows = 0;
        return;
    }
    if (condition.isEmpty() && orderBy.isEmpty() && !forceView) {
        // rows straight from the table, in its own order
        dropView(m_view);
        m_view.clear();
        m_filters = filters;
        m_orderBy = orderBy;
        m_rows = m_db.rowCount(m_table);
        return;
    }
    if (m_db.isBusy())
        raiseBusy();
    sqlite3 *db = m_db.handle();
    registerFunctions(db);
    const QString name = QStringLiteral("pkq_grid_view_%1").arg(++g_viewSerial);
    const QString rid = rowIdName();
    qint64 rows = 0;
    try {
        m_db.exec(QStringLiteral("CREATE TEMP TABLE ") + sqliteQuoted(name)
                  + QStringLiteral("(pos INTEGER PRIMARY KEY, rid INTEGER NOT NULL)"));
        // pos is not supplied, so SQLite numbers it from 1 in the order in which the SELECT
        // delivers the rows: row ids 7, 3, 9 get positions 1, 2, 3. The other methods rely on this
        // gapless numbering, where the zero-based row r has pos r + 1.
        QString sql = QStringLiteral("INSERT INTO temp.") + sqliteQuoted(name) + QStringLiteral("(rid) SELECT t.") + rid
                      + QStringLiteral(" FROM ") + sqliteQuoted(ResultDatabase::tableName(m_table))
                      + QStringLiteral(" AS t");
        if (!condition.isEmpty())
            sql += QStringLiteral(" WHERE ") + condition;
        sql += m_db.orderClause(m_table, orderBy);
        Stmt ins(db, sql);
        for (int i = 0; i < binds.size(); ++i)
            ins.bindText(i + 1, binds.at(i));
        if (sqlite3_step(ins.st) != SQLITE_DONE)
            raiseEngine(db);
        // The inserted rows are the row count of the view; it must be read before another
        // statement changes the counter.
        rows = sqlite3_changes64(db);
    } catch (...) {
        // The insert statement has already been finalized by the unwinding, so it does not hold
        // the half-filled table when this drop is asked.
        dropView(name);
        throw;
    }
    dropView(m_view);
    m_view = name;
    m_filters = filters;
    m_orderBy = orderBy;
    m_rows = rows;
}

// In SQLite CROSS JOIN fixes the loop order: the positions are walked first and each table row is
// then fetched by its row id. Only t.* is selected, so the result columns line up with m_columns.
// A condition must bring its own leading " WHERE ".
QString ResultRowCache::viewSelect(const QString &condition) const
{
    return QStringLiteral("SELECT t.* FROM temp.") + sqliteQuoted(m_view) + QStringLiteral(" AS m CROSS JOIN ")
           + sqliteQuoted(ResultDatabase::tableName(m_table)) + QStringLiteral(" AS t ON t.") + rowIdName()
           + QStringLiteral(" = m.rid") + condition + QStringLiteral(" ORDER BY m.pos");
}

QString ResultRowCache::viewStatement() const { return m_view.isEmpty() ? QString() : viewSelect(QString()); }

// Returns the values of row r, loading its whole page on a miss: r = 2 * kPageRows + 5 is entry 5
// of page 2. Null means that the database is busy, the read failed or the row lies past the end.
// The pointer leads into the cache, so use it before the next call, which may evict the page. r
// must not be negative.
const QVector<QVariant> *ResultRowCache::row(int r) const
{
    const qint64 page = r / kPageRows;
    auto it = m_pages.find(page);
    if (it == m_pages.end()) {
        if (m_db.isBusy()) {
            // Window events run inside the work on the connection: nothing is read now.
            m_missedWhileBusy = true;
            return nullptr;
        }
        QVector<QVector<QVariant>> rows;
        try {
            if (m_view.isEmpty()) {
                rows = m_db.readRows(m_table, page * kPageRows, kPageRows, m_orderBy);
            } else {
                // Page p covers the positions above p * kPageRows up to and including (p + 1) *
                // kPageRows, because pos starts at 1.
                Stmt st(m_db.handle(), viewSelect(QStringLiteral(" WHERE m.pos > ?1 AND m.pos <= ?2")));
                st.bindInt(1, page * kPageRows);
                st.bindInt(2, (page + 1) * kPageRows);
                int rc;
                while ((rc = sqlite3_step(st.st)) == SQLITE_ROW) {
                    QVector<QVariant> values(m_columns.size());
                    for (int i = 0; i < m_columns.size(); ++i)
                        values[i] = ResultDatabase::valueOf(st.st, i, m_columns.at(i));
                    rows << values;
                }
                if (rc != SQLITE_DONE)
                    raiseEngine(m_db.handle());
            }
        } catch (const std::exception &) {
            // Nothing is stored for a failed page, so the next request for one of its rows tries
            // the read again.
            return nullptr; // a table closed under the grid shows empty cells until it is rebound
        }
        m_rowsRead += rows.size();
        // Eviction goes by loading order, not by last use: a hit does not move its page in
        // m_pageAge. Both containers must change together, or the age list would name pages that
        // are gone.
        if (m_pages.size() >= kCachedPages && !m_pageAge.isEmpty())
            m_pages.remove(m_pageAge.takeFirst());
        it = m_pages.insert(page, rows);
        m_pageAge.append(page);
    }
    const qsizetype at = r - page * kPageRows;
    return at < it->size() ? &it->at(at) : nullptr;
}

// Streams up to count rows from the zero-based position first, past the page cache, so a long read
// does not displace the pages on display. The same vector is refilled for each row; visit must
// copy what it wants to keep. An exception from visit ends the read, and the statement is
// finalized on the way out.
void ResultRowCache::readRange(qint64 first, qint64 count,
                               const std::function<void(qint64, const QVector<QVariant> &)> &visit) const
{
    if (count <= 0 || !m_db.isOpen(m_table))
        return;
    if (m_db.isBusy())
        raiseBusy();
    // Both forms take the count as ?1 and the start as ?2. For first 10 and count 5 the table form
    // skips 10 rows and the view form reads pos 11 to 15; visit receives positions 10 to 14 either
    // way.
    const QString sql = m_view.isEmpty()
                            ? QStringLiteral("SELECT * FROM ") + sqliteQuoted(ResultDatabase::tableName(m_table))
                                  + m_db.orderClause(m_table, m_orderBy) + QStringLiteral(" LIMIT ?1 OFFSET ?2")
                            : viewSelect(QStringLiteral(" WHERE m.pos > ?2 AND m.pos <= ?2 + ?1"));
    Stmt st(m_db.handle(), sql);
    st.bindInt(1, count);
    st.bindInt(2, first);
    QVector<QVariant> values(m_columns.size());
    qint64 position = first;
    int rc;
    while ((rc = sqlite3_step(st.st)) == SQLITE_ROW) {
        for (int i = 0; i < m_columns.size(); ++i)
            values[i] = ResultDatabase::valueOf(st.st, i, m_columns.at(i));
        visit(position++, values);
    }
    if (rc != SQLITE_DONE)
        raiseEngine(m_db.handle());
}

// Gives -1 for a position outside the shown rows or a closed table. These cases are settled before
// the busy check, so they do not throw.
qint64 ResultRowCache::rowIdAt(int r) const
{
    if (r < 0 || r >= m_rows || !m_db.isOpen(m_table))
        return -1;
    if (m_db.isBusy())
        raiseBusy();
    // a view knows the row id of each position; the table's own rows are counted in its order
    const QString sql = m_view.isEmpty() ? QStringLiteral("SELECT ") + rowIdName() + QStringLiteral(" FROM ")
                                               + sqliteQuoted(ResultDatabase::tableName(m_table))
                                               + m_db.orderClause(m_table, m_orderBy)
                                               + QStringLiteral(" LIMIT 1 OFFSET ?1")
                                         : QStringLiteral("SELECT rid FROM temp.") + sqliteQuoted(m_view)
                                               + QStringLiteral(" WHERE pos = ?1 + 1");
    Stmt st(m_db.handle(), sql);
    st.bindInt(1, r);
    const int rc = sqlite3_step(st.st);
    if (rc == SQLITE_DONE)
        return -1;
    if (rc != SQLITE_ROW)
        raiseEngine(m_db.handle());
    return sqlite3_column_int64(st.st, 0);
}

double ResultRowCache::columnTotal(int column, qint64 first, qint64 count,
                                   const std::function<void()> &whileSumming) const
{
    if (count <= 0 || column < 0 || column >= m_columns.size() || !m_db.isOpen(m_table))
        return 0;
    if (m_db.isBusy())
        raiseBusy();
    // The rows of the selection by position: through the positions table of a sorted or filtered
    // view, else a slice of the table in its order that reads only the summed column.
    const QString summed = sqliteQuoted(m_columns.at(column).name);
    const QString table = sqliteQuoted(ResultDatabase::tableName(m_table));
    // TOTAL yields 0.0 where SUM would yield NULL, and it adds in floating point, so it raises no
    // integer overflow. In the table form the LIMIT has to sit in the inner SELECT; on the outer
    // one it would limit the single result row and not the rows summed.
    const QString sql =
        m_view.isEmpty()
            ? QStringLiteral("SELECT TOTAL(x.v) FROM (SELECT ") + summed + QStringLiteral(" AS v FROM ") + table
                  + m_db.orderClause(m_table, m_orderBy) + QStringLiteral(" LIMIT ?1 OFFSET ?2) AS x")
            : QStringLiteral("SELECT TOTAL(t.") + summed + QStringLiteral(") FROM temp.") + sqliteQuoted(m_view)
                  + QStringLiteral(" AS m CROSS JOIN ") + table + QStringLiteral(" AS t ON t.") + rowIdName()
                  + QStringLiteral(" = m.rid WHERE m.pos > ?2 AND m.pos <= ?2 + ?1");
    Stmt st(m_db.handle(), sql);
    st.bindInt(1, count);
    st.bindInt(2, first);
    // The engine's progress handler calls back while the sum runs, every 10,000 steps (about a
    // tenth of a millisecond of summing); it is taken away again however the statement ends. A
    // failure of the call cannot pass through the engine: it interrupts the sum and is raised
    // once the engine has returned.
    struct SummingCalls {
        sqlite3 *db;
        const std::function<void()> &call;
        std::exception_ptr failure;
        // Without a callback db stays null, and neither the constructor nor the destructor touches
        // the connection's progress handler.
        SummingCalls(sqlite3 *handle, const std::function<void()> &c) : db(c ? handle : nullptr), call(c)
        {
            if (db)
                sqlite3_progress_handler(db, 10000, &SummingCalls::progress, this);
        }
        ~SummingCalls()
        {
            if (db)
                sqlite3_progress_handler(db, 0, nullptr, nullptr);
        }
        SummingCalls(const SummingCalls &) = delete;
        SummingCalls &operator=(const SummingCalls &) = delete;
        static int progress(void *context)
        {
            auto *self = static_cast<SummingCalls *>(context);
            try {
                self->call();
                return 0;
            } catch (...) {
                self->failure = std::current_exception();
                // A nonzero result makes SQLite abort the running statement, so whileSumming can
                // cancel a sum by throwing.
                return 1;
            }
        }
    } calls(m_db.handle(), whileSumming);
    const int rc = sqlite3_step(st.st);
    // Checked before rc: after a failed callback the step reports only an interruption, and the
    // caller should get the original exception.
    if (calls.failure)
        std::rethrow_exception(calls.failure);
    if (rc != SQLITE_ROW)
        raiseEngine(m_db.handle());
    return sqlite3_column_double(st.st, 0);
}

// Returns the zero-based position of the next row with the text in a searchable column, or -1.
// after is the row to start behind; -1 searches from the top. The search needs a positions table,
// so one is made if the rows came straight from the table, and it stays in use afterwards.
int ResultRowCache::findRow(const QString &text, int after)
{
    if (text.isEmpty() || m_rows == 0 || !m_db.isOpen(m_table))
        return -1;
    if (m_db.isBusy())
        raiseBusy();
    if (m_view.isEmpty())
        select(m_filters, m_orderBy, true); // same rows in the same order: the pages stay valid
    QStringList any;
    QList<QString> binds;
    for (int c = 0; c < m_columns.size(); ++c) {
        if (!isSearchable(c))
            continue;
        const ResultColumn &col = m_columns.at(c);
        // All columns share parameter ?3, so the text is bound once however many columns are
        // searched.
        any << QStringLiteral("%1(t.%2, %3, %4, ?3)")
                   .arg(QLatin1String(kHasFunction), sqliteQuoted(col.name))
                   .arg(int(col.type))
                   .arg(col.scale);
    }
    if (any.isEmpty())
        return -1;
    const QString sql = QStringLiteral("SELECT m.pos FROM temp.") + sqliteQuoted(m_view)
                        + QStringLiteral(" AS m CROSS JOIN ") + sqliteQuoted(ResultDatabase::tableName(m_table))
                        + QStringLiteral(" AS t ON t.") + rowIdName()
                        + QStringLiteral(" = m.rid WHERE m.pos > ?1 AND m.pos <= ?2 AND (")
                        + any.join(QStringLiteral(" OR ")) + QStringLiteral(") ORDER BY m.pos LIMIT 1");
    registerFunctions(m_db.handle());
    // from the row after `after` to the end, then from the top
    const qint64 start = qBound(qint64(0), qint64(after) + 1, m_rows);
    const std::pair<qint64, qint64> ranges[] = {{start, m_rows}, {0, start}};
    for (const auto &[from, to] : ranges) {
        if (to <= from)
            continue;
        Stmt st(m_db.handle(), sql);
        st.bindInt(1, from);
        st.bindInt(2, to);
        st.bindText(3, text);
        const int rc = sqlite3_step(st.st);
        if (rc == SQLITE_ROW)
            return int(sqlite3_column_int64(st.st, 0) - 1);
        if (rc != SQLITE_DONE)
            raiseEngine(m_db.handle());
    }
    return -1;
}

} // namespace pkq
