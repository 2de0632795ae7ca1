/*
 * Recognises what one result value holds, reads it through a common source interface, and turns it
 * into editor texts, files and an edit outcome. A source answers null, size and piecewise reads,
 * whether its bytes lie in memory or behind an SQLite blob handle. The detail state takes the kind
 * from the first bytes, derives from it the views and the opening text, and fetches more content
 * only when a view needs it. The file functions draw on the same sources, so large content moves
 * in pieces. A detail keeps only a reference to its source, which must outlive it.
 */
#include "run/fielddetail.h"

#include "core/base64.h"
#include "core/codetables.h"
#include "core/dbaccess.h"
#include "core/helpers.h"
#include "core/pkqerror.h"
#include "core/sqliteutil.h"
#include "core/wholefile.h"
#include "run/resultdb.h"

#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

namespace pkq {

// ---- content kinds ----------------------------------------------------------------------------

ContentKind tmGetPictureFromStream(const QByteArray &qmHead)
{
    // Signatures are tried first and text guesses last, so a binary format is settled before its
    // bytes are treated as characters. The result is never None: whatever matches nothing ends as
    // Text.
    const QByteArray bytes = qmHead.left(kKindHeadBytes);
    const QByteArray head = bytes.left(8);
    if (head.startsWith("BM"))
        return ContentKind::Bitmap;
    // Hex escapes above 7F need the byte comparison used here. All eight bytes must match, so a
    // content shorter than the signature falls through to the later tests.
    if (head == QByteArray("\x89PNG\r\n\x1a\n", 8))
        return ContentKind::Png;
    if (head.startsWith("GIF"))
        return ContentKind::Gif;
    if (head.startsWith("\xFF\xD8"))
        return ContentKind::Jpeg;
    // The first byte is skipped, so "%PDF" matches by its second to fourth characters.
    if (head.mid(1, 3) == "PDF")
        return ContentKind::Pdf;
    // The explicit length 6 matters because the ZIP signature ends in a NUL, which a plain C
    // string would lose. The compound file signature has no NUL and is compared on seven bytes.
    if (head.startsWith(QByteArray("PK\x03\x04\x14\x00", 6)) || head.startsWith("\xD0\xCF\x11\xE0\xA1\xB1\x1A"))
        return ContentKind::Office;
    // Otherwise the bytes as text: a text with NULs (UTF-16, say) loses them, another is cut to the
    // first Base64 line and its line end.
    QString text;
    // For UTF-16 text in the Latin range every second byte is NUL, so 156 bytes shrink to 78
    // characters: 76 of Base64 and a CR LF, the same length as the cut in the other branch.
    if (bytes.contains('\0')) {
        QByteArray noNul = bytes;
        noNul.replace('\0', QByteArray());
        text = QString::fromLatin1(noNul);
    } else {
        text = QString::fromLatin1(bytes.left(78));
    }
    if (tmCheckValidB64String(text))
        return ContentKind::Base64;
    // The literal is exactly eight characters long, the length of the head, so equality works here
    // as a prefix test.
    if (head == "{\\rtf1\\a")
        return ContentKind::Rtf;
    return ContentKind::Text;
}

// A known extension decides alone, without a look at the content. Only an unknown or missing one
// makes the first bytes count.
ContentKind contentKindOfFile(const QString &qmFileName, const QByteArray &qmHead)
{
    // Only the part after the last dot counts, so "data.csv.pdf" is judged as PDF.
    const QString ext = QFileInfo(qmFileName).suffix().toUpper();
    static const QList<std::pair<QStringList, ContentKind>> kByExtension = {
        {{QStringLiteral("BMP")}, ContentKind::Bitmap},
        {{QStringLiteral("PNG")}, ContentKind::Png},
        {{QStringLiteral("GIF")}, ContentKind::Gif},
        {{QStringLiteral("JPG"), QStringLiteral("JPEG")}, ContentKind::Jpeg},
        {{QStringLiteral("PDF")}, ContentKind::Pdf},
        {{QStringLiteral("XLSX"), QStringLiteral("XLS"), QStringLiteral("DOCX"), QStringLiteral("DOC"),
          QStringLiteral("MSG")},
         ContentKind::Office},
        {{QStringLiteral("RTF")}, ContentKind::Rtf},
        {{QStringLiteral("TXT"), QStringLiteral("CSV"), QStringLiteral("XML")}, ContentKind::Text},
    };
    for (const auto &[extensions, kind] : kByExtension)
        if (extensions.contains(ext))
            return kind;
    const QByteArray head = qmHead.left(8);
    // Fewer than eight bytes are too few to judge, so a short file with an unknown extension has
    // no kind even when it is readable text.
    if (head.size() < 8)
        return ContentKind::None;
    // The cast matters where char is signed, since a byte such as E8 would otherwise compare as
    // negative. Tab, CR and LF lie below 32, so one of them among the first eight bytes also gives
    // None.
    for (char c : head)
        if (uchar(c) < 32 || uchar(c) > 127)
            return ContentKind::None;
    return ContentKind::Text;
}

bool isPictureKind(ContentKind kind)
{
    return kind == ContentKind::Bitmap || kind == ContentKind::Png || kind == ContentKind::Gif
           || kind == ContentKind::Jpeg;
}

namespace {
// The name of each kind in the facts window, in the order of the kinds from bitmap to text.
const char *const kKindNames[] = {"Immagine BMP",  "Immagine PNG",       "Immagine GIF",
                                  "Immagine JPEG", "Documento PDF",      "Documento MS Office",
                                  "Documento B64", "Documento RTF",      "Documento Testo"};
} // namespace

QString contentKindName(ContentKind kind)
{
    // The number of the kind is the index into the name table, so the table must keep the order of
    // the enum. None is -1 and gets "nd", as does a number above 8.
    const int k = int(kind);
    return k < 0 || k > 8 ? QStringLiteral("nd") : QString::fromUtf8(kKindNames[k]);
}

QString contentKindLabel(ContentKind kind)
{
    if (kind == ContentKind::None || kind == ContentKind::Text)
        return QString();
    return QStringLiteral("..") + contentKindName(kind) + QStringLiteral("..");
}

QString pictureReadError(ContentKind kind)
{
    QString name;
    switch (kind) {
    case ContentKind::Bitmap: name = QStringLiteral("BitMap"); break;
    case ContentKind::Png: name = QStringLiteral("PNG"); break;
    case ContentKind::Gif: name = QStringLiteral("GIF"); break;
    case ContentKind::Jpeg: name = QStringLiteral("JPEG"); break;
    default: name = contentKindName(kind); break;
    }
    return QStringLiteral("Errore in lettura immagine [") + name + QStringLiteral("].");
}

bool isLargeObjectType(FieldType type) { return isBlobType(type) || isMemoType(type); }

// ---- sources --------------------------------------------------------------------------------------

BytesFieldSource::BytesFieldSource(QString name, FieldType type, QVariant value)
    : m_name(std::move(name)), m_type(type), m_value(std::move(value))
{
    // Virtual calls in a constructor reach this class's own overrides, which read members already
    // initialised above. A text is turned into UTF-8 once, so size and offsets count bytes and not
    // characters.
    if (isLargeObject() && !isNull())
        m_bytes = m_value.typeId() == QMetaType::QString ? m_value.toString().toUtf8() : m_value.toByteArray();
}

QByteArray BytesFieldSource::read(qint64 offset, qint64 length) const
{
    // An offset at or past the end gives an empty array and no error, which the piecewise loops
    // take as the end of the content. A length reaching past the end is shortened by mid.
    if (offset < 0 || offset >= m_bytes.size() || length <= 0)
        return QByteArray();
    return m_bytes.mid(offset, length);
}

namespace {
[[noreturn]] void raiseEngine(sqlite3 *db)
{
    // Message and extended code describe the latest failed call on this connection, so this must
    // run before another call on it replaces them.
    throw DbError(QString::fromUtf8(sqlite3_errmsg(db)), DbErrorKind::SQLite,
                  QString::number(sqlite3_extended_errcode(db)));
}

// Called when a source is built and again before each blob read, because the database can become
// busy or the table be closed between two pieces.
void requireIdle(const ResultDatabase &db, int table)
{
    if (db.isBusy())
        throw DbError(QStringLiteral("Elaborazione dei risultati in corso."), DbErrorKind::SQLite);
    if (!db.isOpen(table))
        throw PkqError(QStringLiteral("Tabella [") + ResultDatabase::tableName(table)
                       + QStringLiteral("] non disponibile."));
}

// An open incremental reading of one large object, closed at the end of the scope.
struct BlobHandle {
    // Stays null until an open succeeds, so the destructor closes nothing after a failed one.
    sqlite3_blob *blob = nullptr;
    ~BlobHandle()
    {
        if (blob)
            sqlite3_blob_close(blob);
    }
};
} // namespace

// Everything but a large object's content is settled here: null state, size and plain value. The
// database is kept by reference and must outlive the source.
ResultFieldSource::ResultFieldSource(const ResultDatabase &db, int table, qint64 rowId, int column)
    : m_db(db), m_table(table), m_column(column), m_rowId(rowId)
{
    requireIdle(db, table);
    const QVector<ResultColumn> &columns = db.columns(table);
    if (column < 0 || column >= columns.size())
        throw PkqError(QStringLiteral("Colonna non disponibile."));
    const ResultColumn &c = columns.at(column);
    const QString from = QStringLiteral(" FROM ") + sqliteQuoted(ResultDatabase::tableName(table))
                         + QStringLiteral(" WHERE ") + db.rowIdName(table) + QStringLiteral(" = ?1");
    // A large object is only asked its storage class and size here (SQLite answers both without
    // reading the content); a plain value is read whole.
    const QString sql = isLargeObjectType(c.type)
                            ? QStringLiteral("SELECT typeof(") + sqliteQuoted(c.name) + QStringLiteral("), CASE WHEN typeof(")
                                  + sqliteQuoted(c.name) + QStringLiteral(") IN ('integer', 'real') THEN ")
                                  + sqliteQuoted(c.name) + QStringLiteral(" END") + from
                            : QStringLiteral("SELECT ") + sqliteQuoted(c.name) + from;
    SqliteStmt st;
    if (sqlitePrepare(db.handle(), sql.toUtf8(), st) != SQLITE_OK)
        raiseEngine(db.handle());
    sqlite3_bind_int64(st.get(), 1, rowId);
    const int rc = sqlite3_step(st.get());
    // No row at all means the row id is gone, which differs from a row whose value is NULL.
    if (rc == SQLITE_DONE)
        throw PkqError(QStringLiteral("Riga non disponibile."));
    if (rc != SQLITE_ROW)
        raiseEngine(db.handle());
    if (isLargeObjectType(c.type)) {
        // The storage class is asked first because SQLite opens a blob handle only on a stored
        // blob or text, and fails on an integer, a real or a NULL.
        const QByteArray storage = reinterpret_cast<const char *>(sqlite3_column_text(st.get(), 0));
        m_null = storage == "null";
        if (!m_null && storage != "blob" && storage != "text") {
            // a number kept in a large-object column: its text is the content
            m_numberText = QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(st.get(), 1)));
            // The integer 12345 in such a column gives the text "12345" and size 5. A non-null
            // m_numberText later tells read to serve the bytes from memory.
            m_size = m_numberText.size();
        } else if (!m_null) {
            BlobHandle h;
            // This short-lived handle only serves to learn the size and closes with the scope;
            // read opens its own when the first piece is asked for. The flag 0 opens it read-only.
            if (sqlite3_blob_open(db.handle(), "main", ResultDatabase::tableName(table).toUtf8().constData(),
                                  c.name.toUtf8().constData(), rowId, 0, &h.blob)
                != SQLITE_OK)
                raiseEngine(db.handle());
            m_size = sqlite3_blob_bytes(h.blob);
        }
    } else {
        m_value = ResultDatabase::valueOf(st.get(), 0, c);
        // An invalid variant is how a plain column reports NULL.
        m_null = !m_value.isValid();
    }
}

ResultFieldSource::~ResultFieldSource() { closeBlob(); }

// Name and type are looked up in the table's columns at each call, so the column must still be at
// its position while the source is in use.
QString ResultFieldSource::fieldName() const { return m_db.columns(m_table).at(m_column).name; }

FieldType ResultFieldSource::fieldType() const { return m_db.columns(m_table).at(m_column).type; }

QByteArray ResultFieldSource::read(qint64 offset, qint64 length) const
{
    if (m_null || offset < 0 || offset >= m_size || length <= 0)
        return QByteArray();
    if (!m_numberText.isNull())
        return m_numberText.mid(offset, length);
    requireIdle(m_db, m_table);
    // SQLite refuses a read that passes the end of the blob, so the last piece is shortened: with
    // size 2500000, offset 2097152 and length 1048576, 402848 bytes are read.
    const qint64 n = std::min(length, m_size - offset);
    QByteArray out(n, Qt::Uninitialized);
    // The handle stays open between pieces: SQLite then remembers where the pages of the large
    // object lie, and a piece far into it is not found again from its first page. A handle that
    // expired (the table changed meanwhile) is opened again once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // True for the first piece and again after an expired handle was closed below.
        if (!m_blob) {
            const ResultColumn &c = m_db.columns(m_table).at(m_column);
            if (sqlite3_blob_open(m_db.handle(), "main", ResultDatabase::tableName(m_table).toUtf8().constData(),
                                  c.name.toUtf8().constData(), m_rowId, 0, &m_blob)
                != SQLITE_OK) {
                closeBlob();
                raiseEngine(m_db.handle());
            }
        }
        // The narrowing to int loses nothing, because the size itself came from SQLite as an int
        // and both offset and n stay within it.
        const int rc = sqlite3_blob_read(m_blob, out.data(), int(n), int(offset));
        if (rc == SQLITE_OK)
            return out;
        closeBlob();
        // SQLITE_ABORT marks an expired handle, the one case a reopening can cure. Any other error
        // leaves the loop at once and is raised below.
        if (rc != SQLITE_ABORT)
            break;
    }
    raiseEngine(m_db.handle());
}

void ResultFieldSource::closeBlob() const
{
    if (m_blob)
        sqlite3_blob_close(m_blob);
    // The reset makes the next read open a new handle and keeps the destructor from closing the
    // same one twice.
    m_blob = nullptr;
}

// ---- files ----------------------------------------------------------------------------------------

namespace {
// Streams a large object into a file writer in pieces of 1 MiB.
qint64 writePieces(const FieldValueSource &source, WholeFileWriter &out)
{
    // A content of 2.5 MiB takes three pieces, the last of half a MiB. An empty piece ends the
    // loop, which could not advance otherwise, so the result counts the bytes really written.
    const qint64 total = source.size();
    qint64 done = 0;
    while (done < total) {
        const QByteArray piece = source.read(done, kFieldPieceBytes);
        if (piece.isEmpty())
            break;
        out.write(piece.constData(), piece.size());
        done += piece.size();
    }
    return done;
}

} // namespace

qint64 tmExportFieldContent(const FieldValueSource &qmSource, const QString &qmFileName)
{
    // Checked before the writer exists, so a Null value does not touch the target file.
    if (qmSource.isNull())
        throw PkqError(QStringLiteral("Il valore dell'attributo [") + qmSource.fieldName()
                       + QStringLiteral("] è NULL: nessun contenuto da esportare."));
    WholeFileWriter out(qmFileName);
    qint64 written = 0;
    if (qmSource.isLargeObject()) {
        written = writePieces(qmSource, out);
    } else {
        const QByteArray bytes = qmSource.value().toString().toUtf8();
        out.write(bytes.constData(), bytes.size());
        written = bytes.size();
    }
    // Reached only when every write succeeded; an exception on the way skips it and leaves the
    // target name without the new content.
    out.commit();
    return written;
}

void tmSaveFieldText(const QString &qmText, const QString &qmFileName)
{
    QString text = qmText;
    // All line ends become LF first and CR LF afterwards. Replacing LF directly would turn an
    // existing CR LF into CR CR LF. "a\r\nb\nc" ends as "a\r\nb\r\nc".
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    tmWriteFileWhole(qmFileName, ansiEncode(text));
}

QString tmImportFileToLargeObject(const QString &qmFileName, qint64 &qmSize,
                                  const std::function<void(qint64)> &qmProgress)
{
    QFile in(qmFileName);
    // A folder also fails this test, so the message about a missing file covers it too.
    if (!QFileInfo(qmFileName).isFile())
        throw PkqError(QStringLiteral("Il file selezionato [") + qmFileName + QStringLiteral("] è inesistente."));
    if (!in.open(QIODevice::ReadOnly))
        throw PkqError(QStringLiteral("Errore in lettura del file [") + qmFileName + QStringLiteral("]."));
    const QString dest = tmClaimPathXlsDoc(QStringLiteral("Pdf"), QStringLiteral("DocExpFld"), QStringLiteral(".dmy"));
    try {
        WholeFileWriter out(dest);
        QByteArray piece(kFieldPieceBytes, Qt::Uninitialized);
        qint64 done = 0;
        while (true) {
            const qint64 n = in.read(piece.data(), kFieldPieceBytes);
            if (n < 0)
                throw PkqError(QStringLiteral("Errore in lettura del file [") + qmFileName + QStringLiteral("]."));
            if (n == 0)
                break;
            out.write(piece.constData(), n);
            done += n;
            // Calling an empty std::function would throw, hence the test.
            if (qmProgress)
                qmProgress(done);
        }
        out.commit();
        // Set only after the commit, so the caller's variable keeps its old value when the copy
        // fails.
        qmSize = done;
    } catch (...) {
        // The writer belongs to the try block and is already destroyed here, so it no longer holds
        // the file when the claimed name is removed.
        QFile::remove(dest);
        throw;
    }
    return dest;
}

QString tmWriteFieldDocument(const FieldValueSource &qmSource, const QString &qmExtension)
{
    // The extension is passed without its dot, which is added here.
    const QString name =
        tmClaimPathXlsDoc(QStringLiteral("BLOB"), QStringLiteral("DocExpFld"), QLatin1Char('.') + qmExtension);
    try {
        tmExportFieldContent(qmSource, name);
    } catch (...) {
        // The name was claimed before the export, so a failure, a Null value included, must give
        // it back.
        QFile::remove(name);
        throw;
    }
    return name;
}

QString tmDecodeFieldDocument(const FieldValueSource &qmSource, const QString &qmExtension)
{
    // The decoder works from file to file, so the Base64 text is first exported in pieces instead
    // of being held in memory. It gets its own name, apart from the document's.
    const QString text = tmClaimPathXlsDoc(QStringLiteral("BLOB"), QStringLiteral("DocExpB64"), QStringLiteral(".TXT"));
    const QString name =
        tmClaimPathXlsDoc(QStringLiteral("BLOB"), QStringLiteral("DocExpFld"), QLatin1Char('.') + qmExtension);
    try {
        tmExportFieldContent(qmSource, text);
        tmConvertFileFromB64(text, name);
    } catch (...) {
        // Removes the document whether the export or the decoding failed; the exception then goes
        // on to the caller.
        QFile::remove(name);
        throw;
    }
    return name;
}

QString tmCnvFromImgToB64(const FieldValueSource &qmDataField, qint64 maxBytes)
{
    // whole 57-byte groups a piece give whole 76-character lines
    constexpr qint64 kPiece = 57 * 16384;
    // A negative limit means the whole content, and a limit above the size is lowered to it.
    const qint64 total = maxBytes < 0 ? qmDataField.size() : std::min(maxBytes, qmDataField.size());
    QByteArray out;
    // Room for four characters per three bytes plus two for each line end: 100 bytes give 136 + 4
    // = 140, so the text grows without being moved.
    out.reserve((total + 2) / 3 * 4 + (total / 57 + 1) * 2);
    for (qint64 done = 0; done < total;) {
        // Only the last piece may be no multiple of 57. A shorter one in the middle would put a
        // short or padded line inside the text.
        const QByteArray piece = qmDataField.read(done, std::min(kPiece, total - done));
        if (piece.isEmpty())
            break;
        out += tmBase64Lines(piece);
        done += piece.size();
    }
    return QString::fromLatin1(out);
}

QString largeObjectText(const FieldValueSource &qmSource, qint64 maxBytes)
{
    QByteArray bytes = qmSource.read(0, maxBytes < 0 ? qmSource.size() : maxBytes);
    // The mark is removed after the read, so its three bytes count towards maxBytes.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    return QString::fromUtf8(bytes);
}

QString cutContentNote(qint64 qmSize)
{
    return QStringLiteral("... [contenuto di ") + tmSetNumFmt(qmSize) + QStringLiteral(" byte: mostrati i primi ")
           + tmSetNumFmt(kShownBytes) + QStringLiteral(", il contenuto completo con \"Esporta\"]");
}

// ---- Office document types -------------------------------------------------------------------------

const QList<OfficeDocumentType> &officeDocumentTypes()
{
    // The entry with the empty extension must stay last, because officeDocumentTypeFor falls back
    // to the last position.
    static const QList<OfficeDocumentType> kTypes = {
        {QStringLiteral("Excel"), QStringLiteral("Xlsx")},
        {QStringLiteral("Excel Macro"), QStringLiteral("Xlsm")},
        {QStringLiteral("Word"), QStringLiteral("Docx")},
        {QStringLiteral("Power Point"), QStringLiteral("Pptx")},
        {QStringLiteral("Outlook"), QStringLiteral("Msg")},
        {QStringLiteral("Excel 97-2003"), QStringLiteral("Xls")},
        {QStringLiteral("Excel Macro 97-2003"), QStringLiteral("Xlm")},
        {QStringLiteral("Word 97-2003"), QStringLiteral("Doc")},
        {QStringLiteral("Power Point 97-2003"), QStringLiteral("Ppt")},
        {QStringLiteral("Altro"), QString()},
    };
    return kTypes;
}

int officeDocumentTypeFor(const QString &qmExtension)
{
    const QList<OfficeDocumentType> &types = officeDocumentTypes();
    const QString ext = qmExtension.trimmed();
    // The loop stops before the last entry, the fallback. " XLSX " is trimmed and matches entry 0,
    // while "pdf" or an empty text ends at entry 9.
    for (int i = 0; i + 1 < types.size(); ++i)
        if (!ext.isEmpty() && types.at(i).extension.compare(ext, Qt::CaseInsensitive) == 0)
            return i;
    return int(types.size()) - 1;
}

QString &rememberedDocumentExtension()
{
    // Callers read and assign through the returned reference. It starts empty, which preselects
    // the last entry of the chooser.
    static QString extension;
    return extension;
}

// ---- the views --------------------------------------------------------------------------------------

FieldDetail::FieldDetail(const FieldValueSource &source, const QString &displayText, bool editState,
                         bool insertState)
    : m_source(source), m_edit(editState || insertState), m_insert(insertState)
{
    const bool large = source.isLargeObject();
    // Detection always finds some kind, so a large object has the kind None only when it is Null
    // or its row is being inserted.
    if (large && !source.isNull() && !insertState)
        m_kind = tmGetPictureFromStream(source.head());
    // Must be set before shownText is called below, which reads it. A content of exactly
    // kShownBytes is not cut.
    m_cut = large && source.size() > kShownBytes;
    if (m_kind == ContentKind::None) {
        if (source.isNull())
            m_original.clear();
        else if (large)
            m_original = shownText();
        else
            m_original = displayText;
    } else if (m_kind == ContentKind::Text) {
        m_original = shownText();
    } else {
        // Pictures, documents and Base64 open with their label, not with their bytes.
        m_original = contentKindLabel(m_kind);
    }
    // Edit state outweighs the kind: only the value and the Null choice are offered, without
    // conversions.
    if (m_edit)
        m_views = {FieldView::EditValue, FieldView::EditSetNull};
    else if (m_kind == ContentKind::None && source.isNull())
        m_views = {FieldView::Original};
    else if (m_kind == ContentKind::None)
        m_views = {FieldView::Original,  FieldView::HexToEbcdic, FieldView::EbcdicToHex,
                   FieldView::HexToAscii, FieldView::AsciiToHex,  FieldView::Base64};
    else
        m_views = {FieldView::Original, FieldView::Base64};
}

QString FieldDetail::shownText() const
{
    if (!m_cut)
        return largeObjectText(m_source);
    // The note reports the full size, since the text before it no longer shows how long the
    // content is.
    return largeObjectText(m_source, kShownBytes) + QStringLiteral("\r\n") + cutContentNote(m_source.size());
}

QString FieldDetail::viewCaption(FieldView view) const
{
    switch (view) {
    case FieldView::Original:
        return m_kind == ContentKind::Base64 ? QStringLiteral("Tipologia originaria")
                                             : QStringLiteral("Visualizzazione valore originario");
    case FieldView::HexToEbcdic: return QStringLiteral("Conversione da formato HEX in EBCDIC");
    case FieldView::EbcdicToHex: return QStringLiteral("Conversione da formato EBCDIC in HEX");
    case FieldView::HexToAscii: return QStringLiteral("Conversione da formato HEX in ASCII");
    case FieldView::AsciiToHex: return QStringLiteral("Conversione da formato ASCII in HEX");
    case FieldView::Base64:
        return m_kind == ContentKind::Base64 ? QStringLiteral("Visualizza valore in formato B64")
                                             : QStringLiteral("Conversione in formato B64");
    case FieldView::EditValue: return QStringLiteral("Valore attributo");
    case FieldView::EditSetNull: return QStringLiteral("Imposta valore attributo a NULL");
    }
    // Reached only by a number outside the enum, as every named view returns above.
    return QString();
}

QStringList FieldDetail::viewCaptions() const
{
    // Same order as m_views, so a position in the caption list is also the position of its view.
    QStringList out;
    for (FieldView v : m_views)
        out << viewCaption(v);
    return out;
}

QString FieldDetail::viewText(FieldView view, const QString &editorText)
{
    // These views give back the opening text, not what the editor holds now.
    if (view == FieldView::Original || view == FieldView::EditValue || view == FieldView::EditSetNull)
        return m_original;
    const bool large = m_source.isLargeObject() && m_kind != ContentKind::None;
    if (large) {
        // the second view of a large object: Base64 of its bytes, a text kind its own text
        if (m_kind == ContentKind::Base64 || m_kind == ContentKind::Text)
            return shownText();
        // The limit is rounded down to whole lines: 4194304 / 57 * 57 = 4194288 bytes, or 73584
        // full lines, so the cut leaves no padded line before the note.
        QString text = tmCnvFromImgToB64(m_source, m_cut ? kShownBytes / 57 * 57 : -1);
        if (m_cut)
            text += cutContentNote(m_source.size());
        return text;
    }
    // the conversions of a plain value start from the editor's text as it was at the first one
    if (!m_conversionTaken) {
        // Conversions do not build on each other. With "A" in the editor, choosing ASCII to HEX
        // and then Base64 encodes "A" again, not its hex form. The text taken is kept as long as
        // this object lives, also after a return to the original view.
        m_conversionBase = editorText;
        m_conversionTaken = true;
    }
    switch (view) {
    case FieldView::HexToEbcdic: return tmChar_HexToEbcdic(m_conversionBase);
    case FieldView::EbcdicToHex: return tmChar_EbcdicToHex(m_conversionBase);
    case FieldView::HexToAscii: return tmChar_HexToAscii(m_conversionBase);
    case FieldView::AsciiToHex: return tmChar_AsciiToHex(m_conversionBase);
    case FieldView::Base64: {
        const QByteArray bytes = m_conversionBase.toUtf8();
        // An empty text is valid and gives an empty result; only a text that yields no bytes is an
        // error.
        if (!m_conversionBase.isEmpty() && bytes.isEmpty())
            throw PkqError(QStringLiteral("Errore, in fase di conversione nel formato B64."));
        return QString::fromLatin1(tmBase64Lines(bytes));
    }
    default: return m_original;
    }
}

FieldDetailOutcome FieldDetail::confirm(FieldView view, const QString &editorText, const QString &loadedFile,
                                        qint64 loadedSize) const
{
    FieldDetailOutcome out;
    if (!m_edit)
        return out;
    // The tests run by priority: the Null choice wins over a loaded file, and a loaded file wins
    // over the editor's text.
    if (view == FieldView::EditSetNull) {
        out.change = FieldDetailOutcome::Change::SetNull;
        return out;
    }
    if (!loadedFile.isEmpty()) {
        out.change = FieldDetailOutcome::Change::LoadedLargeObject;
        // Only the file's name is handed on. The file stays in place, and the caller takes its
        // content from there.
        out.largeObjectFile = loadedFile;
        out.largeObjectSize = loadedSize;
        return out;
    }
    // a large object shown by its label changes only through a loaded file, and one shown only in
    // part is not replaced by that part
    if (m_source.isLargeObject() && ((m_kind != ContentKind::None && m_kind != ContentKind::Text) || m_cut))
        return out;
    // The text is not compared with the original, so confirming an untouched value still reports a
    // new one. An empty editor assigns an empty text, not Null.
    out.change = FieldDetailOutcome::Change::NewValue;
    out.value = editorText;
    return out;
}

} // namespace pkq
