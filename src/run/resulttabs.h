#pragma once
// The result tabs: up to 20 results side by side, each in its result table "CRVN_VTAB" + n of the
// result database, with the per-tab texts the result area shows. No widgets: the result area binds
// to this object and shows what it holds.
#include "core/session.h"
#include "run/resultdb.h"

#include <QString>
#include <QVector>
#include <functional>

namespace pkq {

class DbQuery;
class DbConnection;
class DbCopyReader;

// The lists kept per tab, index-aligned with the tab list.
struct ResultTab {
    QString text;                // caption: prefix + " [" + number (3 digits) + "]  "
    QString fdMemPkqPfm;         // packed query file that produced the result
    QString fdMemSQLStm;         // statement run, trimmed
    QString fdMemSQLStmOriginal; // statement as read from the packed file
    int fdMemSrcRel = 0;         // result table holding the tab's data
    QString fdMemRecCnt;         // "UPDATE", "N" (read without rows) or "SELECT"
    QString fdMemPan001;         // "Esecuzione query singola" / "Esecuzione stream di query"
    QString fdMemPan002;         // row count with thousands separators
    QString fdMemPan003;         // "Statement di aggiornamento" / "Query di lettura"
};

// What the caller hands over with a new result.
struct NewResultTexts {
    QString captionPrefix;     // tmTabCaption(statement) + " ["
    QString packedFile;        // fdMemPkqPfm
    QString statement;         // fdMemSQLStm (trimmed when stored)
    QString statementOriginal; // fdMemSQLStmOriginal
    bool streamRun = false;    // false: "Esecuzione query singola"
};

// Tab caption: when the statement contains "[NAMEDSTEP]", the text from the marker up to and
// including the next line break is cut out of qmStatement and the caption is that text without
// the marker, trimmed; otherwise the caption is qmCatalogueCaption.
QString tmTabCaption(QString &qmStatement, const QString &qmCatalogueCaption);

class ResultTabs {
public:
    static constexpr int kMaxTabs = 20;

    // The counters live in the session when one is given, else in this object.
    explicit ResultTabs(ResultCounters *counters = nullptr);
    void setCounters(ResultCounters *counters);

    ResultDatabase &db() { return m_db; }
    const ResultDatabase &db() const { return m_db; }
    const ResultCounters &counters() const { return *m_counters; }

    int count() const { return int(m_tabs.size()); }
    const QVector<ResultTab> &tabs() const { return m_tabs; }
    const ResultTab &tab(int position) const { return m_tabs.at(position); }
    int selected() const { return m_selected; }
    // Selects the tab and shows its three status texts (result area panels 0, 1, 2).
    void selectTab(int position);

    // -- adding a result (each returns the new tab's position) --
    // The rows of an open source query (open it unidirectional: rows stream through once).
    // Raises the source's DbError when reading fails and "Memoria disponibile non sufficiente per
    // proseguire." when the result database cannot hold the rows; no tab is added then. A query
    // that ran without a result set (no columns) becomes the tab of an executed statement, as
    // addUpdateResult() gives it, with the rows it affected.
    int addReadResult(DbQuery &source, const NewResultTexts &texts, const RowProgress &progress = {});
    // Adds the rows of a started copy stream (whose columns ResultDatabase::canStoreCopy()
    // accepts), in either of its forms; raises as addReadResult().
    int addCopyResult(DbCopyReader &stream, const NewResultTexts &texts, const RowProgress &progress = {});
    // Runs a query on the connection and adds its rows. PostgreSQL queries whose whole result a
    // copy stream can carry are read that way (in binary form where every column has one), SQLite
    // queries straight from the engine's statement; the others through a unidirectional DbQuery.
    // Raises the statement's DbError, and what addReadResult() raises.
    int addQueryResult(DbConnection &connection, const QString &sql, const NewResultTexts &texts,
                       const RowProgress &progress = {});
    // An updating statement: the one status row "Esecuzione aggiornamento numero record [" + rows
    // with thousands separators + "]".
    int addUpdateResult(qint64 rows, const NewResultTexts &texts);
    // A read-only statement of the local SQL engine over the result tables.
    int addLocalSelect(const QString &sql, const NewResultTexts &texts, const std::function<bool()> &stop = {});

    // -- a tab's rows changed in the database (maintenance mode) --
    // Replaces the rows of the tab at a position with those the statement reads on the connection
    // now, stored as a new result's rows are; the tab's texts and row count follow. The tab keeps
    // its rows when reading or storing fails (raises the statement's DbError, and the memory
    // message when the result database cannot hold them).
    void replaceTabRows(int position, DbConnection &connection, const QString &sql);
    // The tab's stored row count (its fdMemPan002) becomes rows with thousands separators.
    void setStoredCount(int position, qint64 rows);

    // "Elimina estrazione": deletes the tab; with one tab or none, a full reset.
    void deleteTab(int position);
    // Full reset: no tab, counters 0 and -1, every result table closed.
    void tmResetResults();
    // Makes the local SQL engine know exactly result tables 0 .. qmLastPosition (the others are
    // closed); returns their names.
    QStringList tmRegisterResultTables(int qmLastPosition);
    // Sets the caption of the selected tab (nothing without one).
    void renameSelected(const QString &caption);

    // "Visualizza Esecuzione": the statement of the selected tab followed by CR LF. Raises
    // "Nessuna packed query eseguita, informazioni non disponibili al momento." without a tab.
    QString executedStatementText() const;

    // The result table number of a tab (its fdMemSrcRel).
    int tableOf(int position) const { return m_tabs.at(position).fdMemSrcRel; }

    // Told after every change of the tab list (a result added, a tab deleted, a full reset), so
    // that a result area can show each result of a stream as soon as it is there. One listener;
    // an empty function removes it.
    void setChangeListener(std::function<void()> listener) { m_changed = std::move(listener); }

private:
    int commitNew(qint64 rows, const QString &recCnt, const QString &pan003, const NewResultTexts &texts);
    void showMemory();

    ResultDatabase m_db;
    ResultCounters m_ownCounters;
    ResultCounters *m_counters;
    QVector<ResultTab> m_tabs;
    int m_selected = -1;
    std::function<void()> m_changed;
};

// The result tabs of the process (the main window's).
ResultTabs &resultTabs();

} // namespace pkq
