#pragma once
// The rows of a special command's query, read from the database connection of the packed query
// or from the local SQL engine over the result tables ("[CRVN_VTAB]"). Shared by the commands that
// write query rows to files (data and large-object export, the host transfer's send).
#include "core/dbaccess.h"
#include "core/pkqerror.h"
#include "export/specialexport_internal.h"
#include "maintenance/valueliterals.h"
#include "run/resultdb.h"
#include "run/resulttabs.h"
#include "run/virtualstmt.h"

#include <QStringList>
#include <memory>

namespace pkq {

inline FieldRow rowOf(const DbQuery &q)
{
    FieldRow row;
    const int n = q.fieldCount();
    row.resize(n);
    for (int i = 0; i < n; ++i) {
        const DbField f = q.field(i);
        FieldValue &v = row[i];
        v.name = f.name();
        v.type = f.dataType();
        v.size = f.size();
        v.scale = f.scale();
        v.isNull = f.isNull();
        if (!v.isNull)
            v.value = f.asVariant();
    }
    return row;
}

// Rows of the statement, from the database connection or from the local SQL engine over the
// result tables. Reading errors come out as DbError (or PkqError).
class StatementRows {
public:
    StatementRows(SpecialCommandCall &call, bool localEngine, int fetchBlock) : m_call(call)
    {
        const QString sql = call.query();
        if (localEngine) {
            m_tabs = call.context && call.context->tabs ? call.context->tabs : &resultTabs();
            ResultDatabase &db = m_tabs->db();
            m_slot = 1000000;
            while (db.isOpen(m_slot))
                ++m_slot;
            db.storeLocalSelect(m_slot, sql, [&call] { return stopRequested(call); });
            m_reader = std::make_unique<ResultReader>(db, m_slot);
            for (const ResultColumn &c : m_reader->columns())
                m_names << c.name;
            m_local = true;
            return;
        }
        DbConnection *conn = call.context ? call.context->connection : nullptr;
        if (!conn)
            throw PkqError(QStringLiteral("Nessuna connessione al database disponibile."));
        if (fetchBlock > 0) {
            m_conn = conn;
            m_oldBlock = conn->fetchBlockSize();
            conn->setFetchBlockSize(fetchBlock);
        }
        m_query = std::make_unique<DbQuery>(conn);
        m_query->setUnidirectional(true);
        m_query->setSQL(sql);
        m_query->open();
        for (const DbFieldDef &d : m_query->fieldDefs())
            m_names << d.name;
    }
    ~StatementRows()
    {
        m_reader.reset();
        if (m_local)
            m_tabs->db().close(m_slot);
        m_query.reset();
        if (m_conn)
            m_conn->setFetchBlockSize(m_oldBlock);
    }

    const QStringList &names() const { return m_names; }
    int columnCount() const { return int(m_names.size()); }
    DbQuery *query() const { return m_query.get(); }

    // Moves to the next row (the first one at the first call); false at the end.
    bool next()
    {
        if (m_local)
            return m_reader->next();
        if (m_started)
            m_query->next();
        m_started = true;
        return !m_query->eof();
    }
    FieldRow row() const { return m_local ? m_reader->fieldRow() : rowOf(*m_query); }

private:
    SpecialCommandCall &m_call;
    QStringList m_names;
    bool m_local = false;
    ResultTabs *m_tabs = nullptr;
    int m_slot = -1;
    std::unique_ptr<ResultReader> m_reader;
    std::unique_ptr<DbQuery> m_query;
    DbConnection *m_conn = nullptr;
    int m_oldBlock = 0;
    bool m_started = false;
};

} // namespace pkq
