#pragma once
// Field detail without a window: what one value of a result is (a picture, a document, Base64
// text, text), how it is shown and converted for viewing, and the files it is saved to, exported
// to, opened from or loaded from. The value is read through a FieldValueSource, which gives a large
// object in pieces, so that a large object of hundreds of megabytes is never held whole to be
// written to a file, and the window (TfrmInfoField) only shows what these functions give it.
#include "core/fieldtype.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>

struct sqlite3_blob;

namespace pkq {

class ResultDatabase;

// ---- content kinds ----------------------------------------------------------------------------
// The kind of a value's content (selImageIndex): its number is the one the window and the facts
// list use.
enum class ContentKind : int {
    None = -1, // a plain value, Null, or not a large object
    Bitmap = 0,
    Png = 1,
    Gif = 2,
    Jpeg = 3,
    Pdf = 4,
    Office = 5, // ZIP package or compound file
    Base64 = 6,
    Rtf = 7,
    Text = 8,
};

// Bytes of the content the detection looks at.
constexpr int kKindHeadBytes = 156;

// The kind of a content from its first bytes (up to 156; more are ignored): the signatures of the
// pictures, PDF and Office files on the first 8 bytes; otherwise the bytes as text (NULs removed
// when there are any, else cut to 78 characters) are Base64 when tmCheckValidB64String says so,
// RTF when the head is "{\rtf1\a", text otherwise. An empty content is text.
ContentKind tmGetPictureFromStream(const QByteArray &qmHead);
// The kind of a file loaded by "Importa", from its extension (letter case ignored); another
// extension is text when its first 8 bytes are all from 32 to 127, else none.
ContentKind contentKindOfFile(const QString &qmFileName, const QByteArray &qmHead);

bool isPictureKind(ContentKind kind); // bitmap, PNG, GIF, JPEG
// The editor's label of a kind ("..Immagine PNG.."; empty for none and text).
QString contentKindLabel(ContentKind kind);
// The kind's name in the facts window ("Immagine PNG"; "nd" for none).
QString contentKindName(ContentKind kind);
// "Errore in lettura immagine [" + "BitMap", "PNG", "GIF" or "JPEG" + "]." for a picture that
// cannot be read.
QString pictureReadError(ContentKind kind);

// ---- the value ------------------------------------------------------------------------------------
// Large objects: the binary large objects and the long texts (memo) of the access layer.
bool isLargeObjectType(FieldType type);

// One value of a result, read on demand. A large object is read in pieces by offset; a plain
// value is given whole.
class FieldValueSource {
public:
    virtual ~FieldValueSource() = default;
    virtual QString fieldName() const = 0;
    virtual FieldType fieldType() const = 0;
    virtual bool isNull() const = 0;
    // The stored value of a plain field (a large object: invalid); Null gives an invalid variant.
    virtual QVariant value() const = 0;
    // Bytes of a large object (0 when Null); for a long text its UTF-8 bytes.
    virtual qint64 size() const = 0;
    // Up to length bytes of a large object from offset (fewer at its end).
    virtual QByteArray read(qint64 offset, qint64 length) const = 0;

    bool isLargeObject() const { return isLargeObjectType(fieldType()); }
    // The first bytes of a large object (those the kind detection reads).
    QByteArray head(qint64 length = kKindHeadBytes) const { return read(0, length); }
    // Every byte of a large object (for what is shown whole: a picture, a text).
    QByteArray readAll() const { return read(0, size()); }
};

// A value held in memory (a value given by the live editor, or a test's).
class BytesFieldSource : public FieldValueSource {
public:
    // A large object's bytes (null QByteArray: Null) or a plain value (invalid: Null).
    BytesFieldSource(QString name, FieldType type, QVariant value);
    QString fieldName() const override { return m_name; }
    FieldType fieldType() const override { return m_type; }
    bool isNull() const override { return !m_value.isValid() || m_value.isNull(); }
    QVariant value() const override { return isLargeObject() ? QVariant() : m_value; }
    qint64 size() const override { return isLargeObject() && !isNull() ? m_bytes.size() : 0; }
    QByteArray read(qint64 offset, qint64 length) const override;

private:
    QString m_name;
    FieldType m_type;
    QVariant m_value;
    QByteArray m_bytes;
};

// One value of a result table, found by the table's row id and the column's position. A large
// object is read through SQLite's incremental reading, piece by piece; nothing but the one value
// is read. Raises DbError when the row or the table is not there or the database is busy.
class ResultFieldSource : public FieldValueSource {
public:
    ResultFieldSource(const ResultDatabase &db, int table, qint64 rowId, int column);
    ~ResultFieldSource() override;
    QString fieldName() const override;
    FieldType fieldType() const override;
    bool isNull() const override { return m_null; }
    QVariant value() const override { return m_value; }
    qint64 size() const override { return m_size; }
    QByteArray read(qint64 offset, qint64 length) const override;

private:
    const ResultDatabase &m_db;
    int m_table, m_column;
    qint64 m_rowId;
    bool m_null = true;
    QVariant m_value;
    qint64 m_size = 0;
    QByteArray m_numberText; // a number kept in a large-object column, as text
    // The large object's reading handle, kept open between pieces (closed with the source).
    void closeBlob() const;
    mutable sqlite3_blob *m_blob = nullptr;
};

// ---- files -----------------------------------------------------------------------------------------
// Pieces in which large objects are copied to and from files.
constexpr qint64 kFieldPieceBytes = 1024 * 1024;

// "Esporta": the whole content of a large object (or a plain value's text as UTF-8) written to a
// file in pieces of 1 MiB, through a temporary file renamed when complete; the bytes written. A
// Null value raises "Il valore dell'attributo [" + field + "] è NULL: nessun contenuto da
// esportare." and writes nothing.
qint64 tmExportFieldContent(const FieldValueSource &qmSource, const QString &qmFileName);
// "Salva": the editor's text written to a file as the system writes text files (ANSI code page,
// CR LF line ends).
void tmSaveFieldText(const QString &qmText, const QString &qmFileName);
// "Importa": copies a file in pieces of 1 MiB into a new temporary file base folder + "Pdf" +
// separator + "DocExpFld_" + time stamp + ".dmy"; returns its name and gives its size. Progress
// (may be empty) hears the bytes copied after each piece. Raises "Il file selezionato [" + file +
// "] è inesistente." or a read/write error; a failed copy leaves no file.
QString tmImportFileToLargeObject(const QString &qmFileName, qint64 &qmSize,
                                  const std::function<void(qint64)> &qmProgress = {});
// The document file a content is opened from: base folder + "BLOB" + separator + "DocExpFld_" +
// time stamp + "." + extension, with the content written into it in pieces.
QString tmWriteFieldDocument(const FieldValueSource &qmSource, const QString &qmExtension);
// A Base64 text first written as UTF-8 to base folder + "BLOB" + separator + "DocExpB64_" + time
// stamp + ".TXT", then decoded into the document file with the extension; the document's name.
// Raises when the text is not Base64.
QString tmDecodeFieldDocument(const FieldValueSource &qmSource, const QString &qmExtension);

// "Conversione in formato B64" of a large object: its bytes in Base64 lines of 76 characters (only
// the first maxBytes when given).
QString tmCnvFromImgToB64(const FieldValueSource &qmDataField, qint64 maxBytes = -1);
// A large object's bytes as the editor shows a text: UTF-8 without its byte-order mark (only the
// first maxBytes when given).
QString largeObjectText(const FieldValueSource &qmSource, qint64 maxBytes = -1);

// Bytes of a large object the editor shows at most: a text or Base64 view of a longer one shows
// its beginning and says so (the whole content goes to a file through "Esporta"), so that the
// window never holds a text of hundreds of megabytes.
constexpr qint64 kShownBytes = 4 * 1024 * 1024;
// The line that ends a view cut at kShownBytes of a content of qmSize bytes.
QString cutContentNote(qint64 qmSize);

// ---- Office document types ---------------------------------------------------------------------
// The chooser "  Tipologia Documento MS Office ": a caption and its extension ("Altro": empty, the
// user types one).
struct OfficeDocumentType {
    QString caption;
    QString extension;
};
const QList<OfficeDocumentType> &officeDocumentTypes();
// The chooser's entry preselected for a remembered extension: the matching one (letter case
// ignored), else "Altro" (the last).
int officeDocumentTypeFor(const QString &qmExtension);
// The last document extension the user confirmed, remembered for the rest of the process.
QString &rememberedDocumentExtension();

// ---- the views --------------------------------------------------------------------------------------
enum class FieldView {
    Original,     // "Visualizzazione valore originario" / "Tipologia originaria"
    HexToEbcdic,  // "Conversione da formato HEX in EBCDIC"
    EbcdicToHex,  // "Conversione da formato EBCDIC in HEX"
    HexToAscii,   // "Conversione da formato HEX in ASCII"
    AsciiToHex,   // "Conversione da formato ASCII in HEX"
    Base64,       // "Conversione in formato B64" / "Visualizza valore in formato B64"
    EditValue,    // "Valore attributo"
    EditSetNull,  // "Imposta valore attributo a NULL"
};

// What the grid does with the field once the detail closes.
struct FieldDetailOutcome {
    enum class Change {
        Unchanged,         // left, or nothing to assign
        SetNull,           // the field becomes Null
        LoadedLargeObject, // the large object's content is replaced by the file's (in pieces)
        NewValue,          // the field takes the text
    };
    Change change = Change::Unchanged;
    QString value;           // NewValue: the text to assign
    QString largeObjectFile; // LoadedLargeObject: the temporary file holding the new content
    qint64 largeObjectSize = -1;
};

// The state of one field detail: the kind, the views offered and the text each shows. The window
// keeps one and shows what it says.
class FieldDetail {
public:
    // displayText: the plain value as the grid shows it (ignored for large objects). editState:
    // the row is being edited or inserted (insertState: inserted, its large object then has no kind).
    FieldDetail(const FieldValueSource &source, const QString &displayText, bool editState, bool insertState = false);

    const FieldValueSource &source() const { return m_source; }
    ContentKind kind() const { return m_kind; }
    bool editState() const { return m_edit; }
    // The views in the drop-down list, and their captions.
    const QList<FieldView> &views() const { return m_views; }
    QStringList viewCaptions() const;
    QString viewCaption(FieldView view) const;
    // The editor's text when the window opens (selOriginalValue).
    const QString &originalText() const { return m_original; }
    // Whether the window opens on the document tab (pictures) and whether it has one (large
    // objects that are not Null).
    bool opensOnDocument() const { return isPictureKind(m_kind); }
    bool hasDocumentTab() const { return m_source.isLargeObject() && !m_source.isNull() && !m_insert; }
    bool importVisible() const { return m_source.isLargeObject() && m_edit; }
    bool exportVisible() const { return m_source.isLargeObject(); }
    // Whether the editor shows only the beginning of the content (longer than kShownBytes); a
    // typed value is then not taken from it.
    bool isCut() const { return m_cut; }

    // The editor's text for a view: the first value back for the first view; for a plain value
    // the conversions of the editor's text as it was when the first conversion was chosen
    // (editorText: the editor now); for a large object the Base64 of its bytes (its own text for
    // Base64 and text kinds). Raises "Errore, in fase di conversione nel formato B64." when the
    // Base64 of a plain value cannot be made.
    QString viewText(FieldView view, const QString &editorText);

    // The outcome of "Conferma" in edit state: the view chosen, the editor's text and the file
    // loaded by "Importa" (empty: none).
    FieldDetailOutcome confirm(FieldView view, const QString &editorText, const QString &loadedFile,
                               qint64 loadedSize) const;

private:
    // A large object's text for the editor, cut at kShownBytes with the note.
    QString shownText() const;

    const FieldValueSource &m_source;
    ContentKind m_kind = ContentKind::None;
    bool m_edit = false, m_insert = false, m_cut = false;
    QList<FieldView> m_views;
    QString m_original;
    QString m_conversionBase;
    bool m_conversionTaken = false;
};

} // namespace pkq
