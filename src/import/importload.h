#pragma once
// The load of a local file into a database table or a result table ("Conferma importazione
// dati"), headless: the checks of a start, the target structure, the creation of a missing table,
// the INSERT of each record, a commit every N records, progress with a stop, the batch log lines
// and the report of a failing INSERT. The dialog, the command IMPORTDATAFROMFILE and pkqtool all
// run it through TzptImportLoader.
#include "core/fieldtype.h"
#include "import/sourcereaders.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>
#include <functional>
#include <memory>

namespace pkq {

class DbConnection;

// 0 = interactive; 10 = started by the command, no user input; 99 = the same in batch mode.
enum class ImportRunMode { Interactive = 0, Command = 10, Batch = 99 };

// One column of the target table, in catalogue order.
struct ImportColumn {
    QString name;     // upper case
    QString typeText; // catalogue type name
    QString nulls;    // "Y"/"N"; empty where the catalogue gives none
    int length = 0;   // declared length (precision where there is one)
    int displayLength = 0;
    int scale = 0;
    FieldType fieldType = FieldType::ftString;
    bool generated = false; // the database gives the value (identity, generated column)
};
using TzptDataStructure = QVector<ImportColumn>;

// The target's columns: the access layer's description of the table for most drivers (with the
// identity and generated columns each database reports), the catalogue query for "DB2" and "ORA".
// Empty when the table does not exist.
TzptDataStructure tmReadImportStructure(DbConnection &qmConnection, const QString &qmDriverId,
                                        const QString &qmOpSystem, const QString &qmOwner, const QString &qmTable);

// "CREATE TABLE target ( " with the layout lines, one a line ("TXT_REC CHAR (nnnn)" without any).
QString tmImportCreateStatement(const QString &qmTarget, const QStringList &qmLines);
// The INSERT template with "&FLDnnnn" for each column that the database does not generate; the
// other columns named when there is a generated one.
QString tmImportInsertTemplate(const TzptDataStructure &qmStructure, const QString &qmOwner, const QString &qmTable);

// How one field of a record reaches the database.
struct ImportValue {
    enum class Kind { Literal, Keyword, Null, LobParameter };
    Kind kind = Kind::Literal;
    QString sql;     // the text put in the statement
    QVariant bound;  // the value bound in the fast way (Literal, Null)
    bool bindable = true;
};
// The value of field i (from 0) for its column: keywords as written, else the literal of the
// value renderer for the column's type; ":BLOBFIELD" + (i + 1) for a large object. Without
// qmStatementText only the bound value is wanted, and long literals are not cut into the pieces a
// statement shows.
ImportValue tmImportFieldValue(const QString &qmField, int qmIndex, const ImportColumn &qmColumn,
                               const QString &qmDriverId, const QString &qmOpSystem, bool qmStatementText = true);

// What the caller gives a load (the dialog's creation parameters and fields).
struct ImportSettings {
    QString driverId;   // xthDriverId
    QString opSystem;   // xthOpSystem
    QString userName;   // xthUser_Name (default owner)
    QString tableOwner; // xthTableOwner
    QString tableName;  // xthTableName
    QString sourceFile;
    QChar separator = QLatin1Char(';');
    QString normFile;                       // xthNormFile: record length or record tag
    bool skipFirstRow = true;               // xthSkipFirstRow
    QString commitText = QStringLiteral("10000"); // the commit field; empty: no intermediate commits
    ImportRunMode mode = ImportRunMode::Interactive;
    QString logFile;      // first generic line: the activity log of a batch run
    bool writeLog = true; // srcWriteLogEnabled
    QStringList forbiddenTables;
    // Rendered values bound to one prepared INSERT, through the driver's bulk road where it has
    // one; the statement of each record is built only for a failure's report.
    bool fast = true;
};

// What the caller reads after the load.
struct ImportOutcome {
    bool srcSelected = false;
    qint64 srcTotalRecord = 0;
    QString srcTableNameCreated;
    qint64 recordsRead = 0;
    qint64 recordsCommitted = 0;
    bool noRecords = false; // the source had no record ("Nessun record disponibile.")
    // A result-table target: the rows, in a private SQLite table the caller hands on.
    std::shared_ptr<DbConnection> staging;
    QString stagingTable;
};

// "Tabella virtuale": the target names a result table.
bool tmImportTargetIsVirtual(const QString &qmTableName);

class TzptImportLoader {
public:
    // Owner and table are upper-cased; for "PG" both lower-cased unless the table is a result
    // table; "MYSQL" keeps them as given (its names are case-sensitive on this platform).
    TzptImportLoader(DbConnection &qmConnection, ImportSettings qmSettings);
    ~TzptImportLoader();

    const ImportSettings &settings() const { return m_s; }
    QString targetText() const; // owner.table, or the table alone
    // "Esegue": every check, then the load. Check failures raise their message with nothing
    // loaded; a failing INSERT is reported and its message raised.
    ImportOutcome run();
    // "Interrompi" confirmed: the load stops after the current record.
    void requestStop() { m_stop = true; }
    bool stopRequested() const;

    // Told at each progress step (position, maximum) and with each caption ("Avvia lettura
    // origine dati..", "Normalizzazione file origine..", "Importazione dati in corso... [p/m]").
    std::function<void(qint64, qint64)> onProgress;
    std::function<void(const QString &)> onCaption;
    // Asked with the progress, next to the stop request (the window's stop button, a signal).
    std::function<bool()> externalStop;

    struct Impl;

private:
    DbConnection &m_cnn;
    ImportSettings m_s;
    bool m_stop = false;
};

} // namespace pkq
