#pragma once
// Export of a result tab to a file: XLSX workbook, TXT, CSV or JSON.
//
// Every export writes a complete new file next to the target and moves it over the target only
// when it is whole, so a failed or interrupted write never leaves a half-written file behind: an
// appended target is rebuilt (old content, then the new rows) and replaced in one step.
#include "core/pkqerror.h"
#include "core/session.h"
#include "maintenance/valueliterals.h"

#include <QByteArray>
#include <QList>
#include <QSaveFile>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>

namespace pkq {

class BlockWriter;
class ResultDatabase;
class ResultTabs;
class PackedRunner;

enum class ExportFormat { Xlsx, Txt, Csv, Json };

// "XLSX", "TXT", "CSV", "JSON": the sub-folder of the default names and their extension.
QString exportFormatName(ExportFormat qmFormat);
// Format of a file name by its extension; any extension but .XLSX, .CSV, .JSON gives TXT.
ExportFormat exportFormatOfFile(const QString &qmFileName);

// ---- the export menu -----------------------------------------------------------------------

// The state of the export button's menu: one format ticked, the separator and its removal.
struct ExportMenuState {
    bool selExpXlsx = true;
    bool selExpTxt = false;
    bool selExpCSV = false;
    bool selExpJSON = false;
    QString btxExpDatCaption = QStringLiteral("Esporta Dati in Excel");
    QString nmChrSepPfmTxt = QStringLiteral(";");
    QString expChrSepAttCaption = QStringLiteral("Carattere separatore attributi [;]");
    bool srcSelDotv = true; // "Elimina carattere di separazione"

    // Ticks one format, unticks the others, sets the button caption.
    void choose(ExportFormat qmFormat);
    ExportFormat format() const;
    // The answer of the "Imposta carattere" input box: trimmed, ";" when empty; the item caption
    // follows it.
    void setSeparatorAnswer(const QString &qmAnswer);
    // Takes the separator and its removal from the window's export defaults and gives them back.
    void loadDefaults(const ExportDefaults &qmDefaults);
    void storeDefaults(ExportDefaults &qmDefaults) const;
};

// The file of the last export, opened by "Apre File" and named in its hint.
struct LastExportFile {
    QString file;
    QString hint;          // btxOpnExp's hint
    QStringList bodyData;  // its attached data text, for a mail that carries the data in its body
};
LastExportFile &tmLastExportFile();

// ---- target names --------------------------------------------------------------------------

// The file an export writes. qmTarget is the target named by the statement's directives (or
// empty); qmCommandLineTarget the second command-line argument of a run started with exactly two
// (or empty), which takes the place of the named target. A named target sets the format by its
// extension; "#VAR#" (any case) gives prefix + "_" + time stamp + "." + format in the target's
// folder when it exists, else the default name; the default name is base folder + format + "/" +
// "ExpPfm_" + time stamp + "." + format, its folder created when missing.
//
// The names made with a time stamp are claimed as they are made: the file is created empty and
// exclusively, and a name that some other run (or an earlier file) holds already takes the next
// free time stamp, so that two runs never write one file. tmExportResultTable writes a claimed
// name as a new file (no append to the empty one) and removes it again when the export fails.
QString tmResolveExportTarget(const QString &qmTarget, ExportFormat &ioFormat,
                              const QString &qmCommandLineTarget = QString());

// ---- one writer at a time ------------------------------------------------------------------

// An exclusive lock on a target for the life of the object, so that exports of parallel runs to
// one file (appends above all) follow each other instead of losing each other's rows. The lock
// is held on the empty hidden file "." + name + ".lock" beside the target, removed on release;
// one left behind by a run that ended abruptly holds no lock and is reused and removed by the
// next export. While it waits, window messages keep flowing. Raises "Errore rilevato in sede di
// scrittura file [" + target + "]." CR LF + reason when the lock file cannot be made, or when this
// process holds the target's lock already (an export started while another one to the same file
// waits or writes).
class ExportTargetLock {
public:
    explicit ExportTargetLock(const QString &qmTarget);
    ~ExportTargetLock();
    ExportTargetLock(const ExportTargetLock &) = delete;
    ExportTargetLock &operator=(const ExportTargetLock &) = delete;
    static QString lockFileOf(const QString &qmTarget);

private:
    QByteArray m_path;
    int m_fd = -1;
};

// ---- delimited values ----------------------------------------------------------------------

// A value of a TXT or CSV line whose separators are kept: a value holding the separator, a CR or
// an LF, or beginning with a double quote, is enclosed in double quotes with its inner quotes
// doubled, as spreadsheets and CSV readers take it; any other value is returned as it is.
QString tmDelimitedField(const QString &qmValue, const QString &qmSeparator);

// ---- JSON ----------------------------------------------------------------------------------

// A JSON string with every character below 32 or above 127 written as \u escape (plain ASCII).
QString jsonAsciiString(const QString &qmText);
// One row object, pairs in the order of the fields: Null null, integer types a 64-bit integer,
// ftBoolean true/false, ftFloat/ftCurrency/ftBCD/ftFMTBcd a number, the rest a string from
// tmSetValCmpExtra with qmDriverId with "{" and "}" replaced by blanks.
QString jsonRowObject(const FieldRow &qmRow, const QString &qmDriverId);

// Writes a JSON array of row objects: "[" CR LF, "  " + object, "," CR LF + "  " + object, ...,
// CR LF "]" CR LF. The file appears under its name only at jspClose (written through a temporary
// file); a writer dropped without jspClose leaves nothing. Write errors raise "Errore rilevato in
// sede di scrittura file Json." CR LF + the reason.
class TJSONWriterStream {
public:
    TJSONWriterStream();
    ~TJSONWriterStream();
    TJSONWriterStream(const TJSONWriterStream &) = delete;
    TJSONWriterStream &operator=(const TJSONWriterStream &) = delete;

    void jspCreate(const QString &qmFileName);
    void jspAddRow(const QString &qmObject);
    // The same for an object already written as plain ASCII bytes.
    void jspAddRow(const char *qmObject, qsizetype qmLength);
    void jspClose();
    qint64 rowCount() const { return m_rows; }

private:
    void put(const char *bytes, qsizetype length);
    void flush();
    [[noreturn]] void fail(const QString &reason);
    std::unique_ptr<QSaveFile> m_file;
    std::unique_ptr<BlockWriter> m_writer; // writes m_file on a thread of its own
    std::string m_pending;                 // handed to the writer in blocks of about 1 MiB
    qint64 m_rows = 0;
};

// The file the rows of an append to the existing JSON file qmTarget are first written to: base
// folder + "Json/ExpPfm_" + time stamp + ".JSON"; without a base folder a hidden file beside the
// target ("." + target name + ".ExpPfm_" + time stamp + ".JSON"), so nothing lands in the
// program's current folder.
QString tmJsonStagingFile(const QString &qmTarget);

// Adds qmSrcFile to qmDestFile. For JSON files the closing "]" of the destination (after trailing
// tabs, blanks, CR, LF) is cut and the source's opening "[" becomes ","; an empty array on either
// side joins without a stray comma. The new destination is written whole beside the old one and
// then replaces it. A missing source raises "File sorgente errato o mancante: " + name.
void tmExecAppendFile(const QString &qmDestFile, const QString &qmSrcFile, bool qmIsJSONFile);

// ---- the export ----------------------------------------------------------------------------

struct ExportOptions {
    ExportFormat format = ExportFormat::Xlsx;
    QString target; // resolved file name (tmResolveExportTarget)
    QString separator = QStringLiteral(";");
    bool removeSeparator = true;                 // srcSelDotv
    QList<qint64> pickedRows;                    // row numbers (from 1, in the tab's order); empty: all
    QList<int> columns;                          // column indexes; empty: all
    QString driverId = QStringLiteral("SQLITE"); // the connection's driver (JSON strings)
    QString sheetTitle;                          // tab title, for the sheet name of a new workbook
    bool collectBodyData = false;                // fill locInBodyAttachedData
    QString orderBy;                             // the grid's sort (empty: the table's order)
    // The grid's sorted or filtered rows: the statement selecting them from the table in the
    // grid's order (ResultRowCache::viewStatement) and how many it gives; empty: the table's rows
    // in orderBy's order. Picked rows are then numbered in this order.
    QString viewStatement;
    qint64 viewRows = 0;
    std::function<bool()> stopRequested;
    // Formats every value through the value-literal services (fieldValueText, tmSetValCmpExtra,
    // ansiEncode) instead of straight from the result table; the body data always takes this way.
    // Both ways write the same bytes.
    bool perValueServices = false;
};

struct ExportOutcome {
    QString file;
    qint64 rows = 0; // rows written
    bool appended = false;
    bool stopped = false; // the user stopped it: the file holds the rows done
    QStringList locInBodyAttachedData;
    // "correttamente", "parzialmente" or "in errore".
    QString outcomeWord() const;
};

// Writes the rows of result table qmTable, holding the target's ExportTargetLock from the test of
// whether it exists to the replacement of the file. Raises PkqError on failure, leaving an
// existing target as it was. With removeSeparator off, values are enclosed as tmDelimitedField
// does.
ExportOutcome tmExportResultTable(const ResultDatabase &qmDb, int qmTable, const ExportOptions &qmOptions);

// The export button on a result tab: checks the tab's table, resolves the target from the
// directives of the tab's statement (and the command-line target), exports, shows the message
// "Preparazione file [...], eseguita ..." and remembers the file as tmLastExportFile.
ExportOutcome tmExportTab(ResultTabs &qmTabs, int qmPosition, const ExportMenuState &qmMenu, ExportOptions qmOptions,
                          const PkqSession &qmSession);

// The final message box and the "Apre File" hint of a finished export.
void tmExportFinished(const ExportOutcome &qmOutcome);

// Batch post-processing of one packed query: exports the current result to the target of its
// directives (or the command-line target, or the default name), records the rows in dcRecordCount
// and adds them to dcBatchTotalRecord; then mails it as the directives say (tmBatchSendMail).
void tmBatchExportResult(PackedRunner &qmRunner);

} // namespace pkq
