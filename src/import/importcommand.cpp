/*
 * Carries out the special command that imports a file into the table named by the query following
 * the command line. The handler turns the command's options and that query into import settings,
 * checks the target, then has either the loader or the registered dialog do the import. For a
 * database table the work ends there. For a CRVN_VTAB target the staged rows are copied into a
 * result table, and the query itself is then run over the result tables. The dialog runner is
 * state shared by the whole process.
 */
#include "import/importcommand.h"

#include "core/dbaccess.h"
#include "core/helpers.h"
#include "core/interaction.h"
#include "core/pkqerror.h"
#include "run/commandlog.h"
#include "run/resulttabs.h"
#include "run/statements.h"
#include "run/virtualstmt.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace pkq {

namespace {
// Built on first use, so it can be set during start-up whatever the order of static
// initialisation; it stays empty until then.
ImportDialogRunner &dialogRunner()
{
    static ImportDialogRunner runner;
    return runner;
}

const QString kFunction = QStringLiteral("IMPORTDATAFROMFILE");

QString statusText(const ImportOutcome &outcome, const QString &file)
{
    return outcome.srcSelected ? QStringLiteral("Eseguita importazione di [") + tmSetNumFmt(outcome.srcTotalRecord).trimmed()
                                     + QStringLiteral("] righe, dal file [") + file + QLatin1Char(']')
                               : QStringLiteral("Importazione dati non eseguita o incompleta");
}
} // namespace

// An empty runner is accepted: a command that names no file then ends with an error, as it does in
// batch.
void setImportDialogRunner(ImportDialogRunner qmRunner) { dialogRunner() = std::move(qmRunner); }

// Returns the lowest result table number the query names, not the first in the text: a query on
// CRVN_VTAB7 and CRVN_VTAB3 gives 3. It gives -1 when none is named.
int tmImportResultTableNumber(const QString &qmQuery)
{
    const QString upper = qmQuery.toUpper();
    for (int n = 0; n < ResultTabs::kMaxTabs; ++n) {
        // The look-arounds demand a whole name, so CRVN_VTAB1 is not found inside CRVN_VTAB12.
        const QRegularExpression rx(QStringLiteral("(?<![A-Z0-9_])CRVN_VTAB") + QString::number(n)
                                    + QStringLiteral("(?![A-Z0-9_])"));
        // The search starts at the second character, so a name at the very start of the text does
        // not count; the look-behind can still see the first character.
        const QRegularExpressionMatch m = rx.match(upper, 1);
        if (m.hasMatch())
            return n;
    }
    return -1;
}

// Returns -1 after running the query here, and 0 when only the import was done or nothing was
// loaded for a virtual target.
qint64 tmRunImportDataFromFile(SpecialCommandCall &qmCall)
{
    VirtualRunContext *ctx = qmCall.context;
    if (!ctx || !ctx->connection)
        throw PkqError(QStringLiteral("Funzione [") + kFunction + QStringLiteral("], connessione al database non disponibile."));
    const SpecialOptions &opt = qmCall.options;
    ImportSettings s;
    s.driverId = ctx->driverId;
    s.opSystem = ctx->opSystem;
    s.skipFirstRow = !opt.flag(QStringLiteral("ONLYROW"));
    bool commitOk = false;
    // An empty, non-numeric or zero COMMIT leaves the default of the settings; a number is
    // rewritten in plain form, so "0500" becomes "500".
    const qint64 commit = opt.value(QStringLiteral("COMMIT")).trimmed().toLongLong(&commitOk);
    if (commitOk && commit != 0)
        s.commitText = QString::number(commit);
    const QString sep = opt.value(QStringLiteral("CSEP"));
    if (!sep.isEmpty())
        s.separator = sep.at(0);
    s.normFile = opt.value(QStringLiteral("NORMF"));

    QString target = qmCall.locToTable.trimmed();
    bool virtualMarker = opt.flag(QStringLiteral("CRVN_VTAB"));
    // The marker may also be written within the file text; it is cut out before the rest is used
    // as a path.
    if (target.contains(QLatin1String("[CRVN_VTAB]"), Qt::CaseInsensitive)) {
        virtualMarker = true;
        target.remove(QStringLiteral("[CRVN_VTAB]"), Qt::CaseInsensitive);
    }
    const QString file = tmEnvVarConversion(target.trimmed());
    // An empty name passes this check, because the file may still be chosen in the dialog.
    if (!file.isEmpty() && !QFileInfo(file).isFile())
        tmRaiseErrorMessage(QStringLiteral("File da importare [") + file + QStringLiteral("], errato o mancante."));

    // Owner and table from the query after the command line.
    const QString query = qmCall.query();
    const QString table = tmReadTableName(query).trimmed();
    const bool virtualTarget = virtualMarker || table.toUpper().contains(QLatin1String("CRVN_VTAB"));
    const qsizetype dot = table.indexOf(QLatin1Char('.'));
    const QString user = ctx->connection->param(QStringLiteral("User_Name"));
    // SQLite and MySQL qualify a table by database, not by user: without an owner in the query
    // the table is the current database's.
    const bool ownerIsUser = s.driverId != QLatin1String("SQLITE") && s.driverId != QLatin1String("MYSQL");
    // The split is at the first dot: "HR.EMP" gives owner HR and table EMP.
    s.tableOwner = dot >= 0 ? table.left(dot) : (ownerIsUser ? user : QString());
    s.tableName = dot >= 0 ? table.mid(dot + 1) : table;
    s.userName = user;
    if (virtualTarget && !tmImportTargetIsVirtual(s.tableName))
        s.tableName = QStringLiteral("CRVN_VTAB");
    if (!virtualTarget) {
        if (table.isEmpty())
            tmRaiseErrorMessage(QStringLiteral("Funzione [") + kFunction
                                + QStringLiteral("], rilevato errore bloccante in apertura cursore."));
        // The query is only prepared, never opened, so a wrong one is refused before the import
        // starts.
        try {
            DbQuery q(ctx->connection);
            q.setSQL(query);
            q.prepare();
        } catch (const DbError &) {
            tmRaiseErrorMessage(QStringLiteral("Funzione [") + kFunction
                                + QStringLiteral("], rilevato errore bloccante in apertura cursore."));
        }
    }
    int resultTable = -1;
    if (virtualTarget) {
        // Resolved before the import, so a query without a numbered table fails before any row is
        // loaded.
        resultTable = tmImportResultTableNumber(query);
        if (resultTable < 0)
            tmRaiseErrorMessage(QStringLiteral("Funzione [") + kFunction
                                + QStringLiteral("], la query non indica la tabella dei risultati (CRVN_VTAB0 .. CRVN_VTAB19) da caricare."));
    }

    CommandLog cl(qmCall);
    const bool batch = cl.session.run.dsnBatchExecution;
    s.logFile = cl.log.logFile();
    s.writeLog = cl.log.writeEnabled();
    s.mode = batch ? ImportRunMode::Batch : ImportRunMode::Command;
    s.sourceFile = file;

    ImportOutcome outcome;
    try {
        if (file.isEmpty()) {
            if (batch || !dialogRunner()) {
                // Nobody can pick the file: the command ends here instead of waiting.
                const QString text = QStringLiteral("Funzione [") + kFunction
                                     + QStringLiteral("], nessun file da importare indicato: in esecuzione batch il file non può essere scelto.");
                if (cl.log.writeEnabled()) {
                    cl.log.open();
                    cl.log.write(QStringLiteral("*** ERRORE [") + text + QStringLiteral("] ***"));
                    cl.log.close();
                }
                // Passes through the handler below, which also updates the status bar.
                throw PkqError(text);
            }
            s.mode = ImportRunMode::Interactive;
            outcome = dialogRunner()(*ctx->connection, s);
        } else {
            TzptImportLoader loader(*ctx->connection, s);
            loader.externalStop = ctx->stopRequested;
            outcome = loader.run();
        }
    } catch (...) {
        // Any exception sets the status text and goes on unchanged to the caller.
        ui().setStatusText(StatusArea::Main, 0, statusText(ImportOutcome{}, s.sourceFile));
        throw;
    }
    ui().setStatusText(StatusArea::Main, 0, statusText(outcome, s.sourceFile));

    if (!virtualTarget)
        return 0;
    // Without staged rows the result table keeps its content and the query is not run.
    if (!outcome.srcSelected || !outcome.staging)
        return 0;
    ResultTabs &tabs = ctx->tabs ? *ctx->tabs : resultTabs();
    {
        // The inner block ends this query before the staging database it reads from is released.
        DbQuery rows(outcome.staging.get());
        rows.setUnidirectional(true);
        rows.open(QStringLiteral("SELECT * FROM ") + outcome.stagingTable);
        try {
            tabs.db().storeQuery(resultTable, rows);
        } catch (const PkqError &) {
            tmRaiseErrorMessage(QStringLiteral("Memoria disponibile non sufficiente per proseguire."));
        }
    }
    outcome.staging.reset();
    // The local engine knows the result tables up to n; those of the other tabs stay open.
    int last = resultTable;
    // Loading table 2 while 0 and 5 are open gives 5.
    for (int n : tabs.db().openTables())
        if (n < ResultTabs::kMaxTabs)
            last = qMax(last, n);
    tabs.tmRegisterResultTables(last);
    // Must follow the registration, since the query reads the table just filled.
    tmExecVirtualStatement(query, *ctx);
    return -1;
}

void registerImportCommands()
{
    SpecialFunctionRegistry::instance().registerHandler(kFunction, tmRunImportDataFromFile);
}

} // namespace pkq
