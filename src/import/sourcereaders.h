#pragma once
// The import sources: plain text, delimited text, workbooks and JSON files turned into records
// (lists of field texts in column order), counted beforehand for the progress display, and the
// column layout derived from a source for a table that does not exist yet or a result table.
// Every reader streams: memory stays flat in the size of the file.
#include <QByteArrayView>
#include <QChar>
#include <QString>
#include <QStringList>
#include <QVarLengthArray>
#include <QVector>
#include <functional>
#include <memory>

namespace pkq {

// The kind of a source, from the upper-cased extension of its name.
enum class SourceKind { Text = 1, Delimited = 2, Workbook = 3, Other = 4, Json = 5 };
SourceKind importSourceKind(const QString &qmFileName);

// ---- text encodings --------------------------------------------------------------------------

enum class TextEncoding { Ansi, Utf8, Utf16BE, Utf16LE };
// The encoding a text source is read with: by its byte-order mark, else the system's ANSI code
// page. A file that cannot be read raises PkqError.
TextEncoding tmReadBOMandDetectEncoding(const QString &qmFileName);
// "ANSI", "UTF-8", "UTF-16BE", "UTF-16LE".
QString textEncodingName(TextEncoding qmEncoding);

// Reads the lines of a text file in the given encoding (the byte-order mark skipped), one at a
// time, in blocks: a line ends at LF, a CR before it is dropped.
class SourceLineReader {
public:
    SourceLineReader(const QString &qmFileName, TextEncoding qmEncoding);
    ~SourceLineReader();
    SourceLineReader(const SourceLineReader &) = delete;
    SourceLineReader &operator=(const SourceLineReader &) = delete;
    // The next line; false at the end of the file.
    bool readLine(QString &qmLine);
    qint64 bytesRead() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// ---- normaliser ------------------------------------------------------------------------------

// Cuts an unbroken file into lines. A tag that reads as a whole number is a record length: the
// file is cut into blocks of that many bytes, each followed by CR LF. Any other tag is a record
// tag (a blank appended unless it ends with ">"): every occurrence is preceded by CR LF; the file
// is read in blocks of qmBufferLen bytes and a record never gets a line end of its own inside.
void tmWriteFileNormalized(const QString &qmFileNameOri, const QString &qmFileNameDes, const QString &qmValuesTag,
                           int qmBufferLen = 4096);

// ---- delimited text --------------------------------------------------------------------------

// What the delimited pre-pass wrote: one logical record a line (UTF-8), the physical line breaks
// inside quoted fields and the lines joined to a short record written as "<lf>".
struct DelimitedPrepass {
    QString workFile;
    qint64 records = 0;
};
// Joins the records split over several lines (a quoted field still open, or fewer fields than the
// first line) into one line each. A quoted field still open at the end of the file is refused,
// naming the record where it started.
DelimitedPrepass tmDelimitedPrepass(const QString &qmFileName, QChar qmSep, const QString &qmWorkFile);

// Splits one delimited record into its fields. A field that begins with a double quote runs to
// the closing quote (separators inside stay in the value, a doubled quote is one quote); "<lf>"
// becomes CR LF.
QStringList tmSplitDelimitedRecord(const QString &qmStr, QChar qmSep);

// ---- JSON ------------------------------------------------------------------------------------

// One flat JSON object: the type letter of each member ("S" text, "F" decimal number, "I" whole
// number) and its value text (decimals with the system's decimal separator; null gives "NULL",
// which the load writes as a Null; true and false give "TRUE" and "FALSE").
struct JsonFlatObject {
    QStringList names, values, types;
};
// Parses one object. A text that is not one flat object (nested object or array, bad syntax,
// text after the end) raises PkqError with qmRecordName in the message.
JsonFlatObject tmJsonParseFlatObject(const QString &qmStrValue, const QString &qmRecordName = QString());
// The values of one flat object, or with qmReturnFieldNames its member names each followed by
// "[" + type letter + "]".
QStringList tmJsonSplitBuffer(const QString &qmStrValue, bool qmReturnFieldNames);

// Cuts the text of a JSON file into object texts, outermost braces matched outside strings.
// Whitespace, "[", "]" and "," between objects are skipped; any other text there, and an object
// never closed, raise PkqError naming the record.
class JsonObjectScanner {
public:
    // Feeds a piece of text; onObject gets each complete object text with its record number
    // (from 1). Returning false stops the scan.
    bool feed(const QString &qmText, const std::function<bool(const QString &, qint64)> &qmOnObject);
    // The end of the source: raises when an object is still open.
    void finish() const;
    qint64 records() const { return m_records; }

private:
    QString m_current;
    int m_depth = 0;
    bool m_inString = false, m_escape = false;
    qint64 m_records = 0;
};

// ---- records of a source ---------------------------------------------------------------------

// What a load reads: the source (after normalisation), its kind, the separator and header flag.
struct SourceDescription {
    QString fileName;
    SourceKind kind = SourceKind::Text;
    QChar separator = QLatin1Char(';');
    bool skipFirstRow = true;
};

// Delivers the records of a source in order. A delimited source goes through the pre-pass first
// (its work file is removed when the reader goes).
class ImportRecordReader {
public:
    explicit ImportRecordReader(const SourceDescription &qmSource);
    ~ImportRecordReader();
    ImportRecordReader(const ImportRecordReader &) = delete;
    ImportRecordReader &operator=(const ImportRecordReader &) = delete;

    // The data records (the header row not counted). Reads the source once.
    qint64 countRecords();
    // Each data record with its number (from 1, the header not counted); returning false stops.
    void readRecords(const std::function<bool(const QStringList &qmFields, qint64 qmRecord)> &qmOnRecord);

    // A delimited record as UTF-8 bytes: the line with its control characters blanked and its
    // fields, each the UTF-8 of the field readRecords gives. Valid while the call lasts.
    struct RecordBytes {
        QByteArrayView line;
        QVarLengthArray<QByteArrayView, 32> fields;
        // The fields as readRecords gives them.
        QStringList texts(QChar qmSep) const;
    };
    // Whether readRecordBytes serves this source: delimited text with a separator of one byte.
    bool readsRecordBytes() const;
    // The records of readRecords without decoding them: the work file read in large blocks and
    // split where its bytes are.
    void readRecordBytes(const std::function<bool(const RecordBytes &qmRecord, qint64 qmNumber)> &qmOnRecord);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// UTF-8 bytes as text, a U+FEFF at the start kept as the character it is (QString::fromUtf8
// takes it for a byte-order mark and drops it).
QString tmUtf8Text(QByteArrayView qmBytes);

// Text cleaning of the line loader and of text columns: every control character other than CR
// and LF becomes a blank. Letters beyond ASCII stay: they are the text.
QString tmCleanControlChars(const QString &qmText);

// ---- derived layout --------------------------------------------------------------------------

struct DerivedLayout {
    QStringList names;   // column names
    QVector<int> maxLengths;
    QStringList types;   // "S", "F", "I"
    QStringList lines;   // the lines of the creation proposal
    int longestLine = 0; // plain text: the longest line
    bool hasData() const { return !names.isEmpty() || longestLine > 0; }
};
// The layout of a text, delimited or JSON source. No record at all raises
// "Nessun record reperibile da file origine selezionato [" + source + "].".
DerivedLayout tmDeriveLayoutFromText(const SourceDescription &qmSource);
// The layout of a workbook's first sheet; qmQuoteNames passes each name through the field-name
// quoting (a table that does not exist yet).
DerivedLayout tmDeriveLayoutFromWorkbook(const QString &qmFileName, bool qmQuoteNames);
// A workbook header cell made a column name (k counts from 1).
QString tmWorkbookColumnName(const QString &qmHeader, int k, const QStringList &qmUsed);

} // namespace pkq
