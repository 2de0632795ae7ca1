// Conversions between host records and text: the bytes of each kind of field both ways, records
// of random layouts there and back, the stop between blocks, the source's errors, and pkqtool host
// on real files.
#include "core/helpers.h"
#include "core/pkqerror.h"
#include "core/codetables.h"
#include "import/hostconvert.h"
#include "import/hostlayout.h"

#include "host_fixture.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <unistd.h>

using namespace pkq;
using hosttest::cp1252;
using hosttest::hex;
using hosttest::layoutOf;

namespace {
const QString kCrLf = QStringLiteral("\r\n");

// Runs one conversion through files, since the converter works on paths. Every call in a test uses
// the same two names, so the result must be taken from the returned bytes. EXPECT is used because
// ASSERT cannot leave a function that returns a value.
QByteArray hostToText(const pkqtest::TempFolder &tmp, const HostRecordLayout &layout, const QByteArray &host)
{
    const QString in = tmp.file(QStringLiteral("host.bin"));
    const QString out = tmp.file(QStringLiteral("host.txt"));
    pkqtest::writeFile(in, host);
    EXPECT_TRUE(tmConvertHostToText(in, out, layout));
    return pkqtest::readFile(out);
}

// The reverse way. With markers the text is read as written by hostToText(); without them every
// character, line ends included, is translated one for one.
QByteArray textToHost(const pkqtest::TempFolder &tmp, const QByteArray &text, bool markers = true)
{
    const QString in = tmp.file(QStringLiteral("text.txt"));
    const QString out = tmp.file(QStringLiteral("text.bin"));
    pkqtest::writeFile(in, text);
    EXPECT_TRUE(markers ? tmConvertTextToHost(in, out) : tmConvertTextToEbcdic(in, out));
    return pkqtest::readFile(out);
}

// Returns the message of the PkqError that fn raises. When nothing is raised the fixed text comes
// back, so a missing error fails the caller's comparison; exceptions of other types pass through.
QString errorOf(const std::function<void()> &fn)
{
    try {
        fn();
    } catch (const PkqError &e) {
        return e.message();
    }
    return QStringLiteral("(no error)");
}

// The files of a folder, by name.
QStringList filesIn(const QString &folder) { return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

// The expected texts are Windows-1252 bytes, so each test starts with that code page. It is set
// again afterwards because TextInTheConfiguredCodePage changes it and would otherwise affect the
// tests that follow.
class HostConvert : public ::testing::Test {
protected:
    void SetUp() override { setAnsiCodePage(QStringLiteral("windows-1252")); }
    void TearDown() override { setAnsiCodePage(QStringLiteral("windows-1252")); }
    // googletest builds a new fixture for each test, so each one starts with its own folder; the
    // checks that list the folder's files rely on this.
    pkqtest::TempFolder tmp;
};
} // namespace

// Each kind of field, host bytes to a line of text and that line back to the same bytes.
TEST_F(HostConvert, FieldsBothWays)
{
    const struct {
        const char *name;
        const char *layout;
        // A packed field holds two digits a byte, and the last half byte is the sign: 12 34 5C
        // gives 12345 and C, shown as "+". D gives "-" and F gives ".". A zoned field keeps one
        // digit a byte and has its sign in the zone of the last byte: F1 F2 D3 gives 123 and
        // "«-»", while zone F adds no marker.
        QByteArray host;
        // Binary values take three characters for each byte: 01 00 becomes 000256. Four bytes are
        // signed and the minus uses one of the twelve places, so FF FF FF FE becomes -00000000002;
        // shorter fields are unsigned, and FF is 255.
        QString text;  // one line, without its CR LF
        // It is false where the text has lost bytes: 0x00 and 0x25 both show "®", which goes back
        // as 0x00, and filler is written as "x" whatever it held.
        bool backSame; // the text converts back to the same bytes
    } cases[] = {
        {"packed, sign C", "P3", hex("12 34 5C"), QStringLiteral("«12345+»"), true},
        {"packed, sign D and leading zero bytes", "P3", hex("00 00 1D"), QStringLiteral("«00001-»"), true},
        {"packed, sign F", "P3", hex("12 34 5F"), QStringLiteral("«12345.»"), true},
        {"packed of one byte", "P1", hex("7D"), QStringLiteral("«7-»"), true},
        {"packed all 0x00", "P2", hex("00 00"), QStringLiteral("¢¢"), true},
        {"packed all 0xFF", "P2", hex("FF FF"), QStringLiteral("øø"), true},
        // digits of a packed field without a sign wait for the next sign, which takes as many
        // characters back from the end of the line as digit bytes wait
        {"packed digits waiting for a later sign", "P2 C1 P1", hex("12 34 C1 5C"), QStringLiteral("®«12345+»"), false},
        {"zoned, zone C", "S3", hex("F1 F2 C3"), QStringLiteral("123«+»"), true},
        {"zoned, zone D", "S3", hex("F1 F2 D3"), QStringLiteral("123«-»"), true},
        {"zoned, zone F", "S3", hex("F1 F2 F3"), QStringLiteral("123"), true},
        {"zoned of one byte", "S1", hex("D0"), QStringLiteral("0«-»"), true},
        {"zoned 0x00 and 0xFF", "S2", hex("00 FF"), QStringLiteral("¢ø"), true},
        {"binary of 1 byte", "H1", hex("FF"), QStringLiteral("«255h»"), true},
        {"binary of 2 bytes", "H2", hex("01 00"), QStringLiteral("«000256h»"), true},
        {"binary of 3 bytes", "H3", hex("01 00 00"), QStringLiteral("«000065536h»"), true},
        {"binary of 4 bytes", "H4", hex("7F FF FF FF"), QStringLiteral("«002147483647h»"), true},
        {"binary of 4 bytes, negative", "H4", hex("FF FF FF FE"), QStringLiteral("«-00000000002h»"), true},
        {"binary of 4 bytes, lowest", "H4", hex("80 00 00 00"), QStringLiteral("«-02147483648h»"), true},
        {"binary 0x00 and 0xFF are values", "H2", hex("00 FF"), QStringLiteral("«000255h»"), true},
        {"characters", "C3", hex("C1 C2 C3"), QStringLiteral("ABC"), true},
        {"characters, lower-case h kept", "C2", hex("88 81"), QStringLiteral("ha"), true},
        {"characters, control bytes", "C3", hex("00 0D 25"), QStringLiteral("®¿®"), false},
        {"zoned digits", "N3", hex("F0 F4 F2"), QStringLiteral("042"), true},
        {"filler", "X3", hex("00 C1 FF"), QStringLiteral("xxx"), false},
        {"a record of every kind", "C2 P2 S2 H1 X1 N1", hex("C1 C2 01 2C F3 D4 0A 40 F9"),
         QStringLiteral("AB«012+»34«-»«010h»x9"), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray text = cp1252(c.text + kCrLf);
        // The line end is added here because each case is a single record; the converter writes CR
        // LF after every record.
        EXPECT_EQ(hostToText(tmp, layoutOf(QString::fromLatin1(c.layout)), c.host), text);
        if (c.backSame) {
            EXPECT_EQ(textToHost(tmp, text), c.host);
        }
    }
}

// Text with markers to host bytes, beyond what the host conversion writes.
TEST_F(HostConvert, TextToHostBytes)
{
    // The width of a binary field comes from its count of digits, not from its value: 256 written
    // with twelve digits takes four bytes, with four digits two. The sign at the start of a record
    // gives a byte of its own, CA, and leaves the C1 of the record before untouched.
    const struct {
        const char *name;
        QString text;
        QByteArray host;
    } cases[] = {
        {"records follow each other, the last without a line end", QStringLiteral("AB\r\nCD\r\nE"),
         hex("C1 C2 C3 C4 C5")},
        {"a lone LF ends a record too", QStringLiteral("A\nB"), hex("C1 C2")},
        {"filler comes back as EBCDIC x", QStringLiteral("xx"), hex("A7 A7")},
        {"packed with an even count of digits", QStringLiteral("«1234+»"), hex("12 03 4C")},
        {"packed with hexadecimal digits", QStringLiteral("«A5B12-»"), hex("A5 B1 2D")},
        {"binary of 12 digits", QStringLiteral("«000000000256h»"), hex("00 00 01 00")},
        {"binary, 4 digits take 2 bytes", QStringLiteral("«0256h»"), hex("01 00")},
        {"a zoned sign at the start of a record", QStringLiteral("A\r\n«+»"), hex("C1 CA")},
        {"an empty marker writes nothing", QStringLiteral("A«»B"), hex("C1 C2")},
        {"an unfinished marker is dropped", QStringLiteral("A«123"), hex("C1")},
        {"a closing marker alone is a character", QStringLiteral("»"), hex("8B")},
        {"characters without EBCDIC code", QStringLiteral("A€"), hex("C1 FF")},
        {"shared characters take the first position", QStringLiteral("®¿Þ"), hex("00 0D 8E")},
    };
    // ansiEncode() is needed here instead of cp1252(): the fixture's helper goes through Latin-1,
    // which has no "€".
    for (const auto &c : cases)
        EXPECT_EQ(textToHost(tmp, ansiEncode(c.text)), c.host) << c.name;
}

TEST_F(HostConvert, PlainTextToEbcdic)
{
    // Without markers nothing is interpreted: CR and LF have no EBCDIC code and become FF FF, and
    // "«", "»" and "¢" are translated to 8A, 8B and 4A like letters.
    EXPECT_EQ(textToHost(tmp, ansiEncode(QStringLiteral("AB 1\r\n«x»¢")), false), hex("C1 C2 40 F1 FF FF 8A A7 8B 4A"));
    // A character without a code gives FF, while "®" has one and gives 00, its first position.
    // tmChar_EbcdicToHex differs here and gives 00 for both.
    EXPECT_EQ(textToHost(tmp, ansiEncode(QStringLiteral("€®")), false), hex("FF 00"));
    // Empty input is a success with an empty target, not an error; textToHost() also checks the
    // returned true.
    EXPECT_EQ(textToHost(tmp, QByteArray(), false), QByteArray());
}

// Only whole records are written: record length 10 and 25 bytes give two lines.
TEST_F(HostConvert, TrailingPartialRecordIsDropped)
{
    QByteArray host;
    for (int i = 0; i < 25; ++i)
        host += char(0xF0 + i % 10);
    EXPECT_EQ(hostToText(tmp, layoutOf(QStringLiteral("N10")), host), QByteArray("0123456789\r\n0123456789\r\n"));
    // Nine bytes do not fill one record of ten, so the target is created empty and the conversion
    // still reports success.
    EXPECT_EQ(hostToText(tmp, layoutOf(QStringLiteral("N10")), host.left(9)), QByteArray());
}

// The characters of the text are written in the configured code page; the markers keep their bytes.
TEST_F(HostConvert, TextInTheConfiguredCodePage)
{
    // 1C is the digit 1 with sign C, hence "1+" between the markers. The expected literal is split
    // after \xAB because a hexadecimal escape would also take the "1" that follows.
    setAnsiCodePage(QStringLiteral("ISO-8859-15"));
    // the table's "¤" (byte 0x9F) is not a character of ISO-8859-15: it becomes "?"
    EXPECT_EQ(hostToText(tmp, layoutOf(QStringLiteral("C2 P1")), hex("9F C1 1C")), QByteArray("?A\xAB"
                                                                                              "1+\xBB\r\n"));
}

// Records of random layouts, every field valid, go to text and back to the same bytes (filler
// fields come back as EBCDIC "x"). Files of many blocks, so records straddle the blocks.
TEST_F(HostConvert, RandomLayoutsRoundTrip)
{
    // The seed is fixed and the sequence of mt19937 is defined by the standard, so a failing
    // layout comes back on the next run.
    std::mt19937 rnd(20261214);
    // Gives a number from 0 to n - 1; n must be above zero.
    auto pick = [&](int n) { return int(rnd() % unsigned(n)); };
    // character bytes whose text comes back as the same byte and is no marker of the text
    const auto &e = ebcdicTable();
    const auto &inv = ebcdicInverseTable();
    // Starting at 0x40 leaves out the control bytes. The inverse test drops bytes whose character
    // has a lower position, such as 0xBC. The three codes excluded are "¢" and "ø", which stand
    // for 0x00 and 0xFF, and "«", which opens a marker. "»" may stay, as outside a marker it is a
    // plain character.
    QByteArray safe;
    for (int b = 0x40; b < 0x100; ++b)
        if (inv[e[b]] == b && e[b] != 0xA2 && e[b] != 0xF8 && e[b] != 0xAB)
            safe += char(b);
    // Guards the filter above: with few bytes left the character fields would prove little, and
    // with none pick() would divide by zero.
    ASSERT_GT(safe.size(), 150);

    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        QString fields;
        const char kinds[] = "CNXPSH";
        const int count = 1 + pick(12);
        for (int f = 0; f < count; ++f) {
            const char kind = kinds[pick(6)];
            // Binary fields stay within one to four bytes, the widths covered by FieldsBothWays.
            const int length = kind == 'H' ? 1 + pick(4) : kind == 'C' ? 1 + pick(30) : 1 + pick(9);
            // The blank left after the last field does no harm, since layoutOf() skips empty
            // parts.
            fields += QStringLiteral("%1%2 ").arg(QLatin1Char(kind)).arg(length);
        }
        const HostRecordLayout layout = layoutOf(fields);
        // The two differ only in filler fields, whose content does not survive the text.
        QByteArray host, expected;
        // Keeps each file near 200000 bytes whatever the record length, and the 3 guarantees a few
        // records: a length of 100 gives 2003.
        const int records = 200000 / layout.recordLength() + 3;
        for (int r = 0; r < records; ++r) {
            for (const HostField &f : layout.fields) {
                QByteArray bytes;
                switch (f.type) {
                case 'C':
                case 'N':
                    // N fields are filled like C fields, letters included, because their bytes are
                    // translated as characters too.
                    for (int i = 0; i < f.length; ++i)
                        bytes += safe.at(pick(int(safe.size())));
                    break;
                case 'X': bytes = QByteArray(f.length, char(pick(256))); break;
                case 'P':
                    // Each byte has a digit in the upper half; the lower half is a digit too,
                    // except in the last byte, where it is the sign C, D or F. A field of two
                    // bytes can be 12 3D. About one field in twenty is then replaced by 0xFF
                    // bytes, the other form that comes back unchanged.
                    for (int i = 0; i < f.length; ++i)
                        bytes += char(pick(10) << 4 | (i + 1 < f.length ? pick(10) : "\x0C\x0D\x0F"[pick(3)]));
                    // (a field of 0x00 bytes has no sign: its digits would wait for the next one)
                    if (pick(20) == 0)
                        bytes = QByteArray(f.length, '\xFF');
                    break;
                case 'S':
                    // Every byte but the last has zone F; the last takes zone C, D or F as its
                    // sign, and the lower half is always a digit.
                    for (int i = 0; i < f.length; ++i)
                        bytes += char((i + 1 < f.length ? 0xF0 : "\xC0\xD0\xF0"[pick(3)] & 0xF0) | pick(10));
                    break;
                case 'H':
                    // Any byte is valid here, as 0x00 and 0xFF in a binary field are values and
                    // not special content.
                    for (int i = 0; i < f.length; ++i)
                        bytes += char(pick(256));
                    break;
                }
                host += bytes;
                // Filler becomes "x" in the text, and "x" is 0xA7 in EBCDIC.
                expected += f.type == 'X' ? QByteArray(f.length, char(0xA7)) : bytes;
            }
        }
        const QByteArray text = hostToText(tmp, layout, host);
        // The count is exact because the character fields cannot add line ends: the EBCDIC table
        // has no position for CR or LF.
        EXPECT_EQ(text.count("\r\n"), records);
        const QByteArray back = textToHost(tmp, text);
        // The sizes are checked first, which tells a lost or added byte from a changed one. The
        // contents are compared as a bool, so a failure prints the layout and not the whole file.
        ASSERT_EQ(back.size(), expected.size()) << fields.toStdString();
        EXPECT_TRUE(back == expected) << fields.toStdString();
    }
}

// Progress reports the bytes read after every block; a stop between blocks leaves no target and
// no temporary file, and an existing target as it was.
TEST_F(HostConvert, ProgressAndStop)
{
    const QString host = tmp.file(QStringLiteral("dati.bin"));
    const QString text = tmp.file(QStringLiteral("dati.txt"));
    // The 100 bytes past the fifth block make the last read a short one.
    const QByteArray bytes(5 * hostConversionBlockSize + 100, char(0xC1));
    pkqtest::writeFile(host, bytes);
    const HostRecordLayout layout = layoutOf(QStringLiteral("C80 P5"));

    QList<qint64> seen;
    HostConversionControl control;
    control.progress = [&](qint64 read, qint64 size) {
        // The total must be the size of the whole source in each report, not only in the last.
        EXPECT_EQ(size, bytes.size());
        seen << read;
    };
    ASSERT_TRUE(tmConvertHostToText(host, text, layout, control));
    // Seven reports for six reads: one with 0 before any byte is read, five full blocks, then the
    // remaining 100 bytes.
    const QList<qint64> all{0,
                            hostConversionBlockSize,
                            2 * hostConversionBlockSize,
                            3 * hostConversionBlockSize,
                            4 * hostConversionBlockSize,
                            5 * hostConversionBlockSize,
                            5 * hostConversionBlockSize + 100};
    EXPECT_EQ(seen, all);
    // Kept to show at the end of the test that the stopped conversions did not touch this earlier
    // result.
    const QByteArray whole = pkqtest::readFile(text);

    const struct {
        const char *name;
        // Gives the three converters one signature; only the first needs the layout, which its
        // lambda captures.
        std::function<bool(const QString &, const QString &, const HostConversionControl &)> convert;
    } conversions[] = {
        {"host to text", [&](const QString &in, const QString &out,
                             const HostConversionControl &c) { return tmConvertHostToText(in, out, layout, c); }},
        {"text to host", [](const QString &in, const QString &out,
                            const HostConversionControl &c) { return tmConvertTextToHost(in, out, c); }},
        {"text to EBCDIC", [](const QString &in, const QString &out,
                              const HostConversionControl &c) { return tmConvertTextToEbcdic(in, out, c); }},
    };
    for (const auto &c : conversions) {
        SCOPED_TRACE(c.name);
        const QString target = tmp.file(QStringLiteral("fermato.out"));
        QFile::remove(target);
        int blocks = 0;
        HostConversionControl stopping;
        // The opening report has read equal to 0 and must not count as a block.
        stopping.progress = [&](qint64 read, qint64) { blocks += read > 0; };
        stopping.stopRequested = [&] { return blocks == 2; };
        EXPECT_FALSE(c.convert(host, target, stopping));
        // Still two blocks: once the stop is requested, no further block is read. The stop is
        // answered with false and raises nothing.
        EXPECT_EQ(blocks, 2);
        // filesIn() lists hidden files too, so a leftover temporary file would show up here
        // whatever its name.
        EXPECT_EQ(filesIn(tmp.path()), (QStringList{QStringLiteral("dati.bin"), QStringLiteral("dati.txt")}));

        pkqtest::writeFile(target, "precedente");
        // Without the reset the count would still be 2 and the stop would be requested before the
        // first block.
        blocks = 0;
        EXPECT_FALSE(c.convert(host, target, stopping));
        EXPECT_EQ(pkqtest::readFile(target), QByteArray("precedente"));
        QFile::remove(target);
        EXPECT_EQ(filesIn(tmp.path()).size(), 2);
    }
    EXPECT_EQ(pkqtest::readFile(text), whole);
}

// Records handed over as they arrive (a download converted on its way) give the text of the
// conversion of the whole file, whatever the pieces; dropped before commit() the writer leaves the
// target as it was; a target that cannot be written raises its message.
TEST_F(HostConvert, ConvertedAsTheBytesArrive)
{
    const HostRecordLayout layout = layoutOf(QStringLiteral("C3 P3 S2 H2"));
    // One record of ten bytes with known content: 3 characters, 3 packed, 2 zoned and 2 binary
    // bytes.
    const QByteArray record1 = hex("C1 C2 C3 12 34 5C F1 D2 01 00");
    QByteArray records = record1;
    std::mt19937 rnd(20261214);
    // Filled up to 1048699 bytes, which makes 104869 records and 9 bytes over, so the incomplete
    // record at the end is covered as well. The random bytes also bring in fields that are not
    // valid numbers.
    while (records.size() < (1 << 20) + 123)
        records += char(rnd() & 0xFF);
    const QString whole = tmp.file(QStringLiteral("intero.txt"));
    const QString source = tmp.file(QStringLiteral("intero.bin"));
    pkqtest::writeFile(source, records);
    ASSERT_TRUE(tmConvertHostToText(source, whole, layout));
    const QByteArray expected = pkqtest::readFile(whole);
    // Checks the reference itself on the known first record; the rest of the test only compares
    // results with it.
    ASSERT_TRUE(expected.startsWith(cp1252(QStringLiteral("ABC«12345+»12«-»«000256h»\r\n"))));

    const QString target = tmp.file(QStringLiteral("arrivo.txt"));
    // Pieces of 1 and 7 bytes cut the ten-byte records at every position, so the writer must carry
    // an incomplete record from one call to the next. The large pieces bring many records in one
    // call.
    for (const qsizetype piece : {qsizetype(1), qsizetype(7), qsizetype(16384), qsizetype(300000)}) {
        SCOPED_TRACE(piece);
        pkqtest::writeFile(target, "precedente");
        // The last argument is the name of the source used in messages; there is no source file to
        // take it from.
        HostToTextWriter writer(target, layout, QStringLiteral("'HLQ.DATI'"));
        for (qsizetype at = 0; at < records.size(); at += piece)
            writer.write(records.constData() + at, std::min(piece, records.size() - at));
        // Read after the last write() and before commit(): the new text must not be visible at the
        // target yet.
        EXPECT_EQ(pkqtest::readFile(target), QByteArray("precedente")) << "replaced only at commit";
        writer.commit();
        EXPECT_EQ(pkqtest::readFile(target), expected);
    }

    pkqtest::writeFile(target, "precedente");
    {
        // The inner block ends the writer's life without commit(), which has to discard what was
        // written.
        HostToTextWriter dropped(target, layout, QStringLiteral("'HLQ.DATI'"));
        dropped.write(records.constData(), records.size());
    }
    EXPECT_EQ(pkqtest::readFile(target), QByteArray("precedente"));

    // A folder that is gone before the end: the error names the target, nothing is left.
    const QString gone = tmp.file(QStringLiteral("sparita"));
    QDir().mkpath(gone);
    const QString inGone = gone + QStringLiteral("/arrivo.txt");
    const QString failure = errorOf([&] {
        HostToTextWriter writer(inGone, layout, QStringLiteral("'HLQ.DATI'"));
        // The first hundred records are written while the folder still exists, so the failure
        // comes in the middle of the work and not on opening.
        writer.write(records.constData(), 1000);
        QDir(gone).removeRecursively();
        // The error may come from this write or from commit(), depending on when the data reaches
        // the disk; both are inside errorOf().
        writer.write(records.constData(), records.size());
        writer.commit();
    });
    // Only the beginning is compared; what follows the line break is left open.
    EXPECT_TRUE(failure.startsWith(QStringLiteral("Errore rilevato in sede di scrittura file [") + inGone
                                   + QStringLiteral("].\r\n")))
        << failure.toStdString();
    // The failed writer must not create the folder again.
    EXPECT_FALSE(QFileInfo::exists(gone));

    // A write that fails while the conversion runs (a file size limit stands in for a full disk):
    // raised to the caller, the target as it was, no temporary file.
    pkqtest::writeFile(target, "precedente");
    QString full;
    {
        // The inner block ends the limit's life before the checks below; the message is declared
        // outside it to outlive it.
        pkqtest::FileSizeLimit limit(64 * 1024);
        full = errorOf([&] {
            HostToTextWriter writer(target, layout, QStringLiteral("'HLQ.DATI'"));
            // A failing ASSERT leaves only this lambda. errorOf() then returns "(no error)" and
            // the check on the message fails as well.
            ASSERT_TRUE(limit.apply());
            // Four passes of over a million bytes are far beyond the limit of 65536, so the
            // failure does not depend on how much the writer buffers.
            for (int round = 0; round < 4; ++round)
                writer.write(records.constData(), records.size());
            writer.commit();
        });
    }
    EXPECT_TRUE(full.startsWith(QStringLiteral("Errore rilevato in sede di scrittura file [") + target
                                + QStringLiteral("].\r\n")))
        << full.toStdString();
    EXPECT_EQ(pkqtest::readFile(target), QByteArray("precedente"));

    // An empty layout is refused by the constructor, before any record arrives.
    EXPECT_EQ(errorOf([&] { HostToTextWriter writer(target, HostRecordLayout(), QStringLiteral("'HLQ.DATI'")); }),
              QStringLiteral("Tracciato record vuoto: conversione del file ['HLQ.DATI'] non eseguita."));
    EXPECT_EQ(filesIn(tmp.path()),
              (QStringList{QStringLiteral("arrivo.txt"), QStringLiteral("intero.bin"), QStringLiteral("intero.txt")}));
}

TEST_F(HostConvert, SourceErrors)
{
    const QString missing = tmp.file(QStringLiteral("manca.bin"));
    const QString target = tmp.file(QStringLiteral("out.txt"));
    const QString opening = errorOf([&] { tmConvertHostToText(missing, target, layoutOf(QStringLiteral("C1"))); });
    EXPECT_TRUE(
        opening.endsWith(QStringLiteral("\r\nErrore in apertura file origine [") + missing + QStringLiteral("] .")))
        << opening.toStdString();
    // A position above 0 rules out both a message without a line break (-1) and one that begins
    // with it (0).
    EXPECT_GT(opening.indexOf(QStringLiteral("\r\n")), 0) << "the system's text comes first";
    EXPECT_FALSE(QFileInfo::exists(target));

    const QString source = tmp.file(QStringLiteral("usato.txt"));
    pkqtest::writeFile(source, "ABC\r\n");
    const int fd = ::open(QFile::encodeName(source).constData(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // A flock() lock belongs to the open file, not to the process, so the converter's own open of
    // the same file is refused even though the test runs in the same process.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    const QString locked =
        QStringLiteral("File oggetto di conversione [") + source + QStringLiteral("], impegnato da altro processo.");
    EXPECT_EQ(errorOf([&] { tmConvertTextToHost(source, target); }), locked);
    EXPECT_EQ(errorOf([&] { tmConvertTextToEbcdic(source, target); }), locked);
    ::close(fd);
    EXPECT_FALSE(QFileInfo::exists(target));

    // The lock has been released by now, so the empty layout is the only reason left for an error.
    EXPECT_EQ(errorOf([&] { tmConvertHostToText(source, target, HostRecordLayout()); }),
              QStringLiteral("Tracciato record vuoto: conversione del file [") + source
                  + QStringLiteral("] non eseguita."));
    EXPECT_FALSE(QFileInfo::exists(target));
}

// pkqtool host on real files: to text and back with a guide, the plain translation without
// numeric fields, and a refused guide.
TEST_F(HostConvert, PkqtoolHost)
{
    const QString guide = tmp.file(QStringLiteral("guida.xlsx"));
    // The lengths add up to a record of ten bytes. The two decimals of IMPORTO do not show in the
    // text: its digits are written without a decimal point.
    hosttest::writeGuide(guide, {hosttest::headings(),
                                 {QStringLiteral("NOME"), QStringLiteral("C"), 3, 0},
                                 {QStringLiteral("IMPORTO"), QStringLiteral("P"), 3, 2},
                                 {QStringLiteral("SALDO"), QStringLiteral("S"), 2, 0},
                                 {QStringLiteral("NUMERO"), QStringLiteral("H"), 2, 0}});
    const QString host = tmp.file(QStringLiteral("dati.bin"));
    const QString text = tmp.file(QStringLiteral("dati.txt"));
    const QString back = tmp.file(QStringLiteral("ritorno.bin"));
    const QByteArray record1 = hex("C1 C2 C3 12 34 5C F1 D2 01 00");
    const QByteArray record2 = hex("81 82 83 00 00 1D F9 C9 FF FF");
    // The two bytes after the second record are an incomplete third one: they give no line, and so
    // are missing from the file converted back.
    pkqtest::writeFile(host, record1 + record2 + hex("C1 C2"));

    const QString pkqtool = pkqtest::pkqtoolPath();
    // Points the program at a configuration file in the test's own folder, so the result does not
    // depend on the settings of the user running it.
    const QStringList env{QStringLiteral("CORVINA_PKQ_CONFIG=") + tmp.file(QStringLiteral("pkq.ini"))};
    pkqtest::ProcessResult r =
        pkqtest::runProgram(pkqtool, {QStringLiteral("host"), QStringLiteral("to-text"), guide, host, text}, {}, env);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(pkqtest::readFile(text),
              cp1252(QStringLiteral("ABC«12345+»12«-»«000256h»\r\nabc«00001-»99«+»«065535h»\r\n")));

    r = pkqtest::runProgram(pkqtool, {QStringLiteral("host"), QStringLiteral("to-host"), guide, text, back}, {}, env);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(pkqtest::readFile(back), record1 + record2);

    // without a guide, or with one without numeric fields: every byte translated
    const QByteArray plain = hex("C1 C2 C3 8A F1 F2 F3 F4 F5 4E 8B");
    // The plain translation writes one byte for each byte read, markers and line ends included, so
    // the sizes must match. The expected start is the first eleven characters, ABC«12345+», with
    // 8A, 4E and 8B for "«", "+" and "»".
    const qsizetype textSize = pkqtest::readFile(text).size();
    r = pkqtest::runProgram(pkqtool, {QStringLiteral("host"), QStringLiteral("to-host"), text, back}, {}, env);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(pkqtest::readFile(back).left(plain.size()), plain);
    EXPECT_EQ(pkqtest::readFile(back).size(), textSize);
    const QString charsGuide = tmp.file(QStringLiteral("caratteri.xlsx"));
    // This guide is valid but has only a character field, so the program must choose the plain
    // translation although a guide was given.
    hosttest::writeGuide(charsGuide, {hosttest::headings(), {QStringLiteral("NOME"), QStringLiteral("C"), 10, 0}});
    r = pkqtest::runProgram(pkqtool, {QStringLiteral("host"), QStringLiteral("to-host"), charsGuide, text, back}, {},
                            env);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(pkqtest::readFile(back).left(plain.size()), plain);

    // a refused guide: its message on standard error, exit code 1, no target
    const QString badGuide = tmp.file(QStringLiteral("errata.xlsx"));
    hosttest::writeGuide(badGuide, {hosttest::headings(), {QStringLiteral("NOME"), QStringLiteral("Z"), 3, 0}});
    const QString none = tmp.file(QStringLiteral("nessuno.txt"));
    r = pkqtest::runProgram(pkqtool, {QStringLiteral("host"), QStringLiteral("to-text"), badGuide, host, none}, {},
                            env);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, QStringLiteral("Selezionata tipologia di colonna non ammessa, correggere il file guida, "
                                    "selezionando fra C/H/P/N/S.\n"));
    EXPECT_FALSE(QFileInfo::exists(none));

    // Two paths are enough for to-host but not for to-text, which cannot split records without a
    // guide. Wrong usage gives exit code 2 and the usage line, a refused guide gives 1.
    r = pkqtest::runProgram(pkqtool, {QStringLiteral("host"), QStringLiteral("to-text"), host, text}, {}, env);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains(QStringLiteral("pkqtool host to-text GUIDE HOSTFILE TEXTFILE")));
}
