/*
 * Runs the statements that work on the result tables instead of on the connected database.
 * tmExecVirtualStatement extracts the directives, then tries in order the tab commands, index
 * creation, a transfer with a source and a target, and last a local SELECT. A transfer goes either
 * to tmDownloadFromVirtual, which inserts the rows in batches through the context's connection, or
 * to a handler looked up in SpecialFunctionRegistry, whose bracketed options are first cut out of
 * the target text. Errors leave through tmRaiseErrorMessage, and the code after such a call relies
 * on it not returning.
 */
#include "run/virtualstmt.h"

#include "core/activitylog.h"
#include "core/dbaccess.h"
#include "core/helpers.h"
#include "core/interaction.h"
#include "maintenance/valueliterals.h"
#include "run/resulttabs.h"
#include "run/storedvalue.h"
#include "sqltext/sqlclassify.h"
#include "sqltext/sqlparser.h"

#include <QFile>
#include <QRegularExpression>

#include <cmath>
#include <sqlite3.h>

namespace pkq {

namespace {

// The search starts again at 0 after each removal, so a word formed by the joined ends goes too:
// removing "AB" from "AABB" leaves nothing. The word must not be empty, since an empty one is
// found at 0 for ever.
QString removeCi(QString text, const QString &word)
{
    qsizetype p;
    while ((p = text.indexOf(word, 0, Qt::CaseInsensitive)) >= 0)
        text.remove(p, word.size());
    return text;
}

QString withoutChars(QString text, const QString &chars)
{
    for (QChar c : chars)
        text.remove(c);
    return text;
}

QString sqlErrorText(const QString &text)
{
    return QStringLiteral("Errore in esecuzione del comando SQL.\r\n\r\n[Messaggio di errore]\r\n") + text;
}

using Src = SpecialOptionDef::Source;
SpecialOptionDef flagOpt(const char *n) { return {QString::fromLatin1(n), false, Src::Target}; }
SpecialOptionDef valOpt(const char *n, Src s = Src::Target) { return {QString::fromLatin1(n), true, s}; }

} // namespace

// ---- index definitions ---------------------------------------------------------------------

bool tmParseCreateIndex(const QString &qmText, QString &qmName, QString &qmTable, QString &qmColumns, bool &qmUnique)
{
    // Cleared first, so that a false return leaves the outputs empty and not unique.
    qmName.clear();
    qmTable.clear();
    qmColumns.clear();
    qmUnique = false;
    QString text = qmText.trimmed();
    {
        const QString up = text.toUpper();
        if (!up.contains(QLatin1String("CREATE ")) || !up.contains(QLatin1String(" INDEX "))
            || !up.contains(QLatin1String(" ON ")))
            return false;
    }
    if (text.endsWith(QLatin1Char(';')))
        text.chop(1);
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text = text.trimmed();
    // Positions found in this upper-case copy are used to cut the text itself, so it is made only
    // after the last change to the text.
    const QString up = text.toUpper();
    qmUnique = up.contains(QLatin1String(" UNIQUE "));
    const qsizetype on = up.indexOf(QLatin1String(" ON "));
    const qsizetype open = up.indexOf(QLatin1Char('('));
    // The last closing bracket, so that brackets inside the column list stay part of it.
    const qsizetype close = up.lastIndexOf(QLatin1Char(')'));
    if (on < 0 || open < 0 || close < 0 || close < open || open < on) {
        qmUnique = false;
        return false;
    }
    // Whole words only, so an index called IX_UNIQUE keeps its name: the underscore counts as a
    // word character and leaves no boundary before UNIQUE.
    static const QRegularExpression words(QStringLiteral("\\b(CREATE|UNIQUE|INDEX)\\b"),
                                          QRegularExpression::CaseInsensitiveOption);
    // "CREATE UNIQUE INDEX IX1 ON T1 (A, B)" gives the name "IX1", the table "T1" and the columns
    // "A; B". The 4 below is the length of " ON ".
    qmName = text.left(on).remove(words).trimmed();
    qmTable = text.mid(on + 4, open - on - 4).trimmed();
    QString cols = text.mid(open + 1, close - open - 1);
    cols = withoutChars(cols, QStringLiteral("\"[]"));
    // The semicolon is the separator at which tmExecVirtualStatement splits the list for setIndex.
    cols.replace(QLatin1Char(','), QLatin1Char(';'));
    qmColumns = cols.trimmed();
    return true;
}

// The keyword is looked for in the text parseSQL_StmtSQL prepares, not in the raw statement; the
// lists, lengths and flags the parser also fills are dropped. An empty result is taken by the
// dispatcher as "no command".
QString tmFindStatementKeyword(const QString &qmUpperStatement)
{
    QStringList cg, vg, c, v;
    int lenOrigin = 0, chrEnd = 0;
    bool err = false, limit = false;
    const QString prepared =
        parseSQL_StmtSQL(qmUpperStatement, QStringLiteral("SQLITE"), 5, cg, vg, c, v, lenOrigin, chrEnd, err, limit);
    return tmGetCommandKeyword(prepared);
}

// ---- options -------------------------------------------------------------------------------

bool tmTakeOptionFlag(QString &qmTarget, const QString &qmName)
{
    // The brackets belong to the token, so [ADDF] is not found inside a longer option name. Each
    // occurrence is removed, in any letter case.
    const QString token = QLatin1Char('[') + qmName + QLatin1Char(']');
    if (!qmTarget.contains(token, Qt::CaseInsensitive))
        return false;
    qmTarget = removeCi(qmTarget, token);
    return true;
}

// Reads the value from qmReadFrom when given and else from the target, but cleans the target in
// both cases. With the name CSEP, the target "T1[CSEP=|]" gives the value "|" and becomes "T1".
QString tmTakeOptionValue(QString &qmTarget, const QString &qmName, bool *found, const QString *qmReadFrom)
{
    const QString head = QLatin1Char('[') + qmName + QLatin1Char('=');
    const QString &from = qmReadFrom ? *qmReadFrom : qmTarget;
    QString value;
    bool present = false;
    // The first occurrence supplies the value. It is read before the removal below, because from
    // may be the target itself.
    const qsizetype p = from.indexOf(head, 0, Qt::CaseInsensitive);
    if (p >= 0) {
        const qsizetype start = p + head.size();
        const qsizetype end = from.indexOf(QLatin1Char(']'), start);
        // Without a closing bracket the value runs to the end of the text, as a length of -1 means
        // "the rest".
        value = from.mid(start, end < 0 ? -1 : end - start);
        present = true;
    }
    // Every occurrence leaves the target.
    qsizetype q;
    while ((q = qmTarget.indexOf(head, 0, Qt::CaseInsensitive)) >= 0) {
        // With a separate text to read from, an option that stands only in the target is removed
        // but not reported as found.
        present = present || !qmReadFrom;
        const qsizetype end = qmTarget.indexOf(QLatin1Char(']'), q + head.size());
        // The +1 takes the closing bracket along; an option left open takes the rest of the target
        // with it.
        qmTarget.remove(q, end < 0 ? qmTarget.size() - q : end - q + 1);
    }
    if (found)
        *found = present;
    return value;
}

SpecialOptions tmReadSpecialOptions(QString &qmTarget, const QList<SpecialOptionDef> &qmOptions,
                                    const QString &qmStatementAsWritten, const QString &qmStatementWithoutKeywords)
{
    SpecialOptions out;
    // Each option is cut out of the target in turn, so what is left after the loop is the bare
    // target name or path.
    for (const SpecialOptionDef &o : qmOptions) {
        if (!o.valued) {
            if (tmTakeOptionFlag(qmTarget, o.name))
                out.flags.insert(o.name);
            continue;
        }
        bool found = false;
        const QString *from = o.source == Src::StatementAsWritten         ? &qmStatementAsWritten
                              : o.source == Src::StatementWithoutKeywords ? &qmStatementWithoutKeywords
                                                                          : nullptr;
        const QString v = tmTakeOptionValue(qmTarget, o.name, &found, from);
        // Stored only when found, so a caller can tell an option given with an empty value from
        // one not given.
        if (found)
            out.values.insert(o.name, v);
    }
    qmTarget = qmTarget.trimmed();
    return out;
}

// ---- special functions ---------------------------------------------------------------------

QString SpecialCommandCall::query() const
{
    // The query is what follows the first line of the statement; a statement of one line has none.
    // The earlier of the two line-end characters counts: with "\r\n" the cut falls after "\r" and
    // trimmed() drops the "\n".
    QString s = statement;
    const qsizetype nl = s.indexOf(QLatin1Char('\n'));
    const qsizetype cr = s.indexOf(QLatin1Char('\r'));
    qsizetype end = nl < 0 ? cr : (cr < 0 ? nl : qMin(nl, cr));
    if (end < 0)
        return QString();
    return s.mid(end + 1).trimmed();
}

// Enters the built-in names with the options each accepts, but without handlers. Until
// registerHandler supplies one, run reports the function as not available instead of not
// recognised.
SpecialFunctionRegistry::SpecialFunctionRegistry()
{
    // The last argument says whether run sets the log switch of the run state from a [NOLOG] in
    // the target.
    const auto add = [this](const char *name, QList<SpecialOptionDef> opts, bool noLog) {
        Entry e;
        e.name = QString::fromLatin1(name);
        e.options = std::move(opts);
        e.acceptsNoLog = noLog;
        m_entries.insert(e.name, e);
    };
    add("EXPORTBLOBFROMSQL", {}, false);
    add("EXPORTBLOBFROMSQLB64", {}, false);
    add("EXPORTDATAFROMSQL",
        {flagOpt("ONLYROW"), flagOpt("NOLOG"), flagOpt("ADDF"), flagOpt("NOEXCL"), valOpt("CSEP"),
         flagOpt("CRVN_VTAB")},
        true);
    add("EXECSPLITFILE", {flagOpt("ONLYROW"), flagOpt("NOLOG"), valOpt("ROWNUM"), valOpt("PARTNUM")}, true);
    add("IMPORTDATAFROMFILE",
        {flagOpt("ONLYROW"), flagOpt("NOLOG"), valOpt("CSEP"), valOpt("COMMIT"),
         valOpt("NORMF", Src::StatementAsWritten), flagOpt("CRVN_VTAB")},
        true);
    const QList<SpecialOptionDef> ftp{flagOpt("ONLYROW"),   flagOpt("NOLOG"),  flagOpt("ADDF"),
                                      flagOpt("CRVN_VTAB"), flagOpt("BINARY"), flagOpt("BINARYCONV"),
                                      valOpt("FILEN"),      valOpt("COPYB"),   valOpt("HOSTPARM")};
    add("FTPSENDDATATOHOST", ftp, true);
    add("FTPRECEIVEDATAFROMHOST", ftp, true);
    add("EXECCONVERTTOB64", {flagOpt("ONLYROW")}, false);
    add("EXECCONVERTFROMB64", {flagOpt("ONLYROW")}, false);
    add("EXECMATCHFILE", {flagOpt("ONLYROW")}, false);
    // These two values are read from the statement after its function keywords are removed, not
    // from the target, though the target is still cleaned of them.
    const QList<SpecialOptionDef> cmd{valOpt("CMDEXE", Src::StatementWithoutKeywords),
                                      valOpt("PARAM", Src::StatementWithoutKeywords)};
    add("CMDEXECW", cmd, false);
    add("CMDEXECP", cmd, false);
}

SpecialFunctionRegistry &SpecialFunctionRegistry::instance()
{
    // Built at the first call and shared from then on, so a handler registered anywhere is seen by
    // each later run.
    static SpecialFunctionRegistry registry;
    return registry;
}

// Names are kept in upper case. For a name already entered only the handler is replaced and
// optionsForNewName is ignored, so the built-in option lists stay as the constructor set them.
void SpecialFunctionRegistry::registerHandler(const QString &name, SpecialFunctionHandler handler,
                                              const QList<SpecialOptionDef> &optionsForNewName)
{
    const QString key = name.toUpper();
    auto it = m_entries.find(key);
    if (it == m_entries.end()) {
        Entry e;
        e.name = key;
        e.options = optionsForNewName;
        it = m_entries.insert(key, e);
    }
    it->handler = std::move(handler);
}

// Only the handler goes. The entry and its options stay, so the name is still recognised and can
// be given a handler again.
void SpecialFunctionRegistry::removeHandler(const QString &name)
{
    auto it = m_entries.find(name.toUpper());
    if (it != m_entries.end())
        it->handler = nullptr;
}

bool SpecialFunctionRegistry::hasHandler(const QString &name) const
{
    const Entry *e = entry(name);
    return e && e->handler;
}

// The result points into m_entries and is null for an unknown name; it stays owned by the
// registry.
const SpecialFunctionRegistry::Entry *SpecialFunctionRegistry::entry(const QString &name) const
{
    const auto it = m_entries.constFind(name.toUpper());
    return it == m_entries.cend() ? nullptr : &it.value();
}

qint64 SpecialFunctionRegistry::run(SpecialCommandCall &call) const
{
    // Blanks and letter case are evened out here, and the handler later sees the name in this
    // form.
    const QString name = call.locFromVirtual.trimmed().toUpper();
    const Entry *e = entry(name);
    if (!e || !e->handler) {
        tmRaiseErrorMessage(e ? QStringLiteral("Funzione [") + name
                                    + QStringLiteral("] non disponibile in questa versione.")
                              : QStringLiteral("Funzione [") + name + QStringLiteral("] non riconosciuta."));
    }
    call.locFromVirtual = name;
    RunState *run = call.context ? call.context->run : nullptr;
    if (e->acceptsNoLog && run) {
        // Switched on again at each run, so that a [NOLOG] of an earlier call does not carry over.
        run->dsnWriteLogEnabled = true;
        // Has to be looked up before tmReadSpecialOptions, which cuts [NOLOG] out of the target.
        if (call.locToTable.contains(QStringLiteral("[NOLOG]"), Qt::CaseInsensitive))
            run->dsnWriteLogEnabled = false;
    }
    // Program paths and parameters keep their letter case: they are read from the statement as
    // written.
    QString withoutKeywords = removeCi(removeCi(call.statement, QStringLiteral("CRVN_VTABFUNCTION")), name).trimmed();
    // After this call.locToTable is free of the options known for this function, while
    // call.statement is unchanged.
    call.options = tmReadSpecialOptions(call.locToTable, e->options, call.statement, withoutKeywords);
    return e->handler(call);
}

// ---- copy into a database table ------------------------------------------------------------

qint64 tmDownloadFromVirtual(const QString &qmSourceTable, const QString &qmTargetTable, VirtualRunContext &ctx)
{
    // Copies the rows of a result table into a table of the connected database and returns the
    // number inserted. Rows are gathered in pending, sent by flush as multi-row INSERTs and
    // committed every 10000 rows, so a late error leaves the blocks already committed in place.
    ResultTabs &tabs = ctx.tabs ? *ctx.tabs : resultTabs();
    const int n = ResultDatabase::tableNumber(qmSourceTable);
    if (n < 0 || !tabs.db().isOpen(n)) {
        tmRaiseErrorMessage(QStringLiteral("Tabella dei risultati [") + qmSourceTable.trimmed()
                            + QStringLiteral("] non disponibile."));
    }
    if (!ctx.connection) {
        tmRaiseErrorMessage(QStringLiteral("Nessuna connessione al database disponibile per la copia dei dati."));
    }
    DbConnection &conn = *ctx.connection;
    const QString table = qmTargetTable.trimmed();
    // The shared progress display of the result area (in batch mode its steps go to an activity
    // log the running command opened; this copy opens none).
    PkqSession ownSession;
    // The log is built on the caller's session or on the local one, which is declared first so
    // that it outlives the log.
    ActivityLog log(ctx.session ? *ctx.session : ownSession);
    ProgressDisplay progress(log);
    progress.tmProgressStart(tabs.db().rowCount(n));
    ResultReader reader(tabs.db(), n);
    const QVector<ResultColumn> &columns = reader.columns();
    const int width = int(columns.size());
    // Every value travels as a parameter, so no stored text can become SQL. The native drivers get
    // dates, times and timestamps as their stored text, which keeps the microseconds; ODBC drivers
    // get typed values.
    const bool calendarAsText = conn.backend() != QLatin1String("ODBC");
    // The rows per statement depend on the backend and the number of columns. The text for a full
    // batch is built once and used again; a shorter batch gets its own text in flush.
    const int perStatement = insertRowsPerStatement(conn.backend(), width);
    const QString fullStatement = insertParameterStatement(table, width, perStatement);
    DbQuery insert(&conn);
    // The rows of the statement being filled (and of the one run last), kept for the texts of the
    // progress display and of the error message, and their values in parameter order.
    QVector<FieldRow> pending, lastRun;
    QVector<QVariant> values;
    values.reserve(perStatement * width);
    // Large values end a statement early, so that the rows held for it stay within a few megabytes.
    constexpr qint64 kMaxPendingBytes = 4 << 20;
    qint64 pendingBytes = 0;
    // Rebuilds readable INSERT texts for the error message only; what is executed is the parameter
    // form.
    const auto rowsText = [&](const QVector<FieldRow> &rows) {
        QStringList texts;
        for (const FieldRow &row : rows)
            texts << memtab_MemoryUpgradeRecord(MemtabOperation::Insert, row, ctx.driverId, ctx.opSystem, table)
                         .join(QStringLiteral("\r\n"));
        return texts.join(QStringLiteral("\r\n"));
    };
    qint64 inserted = 0;
    qint64 sinceCommit = 0;
    qint64 position = 0;
    // Sends the pending rows as one INSERT and empties the batch. The transaction is opened here
    // when none is active, because each commit in the loop ends the one before.
    const auto flush = [&] {
        if (pending.isEmpty())
            return;
        if (!conn.inTransaction())
            conn.startTransaction();
        const int rows = int(pending.size());
        // If perStatement were 100, then 250 small rows would go out as 100, 100 and 50, the last
        // with a statement made for 50 rows.
        insert.setSQL(rows == perStatement ? fullStatement : insertParameterStatement(table, width, rows));
        insert.prepare();
        // The values lie row after row, so row r and column c (both from 0) have the index r *
        // width + c: with 3 columns the second row starts at parameter 3.
        for (int k = 0; k < values.size(); ++k)
            insert.setParam(k, values.at(k));
        const qint64 affected = insert.execute();
        // A negative count is taken as "not known", and the rows sent are counted instead.
        inserted += affected < 0 ? rows : affected;
        // Only after execute() has succeeded: if it throws, pending still holds the failing rows
        // for the error message.
        lastRun.swap(pending);
        pending.clear();
        values.clear();
        pendingBytes = 0;
    };
    try {
        while (reader.next()) {
            sqlite3_stmt *const stmt = reader.statement();
            pending << reader.fieldRow();
            const FieldRow &row = pending.constLast();
            for (int c = 0; c < width; ++c) {
                // The SQLite value has to be used before the next reader.next(), since stepping
                // the statement ends its life. The decoded value comes from the row just read, so
                // it is not decoded twice.
                values << insertParameterValue(
                    ctx.driverId, columns.at(c).type,
                    stored::bindable(sqlite3_column_value(stmt, c), columns.at(c), calendarAsText, row.at(c).value));
                const int storage = sqlite3_column_type(stmt, c);
                // Only texts and large objects count towards the limit of 4 MB; numbers hardly add
                // to it.
                if (storage == SQLITE_TEXT || storage == SQLITE_BLOB)
                    pendingBytes += sqlite3_column_bytes(stmt, c);
            }
            ++position;
            ++sinceCommit;
            // Reaching the commit interval also forces a flush, so the commit below covers all
            // rows read so far, even when the batch is not full.
            if (pending.size() >= perStatement || sinceCommit >= 10000 || pendingBytes >= kMaxPendingBytes)
                flush();
            if (sinceCommit >= 10000) {
                conn.commit();
                sinceCommit = 0;
            }
            // After a flush pending is empty, and the row just read is the last one of lastRun.
            const FieldRow &shown = pending.isEmpty() ? lastRun.constLast() : pending.constLast();
            // Passed as a function, so the display can build the text only when it needs it.
            progress.rowProcessed(position, [&] {
                return memtab_MemoryUpgradeRecord(MemtabOperation::Insert, shown, ctx.driverId, ctx.opSystem, table)
                    .join(QStringLiteral("\r\n"));
            });
            // A stop only ends the reading: the rows gathered so far are still inserted and
            // committed below, and the count is returned normally.
            if (ctx.stopRequested && ctx.stopRequested())
                break;
        }
        // Sends the last, partly filled batch; with nothing pending it does nothing.
        flush();
        if (conn.inTransaction())
            conn.commit();
    } catch (const std::exception &ex) {
        QString text = errorText(ex);
        if (text.trimmed().isEmpty())
            text = QStringLiteral("Errore generico.");
        // Undoes the work since the last commit. An error of the rollback itself is swallowed, so
        // that the user sees the first error.
        try {
            if (conn.inTransaction())
                conn.rollback();
        } catch (const std::exception &) {
        }
        // the message waits for the user with the normal cursor
        ui().restoreCursor();
        ui().showMessage(QStringLiteral("Packed Query - Errore rilevato nel comando SQL."),
                         QStringLiteral("[") + ctx.driverId
                             + QStringLiteral("] - Errore rilevato in fase di copia dati:\r\n") + text
                             + QStringLiteral("\r\n\r\nStatement SQL eseguito:\r\n")
                             + rowsText(pending.isEmpty() ? lastRun : pending));
        // The message box has shown the details; this ends the command, so no count is returned
        // after an error.
        tmRaiseErrorMessage(
            QStringLiteral("Errore bloccante rilevato nello statement SQL eseguito, impossibile proseguire"));
    }
    return inserted;
}

// ---- the dispatcher ------------------------------------------------------------------------

void tmExecVirtualStatement(const QString &qmStatement, VirtualRunContext &ctx)
{
    // The checks below go from the most specific form to the most general: each form that applies
    // returns or raises, and what remains is run as a SELECT on the result tables.
    ResultTabs &tabs = ctx.tabs ? *ctx.tabs : resultTabs();
    if (ctx.run) {
        // Cleared at the start, so that messages of an earlier statement are not taken for this
        // one's.
        ctx.run->sqlErrorMessage.clear();
        ctx.run->dsnExecStmSql_ErrorMessage.clear();
    }
    QString statement = qmStatement;
    // The caption and the upper-case copy are made before the directives are extracted, so both
    // reflect the statement as it came in.
    const QString captionPrefix = tmTabCaption(statement, ctx.catalogueCaption) + QStringLiteral(" [");
    const QString upper = statement.toUpper();

    // The directives come from the statement as written: their keywords are found in any letter
    // case, and the source, target, paths and table names keep theirs (file systems and MySQL table
    // names tell cases apart).
    SpecialCommands directives;
    tmExtractSpecialCommandFromSQL(statement, ctx.parmCod, ctx.parmVal, directives);
    const QString source = directives.qmFromVirtual.trimmed();
    // Environment variables are replaced in the target only; the source is used as written.
    const QString target = tmEnvVarConversion(directives.qmToTable).trimmed();

    if (upper.contains(QLatin1String("CRVN_VTABRESETALL"))) {
        tabs.tmResetResults();
        // The file named after the word: taken from the statement as written, so that its letter
        // case survives on file systems that tell cases apart.
        QString file = tmEnvVarConversion(removeCi(statement, QStringLiteral("CRVN_VTABRESETALL")));
        // Semicolons and double quotes go, so a quoted path is accepted. With nothing left, or no
        // such file, only the results are reset.
        file = withoutChars(file, QStringLiteral(";\"")).trimmed();
        if (!file.isEmpty() && QFile::exists(file))
            QFile::remove(file);
        return;
    }
    if (statement.contains(QLatin1String("CRVN_VTABPKQRENAMETAB"))) {
        QString caption = statement;
        caption.remove(QStringLiteral("CRVN_VTABPKQRENAMETAB"));
        // The caption is what is left of the statement, without semicolons and quotes, and keeps
        // its letter case.
        tabs.renameSelected(withoutChars(caption, QStringLiteral(";\"'")).trimmed());
        return;
    }
    if (upper.contains(QLatin1String("CRVN_VTABPKQDELETETAB"))) {
        QString rest = upper;
        rest.remove(QStringLiteral("CRVN_VTABPKQDELETETAB"));
        rest = withoutChars(rest, QStringLiteral(";\"")).trimmed();
        bool ok = false;
        const int position = rest.toInt(&ok);
        // Positions count from 0, so "0" deletes the first tab. A missing number, other text or a
        // position outside the tabs is ignored without a message.
        if (ok && position >= 0 && position < tabs.count()) {
            tabs.selectTab(position);
            tabs.deleteTab(position);
        }
        return;
    }

    // Command statements are refused here with two exceptions: CREATE INDEX on an open result
    // table, and a statement that names both a source and a target.
    const QString keyword = tmFindStatementKeyword(upper);
    if (!keyword.isEmpty()) {
        QString name, table, columns;
        bool unique = false;
        // The upper-case copy is parsed, so the index, table and column names reach setIndex in
        // upper case.
        if (tmParseCreateIndex(upper, name, table, columns, unique)) {
            const int n = ResultDatabase::tableNumber(table);
            if (n < 0 || !tabs.db().isOpen(n)) {
                tmRaiseErrorMessage(QStringLiteral("Tabella dei risultati [") + table
                                    + QStringLiteral("] non disponibile."));
            }
            try {
                tabs.db().setIndex(n, name, columns.split(QLatin1Char(';')), unique);
            } catch (const DbError &e) {
                // A database error is turned into the common error text, so it is reported in the
                // same form as that of a failed SELECT.
                tmRaiseErrorMessage(sqlErrorText(e.message()));
            }
            return;
        }
        if (source.isEmpty() || target.isEmpty()) {
            tmRaiseErrorMessage(QStringLiteral("Rilevata presenza di statement [") + keyword
                                + QStringLiteral("] non ammesso."));
        }
    }

    // Busy while the statement runs; the errors below leave through tmRaiseErrorMessage, which
    // also puts the cursor back.
    BusyScope busy;
    NewResultTexts texts;
    texts.captionPrefix = captionPrefix;
    texts.packedFile = ctx.packedFile;
    texts.statement = statement.trimmed();
    texts.statementOriginal = statement.trimmed();
    texts.streamRun = ctx.streamRun;

    // Both ends are needed for a transfer; with only one of them the statement falls through to
    // the SELECT below.
    if (!source.isEmpty() && !target.isEmpty()) {
        qint64 count = 0;
        if (upper.contains(QLatin1String("CRVN_DOWNLOADFROMVIRTUAL"))) {
            count = tmDownloadFromVirtual(source, target, ctx);
        } else if (upper.contains(QLatin1String("CRVN_VTABFUNCTION"))) {
            SpecialCommandCall call;
            call.locFromVirtual = source;
            call.locToTable = target;
            call.statement = statement;
            call.upperStatement = upper;
            call.directives = directives;
            // The call borrows the context, so a handler must not keep the pointer after it
            // returns.
            call.context = &ctx;
            count = SpecialFunctionRegistry::instance().run(call);
            // A handler returns -1 when no result is to be added; any other number is passed on as
            // the row count. When neither keyword is present the count stays 0.
            if (count == -1)
                return;
        }
        tabs.addUpdateResult(count, texts);
        return;
    }

    try {
        tabs.addLocalSelect(statement.trimmed(), texts, ctx.stopRequested);
    } catch (const DbError &e) {
        // An error without text is taken as a stop by the user and gets its own message.
        const QString text =
            e.message().trimmed().isEmpty() ? QStringLiteral("Esecuzione interrotta dall'Utente.") : e.message();
        // Stored before the error is raised, because the raise leaves this function.
        if (ctx.run)
            ctx.run->sqlErrorMessage = sqlErrorText(text);
        tmRaiseErrorMessage(sqlErrorText(text));
    }
}

} // namespace pkq
