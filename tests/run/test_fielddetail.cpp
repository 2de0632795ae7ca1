// Field detail without its window: the kind of a content from its first bytes, the Base64 line
// test, the kind of a loaded file, the views and their conversions, the outcome handed to the grid,
// and the files: a large object read from a real result table in pieces and exported byte-exact,
// a file loaded in pieces of 1 MiB, the documents written for the desktop's opener; the two
// services through pkqtool call.
#include "core/base64.h"
#include "core/helpers.h"
#include "core/pkqerror.h"
#include "run/fielddetail.h"
#include "run_fixture.h"

#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

using namespace pkq;
using namespace pkqtest;

namespace {

// Real small pictures: a PNG and a GIF of one pixel.
const QByteArray kPng = QByteArray::fromBase64(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==");
const QByteArray kGif = QByteArray::fromBase64("R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==");

QByteArray randomBytes(qint64 n, quint32 seed)
{
    QRandomGenerator gen(seed);
    QByteArray out(n, Qt::Uninitialized);
    for (qint64 i = 0; i < n; ++i)
        out[i] = char(gen.bounded(256));
    return out;
}

// Base64 of bytes with lines of a given width, CR LF ends.
QByteArray base64WithLines(const QByteArray &bytes, int width)
{
    const QByteArray plain = bytes.toBase64();
    QByteArray out;
    for (qsizetype i = 0; i < plain.size(); i += width)
        out += plain.mid(i, width) + "\r\n";
    return out;
}

QByteArray utf16le(const QByteArray &ascii)
{
    QByteArray out;
    for (char c : ascii)
        out += QByteArray(1, c) + QByteArray(1, '\0');
    return out;
}

} // namespace

// Each content's kind from its first bytes, among them real pictures, Base64 of a picture in the
// system's lines and in other lines, texts with NULs, and signatures that are almost right.
TEST(FieldDetailKind, DetectedFromTheFirstBytes)
{
    const QByteArray pngB64 = base64WithLines(kPng, 76);
    const QByteArray longB64 = tmBase64Lines(randomBytes(400, 7));
    const struct {
        const char *name;
        QByteArray head;
        ContentKind kind;
    } cases[] = {
        {"PNG", kPng, ContentKind::Png},
        {"JPEG", QByteArray("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01", 13), ContentKind::Jpeg},
        {"GIF", kGif, ContentKind::Gif},
        {"bitmap", QByteArray("BM\x3A\x00\x00\x00\x00\x00\x00\x00\x36\x00", 12), ContentKind::Bitmap},
        {"PDF", "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj", ContentKind::Pdf},
        {"Office package", QByteArray("PK\x03\x04\x14\x00\x06\x00\x08\x00", 10), ContentKind::Office},
        {"compound file", QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1\x00\x00", 10), ContentKind::Office},
        {"Base64 of a PNG, 76-character lines", pngB64 + pngB64, ContentKind::Base64},
        {"Base64, first line of many", longB64, ContentKind::Base64},
        {"Base64, 60-character lines", base64WithLines(randomBytes(300, 3), 60), ContentKind::Text},
        {"Base64 in UTF-16 (NULs dropped)", utf16le(longB64.left(78)), ContentKind::Base64},
        {"Base64 line ended by LF alone", longB64.left(76) + "\n" + longB64.mid(78, 40), ContentKind::Text},
        {"RTF", "{\\rtf1\\ansi\\deff0 {\\fonttbl}}", ContentKind::Rtf},
        {"RTF without \\a after the version", "{\\rtf1 plain}", ContentKind::Text},
        {"plain text", "Nome;Cognome\r\nMario;Rossi\r\n", ContentKind::Text},
        {"empty", QByteArray(), ContentKind::Text},
        {"damaged PNG signature", QByteArray("\x89PNG\r\n\x00\x0A\x00\x00", 10), ContentKind::Text},
        {"PDF signature at the start, not after one byte", "PDF-1.4 text", ContentKind::Text},
        {"ZIP of another program", QByteArray("PK\x03\x04\x0A\x00\x00\x00", 8), ContentKind::Text},
    };
    for (const auto &c : cases)
        EXPECT_EQ(int(tmGetPictureFromStream(c.head)), int(c.kind)) << c.name;
    // only the first 156 bytes count: a Base64 first line after them is not seen
    EXPECT_EQ(tmGetPictureFromStream(QByteArray(160, 'x') + longB64), ContentKind::Text);
}

// The Base64 line test: 76 characters of the alphabet followed by CR LF, up to two "=" at the end.
TEST(FieldDetailKind, Base64LineTest)
{
    const QString line = QString::fromLatin1(tmBase64Lines(randomBytes(57, 11)));
    ASSERT_EQ(line.size(), 78);
    const struct {
        const char *name;
        QString text;
        bool valid;
    } cases[] = {
        {"a whole line", line, true},
        {"a line and more", line + line, false}, // trimmed it is longer than 76
        {"a line cut to 78 of more", (line + line).left(78), true},
        {"two trailing =", line.left(74) + QStringLiteral("==\r\n"), true},
        {"three trailing =", line.left(73) + QStringLiteral("===\r\n"), false},
        {"= inside", line.left(30) + QLatin1Char('=') + line.mid(31), false},
        {"a blank inside", line.left(30) + QLatin1Char(' ') + line.mid(31), false},
        {"URL-safe alphabet", line.left(30) + QLatin1Char('-') + line.mid(31), false},
        {"LF only", line.left(76) + QStringLiteral("\n"), false},
        {"75 characters", line.left(75) + QStringLiteral("\r\n"), false},
        {"no line end", line.left(76), false},
        {"empty", QString(), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(tmCheckValidB64String(c.text), c.valid) << c.name;
}

// The kind of a loaded file: by its extension, else text when its first 8 bytes are printable.
TEST(FieldDetailKind, LoadedFileByExtension)
{
    const struct {
        const char *file;
        QByteArray head;
        ContentKind kind;
    } cases[] = {
        {"a.bmp", "x", ContentKind::Bitmap},          {"a.PNG", "x", ContentKind::Png},
        {"a.gif", "x", ContentKind::Gif},             {"a.jpg", "x", ContentKind::Jpeg},
        {"a.Jpeg", "x", ContentKind::Jpeg},           {"a.pdf", "x", ContentKind::Pdf},
        {"a.xlsx", "x", ContentKind::Office},         {"a.doc", "x", ContentKind::Office},
        {"a.msg", "x", ContentKind::Office},          {"a.rtf", "x", ContentKind::Rtf},
        {"a.csv", "\x01", ContentKind::Text},         {"a.xml", "", ContentKind::Text},
        {"a.dat", "ABCDEFGH", ContentKind::Text},     {"a.dat", QByteArray("ABC\0EFGH", 8), ContentKind::None},
        {"a.dat", "ABC", ContentKind::None},          {"senza", "\x80\x81\x82\x83\x84\x85\x86\x87", ContentKind::None},
    };
    for (const auto &c : cases)
        EXPECT_EQ(int(contentKindOfFile(QString::fromLatin1(c.file), c.head)), int(c.kind)) << c.file;
}

TEST(FieldDetailKind, NamesAndLabels)
{
    EXPECT_EQ(contentKindName(ContentKind::None), QStringLiteral("nd"));
    EXPECT_EQ(contentKindName(ContentKind::Office), QStringLiteral("Documento MS Office"));
    EXPECT_EQ(contentKindLabel(ContentKind::Jpeg), QStringLiteral("..Immagine JPEG.."));
    EXPECT_EQ(contentKindLabel(ContentKind::Base64), QStringLiteral("..Documento B64.."));
    EXPECT_EQ(pictureReadError(ContentKind::Bitmap), QStringLiteral("Errore in lettura immagine [BitMap]."));
    EXPECT_EQ(officeDocumentTypeFor(QStringLiteral("docx")), 2);
    EXPECT_EQ(officeDocumentTypeFor(QStringLiteral("zip")), 9); // "Altro"
    EXPECT_EQ(officeDocumentTypeFor(QString()), 9);
}

// The views of a plain value: the conversions start from the editor's text at the first
// conversion, the first view puts the value back.
TEST(FieldDetailViews, PlainValueConversions)
{
    BytesFieldSource value(QStringLiteral("CODICE"), FieldType::ftString, QStringLiteral("C1C2"));
    FieldDetail d(value, QStringLiteral("C1C2"), false);
    EXPECT_EQ(d.kind(), ContentKind::None);
    EXPECT_EQ(d.viewCaptions(),
              QStringList({QStringLiteral("Visualizzazione valore originario"),
                           QStringLiteral("Conversione da formato HEX in EBCDIC"),
                           QStringLiteral("Conversione da formato EBCDIC in HEX"),
                           QStringLiteral("Conversione da formato HEX in ASCII"),
                           QStringLiteral("Conversione da formato ASCII in HEX"), QStringLiteral("Conversione in formato B64")}));
    EXPECT_EQ(d.viewText(FieldView::HexToAscii, QStringLiteral("C1C2")), QString(QChar(0xC1)) + QChar(0xC2));
    // the editor now shows the converted text, yet the next conversion starts from "C1C2"
    EXPECT_EQ(d.viewText(FieldView::HexToEbcdic, QString(QChar(0xC1)) + QChar(0xC2)), QStringLiteral("AB"));
    EXPECT_EQ(d.viewText(FieldView::AsciiToHex, QStringLiteral("AB")), QStringLiteral("43314332"));
    EXPECT_EQ(d.viewText(FieldView::Base64, QStringLiteral("x")), QStringLiteral("QzFDMg==\r\n"));
    EXPECT_EQ(d.viewText(FieldView::Original, QStringLiteral("x")), QStringLiteral("C1C2"));
    EXPECT_FALSE(d.hasDocumentTab());
    EXPECT_FALSE(d.exportVisible());
}

// A large object's views by kind: the label in the editor and the Base64 of its bytes, or its own
// text for Base64 and text contents.
TEST(FieldDetailViews, LargeObjectViews)
{
    const QByteArray b64 = tmBase64Lines(randomBytes(200, 5));
    const struct {
        const char *name;
        FieldType type;
        QByteArray bytes;
        ContentKind kind;
        QString original;
        QStringList captions;
        QString second;
    } cases[] = {
        {"PNG", FieldType::ftBlob, kPng, ContentKind::Png, QStringLiteral("..Immagine PNG.."),
         {QStringLiteral("Visualizzazione valore originario"), QStringLiteral("Conversione in formato B64")},
         QString::fromLatin1(tmBase64Lines(kPng))},
        {"Base64 CLOB", FieldType::ftMemo, b64, ContentKind::Base64, QStringLiteral("..Documento B64.."),
         {QStringLiteral("Tipologia originaria"), QStringLiteral("Visualizza valore in formato B64")},
         QString::fromLatin1(b64)},
        {"text with byte-order mark", FieldType::ftWideMemo, "\xEF\xBB\xBFRiga 1\r\nCitt\xC3\xA0", ContentKind::Text,
         QStringLiteral("Riga 1\r\nCittà"),
         {QStringLiteral("Visualizzazione valore originario"), QStringLiteral("Conversione in formato B64")},
         QStringLiteral("Riga 1\r\nCittà")},
    };
    for (const auto &c : cases) {
        BytesFieldSource value(QStringLiteral("DOC"), c.type, c.bytes);
        FieldDetail d(value, QString(), false);
        EXPECT_EQ(int(d.kind()), int(c.kind)) << c.name;
        EXPECT_EQ(d.originalText(), c.original) << c.name;
        EXPECT_EQ(d.viewCaptions(), c.captions) << c.name;
        EXPECT_EQ(d.viewText(FieldView::Base64, d.originalText()), c.second) << c.name;
        EXPECT_EQ(d.viewText(FieldView::Original, QString()), c.original) << c.name;
        EXPECT_TRUE(d.hasDocumentTab() && d.exportVisible() && !d.importVisible()) << c.name;
    }
    // a Null large object: nothing to detect, no document tab
    BytesFieldSource none(QStringLiteral("DOC"), FieldType::ftBlob, QVariant());
    FieldDetail n(none, QString(), false);
    EXPECT_EQ(n.kind(), ContentKind::None);
    EXPECT_FALSE(n.hasDocumentTab());
    EXPECT_EQ(n.originalText(), QString());
}

// "Conferma" in edit state: what the grid is told to do.
TEST(FieldDetailViews, OutcomeOfConfirm)
{
    BytesFieldSource picture(QStringLiteral("FOTO"), FieldType::ftBlob, kPng);
    BytesFieldSource text(QStringLiteral("NOTE"), FieldType::ftString, QStringLiteral("vecchio"));
    using C = FieldDetailOutcome::Change;
    const struct {
        const char *name;
        const FieldValueSource *source;
        bool edit;
        FieldView view;
        QString loaded;
        C change;
        QString value;
    } cases[] = {
        {"new text", &text, true, FieldView::EditValue, QString(), C::NewValue, QStringLiteral("nuovo")},
        {"Null asked", &text, true, FieldView::EditSetNull, QString(), C::SetNull, QString()},
        {"Null asked over a loaded file", &picture, true, FieldView::EditSetNull, QStringLiteral("/t/x.dmy"), C::SetNull,
         QString()},
        {"picture shown by its label", &picture, true, FieldView::EditValue, QString(), C::Unchanged, QString()},
        {"picture replaced by a file", &picture, true, FieldView::EditValue, QStringLiteral("/t/x.dmy"),
         C::LoadedLargeObject, QString()},
        {"not in edit state", &text, false, FieldView::Original, QString(), C::Unchanged, QString()},
    };
    for (const auto &c : cases) {
        FieldDetail d(*c.source, QStringLiteral("vecchio"), c.edit);
        if (c.edit) {
            EXPECT_EQ(d.viewCaptions(),
                      QStringList({QStringLiteral("Valore attributo"), QStringLiteral("Imposta valore attributo a NULL")}))
                << c.name;
        }
        const FieldDetailOutcome o = d.confirm(c.view, QStringLiteral("nuovo"), c.loaded, 67);
        EXPECT_EQ(int(o.change), int(c.change)) << c.name;
        EXPECT_EQ(o.value, c.value) << c.name;
        if (c.change == C::LoadedLargeObject) {
            EXPECT_EQ(o.largeObjectFile, c.loaded);
            EXPECT_EQ(o.largeObjectSize, 67);
        }
    }
    // an inserted row: its large object has no kind yet and takes the typed text
    FieldDetail inserted(picture, QString(), false, true);
    EXPECT_EQ(inserted.kind(), ContentKind::None);
    EXPECT_TRUE(inserted.importVisible());
    EXPECT_EQ(inserted.confirm(FieldView::EditValue, QStringLiteral("t"), QString(), -1).change, C::NewValue);
}

// A content longer than the editor shows: its beginning with the note, and a confirmed edit
// that would replace the whole content with that beginning is not handed back.
TEST(FieldDetailViews, LongContentShownInPart)
{
    const qint64 size = kShownBytes + 1000;
    const QString note = cutContentNote(size);
    EXPECT_TRUE(note.contains(tmSetNumFmt(size)));

    BytesFieldSource text(QStringLiteral("NOTE"), FieldType::ftWideMemo, QByteArray(size, 'a'));
    FieldDetail shown(text, QString(), false);
    EXPECT_EQ(shown.kind(), ContentKind::Text);
    EXPECT_TRUE(shown.isCut());
    EXPECT_EQ(shown.originalText(), QString(kShownBytes, QLatin1Char('a')) + QStringLiteral("\r\n") + note);
    FieldDetail edited(text, QString(), true);
    EXPECT_EQ(edited.confirm(FieldView::EditValue, QStringLiteral("b"), QString(), -1).change,
              FieldDetailOutcome::Change::Unchanged);
    EXPECT_EQ(edited.confirm(FieldView::EditSetNull, QString(), QString(), -1).change,
              FieldDetailOutcome::Change::SetNull);

    // a picture's Base64 view: the first whole lines, then the note
    const QByteArray bytes = kPng + randomBytes(size - kPng.size(), 2);
    BytesFieldSource picture(QStringLiteral("FOTO"), FieldType::ftBlob, bytes);
    FieldDetail pic(picture, QString(), false);
    const QString b64 = pic.viewText(FieldView::Base64, QString());
    const qint64 encoded = kShownBytes / 57 * 57;
    EXPECT_EQ(b64, QString::fromLatin1(tmBase64Lines(bytes.left(encoded))) + note);

    // under the limit nothing is cut
    BytesFieldSource small(QStringLiteral("NOTE"), FieldType::ftWideMemo, QByteArray(kShownBytes, 'a'));
    EXPECT_FALSE(FieldDetail(small, QString(), false).isCut());
}

// Values read from a real result table: large objects in pieces across 1 MiB, exported whole
// byte-exact; plain values, Nulls.
class FieldDetailFiles : public RunFixture {
protected:
    void SetUp() override
    {
        appPaths().baseFolder = tmp.path() + QStringLiteral("base/");
        big = randomBytes(3 * kFieldPieceBytes + 12345, 42);
        const QString file = tmp.file(QStringLiteral("dati.db"));
        auto conn = sqliteConnection(file);
        conn->open();
        conn->execute(QStringLiteral("CREATE TABLE t(id INTEGER, nome VARCHAR(20), dato BLOB, nota TEXT)"));
        DbQuery ins(conn.get());
        ins.setSQL(QStringLiteral("INSERT INTO t VALUES (:i, :n, :d, :m)"));
        ins.prepare();
        ins.setParam(0, 1), ins.setParam(1, QStringLiteral("grande")), ins.setParam(2, big),
            ins.setParam(3, QStringLiteral("città"));
        ins.execute();
        ins.setParam(0, 2), ins.setParam(1, QVariant()), ins.setParam(2, QVariant()), ins.setParam(3, QVariant());
        ins.execute();
        // a number kept in the large-object column (SQLite keeps any value anywhere)
        ins.setParam(0, 3), ins.setParam(1, QStringLiteral("numero")), ins.setParam(2, 42),
            ins.setParam(3, 7.5);
        ins.execute();
        const int position = addRead(*conn, QStringLiteral("SELECT id, nome, dato, nota FROM t ORDER BY id"));
        table = tabs.tableOf(position);
    }

    qint64 rowId(int row)
    {
        SqliteStmt st;
        sqlitePrepare(tabs.db().handle(),
                      (QStringLiteral("SELECT rowid FROM ") + ResultDatabase::tableName(table)
                       + QStringLiteral(" LIMIT 1 OFFSET ") + QString::number(row))
                          .toUtf8(),
                      st);
        return sqlite3_step(st.get()) == SQLITE_ROW ? sqlite3_column_int64(st.get(), 0) : -1;
    }

    QByteArray big;
    int table = -1;
};

TEST_F(FieldDetailFiles, LargeObjectReadInPiecesAndExported)
{
    const ResultFieldSource blob(tabs.db(), table, rowId(0), 2);
    ASSERT_TRUE(blob.isLargeObject());
    EXPECT_FALSE(blob.isNull());
    EXPECT_EQ(blob.size(), big.size());
    // pieces that cross the 1 MiB boundaries and the end
    for (const qint64 at : {qint64(0), kFieldPieceBytes - 5, 2 * kFieldPieceBytes - 1, qint64(big.size()) - 3})
        EXPECT_EQ(blob.read(at, 10), big.mid(at, 10)) << at;
    EXPECT_TRUE(blob.read(big.size(), 10).isEmpty());

    const QString out = tmp.file(QStringLiteral("export.bin"));
    EXPECT_EQ(tmExportFieldContent(blob, out), big.size());
    EXPECT_EQ(readFile(out), big);
    EXPECT_EQ(tmCnvFromImgToB64(blob).toLatin1(), tmBase64Lines(big));

    // a document for the opener: under BLOB, time-stamped, two in the same second apart
    const QString doc1 = tmWriteFieldDocument(blob, QStringLiteral("PDF"));
    const QString doc2 = tmWriteFieldDocument(blob, QStringLiteral("PDF"));
    EXPECT_NE(doc1, doc2);
    EXPECT_TRUE(doc1.startsWith(appPaths().baseFolder + QStringLiteral("BLOB/DocExpFld_"))) << doc1.toStdString();
    EXPECT_TRUE(doc1.endsWith(QStringLiteral(".PDF")));
    EXPECT_EQ(readFile(doc1), big);
    EXPECT_EQ(readFile(doc2), big);
}

TEST_F(FieldDetailFiles, PlainValuesNullsAndTexts)
{
    const ResultFieldSource name(tabs.db(), table, rowId(0), 1);
    EXPECT_FALSE(name.isLargeObject());
    EXPECT_EQ(name.value().toString(), QStringLiteral("grande"));
    const QString out = tmp.file(QStringLiteral("nome.txt"));
    EXPECT_EQ(tmExportFieldContent(name, out), 6);
    EXPECT_EQ(readFile(out), QByteArray("grande"));

    const ResultFieldSource note(tabs.db(), table, rowId(0), 3);
    FieldDetail d(note, QString(), false);
    // a long text column: read as its UTF-8 bytes, shown as text
    EXPECT_TRUE(note.isLargeObject());
    EXPECT_EQ(note.size(), 6);
    EXPECT_EQ(d.kind(), ContentKind::Text);
    EXPECT_EQ(d.originalText(), QStringLiteral("città"));

    for (int column : {1, 2, 3}) {
        const ResultFieldSource null(tabs.db(), table, rowId(1), column);
        EXPECT_TRUE(null.isNull()) << column;
        EXPECT_EQ(null.size(), 0) << column;
        const QString file = tmp.file(QStringLiteral("null%1.bin")).arg(column);
        try {
            tmExportFieldContent(null, file);
            ADD_FAILURE() << "a Null value exported";
        } catch (const PkqError &e) {
            EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("Il valore dell'attributo [")
                                                       + null.fieldName()
                                                       + QStringLiteral("] è NULL: nessun contenuto da esportare."));
        }
        EXPECT_FALSE(QFile::exists(file));
    }
    // numbers in large-object columns: their text is the content
    for (const auto &[column, text] : {std::pair{2, QByteArray("42")}, std::pair{3, QByteArray("7.5")}}) {
        const ResultFieldSource number(tabs.db(), table, rowId(2), column);
        EXPECT_FALSE(number.isNull()) << column;
        EXPECT_EQ(number.readAll(), text) << column;
        EXPECT_EQ(FieldDetail(number, QString(), false).kind(), ContentKind::Text) << column;
    }
    // a row that is not there
    EXPECT_THROW(ResultFieldSource(tabs.db(), table, 999999, 2), PkqError);
}

// "Importa": a file of a few MiB copied in pieces of 1 MiB, read back byte-exact; a missing file
// refused with no file left behind.
TEST_F(FieldDetailFiles, ImportCopiesInPieces)
{
    const QString src = tmp.file(QStringLiteral("sorgente.bin"));
    writeFile(src, big);
    qint64 size = -1;
    QList<qint64> progress;
    const QString loaded = tmImportFileToLargeObject(src, size, [&](qint64 done) { progress << done; });
    EXPECT_EQ(size, big.size());
    EXPECT_EQ(readFile(loaded), big);
    EXPECT_TRUE(loaded.startsWith(appPaths().baseFolder + QStringLiteral("Pdf/DocExpFld_"))) << loaded.toStdString();
    EXPECT_TRUE(loaded.endsWith(QStringLiteral(".dmy")));
    EXPECT_EQ(progress, QList<qint64>({kFieldPieceBytes, 2 * kFieldPieceBytes, 3 * kFieldPieceBytes, big.size()}));

    // an empty file gives an empty large object
    writeFile(tmp.file(QStringLiteral("vuoto.bin")), QByteArray());
    const QString empty = tmImportFileToLargeObject(tmp.file(QStringLiteral("vuoto.bin")), size);
    EXPECT_EQ(size, 0);
    EXPECT_TRUE(QFile::exists(empty));

    const QStringList before = QDir(appPaths().baseFolder + QStringLiteral("Pdf")).entryList(QDir::Files);
    try {
        tmImportFileToLargeObject(tmp.file(QStringLiteral("manca.bin")), size);
        ADD_FAILURE() << "a missing file loaded";
    } catch (const PkqError &e) {
        EXPECT_EQ(QString::fromUtf8(e.what()),
                  QStringLiteral("Il file selezionato [") + tmp.file(QStringLiteral("manca.bin] è inesistente.")));
    }
    EXPECT_EQ(QDir(appPaths().baseFolder + QStringLiteral("Pdf")).entryList(QDir::Files), before);
}

// "Salva" writes the editor's text as the system's text files: ANSI, CR LF.
TEST_F(FieldDetailFiles, SaveWritesTheEditorText)
{
    const QString out = tmp.file(QStringLiteral("testo.txt"));
    tmSaveFieldText(QStringLiteral("Città\nriga 2\r\nriga 3"), out);
    EXPECT_EQ(readFile(out), QByteArray("Citt\xE0\r\nriga 2\r\nriga 3"));
}

// A Base64 CLOB opened as a document: its text decoded into the file of the chosen extension.
TEST_F(FieldDetailFiles, Base64DocumentDecoded)
{
    const QByteArray document = randomBytes(5000, 9);
    BytesFieldSource clob(QStringLiteral("DOC"), FieldType::ftMemo, QString::fromLatin1(tmBase64Lines(document)));
    const QString file = tmDecodeFieldDocument(clob, QStringLiteral("Docx"));
    EXPECT_TRUE(file.endsWith(QStringLiteral(".Docx")));
    EXPECT_EQ(readFile(file), document);
    const QStringList texts =
        QDir(appPaths().baseFolder + QStringLiteral("BLOB")).entryList({QStringLiteral("DocExpB64_*.TXT")});
    EXPECT_EQ(texts.size(), 1);
    BytesFieldSource broken(QStringLiteral("DOC"), FieldType::ftMemo, QStringLiteral("non è Base64!"));
    EXPECT_THROW(tmDecodeFieldDocument(broken, QStringLiteral("Docx")), PkqError);
}

// The two services through pkqtool call.
TEST(FieldDetailServices, ThroughPkqtoolCall)
{
    const QByteArray b64 = tmBase64Lines(randomBytes(120, 1));
    const struct {
        const char *service;
        QJsonObject in;
        QJsonValue result;
    } cases[] = {
        {"tmGetPictureFromStream", {{QStringLiteral("qmStream"), QString::fromLatin1(kPng.toBase64())}}, 1},
        {"tmGetPictureFromStream", {{QStringLiteral("qmStream"), QString::fromLatin1(kGif.toBase64())}}, 2},
        {"tmGetPictureFromStream", {{QStringLiteral("qmStream"), QString::fromLatin1(b64.toBase64())}}, 6},
        {"tmGetPictureFromStream", {{QStringLiteral("qmStream"), QString()}}, 8},
        {"tmCheckValidB64String", {{QStringLiteral("qmValue"), QString::fromLatin1(b64.left(78))}}, true},
        {"tmCheckValidB64String", {{QStringLiteral("qmValue"), QString::fromLatin1(b64.left(77))}}, false},
    };
    for (const auto &c : cases) {
        const ProcessResult r = runProgram(pkqtoolPath(), {QStringLiteral("call"), QString::fromLatin1(c.service),
                                                           QString::fromUtf8(QJsonDocument(c.in).toJson(QJsonDocument::Compact))});
        ASSERT_EQ(r.exitCode, 0) << c.service << ": " << r.err.toStdString();
        EXPECT_EQ(QJsonDocument::fromJson(r.out.toUtf8()).object().value(QStringLiteral("result")), c.result)
            << c.service << " " << r.out.toStdString();
    }
    const ProcessResult kindName =
        runProgram(pkqtoolPath(), {QStringLiteral("call"), QStringLiteral("tmGetPictureFromStream"),
                                   QStringLiteral("{\"qmStream\":\"JVBERi0xLjQK\"}")});
    EXPECT_EQ(QJsonDocument::fromJson(kindName.out.toUtf8()).object().value(QStringLiteral("qmKindName")).toString(),
              QStringLiteral("Documento PDF"));
    const ProcessResult bad = runProgram(pkqtoolPath(), {QStringLiteral("call"), QStringLiteral("tmGetPictureFromStream"),
                                                         QStringLiteral("{\"qmStream\":\"@@@\"}")});
    EXPECT_EQ(bad.exitCode, 2);
}
