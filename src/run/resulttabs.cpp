/*
 * Turns the outcome of a statement into a result tab. Rows of every new or replaced result are
 * first gathered in the staging slot, and only a complete store is renamed to a tab's table, so a
 * failed store leaves the tab list and the counters as they were. commitNew() is the one place
 * where tabs are added. Tab i is meant to hold table i, so removing a tab renames the tables
 * behind it to close the gap. The counters may belong to the caller, and the status panels follow
 * the selected tab.
 */
#include "run/resulttabs.h"

#include "core/dbaccess.h"
#include "core/helpers.h"
#include "core/interaction.h"

namespace pkq {

namespace {
const QString kMarker = QStringLiteral("[NAMEDSTEP]");

// Runs a store into the staging slot. A failure of the result database itself becomes the memory
// message; raising it puts the cursor and the window out of their busy state (whatever depth the
// caller's busy state had), so no exit leaves the window busy. The source's failures pass through.
template <typename Store> qint64 storeOrMemoryFailure(Store &&store)
{
    try {
        return store();
    } catch (const ResultStoreError &) {
        // This call has to throw: there is no row count to return past it.
        tmRaiseErrorMessage(QStringLiteral("Memoria disponibile non sufficiente per proseguire."));
    }
}
} // namespace

QString tmTabCaption(QString &qmStatement, const QString &qmCatalogueCaption)
{
    const qsizetype p = qmStatement.indexOf(kMarker);
    if (p < 0)
        return qmCatalogueCaption;
    qsizetype end = qmStatement.indexOf(QLatin1Char('\n'), p);
    // A CR alone also ends the line.
    const qsizetype cr = qmStatement.indexOf(QLatin1Char('\r'), p);
    // For "[NAMEDSTEP] Load\r\nSELECT 1" the CR is at 16 and the LF at 17, so the line ends at 17;
    // 18 characters are cut, the caption is "Load" and "SELECT 1" remains. Taking only the CR
    // would leave a stray LF in the statement.
    if (cr >= 0 && (end < 0 || cr < end))
        end = (cr + 1 < qmStatement.size() && qmStatement.at(cr + 1) == QLatin1Char('\n')) ? cr + 1 : cr;
    const qsizetype stop = end < 0 ? qmStatement.size() : end + 1;
    QString cut = qmStatement.mid(p, stop - p);
    qmStatement.remove(p, stop - p);
    // A marker with nothing else on its line gives an empty caption, not the catalogue's. Only the
    // first marker's line is cut; a marker on a later line stays in the statement.
    cut.remove(kMarker);
    return cut.trimmed();
}

// Counters passed in are not owned and must stay alive until setCounters() replaces them.
ResultTabs::ResultTabs(ResultCounters *counters) : m_counters(counters ? counters : &m_ownCounters) {}

void ResultTabs::setCounters(ResultCounters *counters)
{
    // The current values overwrite those in the new place, so numbering continues across the
    // switch. The copy reads through the old pointer, which must still be valid here.
    ResultCounters *next = counters ? counters : &m_ownCounters;
    *next = *m_counters;
    m_counters = next;
}

void ResultTabs::selectTab(int position)
{
    if (position < 0 || position >= count())
        return;
    m_selected = position;
    const ResultTab &t = m_tabs.at(position);
    ui().setStatusText(StatusArea::Result, 0, t.fdMemPan001);
    ui().setStatusText(StatusArea::Result, 1, t.fdMemPan002);
    ui().setStatusText(StatusArea::Result, 2, t.fdMemPan003);
}

int ResultTabs::addReadResult(DbQuery &source, const NewResultTexts &texts, const RowProgress &progress)
{
    // A statement that ran on the database without a result set (SQLite's VACUUM INTO or ATTACH,
    // for one) has no rows to hold: it was executed, as any other statement that changes things.
    if (source.isActive() && source.fieldCount() == 0)
        return addUpdateResult(qMax<qint64>(source.rowsAffected(), 0), texts);
    const qint64 rows =
        storeOrMemoryFailure([&] { return m_db.storeQuery(ResultDatabase::kStaging, source, progress); });
    // A read without rows still gets its tab, marked "N".
    return commitNew(rows, rows > 0 ? QStringLiteral("SELECT") : QStringLiteral("N"),
                     QStringLiteral("Query di lettura"), texts);
}

int ResultTabs::addCopyResult(DbCopyReader &stream, const NewResultTexts &texts, const RowProgress &progress)
{
    const qint64 rows = storeOrMemoryFailure([&] { return m_db.storeCopy(ResultDatabase::kStaging, stream, progress); });
    return commitNew(rows, rows > 0 ? QStringLiteral("SELECT") : QStringLiteral("N"), QStringLiteral("Query di lettura"),
                     texts);
}

int ResultTabs::addQueryResult(DbConnection &connection, const QString &sql, const NewResultTexts &texts,
                               const RowProgress &progress)
{
    {
        // Each reader lives in its own block, so it is destroyed before the next way of reading
        // uses the connection. A false result from any of these checks falls through to the next
        // way; an exception does not.
        DbCopyReader copy(&connection);
        if (copy.describe(sql) && ResultDatabase::canStoreCopy(copy.fieldDefs())
            && copy.start(copy.canReadBinary() ? DbCopyReader::Format::Binary : DbCopyReader::Format::Text))
            return addCopyResult(copy, texts, progress);
    }
    {
        DbSqliteReader direct(&connection);
        if (direct.start(sql)) {
            const qint64 rows =
                storeOrMemoryFailure([&] { return m_db.storeSqlite(ResultDatabase::kStaging, direct, progress); });
            return commitNew(rows, rows > 0 ? QStringLiteral("SELECT") : QStringLiteral("N"),
                             QStringLiteral("Query di lettura"), texts);
        }
    }
    DbQuery query(&connection);
    query.setUnidirectional(true);
    query.open(sql);
    return addReadResult(query, texts, progress);
}

int ResultTabs::addUpdateResult(qint64 rows, const NewResultTexts &texts)
{
    storeOrMemoryFailure([&] {
        m_db.storeStatusRow(ResultDatabase::kStaging, QStringLiteral("Esecuzione aggiornamento numero record [")
                                                          + tmSetNumFmt(rows) + QStringLiteral("]"));
        // Only satisfies the wrapper, which returns a count. The tab shows the affected rows,
        // although its table holds a single status row.
        return qint64(1);
    });
    return commitNew(rows, QStringLiteral("UPDATE"), QStringLiteral("Statement di aggiornamento"), texts);
}

int ResultTabs::addLocalSelect(const QString &sql, const NewResultTexts &texts, const std::function<bool()> &stop)
{
    // Not wrapped in storeOrMemoryFailure(), so the engine's text and the user's stop reach the
    // caller unchanged. The oldest tab is dropped only afterwards in commitNew(), so the statement
    // can still read its table.
    const qint64 rows = m_db.storeLocalSelect(ResultDatabase::kStaging, sql, stop);
    return commitNew(rows, rows > 0 ? QStringLiteral("SELECT") : QStringLiteral("N"),
                     QStringLiteral("Query di lettura"), texts);
}

int ResultTabs::commitNew(qint64 rows, const QString &recCnt, const QString &pan003, const NewResultTexts &texts)
{
    ResultCounters &c = *m_counters;
    c.fdMemTotExe += 1;
    // With the prefix "Sales [" and a total of 7 the caption is "Sales [007]  "; from 1000 on the
    // number simply grows wider. The prefix is joined outside arg(), so a "%1" in it is left
    // alone.
    const QString caption =
        texts.captionPrefix + QStringLiteral("%1").arg(c.fdMemTotExe, 3, 10, QLatin1Char('0')) + QStringLiteral("]  ");
    if (count() >= kMaxTabs) {
        // The oldest result goes; every other one moves down with its table.
        m_db.close(m_tabs.first().fdMemSrcRel);
        m_tabs.removeFirst();
        // Ascending order matters because move() needs a closed target: table 1 takes the freed 0,
        // then 2 takes 1, up to 19 taking 18. That leaves 19 for the new result.
        for (int i = 0; i < count(); ++i) {
            m_db.move(m_tabs[i].fdMemSrcRel, i);
            m_tabs[i].fdMemSrcRel = i;
        }
    }
    const int position = count();
    c.fdMemIdxExe = position;
    m_db.move(ResultDatabase::kStaging, position);
    ResultTab t;
    t.text = caption;
    t.fdMemPkqPfm = texts.packedFile;
    t.fdMemSQLStm = texts.statement.trimmed();
    t.fdMemSQLStmOriginal = texts.statementOriginal;
    t.fdMemSrcRel = position;
    t.fdMemRecCnt = recCnt;
    t.fdMemPan001 =
        texts.streamRun ? QStringLiteral("Esecuzione stream di query") : QStringLiteral("Esecuzione query singola");
    t.fdMemPan002 = tmSetNumFmt(rows);
    t.fdMemPan003 = pan003;
    m_tabs.insert(position, t);
    selectTab(position);
    // Comes last, so the listener finds the new tab already stored and selected.
    if (m_changed)
        m_changed();
    return position;
}

void ResultTabs::replaceTabRows(int position, DbConnection &connection, const QString &sql)
{
    if (position < 0 || position >= count())
        return;
    DbQuery query(&connection);
    query.setUnidirectional(true);
    query.open(sql);
    const qint64 rows =
        storeOrMemoryFailure([&] { return m_db.storeQuery(ResultDatabase::kStaging, query, {}); });
    // the new rows take the tab's table only once they are all stored
    const int table = m_tabs.at(position).fdMemSrcRel;
    // The old table must be closed first, since move() needs its target free.
    m_db.close(table);
    m_db.move(ResultDatabase::kStaging, table);
    ResultTab &t = m_tabs[position];
    t.fdMemRecCnt = rows > 0 ? QStringLiteral("SELECT") : QStringLiteral("N");
    t.fdMemPan002 = tmSetNumFmt(rows);
}

void ResultTabs::setStoredCount(int position, qint64 rows)
{
    if (position >= 0 && position < count())
        m_tabs[position].fdMemPan002 = tmSetNumFmt(rows);
}

void ResultTabs::showMemory() { ui().setStatusText(StatusArea::Result, 2, ResultDatabase::memoryInUseText()); }

void ResultTabs::deleteTab(int position)
{
    // Tested before the range check, so with one tab or none any position leads to the full reset.
    if (count() <= 1) {
        tmResetResults();
        return;
    }
    if (position < 0 || position >= count())
        return;
    m_db.close(m_tabs.at(position).fdMemSrcRel);
    m_tabs.removeAt(position);
    m_counters->fdMemIdxExe -= 1;
    // Deleting tab 2 of 5 leaves tables 0, 1, 3, 4: the first two are skipped, then 3 becomes 2
    // and 4 becomes 3, each into a slot just freed.
    for (int i = 0; i < count(); ++i) {
        if (m_tabs[i].fdMemSrcRel == i)
            continue;
        try {
            m_db.move(m_tabs[i].fdMemSrcRel, i);
        } catch (const std::exception &) {
            // A table that cannot move keeps its place; the tab then shows what table i holds.
        }
        m_tabs[i].fdMemSrcRel = i;
    }
    selectTab(count() - 1);
    // Must follow selectTab(), which writes the same panel; the memory text replaces the tab's
    // third text.
    showMemory();
    if (m_changed)
        m_changed();
}

void ResultTabs::tmResetResults()
{
    m_db.closeAll();
    m_tabs.clear();
    // Only a reset restarts the numbering, so the next caption is 001 again; deleting one of
    // several tabs leaves this total alone.
    m_counters->fdMemTotExe = 0;
    m_counters->fdMemIdxExe = -1;
    m_selected = -1;
    ui().setStatusText(StatusArea::Result, 0, QString());
    ui().setStatusText(StatusArea::Result, 1, QString());
    showMemory();
    if (m_changed)
        m_changed();
}

QStringList ResultTabs::tmRegisterResultTables(int qmLastPosition)
{
    QStringList names;
    // openTables() returns a list of its own, so closing tables inside the loop does not disturb
    // the iteration.
    for (int n : m_db.openTables()) {
        if (n == ResultDatabase::kStaging)
            continue;
        if (n > qmLastPosition)
            m_db.close(n);
    }
    for (int n = 0; n <= qmLastPosition && n < kMaxTabs; ++n)
        if (m_db.isOpen(n))
            names << ResultDatabase::tableName(n);
    return names;
}

void ResultTabs::renameSelected(const QString &caption)
{
    if (m_selected >= 0 && m_selected < count())
        m_tabs[m_selected].text = caption;
}

QString ResultTabs::executedStatementText() const
{
    if (m_selected < 0 || m_selected >= count())
        tmRaiseErrorMessage(QStringLiteral("Nessuna packed query eseguita, informazioni non disponibili al momento."));
    const int rel = m_tabs.at(m_selected).fdMemSrcRel;
    // The table number doubles as a tab index, which works because the two are kept equal; a
    // number outside the list falls back to the selected tab.
    const int at = rel >= 0 && rel < count() ? rel : m_selected;
    return m_tabs.at(at).fdMemSQLStm + QStringLiteral("\r\n");
}

ResultTabs &resultTabs()
{
    // Built on the first call and kept until the process exits; it uses its own counters until
    // setCounters() is called.
    static ResultTabs tabs;
    return tabs;
}

} // namespace pkq
