#pragma once
// Statements over result tables and special commands: a statement whose upper-case text contains
// "CRVN_VTAB" is not sent to the database connection but handled here (tab commands, index
// definitions, the copy of a result table into a database table, the special functions, plain
// statements answered by the local SQL engine).
#include "core/session.h"
#include "sqltext/directives.h"

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>

namespace pkq {

class DbConnection;
class ResultTabs;
struct ConnectionFields;

// Everything a result-table statement needs from the run that executes it.
struct VirtualRunContext {
    ResultTabs *tabs = nullptr;                                // the result tabs (resultTabs() when null)
    DbConnection *connection = nullptr;                        // the database connection of the packed query
    QString driverId;                                          // cnnDriverId
    QString opSystem;                                          // cnnOpSystem
    QString packedFile;                                        // sqlFileNamePkQ
    QString catalogueCaption;                                  // mnuSelItemCaption
    QStringList parmCod, parmVal;                              // the general parameter lists (directive substitution)
    bool streamRun = false;                                    // "Esecuzione stream di query" instead of "... singola"
    int streamIndex = 1, streamCount = 1, streamPercent = 100; // position in the stream
    RunState *run = nullptr;                                   // error texts and the activity-log switch
    // The process's session: the special commands write their activity log through it (log
    // folder, process id, current log file, batch mode); null for a command run on its own.
    PkqSession *session = nullptr;
    std::function<bool()> stopRequested; // zptExecRun_STOP
    // The statement as written in the packed file, before the parser put what stands outside
    // quotes in upper case and replaced the parameters (empty: the statement as sent is all
    // there is). Commands that name files and programs read their values from it.
    QString statementAsWritten;
    // The connection fields of the packed query (FTP server, user, password, operating system of
    // the host transfer commands); null when the command runs without a packed query.
    const ConnectionFields *fields = nullptr;
};

// ---- index definitions ---------------------------------------------------------------------

// Reads "CREATE [UNIQUE] INDEX name ON table (col, ...)". Columns come back ";"-separated.
bool tmParseCreateIndex(const QString &qmText, QString &qmName, QString &qmTable, QString &qmColumns, bool &qmUnique);

// The first statement keyword (CREATE, DROP, ..., UPDATE) standing as a whole word in the text
// prepared for classification (driver "SQLITE"); empty when none.
QString tmFindStatementKeyword(const QString &qmUpperStatement);

// ---- special command options ---------------------------------------------------------------

// Options read from a special command's target: flags "[NAME]" and values "[NAME=value]".
struct SpecialOptions {
    QSet<QString> flags;           // names of the flags present, e.g. "ONLYROW"
    QMap<QString, QString> values; // name -> value of the valued options present, e.g. "CSEP"
    bool flag(const QString &name) const { return flags.contains(name); }
    bool hasValue(const QString &name) const { return values.contains(name); }
    QString value(const QString &name, const QString &def = QString()) const { return values.value(name, def); }
};

// One option a function reads: its name without brackets, whether it carries a value, and where
// the value is read from.
struct SpecialOptionDef {
    enum class Source { Target, StatementAsWritten, StatementWithoutKeywords };
    QString name;
    bool valued = false;
    Source source = Source::Target;
};

// Removes every occurrence of "[" + name + "]" (any letter case) from qmTarget; true when there
// was one.
bool tmTakeOptionFlag(QString &qmTarget, const QString &qmName);
// Value of the first "[" + name + "=" ... "]" of qmReadFrom (qmTarget when null), then removes
// every such option from qmTarget (any letter case). found reports whether the option occurred.
QString tmTakeOptionValue(QString &qmTarget, const QString &qmName, bool *found = nullptr,
                          const QString *qmReadFrom = nullptr);
// Reads the given options from the target; the target is left without them, trimmed.
SpecialOptions tmReadSpecialOptions(QString &qmTarget, const QList<SpecialOptionDef> &qmOptions,
                                    const QString &qmStatementAsWritten = QString(),
                                    const QString &qmStatementWithoutKeywords = QString());

// ---- special functions ---------------------------------------------------------------------

// One call of a special function ("CRVN_VTABFUNCTION" function target-and-options).
struct SpecialCommandCall {
    QString locFromVirtual; // function name, upper case
    QString locToTable;     // target with placeholders expanded and the function's options removed
    SpecialOptions options; // the options the function reads
    QString statement;      // the statement as written (without a "[NAMEDSTEP]" line)
    QString upperStatement; // the same in upper case
    SpecialCommands directives;
    VirtualRunContext *context = nullptr;
    // The query of the functions that run one: the statement without its first line, trimmed.
    QString query() const;
};

// Returns the count that becomes the tab's row count; -1 ends the statement without a tab.
using SpecialFunctionHandler = std::function<qint64(SpecialCommandCall &)>;

// The dispatch table of the special functions by name. Every function of the system is listed
// with the options it reads; subsystems plug their handlers in with registerHandler.
class SpecialFunctionRegistry {
public:
    struct Entry {
        QString name;
        QList<SpecialOptionDef> options;
        bool acceptsNoLog = false; // "[NOLOG]" switches the activity log off
        SpecialFunctionHandler handler;
    };

    static SpecialFunctionRegistry &instance();

    // Sets (or replaces) the handler of a function; a name not listed yet is added with the
    // given options.
    void registerHandler(const QString &name, SpecialFunctionHandler handler,
                         const QList<SpecialOptionDef> &optionsForNewName = {});
    void removeHandler(const QString &name);
    bool isKnown(const QString &name) const { return m_entries.contains(name.toUpper()); }
    bool hasHandler(const QString &name) const;
    const Entry *entry(const QString &name) const;
    QStringList names() const { return m_entries.keys(); }

    // Runs the function of the call: sets the activity-log switch for the functions that accept
    // "[NOLOG]", reads the function's options, calls the handler. A function without a handler is
    // refused: "Funzione [" + name + "] non disponibile in questa versione."; an unknown name:
    // "Funzione [" + name + "] non riconosciuta.".
    qint64 run(SpecialCommandCall &call) const;

private:
    SpecialFunctionRegistry();
    QMap<QString, Entry> m_entries;
};

// ---- the statements ------------------------------------------------------------------------

// Runs a statement over result tables (qmStatement as sent, sqlStmExeRUN). Its outcome is a new
// tab, a change of the tabs, or an error raised.
void tmExecVirtualStatement(const QString &qmStatement, VirtualRunContext &ctx);

// Copies every row of result table qmSourceTable ("CRVN_VTAB" + n) into the database table
// qmTargetTable on ctx.connection with the generated INSERT of each row, large objects bound as
// parameters, a commit every 10000 rows; returns the rows inserted.
qint64 tmDownloadFromVirtual(const QString &qmSourceTable, const QString &qmTargetTable, VirtualRunContext &ctx);

} // namespace pkq
