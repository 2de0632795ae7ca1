// The import sources: encodings by byte-order mark, the normaliser, delimited records over several
// lines, flat JSON objects (and the input that is not one), workbook rows written by openpyxl, and
// the layouts derived from each kind of source.
#include "import/sourcereaders.h"

#include "core/helpers.h"
#include "core/pkqerror.h"
#include "testsupport.h"

#include <QStringEncoder>
#include <gtest/gtest.h>

// Texts shown as texts in the failure messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

using namespace pkq;
using pkqtest::readFile;
using pkqtest::TempFolder;
using pkqtest::writeFile;

namespace {
// Decodes the literal as UTF-8, so accented letters and the euro sign in the expected values
// compare as characters and not as the raw bytes of this source file.
QString S(const char *utf8) { return QString::fromUtf8(utf8); }

// Collects the records that the text route of the reader hands to its callback. An error thrown by
// the reader is not caught here and reaches the caller, which lets errorOf() wrap a whole reading.
QList<QStringList> allRecords(const SourceDescription &origin)
{
    QList<QStringList> out;
    ImportRecordReader reader(origin);
    reader.readRecords([&](const QStringList &fields, qint64) {
        out << fields;
        return true;
    });
    return out;
}

// Gives the message of the PkqError that f throws, or a null text when f ends normally. Another
// type of exception passes through and fails the test.
QString errorOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const PkqError &e) {
        return e.message();
    }
    return QString();
}

// Sets the base folder in the shared appPaths() and does not restore it at the end of the scope. A
// test that depends on the folder therefore makes its own AppBase, after the TempFolder whose path
// it takes.
struct AppBase {
    AppBase(const QString &folder) { appPaths().baseFolder = folder; }
};
} // namespace

TEST(ImportEncoding, ByteOrderMarkDecidesAndAccentsSurvive)
{
    TempFolder tmp;
    AppBase base(tmp.path());
    const QString text = S("Città;Perché\r\nNaïve;€ 5\r\n");
    // The encoder writes no byte-order mark by default, so the mark is put in front by hand.
    // Neither mark holds a zero byte, so it can be passed as a plain C string.
    auto utf16 = [&](QStringConverter::Encoding e, const char *bom) {
        QStringEncoder enc(e);
        return QByteArray(bom) + QByteArray(enc.encode(text));
    };
    const struct {
        const char *name;
        QByteArray bytes;
        TextEncoding expected;
    } cases[] = {
        {"utf8-bom", QByteArray("\xEF\xBB\xBF") + text.toUtf8(), TextEncoding::Utf8},
        {"utf16le", utf16(QStringConverter::Utf16LE, "\xFF\xFE"), TextEncoding::Utf16LE},
        {"utf16be", utf16(QStringConverter::Utf16BE, "\xFE\xFF"), TextEncoding::Utf16BE},
        {"cp1252", ansiEncode(text), TextEncoding::Ansi},
        {"utf8 without mark", text.toUtf8(), TextEncoding::Utf8},
    };
    // One text goes through five encodings. The detected encoding and the decoded fields are
    // checked separately, because pure ASCII fields would come out right even with the wrong code
    // page; the accents and the euro sign would not.
    for (const auto &c : cases) {
        const QString file = tmp.file(QString::fromLatin1(c.name) + QStringLiteral(".csv"));
        writeFile(file, c.bytes);
        EXPECT_EQ(tmReadBOMandDetectEncoding(file), c.expected) << c.name;
        // With false as the last value the first line counts as a record, so the two lines of the
        // text give two records.
        SourceDescription origin{file, SourceKind::Delimited, QLatin1Char(';'), false};
        const QList<QStringList> records = allRecords(origin);
        ASSERT_EQ(records.size(), 2) << c.name;
        EXPECT_EQ(records.at(0), (QStringList{S("Città"), S("Perché")})) << c.name;
        EXPECT_EQ(records.at(1), (QStringList{S("Naïve"), S("€ 5")})) << c.name;
    }
    // UTF-8 without a mark whose first accented letter straddles the end of the block looked at
    const QString straddling = tmp.file(QStringLiteral("straddling.csv"));
    // The letters a fill bytes 0 to 65534, so the first byte of "à" (C3) is byte 65535, the last
    // of a 64 KiB block, and its second byte (A0) is the first of the next. Taking the cut
    // sequence for invalid UTF-8 would give Ansi here.
    writeFile(straddling, QByteArray(64 * 1024 - 1, 'a') + S("à;è\r\n").toUtf8());
    EXPECT_EQ(tmReadBOMandDetectEncoding(straddling), TextEncoding::Utf8);
    // A plain ASCII file without a byte-order mark is read as the ANSI code page.
    const QString plain = tmp.file(QStringLiteral("plain.txt"));
    writeFile(plain, QByteArray("abc\n"));
    EXPECT_EQ(tmReadBOMandDetectEncoding(plain), TextEncoding::Ansi);
    // A file that cannot be opened must raise a PkqError with a message, not fall back to a
    // default encoding.
    EXPECT_FALSE(errorOf([&] { tmReadBOMandDetectEncoding(tmp.file(QStringLiteral("missing.txt"))); }).isEmpty());
}

TEST(ImportNormaliser, RecordLengthAndTag)
{
    TempFolder tmp;
    const QString src = tmp.file(QStringLiteral("src.dat")), out = tmp.file(QStringLiteral("out.txt"));
    QByteArray bytes;
    // The 200 letters repeat every 26, which does not divide 80, so a cut at the wrong place
    // changes the text compared below.
    for (int i = 0; i < 200; ++i)
        bytes += char('A' + i % 26);
    writeFile(src, bytes);
    // A numeric tag is a record length: 200 bytes give pieces of 80, 80 and 40. The short last
    // piece gets a line end too, unlike the rest after the last tag in the cases below.
    tmWriteFileNormalized(src, out, QStringLiteral("80"), 4096);
    EXPECT_EQ(readFile(out), bytes.mid(0, 80) + "\r\n" + bytes.mid(80, 80) + "\r\n" + bytes.mid(160) + "\r\n");

    const struct {
        const char *name;
        QByteArray input;
        QString tag;
        // Size of the blocks handed to the normaliser. With 7, the "tag-across-blocks" input is
        // read as "xxxxx<T", "AG>yyy<" and "TAG>z", so both tags are cut.
        int block;
        QByteArray expected;
    } cases[] = {
        // A file that begins with the tag gives an empty first line; the rest waits without a line end.
        {"starts-with-tag", "<R> a<R> b", QStringLiteral("<R>"), 4096, "\r\n<R> a\r\n<R> b"},
        // A tag without ">" gets a blank: "REC" inside "RECORD" is no tag.
        {"blank-appended", "REC 1 RECORD REC 2", QStringLiteral("REC"), 4096, "\r\nREC 1 RECORD \r\nREC 2"},
        // A tag cut by the block boundary is still found.
        {"tag-across-blocks", "xxxxx<TAG>yyy<TAG>z", QStringLiteral("<TAG>"), 7, "xxxxx\r\n<TAG>yyy\r\n<TAG>z"},
        // A record longer than a block gets no line end inside it.
        {"long-record", "<T>0123456789012345678901234<T>9", QStringLiteral("<T>"), 6,
         "\r\n<T>0123456789012345678901234\r\n<T>9"},
    };
    // The same two files serve each case, so the output of the case before must be replaced and
    // not added to.
    for (const auto &c : cases) {
        writeFile(src, c.input);
        tmWriteFileNormalized(src, out, c.tag, c.block);
        EXPECT_EQ(readFile(out), c.expected) << c.name;
    }
}

TEST(ImportDelimited, QuotedSeparatorsLineBreaksAndShortLines)
{
    TempFolder tmp;
    AppBase base(tmp.path());
    const QString file = tmp.file(QStringLiteral("q.csv"));
    writeFile(file, QByteArray("A;B;C\r\n"
                               "\"a\";\"b;c\";\"d\"\r\n"
                               "1;\"two\r\nlines\";3\r\n"
                               "x;\"say \"\"hi\"\"\";z\r\n"
                               "short;\r\n"
                               "line;end\r\n"
                               "e;;\r\n"));
    // The header has three columns, so "short;" with two fields is not complete and takes in the
    // next line. Its line break becomes part of the second field, which gives "short", "\r\nline",
    // "end". The line "e;;" already has three fields and stands alone.
    const QList<QStringList> records = allRecords({file, SourceKind::Delimited, QLatin1Char(';'), true});
    const QList<QStringList> expected{
        {S("a"), S("b;c"), S("d")},
        {S("1"), S("two\r\nlines"), S("3")},
        {S("x"), S("say \"hi\""), S("z")},
        {S("short"), S("\r\nline"), S("end")},
        {S("e"), S(""), S("")},
    };
    EXPECT_EQ(records, expected);
    ImportRecordReader counter({file, SourceKind::Delimited, QLatin1Char(';'), true});
    // The seven lines under the header make five records, since the quoted line break and the
    // short line each join two lines. The header is not counted.
    EXPECT_EQ(counter.countRecords(), 5);

    // Splitting one record: quotes keep separators, an unclosed quote stays in the text.
    const struct {
        const char *in;
        QStringList out;
    } splits[] = {
        {"a;\"b;c\";d", {S("a"), S("b;c"), S("d")}},
        {"\"\";x;", {S(""), S("x"), S("")}},
        {"\"open;y", {S("\"open;y")}},
        {"p<lf>q", {S("p\r\nq")}},
        {"", {S("")}},
    };
    // The empty text gives one empty field and not an empty list, and a separator at the end adds
    // a last empty field. The marker <lf> comes back as CR LF.
    for (const auto &c : splits)
        EXPECT_EQ(tmSplitDelimitedRecord(S(c.in), QLatin1Char(';')), c.out) << c.in;
}

namespace {
// The records of readRecordBytes, each field decoded, and the texts it gives for each record.
QList<QStringList> allRecordBytes(const SourceDescription &origin, QList<QStringList> *texts = nullptr)
{
    QList<QStringList> out;
    ImportRecordReader reader(origin);
    // Reading bytes is possible only for some sources, so a source that does not allow it is
    // reported here and not as a difference in the records.
    EXPECT_TRUE(reader.readsRecordBytes());
    reader.countRecords(); // the pre-pass runs once, before the reading, as in a load
    reader.readRecordBytes([&](const ImportRecordReader::RecordBytes &r, qint64) {
        QStringList fields;
        // The fields are views that own no bytes, so each is made into a QString inside the
        // callback and nothing keeps a view after it.
        for (const QByteArrayView f : r.fields)
            fields << tmUtf8Text(f);
        out << fields;
        // The second way to get the fields of the same record. The caller compares both with the
        // reading as text, so the two cannot drift apart unnoticed.
        if (texts)
            *texts << r.texts(origin.separator);
        return true;
    });
    return out;
}

// Builds the bytes of a UTF-16 file. The mark is added by hand because the encoder writes none by
// default, and the readers need it to recognise the encoding.
QByteArray utf16le(const QString &text)
{
    QStringEncoder enc(QStringConverter::Utf16LE);
    return QByteArray("\xFF\xFE") + QByteArray(enc.encode(text));
}
} // namespace

// Delimited records read as bytes are the records read as text, field by field: the bytes of a
// UTF-8 or ANSI source and the text of the same source in UTF-16 (read by the text pre-pass)
// give the same records.
TEST(ImportDelimited, RecordBytesAreTheRecordTexts)
{
    TempFolder tmp;
    AppBase base(tmp.path());
    const struct {
        const char *name;
        // Built from a C string, so a source in this table cannot hold a zero byte: the text would
        // end there.
        QByteArray bytes;
        char sep;
    } sources[] = {
        {"quotes and short lines",
         "A;B;C\r\n\"a\";\"b;c\";\"d\"\r\n1;\"two\r\nlines\";3\r\nx;\"say \"\"hi\"\"\";z\r\nshort;\r\nline;end\r\ne;;\r\n", ';'},
        {"text after a closing quote", "A;B\n\"ab\"cd;e\n\"\";\"\"\"\"\n", ';'},
        {"two byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF" "A;B\n1;2\n\xEF\xBB\xBF;3\n", ';'},
        {"control characters", "A;B\n\x01x\x7f;y\tz\x1f\n", ';'},
        {"carriage returns inside and before the end", "A;B\na\rb;c\r\r\n\rd;e\r\n", ';'},
        {"marker text in the source", "A;B\np<lf>q;\"r<lf>\"\n", ';'},
        {"last line without its end", "A;B\n1;2\r", ';'},
        {"empty lines", "A;B\n\n1;2\n\n", ';'},
        {"trailing separators", "A;B;C\na;b;\n;;\n", ';'},
        {"letters beyond ASCII", "A;B\nCitt\xC3\xA0;perch\xC3\xA9 \xE2\x82\xAC\n\xF0\x9F\x98\x80;\"\xC3\xA8;\xC3\xA8\"\n", ';'},
        {"ANSI letters", "A;B\nCitt\xE0;\x80 5\n\"\xE8;\xE9\";x\n", ';'},
        {"comma separator", "A,B\n\"1,5\",2\n3,\"x\"\"y\"\n", ','},
        {"tab separator", "A\tB\n1\t\"2\t3\"\n", '\t'},
        {"quote as separator", "A\"B\n1\"2\n", '"'},
    };
    for (const auto &src : sources) {
        SCOPED_TRACE(src.name);
        const QString file = tmp.file(QStringLiteral("bytes.csv"));
        writeFile(file, src.bytes);
        const SourceDescription origin{file, SourceKind::Delimited, QLatin1Char(src.sep), true};
        // The reading as text is the reference for the other three: the decoded byte fields, the
        // texts of each byte record and the UTF-16 copy.
        const QList<QStringList> asText = allRecords(origin);
        QList<QStringList> texts;
        EXPECT_EQ(allRecordBytes(origin, &texts), asText);
        EXPECT_EQ(texts, asText);
        // The same text in UTF-16 goes through the pre-pass of the decoded text.
        const TextEncoding enc = tmReadBOMandDetectEncoding(file);
        QString decoded = enc == TextEncoding::Ansi ? ansiDecode(src.bytes) : QString::fromUtf8(src.bytes);
        // A loop, since one source begins with two marks. All leading marks go, because utf16le()
        // adds its own; a mark further inside, as on the third line of that source, stays in the
        // text.
        while (decoded.startsWith(QChar(0xFEFF)))
            decoded.remove(0, 1);
        const QString wide = tmp.file(QStringLiteral("wide.csv"));
        writeFile(wide, utf16le(decoded));
        EXPECT_EQ(allRecords({wide, SourceKind::Delimited, QLatin1Char(src.sep), true}), asText);
    }
    // Known records of some of them.
    writeFile(tmp.file(QStringLiteral("k.csv")), "A;B\n\x01x\x7f;y\tz\x1f\na\rb;c\r\r\n\"ab\"cd;p<lf>q\n");
    // The loop above only shows that the readings agree; these fixed values show what they agree
    // on. The bytes 01, tab and 1F become blanks while 7F stays. A carriage return inside a field
    // is kept, those before the line feed are dropped, and text after a closing quote joins the
    // field.
    EXPECT_EQ(allRecordBytes({tmp.file(QStringLiteral("k.csv")), SourceKind::Delimited, QLatin1Char(';'), true}),
              (QList<QStringList>{{S(" x\x7f"), S("y z ")}, {S("a\rb"), S("c")}, {S("abcd"), S("p\r\nq")}}));
}

// A source of several MiB: characters of two and three bytes cut by the blocks the file is read
// in, in UTF-8 and in ANSI, read as bytes and as UTF-16 text.
TEST(ImportDelimited, LongSourcesCutInsideCharactersReadAlike)
{
    TempFolder tmp;
    AppBase base(tmp.path());
    QByteArray utf8 = "A;B;C\n", ansi = "A;B;C\n\xE0;x;y\n";
    // The third field grows by 0 to 6 letters in one source and 0 to 4 in the other, so block ends
    // fall on different places of the records. Its quoted separator must not split it, wherever
    // the cut is.
    for (int i = 0; utf8.size() < 3 * 1024 * 1024; ++i) {
        const QByteArray n = QByteArray::number(i);
        utf8 += n + ";Citt\xC3\xA0 \xE2\x82\xAC" + n + ";\"q;" + QByteArray(i % 7, 'x') + "\"\n";
        ansi += n + ";Citt\xE0 \x80" + n + ";\"q;" + QByteArray(i % 5, 'y') + "\"\n";
    }
    // A character begins on the last byte of the first 64 KiB block and of the first MiB.
    QByteArray cut = "A;B;C\n";
    // Offsets of the last byte of the first 64 KiB and of the first MiB, counted from 0.
    for (const qsizetype at : {qsizetype(64 * 1024 - 1), qsizetype(1024 * 1024 - 1)}) {
        // Each filler record has 505 bytes, so this stops with 496 to 1000 bytes left, enough for
        // the padding record below to have a positive length.
        while (at - cut.size() > 1000)
            cut += "1;" + QByteArray(500, 'f') + ";x\n";
        // The 5 are the bytes of "2;" and ";x\n" around the padding, so cut ends up exactly "at"
        // bytes long and the euro sign added next begins on that byte. For the first offset, 128
        // fillers give 64646 bytes; 889 are left, so 884 letters g are added.
        cut += "2;" + QByteArray(at - cut.size() - 5, 'g') + ";x\n";
        cut += "\xE2\x82\xAC;\xC3\xA0;\xE2\x82\xAC\n";
    }
    cut += "3;z;z\n";
    const struct {
        const char *name;
        QByteArray bytes;
        // The ANSI source has an extra record in front, so its second record is the one of i = 0,
        // while in the UTF-8 source it is that of i = 1.
        QString second; // the second field of the second record
    } sources[] = {
        {"UTF-8", utf8, S("Città €1")},
        {"ANSI", ansi, ansiDecode("Citt\xE0 \x80" "0")},
        {"UTF-8 cut at the blocks", cut, QString(500, QLatin1Char('f'))},
    };
    for (const auto &src : sources) {
        SCOPED_TRACE(src.name);
        const QString file = tmp.file(QStringLiteral("long.csv"));
        writeFile(file, src.bytes);
        const SourceDescription origin{file, SourceKind::Delimited, QLatin1Char(';'), true};
        const QList<QStringList> asText = allRecords(origin);
        // Stops before at(1) is used if the source came out as a handful of records, and shows
        // that the comparison covers many.
        ASSERT_GT(asText.size(), 1000);
        EXPECT_EQ(allRecordBytes(origin), asText);
        const QString text = tmReadBOMandDetectEncoding(file) == TextEncoding::Ansi ? ansiDecode(src.bytes) : QString::fromUtf8(src.bytes);
        const QString wide = tmp.file(QStringLiteral("wide.csv"));
        writeFile(wide, utf16le(text));
        EXPECT_EQ(allRecords({wide, SourceKind::Delimited, QLatin1Char(';'), true}), asText);
        EXPECT_EQ(asText.at(1).value(1), src.second);
    }
    // Both characters cut by the blocks are read whole.
    const QList<QStringList> cutRecords = allRecordBytes({tmp.file(QStringLiteral("long.csv")), SourceKind::Delimited, QLatin1Char(';'), true});
    // The file still holds the cut source, the last one written by the loop. One such record was
    // placed at each of the two offsets, hence 2.
    EXPECT_EQ(cutRecords.count(QStringList{S("€"), S("à"), S("€")}), 2);
}

// A separator beyond ASCII is read as text only.
TEST(ImportDelimited, SeparatorBeyondAsciiReadsAsText)
{
    TempFolder tmp;
    AppBase base(tmp.path());
    const QString file = tmp.file(QStringLiteral("s.csv"));
    writeFile(file, S("A§B\n1§\"2§3\"\n").toUtf8());
    // U+00A7 takes two bytes in UTF-8 (C2 A7), so no single byte of the file can stand for this
    // separator.
    ImportRecordReader reader({file, SourceKind::Delimited, QChar(0xA7), true});
    EXPECT_FALSE(reader.readsRecordBytes());
    EXPECT_EQ(allRecords({file, SourceKind::Delimited, QChar(0xA7), true}), (QList<QStringList>{{S("1"), S("2§3")}}));
}

TEST(ImportDelimited, UnterminatedQuoteAtEndNamesTheRecord)
{
    TempFolder tmp;
    AppBase base(tmp.path());
    const QString file = tmp.file(QStringLiteral("u.csv"));
    writeFile(file, QByteArray("A;B\r\n1;2\r\n3;\"never closed\r\nmore\r\n"));
    ImportRecordReader reader({file, SourceKind::Delimited, QLatin1Char(';'), true});
    // The error already comes from the counting, before a record is handed out. Record and line
    // numbers include the header: the open quote is in the third record, on the third line,
    // although the text runs on to the fourth.
    const QString message = errorOf([&] { reader.countRecords(); });
    EXPECT_TRUE(message.contains(S("Record [3]"))) << message.toStdString();
    EXPECT_TRUE(message.contains(S("riga [3]"))) << message.toStdString();
    EXPECT_TRUE(message.contains(S("non chiuso"))) << message.toStdString();
}

TEST(ImportJson, FlatObjectsValuesTypesAndNames)
{
    const QString obj = S(R"( {"id": 35, "amount": 3.5, "name": "Zoë \"Q\"", "none": null, "ok": true, "e": 1e3} )");
    // The values come as texts: the decimal point turns into a comma, null and true become NULL
    // and TRUE, and 1e3 stays as written. With true as second argument the names come instead,
    // each with a type letter; an exponent makes F, null and true count as S.
    EXPECT_EQ(tmJsonSplitBuffer(obj, false),
              (QStringList{S("35"), S("3,5"), S("Zoë \"Q\""), S("NULL"), S("TRUE"), S("1e3")}));
    EXPECT_EQ(tmJsonSplitBuffer(obj, true),
              (QStringList{S("id[I]"), S("amount[F]"), S("name[S]"), S("none[S]"), S("ok[S]"), S("e[F]")}));
    // An object without fields gives an empty list, unlike the empty delimited record, which gives
    // one empty field.
    EXPECT_EQ(tmJsonSplitBuffer(S("{}"), false), QStringList{});

    const struct {
        const char *text;
        const char *part;
    } bad[] = {
        {R"({"a": {"b": 1}})", "annidati"},
        {R"({"a": [1, 2]})", "annidati"},
        {R"({"a": 1} x)", "dopo la fine"},
        {R"({"a" 1})", "atteso"},
        {R"({"a": "open)", "non chiuso"},
        {R"({"a": 1,})", "nome di campo"},
    };
    // If nothing is thrown the message is empty and cannot contain the expected part, so an input
    // accepted by mistake fails as well.
    for (const auto &c : bad) {
        const QString message = errorOf([&] { tmJsonSplitBuffer(S(c.text), false); });
        EXPECT_TRUE(message.contains(S(c.part))) << c.text << " -> " << message.toStdString();
    }
}

TEST(ImportJson, FileScanRefusesWhatIsNotAListOfObjects)
{
    TempFolder tmp;
    AppBase base(tmp.path());
    const QString file = tmp.file(QStringLiteral("j.json"));
    // Objects over several lines, in an array, with braces inside strings.
    writeFile(file, QByteArray("[\r\n{\"a\": \"x}{\", \"b\": 1},\r\n{\"a\":\r\n \"y\", \"b\": 2.25}\r\n]\r\n"));
    EXPECT_EQ(allRecords({file, SourceKind::Json, QLatin1Char(';'), true}),
              (QList<QStringList>{{S("x}{"), S("1")}, {S("y"), S("2,25")}}));
    ImportRecordReader counter({file, SourceKind::Json, QLatin1Char(';'), true});
    EXPECT_EQ(counter.countRecords(), 2); // no header row in JSON

    const struct {
        const char *name;
        QByteArray text;
        // Part of the message, compared with its case. Records are counted from 1, so a fault
        // after one good object names [2].
        const char *part;
    } bad[] = {
        {"close-before-open", "} {\"a\":1}", "Record JSON [1]"},
        {"never-closed", "{\"a\":1}\n{\"a\":2", "Record JSON [2]: oggetto non chiuso"},
        {"nested", "{\"a\":1}\n{\"a\":{\"b\":2}}", "record [2]"},
        {"text-between", "{\"a\":1} oops {\"a\":2}", "Record JSON [2]"},
    };
    for (const auto &c : bad) {
        writeFile(file, c.text);
        // The whole reading is inside errorOf(), so the test does not depend on whether the error
        // comes before the first record or after some have been delivered.
        const QString message = errorOf([&] { allRecords({file, SourceKind::Json, QLatin1Char(';'), true}); });
        EXPECT_TRUE(message.contains(S(c.part))) << c.name << " -> " << message.toStdString();
    }
}

TEST(ImportLayout, FromTextDelimitedAndJson)
{
    TempFolder tmp;
    AppBase base(tmp.path());
    const QString csv = tmp.file(QStringLiteral("l.csv"));
    writeFile(csv, QByteArray("Name;;Name\r\nabc;12345;x\r\nabcdef;1;\r\n"));
    const DerivedLayout l = tmDeriveLayoutFromText({csv, SourceKind::Delimited, QLatin1Char(';'), true});
    // The empty name and the repeated one are replaced by FLD_ and the column position counted
    // from 0, so the second column is FLD_1.
    EXPECT_EQ(l.names, (QStringList{S("Name"), S("FLD_1"), S("FLD_2")}));
    // Only the data rows are measured: the third column gets 1 from "x", although its header
    // "Name" has four characters.
    EXPECT_EQ(l.maxLengths, (QVector<int>{6, 5, 1}));
    // The mixed-case name is put in quotes; names in capitals, as here FLD_1 and in the JSON
    // layout below ID, are not.
    EXPECT_EQ(l.lines, (QStringList{S("\"Name\" VARCHAR (6)"), S("FLD_1 VARCHAR (5)"), S("FLD_2 VARCHAR (1)")}));

    const QString txt = tmp.file(QStringLiteral("l.txt"));
    writeFile(txt, QByteArray("one line\r\nthe longest line\r\n"));
    const DerivedLayout t = tmDeriveLayoutFromText({txt, SourceKind::Text, QLatin1Char(';'), true});
    // The length of "the longest line" without its CR LF. A text source has a single column, as
    // wide as its longest line.
    EXPECT_EQ(t.longestLine, 16);
    EXPECT_EQ(t.lines, QStringList{S("TXT_REC CHAR (16)")});

    const QString json = tmp.file(QStringLiteral("l.json"));
    writeFile(json, QByteArray("{\"ID\": 1, \"PRICE\": 2.5, \"NAME\": \"ab\"}\n{\"ID\": 22, \"PRICE\": 10.25, \"NAME\": \"abcd\"}"));
    const DerivedLayout j = tmDeriveLayoutFromText({json, SourceKind::Json, QLatin1Char(';'), true});
    EXPECT_EQ(j.names, (QStringList{S("ID"), S("PRICE"), S("NAME")}));
    EXPECT_EQ(j.types, (QStringList{S("I"), S("F"), S("S")}));
    // The type letter chooses the column type, and only S takes its length from the data: "abcd"
    // gives 4, while the sizes of the numbers play no part.
    EXPECT_EQ(j.lines, (QStringList{S("ID BIGINT"), S("PRICE DECIMAL (31, 10)"), S("NAME VARCHAR (4)")}));

    const QString empty = tmp.file(QStringLiteral("e.csv"));
    writeFile(empty, QByteArray());
    // The file exists but has no bytes, so this is the error for a source without records. The
    // message is compared whole, path included.
    EXPECT_EQ(errorOf([&] { tmDeriveLayoutFromText({empty, SourceKind::Delimited, QLatin1Char(';'), true}); }),
              S("Nessun record reperibile da file origine selezionato [") + empty + S("]."));
}

TEST(ImportLayout, WorkbookColumnNames)
{
    const struct {
        const char *header;
        // Column number, used for FLD_ when nothing is left of the header and as a suffix when the
        // name is taken or too long.
        int k;
        QStringList used;
        const char *expected;
    } cases[] = {
        {"Importo (€) netto", 1, {}, "Importo _ netto"},
        {"  ", 2, {}, "FLD_2"},
        {"(x)", 3, {}, "x"},
        {"Nome", 4, {S("Nome")}, "Nome_4"},
        {"A very long header name that goes on", 5, {}, "A very long header name _5"},
        {"%%%", 6, {}, "FLD_6"},
    };
    // A run of characters not allowed becomes one underscore, as "(€)" does, and is dropped at the
    // ends, so "(x)" gives "x". The long header is cut after 24 characters, the last a blank,
    // before _5 is added.
    for (const auto &c : cases)
        EXPECT_EQ(tmWorkbookColumnName(S(c.header), c.k, c.used), S(c.expected)) << c.header;
}

TEST(ImportWorkbook, RowsAndLayoutOfAnOpenpyxlWorkbook)
{
    TempFolder tmp;
    AppBase base(tmp.path());
    const QString file = tmp.file(QStringLiteral("w.xlsx"));
    const QString script = S(R"PY(
import sys, datetime, openpyxl
wb = openpyxl.Workbook(); ws = wb.active
ws.append(["Codice", "Importo (€) netto", "Data", "Città"])
ws.append([1, 12.5, datetime.date(2024, 1, 5), "Forlì"])
ws.append([22, 3, datetime.date(2023, 12, 31), "Aosta"])
wb.save(sys.argv[1])
)PY");
    // With -c, the first argument after the script is sys.argv[1], the path at which the workbook
    // is saved.
    const pkqtest::ProcessResult r
        = pkqtest::runProgram(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, file});
    if (!pkqtest::required(r.exitCode == 0, QStringLiteral("python3-openpyxl")))
        GTEST_SKIP() << r.err.toStdString();
    const QList<QStringList> rows = allRecords({file, SourceKind::Workbook, QLatin1Char(';'), true});
    // Cells come as texts: 12.5 with a decimal comma, the whole number 3 without decimals, and
    // dates as day, month and year with dots.
    EXPECT_EQ(rows, (QList<QStringList>{{S("1"), S("12,5"), S("05.01.2024"), S("Forlì")},
                                        {S("22"), S("3"), S("31.12.2023"), S("Aosta")}}));
    // With false the header row counts as a record, so the two data rows give 3.
    ImportRecordReader counter({file, SourceKind::Workbook, QLatin1Char(';'), false});
    EXPECT_EQ(counter.countRecords(), 3);
    const DerivedLayout l = tmDeriveLayoutFromWorkbook(file, true);
    // The layout holds the names already in quotes, which tmWorkbookColumnName() does not add. The
    // final "à" is replaced and then dropped at the end of the name, which leaves "Citt".
    EXPECT_EQ(l.names, (QStringList{S("\"Codice\""), S("\"Importo _ netto\""), S("\"Data\""), S("\"Citt\"")}));
    ASSERT_EQ(l.lines.size(), 4);
    // Only the name at the start of the line is checked; the column type after it is left open by
    // this test.
    EXPECT_TRUE(l.lines.at(0).startsWith(S("\"Codice\" "))) << l.lines.at(0).toStdString();
}
