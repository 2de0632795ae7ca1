// Packed connection files: digests, the opening checks and their result codes, files produced by
// the same code as "pkqtool pack", damaged and odd files.
#include "core/cipher.h"
#include "core/helpers.h"
#include "core/pkqerror.h"
#include "core/startup.h"
#include "packed/packedfile.h"
#include "testsupport.h"

#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

using namespace pkq;
using pkqtest::TempFolder;

namespace {

// Checks the packed file format from both ends, the writer and the reader, first by direct calls
// and then through the pkqtool process. Most tests start from sampleSpec(), or build a file with
// handMadeFile() when the layout itself must be wrong, and read it back through openPacked(). The
// reader's results met here are 0 for success, 1 for a file that is missing or incomplete, 2 for
// an expired connection, 3 for a user who is not allowed and 99 for a digest mismatch. Digests are
// judged before the layout, and a refused user outranks an expired date.
QString dmy(const QDate &d) { return d.toString(QStringLiteral("dd.MM.yyyy")); }

// A description that is valid as it stands, so that a test can change one field and know the
// outcome comes from that change. The golden file test also depends on these values: changing one
// here makes its byte comparison fail.
PackedConnectionSpec sampleSpec()
{
    PackedConnectionSpec s;
    s.driverId = QStringLiteral("PG");
    s.protocol = QStringLiteral("TCPIP");
    s.dataBase = QStringLiteral("pkqdb");
    s.alias = QStringLiteral("ALIAS1");
    s.server = QStringLiteral("127.0.0.1");
    s.port = QStringLiteral("5432");
    s.token = QStringLiteral("NO");
    s.opSystem = QStringLiteral("LINUX");
    s.ftpServer = QStringLiteral("host:2121");
    s.userName = QStringLiteral("pkq");
    // The quote, blank, semicolon and accented letter check that the password comes back unchanged
    // although some of them act as separators elsewhere in the format.
    s.password = QStringLiteral("p'w d;\u00e8");
    s.expiry = dmy(QDate::currentDate().addDays(30));
    // Each list item becomes one entry of the file. The first holds two names in a single entry,
    // which the reader separates only when it checks the user.
    s.allowedUsers = {QStringLiteral("ROSSI BIANCHI"), QStringLiteral("VERDI")};
    return s;
}

// A file written by hand with correct digests, for layouts the producer refuses to write.
QByteArray handMadeFile(const QStringList &entries, const QString &statement)
{
    QString cnn;
    // Both marker characters follow each entry, the last one included, so thirteen entries give
    // thirteen marker pairs. The digest below covers the markers too.
    for (const QString &e : entries)
        cnn += e + QChar(0xAB) + QChar(0xBB);
    QString t = QStringLiteral("[crvnPkq]\r\nPkHashCnn=") + tmHashString(cnn) + QStringLiteral("\r\nPkStrlCnn=") + cnn
                + QStringLiteral("\r\nPkHashSQL=") + tmHashString(statement) + QStringLiteral("\r\nPkStrlSQL=")
                + (statement.isEmpty() ? QStringLiteral("*NONE*") : QStringLiteral("*PACKED QUERY*"))
                + QStringLiteral("\r\n");
    // The closing line break is added after the digest was taken, so it is not part of the
    // digested statement. An empty statement adds no line at all.
    if (!statement.isEmpty())
        t += statement + QStringLiteral("\r\n");
    return ansiEncode(t);
}

// Entries by position: 0 is the driver, 10 and 11 the enciphered user and password, 13 the expiry;
// the others stay empty. The count must be at least 12 because entry 11 is always written. With 13
// the last index is 12, so the expiry is absent.
QStringList plainEntries(int count)
{
    QStringList e;
    for (int i = 0; i < count; ++i)
        e << QString();
    e[0] = QStringLiteral("SQLITE");
    e[10] = zptCripta(QStringLiteral("user"));
    e[11] = zptCripta(QStringLiteral("pw"));
    if (count > 13)
        e[13] = dmy(QDate::currentDate().addDays(1));
    return e;
}

// The result starts at -1, a value that none of the tests expects from the reader.
struct OpenOutcome {
    int result = -1;
    QString stmt, message;
    QStringList parms;
};

// Gathers the result and the three output arguments of one call. An exception passes straight
// through, so a test that needs the outputs after a throw has to call the reader itself.
OpenOutcome openPacked(const QString &file, const QString &user)
{
    OpenOutcome o;
    o.result = tmPackedOpenConnection(file, user, o.stmt, o.parms, o.message);
    return o;
}

// Holds a semicolon, an empty line and a placeholder, none of which may end or alter the
// statement. It uses CR LF and has no final line break, so it should come back exactly as given.
const QString kStatement = QStringLiteral("SELECT *\r\n  FROM T1\r\n WHERE A = '&CLIENTE' ;\r\n\r\nSELECT 2 FROM T2");

} // namespace

// ---- digests --------------------------------------------------------------------------------

TEST(PackedHash, StringDigestIsMd5OfSevenBitAscii)
{
    // Characters above 127 are replaced by "?" before the MD5 is taken, so "a€b" is digested as
    // "a?b". The emoji takes two UTF-16 units but counts as one character: the last text is
    // digested as "x?y?", four bytes. The first row is the well-known MD5 of empty input.
    const struct {
        QString text;
        const char *digest;
    } cases[] = {
        {QString(), "D41D8CD98F00B204E9800998ECF8427E"},
        {QStringLiteral("abc"), "900150983CD24FB0D6963F7D28E17F72"},
        {QStringLiteral("\u00e8"), "D1457B72C3FB323A2671125AEF3EAB5D"},             // è -> ?
        {QStringLiteral("a\u20acb"), "0166D849F21A9D699D896EA2A79A375F"},           // € -> ?
        {QStringLiteral("x\U0001F600y\u00bb"), "C22733CAF14CC23865254FDCE56404D5"}, // one ? per character
    };
    for (const auto &c : cases)
        EXPECT_EQ(tmHashString(c.text), QString::fromLatin1(c.digest)) << c.text.toStdString();
}

TEST(PackedHash, FileDigestIsMd5OfTheBytes)
{
    TempFolder tmp;
    pkqtest::writeFile(tmp.file(QStringLiteral("a.bin")), QByteArray("abc"));
    // The same digest as the string "abc" above: for plain ASCII the two functions agree.
    EXPECT_EQ(tmHashFile(tmp.file(QStringLiteral("a.bin"))), QStringLiteral("900150983CD24FB0D6963F7D28E17F72"));
    pkqtest::writeFile(tmp.file(QStringLiteral("e.bin")), QByteArray());
    EXPECT_EQ(tmHashFile(tmp.file(QStringLiteral("e.bin"))), QStringLiteral("D41D8CD98F00B204E9800998ECF8427E"));
    // Bytes above 127 are digested as they are (no "?" rule for files).
    pkqtest::writeFile(tmp.file(QStringLiteral("h.bin")), QByteArray("\xe8"));
    // The digest named here is that of a single "?", which the string function gives for this
    // letter. The file function must differ, since it sees the byte E8.
    EXPECT_NE(tmHashFile(tmp.file(QStringLiteral("h.bin"))), QStringLiteral("D1457B72C3FB323A2671125AEF3EAB5D"));
    // A file that cannot be read throws, so it is not mistaken for an empty file, which has a
    // valid digest.
    EXPECT_THROW(tmHashFile(tmp.file(QStringLiteral("missing.bin"))), PkqError);
}

// ---- produced files -------------------------------------------------------------------------

class PackedFileTest : public ::testing::Test {
protected:
    // Must stay above the path, whose initialiser uses it: members are initialised in the order of
    // declaration. GoogleTest creates a new fixture for each test, so tests do not share the
    // folder.
    TempFolder tmp;
    QString path = tmp.file(QStringLiteral("q.PkCnn"));

    // Writes to the same path each time, replacing what an earlier call in the test left there.
    // The last argument tells a file without a statement apart from one that has a statement.
    void write(const PackedConnectionSpec &connDesc, const QString &stmt = kStatement, bool withStatement = true)
    {
        tmPackedWriteFile(path, connDesc, stmt, withStatement);
    }
};

TEST_F(PackedFileTest, ProducedFileHasTheLayoutAndOpensForAnAllowedUser)
{
    write(sampleSpec());
    const QByteArray bytes = pkqtest::readFile(path);
    const QList<QByteArray> lines = bytes.split('\n');
    ASSERT_GE(lines.size(), 6);
    EXPECT_EQ(lines[0], QByteArray("[crvnPkq]\r"));
    EXPECT_TRUE(lines[1].startsWith("PkHashCnn="));
    // Read as raw bytes, each marker is one byte, AB and then BB, and the first entries stand in
    // clear text.
    EXPECT_TRUE(lines[2].startsWith("PkStrlCnn=PG\xab\xbbTCPIP\xab\xbb"));
    EXPECT_TRUE(lines[3].startsWith("PkHashSQL="));
    EXPECT_EQ(lines[4], QByteArray("PkStrlSQL=*PACKED QUERY*\r"));
    EXPECT_EQ(lines[5], QByteArray("SELECT *\r"));
    // The statement itself has no final line break; the writer supplies the one that ends the
    // file.
    EXPECT_TRUE(bytes.endsWith("SELECT 2 FROM T2\r\n"));
    // the credentials are not in the file in clear
    EXPECT_FALSE(bytes.contains("p'w d;"));

    // The lower-case name matches "VERDI", which stands in the second user entry.
    const OpenOutcome o = openPacked(path, QStringLiteral("verdi"));
    EXPECT_EQ(o.result, 0);
    EXPECT_TRUE(o.message.isEmpty());
    EXPECT_EQ(o.stmt, kStatement);
    // Fourteen fixed entries, 0 to 13, and then one for each of the two allowed-user items. The
    // index reads below rely on this size.
    ASSERT_EQ(o.parms.size(), 16);
    EXPECT_EQ(o.parms[0], QStringLiteral("PG"));
    EXPECT_EQ(o.parms[2], QStringLiteral("pkqdb"));
    EXPECT_EQ(o.parms[9], QStringLiteral("host:2121"));
    EXPECT_EQ(o.parms[10], QStringLiteral("pkq"));
    // User and password arrive already deciphered.
    EXPECT_EQ(o.parms[11], QStringLiteral("p'w d;\u00e8"));
    EXPECT_EQ(o.parms[14], QStringLiteral("ROSSI BIANCHI"));
}

// A packed file written by hand, byte by byte, in the system code page (windows-1252): its
// digests are MD5 of the covered text as 7-bit ASCII (every character above 127 a "?"), worked
// out without our code, and the user and password are enciphered with the default key "qTiRo".
// Our reader gives back every entry and the statement, and our writer, given the same
// description, writes the same bytes (nothing in the file depends on the time of writing).
TEST(PackedGoldenFile, ReaderAndWriterAgreeWithAHandWrittenFile)
{
    // The golden bytes depend on both the code page and the cipher key, so both are set before the
    // file is read or rebuilt.
    setAnsiCodePage(QStringLiteral("windows-1252"));
    setCipherKey(QString());
    const QString golden = QStringLiteral(PKQ_SOURCE_DIR "/tests/packed/data/golden.PkCnn");
    const QByteArray bytes = pkqtest::readFile(golden);
    // A changed line ending or a re-encoding of the data file shows up here first, before it turns
    // into digest errors that are harder to read.
    ASSERT_EQ(bytes.size(), 354);
    const QString statement =
        QStringLiteral("SELECT 'citt\u00e0' AS C, A\r\n  FROM T1\r\n WHERE A = '&CLIENTE' ;\r\n\r\nSELECT 2 FROM T2");

    OpenOutcome o = openPacked(golden, QStringLiteral("verdi"));
    EXPECT_EQ(o.result, 0) << o.message.toStdString();
    EXPECT_TRUE(o.message.isEmpty());
    EXPECT_EQ(o.stmt, statement);
    // Comparing the whole list fixes the position of each entry. Entries 7 and 12 are empty
    // because sampleSpec() sets nothing for them, and the user names begin at 14.
    EXPECT_EQ(o.parms,
              (QStringList{QStringLiteral("PG"), QStringLiteral("TCPIP"), QStringLiteral("pkqdb"),
                           QStringLiteral("ALIAS1"), QStringLiteral("127.0.0.1"), QStringLiteral("5432"),
                           QStringLiteral("NO"), QString(), QStringLiteral("LINUX"), QStringLiteral("host:2121"),
                           QStringLiteral("pkq"), QStringLiteral("segr\u00e8to"), QString(),
                           QStringLiteral("31.12.2099"), QStringLiteral("ROSSI BIANCHI"), QStringLiteral("VERDI")}));
    // a user the file does not name gets neither the credentials nor a result 0
    o = openPacked(golden, QStringLiteral("NERI"));
    EXPECT_EQ(o.result, 3);
    EXPECT_EQ(o.message, QStringLiteral("Utenza [NERI], non abilitata alla connessione selezionata."));

    // the sample description with the file's password and a fixed expiry
    PackedConnectionSpec s = sampleSpec();
    s.password = QStringLiteral("segr\u00e8to");
    s.expiry = QStringLiteral("31.12.2099");
    // Both sides are turned into hexadecimal text so that a failure prints the differing bytes
    // legibly, including those that are not printable.
    EXPECT_EQ(tmPackedBuildFile(s, statement).toHex().toStdString(), bytes.toHex().toStdString());
}

TEST_F(PackedFileTest, UserAndExpiryChecks)
{
    // Most dates are counted from today, so the rows hold on whatever day the test runs.
    const QDate today = QDate::currentDate();
    const QString notAllowed = QStringLiteral("Utenza [%1], non abilitata alla connessione selezionata.");
    const QString expired = QStringLiteral("Data scadenza connessione selezionata non più valida.");
    // A user must equal one whole name, ignoring letter case; blanks, ";" and "," separate names
    // within an entry. So "mario; luigi" gives two names and ";" is not one of them. "*ALL" in any
    // letter case, alone or among other names, admits everybody. The rows with 2099 and "." make
    // sure that the search starts after the expiry entry. A date that cannot be read, or does not
    // exist, counts as expired.
    const struct {
        const char *name;
        QString expiry;
        QStringList allowed;
        QString user;
        int result;
        QString message;
    } cases[] = {
        {"whole name, any letter case",
         dmy(today.addDays(5)),
         {QStringLiteral("ROSSI")},
         QStringLiteral("rossi"),
         0,
         QString()},
        {"part of a name is refused",
         dmy(today.addDays(5)),
         {QStringLiteral("ROSSI")},
         QStringLiteral("ROSS"),
         3,
         notAllowed.arg(QStringLiteral("ROSS"))},
        {"one letter of a name is refused",
         dmy(today.addDays(5)),
         {QStringLiteral("mario")},
         QStringLiteral("A"),
         3,
         notAllowed.arg(QStringLiteral("A"))},
        {"a separator is no name",
         dmy(today.addDays(5)),
         {QStringLiteral("mario; luigi")},
         QStringLiteral(";"),
         3,
         notAllowed.arg(QStringLiteral(";"))},
        {"names separated by blanks",
         dmy(today.addDays(5)),
         {QStringLiteral("VERDI ROSSI")},
         QStringLiteral("ROSSI"),
         0,
         QString()},
        {"names separated by ';' and ','",
         dmy(today.addDays(5)),
         {QStringLiteral("verdi,neri;ROSSI")},
         QStringLiteral("Rossi"),
         0,
         QString()},
        {"the second allowed-user entry",
         dmy(today.addDays(5)),
         {QStringLiteral("VERDI"), QStringLiteral("ROSSI")},
         QStringLiteral("ROSSI"),
         0,
         QString()},
        {"*ALL accepts everybody",
         dmy(today.addDays(5)),
         {QStringLiteral("*all")},
         QStringLiteral("anybody"),
         0,
         QString()},
        {"other user",
         dmy(today.addDays(5)),
         {QStringLiteral("ROSSI")},
         QStringLiteral("NERI"),
         3,
         notAllowed.arg(QStringLiteral("NERI"))},
        {"empty user name names nobody",
         dmy(today.addDays(5)),
         {QStringLiteral("ROSSI")},
         QString(),
         3,
         notAllowed.arg(QString())},
        {"empty user list",
         dmy(today.addDays(5)),
         {},
         QStringLiteral("ROSSI"),
         3,
         notAllowed.arg(QStringLiteral("ROSSI"))},
        {"expiry today still valid", dmy(today), {QStringLiteral("ROSSI")}, QStringLiteral("ROSSI"), 0, QString()},
        {"expired yesterday", dmy(today.addDays(-1)), {QStringLiteral("ROSSI")}, QStringLiteral("ROSSI"), 2, expired},
        {"impossible date",
         QStringLiteral("31.02.2099"),
         {QStringLiteral("ROSSI")},
         QStringLiteral("ROSSI"),
         2,
         expired},
        {"unreadable date",
         QStringLiteral("prima o poi"),
         {QStringLiteral("ROSSI")},
         QStringLiteral("ROSSI"),
         2,
         expired},
        {"any separators",
         today.addDays(3).toString(QStringLiteral("dd/MM-yyyy")),
         {QStringLiteral("ROSSI")},
         QStringLiteral("ROSSI"),
         0,
         QString()},
        {"not allowed replaces expired",
         dmy(today.addDays(-1)),
         {QStringLiteral("ROSSI")},
         QStringLiteral("NERI"),
         3,
         notAllowed.arg(QStringLiteral("NERI"))},
        {"the expiry entry admits nobody",
         dmy(QDate(2099, 12, 31)),
         {QStringLiteral("ROSSI")},
         QStringLiteral("2099"),
         3,
         notAllowed.arg(QStringLiteral("2099"))},
        {"nor does a part of the date",
         dmy(QDate(2099, 12, 31)),
         {QStringLiteral("mario")},
         QStringLiteral("."),
         3,
         notAllowed.arg(QStringLiteral("."))},
        {"*ALL among other names",
         dmy(today.addDays(5)),
         {QStringLiteral("VERDI;*ALL")},
         QStringLiteral("chiunque"),
         0,
         QString()},
    };
    // Each row writes a new file that differs from the sample in expiry and allowed users only,
    // then opens it as that row's user.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PackedConnectionSpec s = sampleSpec();
        s.expiry = c.expiry;
        s.allowedUsers = c.allowed;
        write(s);
        const OpenOutcome o = openPacked(path, c.user);
        EXPECT_EQ(o.result, c.result);
        EXPECT_EQ(o.message, c.message);
        if (c.result == 2) {
            // the entries are still delivered (the caller refuses the run on the result)
            EXPECT_EQ(o.parms.value(11), QStringLiteral("p'w d;\u00e8"));
        }
        if (c.result == 3) {
            // a user who may not use the connection never sees its credentials
            EXPECT_EQ(o.parms.value(2), QStringLiteral("pkqdb"));
            // value() returns an empty string past the end of the list, so these two checks hold
            // whether the entries are blanked or left out.
            EXPECT_TRUE(o.parms.value(10).isEmpty());
            EXPECT_TRUE(o.parms.value(11).isEmpty());
        }
    }
}

TEST_F(PackedFileTest, FileWithoutStatementOpensWithEmptyStatement)
{
    // The flag, not the empty string, asks for a file without a statement. The digest line is
    // still written, holding the MD5 of empty text.
    write(sampleSpec(), QString(), false);
    EXPECT_TRUE(pkqtest::readFile(path).contains("PkStrlSQL=*NONE*\r\n"));
    EXPECT_TRUE(pkqtest::readFile(path).contains("PkHashSQL=D41D8CD98F00B204E9800998ECF8427E"));
    const OpenOutcome o = openPacked(path, QStringLiteral("VERDI"));
    EXPECT_EQ(o.result, 0);
    EXPECT_TRUE(o.stmt.isEmpty());
}

TEST_F(PackedFileTest, StatementLinesSurviveTheRoundTrip)
{
    // LF, CR and CR LF all come back as CR LF, and one final line break is dropped: "SELECT 1\n\n"
    // returns as "SELECT 1\r\n". Blanks and tabs at either end of a line are kept. The row that
    // imitates the header checks that lines after the real header are taken as statement text,
    // even when they look like keys of the file.
    const struct {
        QString given;
        QString read;
    } cases[] = {
        {QStringLiteral("SELECT 1\nFROM T\n"), QStringLiteral("SELECT 1\r\nFROM T")},
        {QStringLiteral("SELECT 1\n\n"), QStringLiteral("SELECT 1\r\n")}, // a last empty line is kept
        {QStringLiteral("A\rB\r\nC"), QStringLiteral("A\r\nB\r\nC")},
        {QStringLiteral("  indented  \n\tTAB"), QStringLiteral("  indented  \r\n\tTAB")},
        {QStringLiteral("[crvnPkq]\nPkHashCnn=0\nPkStrlSQL=*PACKED QUERY*"),
         QStringLiteral("[crvnPkq]\r\nPkHashCnn=0\r\nPkStrlSQL=*PACKED QUERY*")},
        {QStringLiteral("SELECT 'caff\u00e8 \u20ac'"), QStringLiteral("SELECT 'caff\u00e8 \u20ac'")},
    };
    for (const auto &c : cases) {
        write(sampleSpec(), c.given);
        const OpenOutcome o = openPacked(path, QStringLiteral("VERDI"));
        EXPECT_EQ(o.result, 0) << c.given.toStdString();
        EXPECT_EQ(o.stmt, c.read) << c.given.toStdString();
    }
}

TEST_F(PackedFileTest, OneByteChangeAnywhereIsRefused)
{
    write(sampleSpec());
    const QByteArray good = pkqtest::readFile(path);
    // The positions cover the parts that a digest protects and a digest itself: the statement, a
    // connection entry, and the third digit of the statement's digest (ten characters of key plus
    // two). The fourth, three bytes from the end, is the "2" of "T2", just before the closing CR
    // LF.
    const int stmtPos = good.indexOf("FROM T1");
    const int cnnPos = good.indexOf("pkqdb");
    const int hashPos = good.indexOf("PkHashSQL=") + 12;
    for (int pos : {stmtPos, cnnPos, hashPos, int(good.size()) - 3}) {
        QByteArray bad = good;
        // The replacement always differs from the byte it replaces, even where that byte is
        // already an X.
        bad[pos] = bad[pos] == 'X' ? 'Y' : 'X';
        pkqtest::writeFile(path, bad);
        const OpenOutcome o = openPacked(path, QStringLiteral("VERDI"));
        // The same result and message serve whether the entries, the statement or a digest was
        // altered, and nothing from the file is handed out.
        EXPECT_EQ(o.result, 99) << pos;
        EXPECT_EQ(o.message, QStringLiteral("Errore nello statement di connessione, Hash non valido."));
        EXPECT_TRUE(o.parms.isEmpty());
        EXPECT_TRUE(o.stmt.isEmpty());
    }
}

TEST_F(PackedFileTest, TruncatedAndForeignFilesNeverOpen)
{
    write(sampleSpec());
    const QByteArray good = pkqtest::readFile(path);
    // Steps of seven bytes sample cuts across the whole file, from the empty file up to just short
    // of the full length. Where the cut falls decides between 99 and 1, so both are accepted; what
    // matters is that no entry is handed out.
    for (int len = 0; len < good.size(); len += 7) {
        pkqtest::writeFile(path, good.left(len));
        const OpenOutcome o = openPacked(path, QStringLiteral("VERDI"));
        EXPECT_TRUE(o.result == 99 || o.result == 1) << len;
        EXPECT_TRUE(o.parms.isEmpty()) << len;
    }
    // no section at all
    pkqtest::writeFile(path, good.mid(good.indexOf('\n') + 1));
    // Only the section line was removed, so the digests still fit their texts; the file is refused
    // all the same.
    EXPECT_EQ(openPacked(path, QStringLiteral("VERDI")).result, 99);
    // the whole file in UTF-16 without a byte-order mark
    pkqtest::writeFile(path,
                       QByteArray(reinterpret_cast<const char *>(QString::fromLatin1(good).utf16()), good.size() * 2));
    EXPECT_EQ(openPacked(path, QStringLiteral("VERDI")).result, 99);
    // a missing file says which file could not be opened
    const OpenOutcome missing = openPacked(tmp.file(QStringLiteral("none.PkCnn")), QStringLiteral("VERDI"));
    // A missing file gives 1 and its path, unlike damaged content, which gives 99 and a message
    // without the path.
    EXPECT_EQ(missing.result, 1);
    EXPECT_EQ(missing.message, QStringLiteral("Errore in apertura connessione selezionata [")
                                   + tmp.file(QStringLiteral("none.PkCnn")) + QStringLiteral("]."));
}

TEST_F(PackedFileTest, StatementInAnotherEncoding)
{
    write(sampleSpec(), QStringLiteral("SELECT 'caff\u00e8'"));
    const QByteArray ansi = pkqtest::readFile(path);
    // re-encoded as UTF-8 with a byte-order mark: same text, opens
    const QString text = ansiDecode(ansi);
    // The digests cover the decoded text and not the stored bytes, so a change of encoding that
    // the mark announces leaves them valid.
    pkqtest::writeFile(path, QByteArray("\xEF\xBB\xBF") + text.toUtf8());
    OpenOutcome o = openPacked(path, QStringLiteral("VERDI"));
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.stmt, QStringLiteral("SELECT 'caff\u00e8'"));
    // UTF-8 without the mark is read in the code page: the accented letter becomes two characters
    pkqtest::writeFile(path, text.toUtf8());
    o = openPacked(path, QStringLiteral("VERDI"));
    // The letter is digested as one "?" when written, but its two UTF-8 bytes are read as two
    // characters and so give two. The markers between the entries double in the same way.
    EXPECT_EQ(o.result, 99);
}

TEST_F(PackedFileTest, LayoutAndCipherFaults)
{
    // thirteen entries: no expiry
    pkqtest::writeFile(path, handMadeFile(plainEntries(13), QStringLiteral("SELECT 1")));
    // The digests of this file are correct, so the refusal comes from the number of entries and is
    // 1, not 99.
    OpenOutcome o = openPacked(path, QStringLiteral("X"));
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.message, QStringLiteral("Errore in apertura connessione selezionata [") + path + QStringLiteral("]."));
    EXPECT_TRUE(o.parms.isEmpty());

    // garbage in the cipher fields: a clear error, nothing half-read handed out
    for (const QString &garbage :
         {QStringLiteral("abc"), QStringLiteral("1234"), QStringLiteral("000"), QStringLiteral("12x456")}) {
        QStringList e = plainEntries(15);
        // Admits the user, so that the reader goes on to decipher the password and does not stop
        // at the user check.
        e[14] = QStringLiteral("*ALL");
        e[11] = garbage;
        pkqtest::writeFile(path, handMadeFile(e, QStringLiteral("SELECT 1")));
        // The outputs start with old values to prove that the reader clears them even when it
        // throws. The call is made directly because openPacked() would lose them with the
        // exception.
        QString stmt = QStringLiteral("old"), msg;
        QStringList parms{QStringLiteral("old")};
        EXPECT_THROW(tmPackedOpenConnection(path, QStringLiteral("X"), stmt, parms, msg), PkqError)
            << garbage.toStdString();
        EXPECT_TRUE(parms.isEmpty());
        EXPECT_TRUE(stmt.isEmpty());
    }

    // an empty cipher entry is an empty value
    QStringList e = plainEntries(15);
    e[14] = QStringLiteral("*ALL");
    // handMadeFile() computes the digests after this change, so the empty entries are the only
    // thing being tested.
    e[10].clear();
    e[11].clear();
    pkqtest::writeFile(path, handMadeFile(e, QString()));
    o = openPacked(path, QStringLiteral("X"));
    EXPECT_EQ(o.result, 0);
    EXPECT_TRUE(o.parms[10].isEmpty());
}

TEST(PackedProducer, RefusesValuesTheFormatCannotCarry)
{
    // Each change is applied to a fresh, valid description, so the exception can only come from
    // that one value. A line break would end the line that holds the entries, and a marker could
    // be taken for the end of an entry; a single marker character is already refused. Characters
    // outside the code page could not be stored without loss.
    const struct {
        const char *name;
        std::function<void(PackedConnectionSpec &)> change;
    } cases[] = {
        {"line break in the database", [](PackedConnectionSpec &s) { s.dataBase = QStringLiteral("a\nb"); }},
        {"marker in the server", [](PackedConnectionSpec &s) { s.server = QStringLiteral("a\u00abb"); }},
        {"marker in an allowed user", [](PackedConnectionSpec &s) { s.allowedUsers << QStringLiteral("x\u00bb"); }},
        {"password beyond three digits", [](PackedConnectionSpec &s) { s.password = QStringLiteral("\u4e2d"); }},
        {"allowed user outside the code page",
         [](PackedConnectionSpec &s) { s.allowedUsers << QStringLiteral("\u0141ukasz"); }},
        {"database outside the code page",
         [](PackedConnectionSpec &s) { s.dataBase = QStringLiteral("/dati/\u65e5\u672c.db"); }},
    };
    for (const auto &c : cases) {
        PackedConnectionSpec s = sampleSpec();
        c.change(s);
        EXPECT_THROW(tmPackedBuildFile(s, QStringLiteral("SELECT 1")), PkqError) << c.name;
    }
    // A statement the code page cannot hold would become "?" in the SQL: refused, naming the
    // character; one it holds (accents, the euro sign) is kept as it is.
    try {
        // The first accented letter exists in the code page and must pass, so the message has to
        // name the second one. A try block is used because the text of the error is checked, not
        // just its type.
        tmPackedBuildFile(sampleSpec(), QStringLiteral("SELECT 'Zo\u00eb', '\u65e5' FROM T"));
        ADD_FAILURE() << "no error";
    } catch (const PkqError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Valore non ammesso per [sql]: il carattere \"\u65e5\" (U+65e5) non "
                                              "esiste nella codifica windows-1252 del file."));
    }
    // In windows-1252 the accented letter is the byte E8 and the euro sign the byte 80, one byte
    // each.
    EXPECT_TRUE(
        tmPackedBuildFile(sampleSpec(), QStringLiteral("SELECT 'caff\u00e8 \u20ac'")).contains("caff\xe8 \x80"));
}

// ---- pkqtool pack / verify / call -----------------------------------------------------------

class PackedToolTest : public ::testing::Test {
protected:
    // Declared first because the two paths below are built from it.
    TempFolder tmp;
    QString sql = tmp.file(QStringLiteral("q.sql"));
    QString out = tmp.file(QStringLiteral("q.PkCnn"));

    // The SQL file is UTF-8 with plain line feeds, so pack has to convert both the encoding and
    // the line ends before it stores the statement.
    void SetUp() override { pkqtest::writeFile(sql, QByteArray("SELECT 'caff\xc3\xa8' AS A\nFROM DUAL\n")); }

    // Supplies the arguments that the tests have in common, but neither expiry nor allowed users;
    // a caller has to add both for pack to succeed. The password travels in an environment
    // variable of the child process, and only the name of that variable is on the command line.
    pkqtest::ProcessResult pack(const QStringList &extra)
    {
        QStringList args{QStringLiteral("pack"),           out,
                         QStringLiteral("--sql"),          sql,
                         QStringLiteral("--driver"),       QStringLiteral("PG"),
                         QStringLiteral("--server"),       QStringLiteral("db.example"),
                         QStringLiteral("--user"),         QStringLiteral("pkq"),
                         QStringLiteral("--password-env"), QStringLiteral("PKQ_PACK_PW")};
        return pkqtest::runProgram(pkqtest::pkqtoolPath(), args + extra, {},
                                   {QStringLiteral("PKQ_PACK_PW=s3cr\u00e8t")});
    }
    pkqtest::ProcessResult verify(const QString &user)
    {
        return pkqtest::runProgram(pkqtest::pkqtoolPath(),
                                   {QStringLiteral("verify"), out, QStringLiteral("--user"), user});
    }
};

TEST_F(PackedToolTest, PackThenVerify)
{
    const QString future = dmy(QDate::currentDate().addDays(10));
    // The tool splits this option at the semicolon, so the two names land in entries 14 and 15, as
    // checked further down.
    auto r = pack({QStringLiteral("--expiry"), future, QStringLiteral("--allow"), QStringLiteral("ROSSI;VERDI")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();

    r = verify(QStringLiteral("rossi"));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, QStringLiteral("result=0\nmessage=\n"));

    r = verify(QStringLiteral("NERI"));
    // The exit code only says that the check failed; the reader's own result, here 3, is in the
    // output.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, QStringLiteral("result=3\nmessage=Utenza [NERI], non abilitata alla connessione selezionata.\n"));

    // the statement came from UTF-8 and was stored in the code page; the library reads it back
    QString stmt, msg;
    QStringList parms;
    // Reading the file in the test process as well checks the stored content, which the verify
    // output above does not show.
    EXPECT_EQ(tmPackedOpenConnection(out, QStringLiteral("VERDI"), stmt, parms, msg), 0);
    EXPECT_EQ(stmt, QStringLiteral("SELECT 'caff\u00e8' AS A\r\nFROM DUAL"));
    EXPECT_EQ(parms.value(11), QStringLiteral("s3cr\u00e8t"));
    EXPECT_EQ(parms.value(14), QStringLiteral("ROSSI"));
    EXPECT_EQ(parms.value(15), QStringLiteral("VERDI"));

    // one byte changed
    QByteArray bytes = pkqtest::readFile(out);
    // Only the case of one letter changes, and that alone breaks the digest.
    bytes[bytes.indexOf("DUAL")] = 'd';
    pkqtest::writeFile(out, bytes);
    r = verify(QStringLiteral("ROSSI"));
    EXPECT_EQ(r.out, QStringLiteral("result=99\nmessage=Errore nello statement di connessione, Hash non valido.\n"));

    // expired (a real date in the past is accepted by pack)
    r = pack({QStringLiteral("--expiry"), dmy(QDate::currentDate().addDays(-1)), QStringLiteral("--allow"),
              QStringLiteral("ROSSI")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    r = verify(QStringLiteral("ROSSI"));
    EXPECT_EQ(r.out, QStringLiteral("result=2\nmessage=Data scadenza connessione selezionata non più valida.\n"));
}

// Who runs is the owner of the process as the operating system knows it; USER and USERNAME can be
// set to any name by whoever starts the program and never decide it.
TEST_F(PackedToolTest, TheUserIsTheProcessOwnerNotTheEnvironment)
{
    // Takes the effective user of the test process, which the child process inherits.
    const passwd *pw = getpwuid(geteuid());
    ASSERT_NE(pw, nullptr);
    const QString owner = QString::fromLocal8Bit(pw->pw_name);
    const QString claimed = QStringLiteral("mario") + owner; // never the owner's own name
    const QStringList claim{QStringLiteral("USERNAME=") + claimed, QStringLiteral("USER=") + claimed};
    const QString future = dmy(QDate::currentDate().addDays(10));

    ASSERT_EQ(pack({QStringLiteral("--expiry"), future, QStringLiteral("--allow"), claimed}).exitCode, 0);
    // The file admits only the claimed name, and verify is given no user. Reading the environment
    // would therefore give 0, so result 3 with the owner's name shows that the variables were
    // ignored.
    auto r = pkqtest::runProgram(pkqtest::pkqtoolPath(), {QStringLiteral("verify"), out}, {}, claim);
    EXPECT_EQ(
        r.out,
        QStringLiteral("result=3\nmessage=Utenza [%1], non abilitata alla connessione selezionata.\n").arg(owner));
    EXPECT_EQ(logonUserName(), owner);

    ASSERT_EQ(pack({QStringLiteral("--expiry"), future, QStringLiteral("--allow"), owner}).exitCode, 0);
    // The reverse case: only the owner is admitted while the environment still claims another
    // name. As the process runs as the owner, --show prints the user entry in clear.
    r = pkqtest::runProgram(pkqtest::pkqtoolPath(), {QStringLiteral("verify"), out, QStringLiteral("--show")}, {},
                            claim);
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("entry10=pkq\n"))) << r.out.toStdString();
    // another name given on purpose checks the result, but never sees the credentials
    ASSERT_EQ(
        pack({QStringLiteral("--expiry"), future, QStringLiteral("--allow"), owner + QStringLiteral(" ") + claimed})
            .exitCode,
        0);
    // Both names are allowed, so the check succeeds, and the masking comes from naming a user
    // other than the owner rather than from a refusal.
    r = pkqtest::runProgram(pkqtest::pkqtoolPath(), {QStringLiteral("verify"), out, QStringLiteral("--user"), claimed,
                                                     QStringLiteral("--show")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.contains(QStringLiteral("entry10=********\n"))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("entry11=********\n"))) << r.out.toStdString();
}

// Passwords reach pack from the environment or standard input, never from the command line.
TEST_F(PackedToolTest, PasswordNeverOnTheCommandLine)
{
    // Complete except for a source of the password, which each run below adds in its own way.
    const QStringList base{QStringLiteral("pack"),     out,
                           QStringLiteral("--sql"),    sql,
                           QStringLiteral("--driver"), QStringLiteral("PG"),
                           QStringLiteral("--user"),   QStringLiteral("pkq"),
                           QStringLiteral("--expiry"), QStringLiteral("31.12.2099"),
                           QStringLiteral("--allow"),  QStringLiteral("ROSSI")};
    auto r = pkqtest::runProgram(pkqtest::pkqtoolPath(),
                                 base + QStringList{QStringLiteral("--password"), QStringLiteral("x")});
    // Exit code 2 marks a command line that is not accepted, and the message points to an option
    // that is. Nothing may be written in that case.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains(QStringLiteral("--password-env"))) << r.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(out));

    // Only the first line of standard input is the password: its CR LF is removed, the blank
    // inside it is kept, and the bytes are read as UTF-8.
    r = pkqtest::runProgram(pkqtest::pkqtoolPath(), base + QStringList{QStringLiteral("--password-stdin")},
                            QByteArray("s3cr\xc3\xa8t pw\r\nsecond line\n"));
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    QString stmt, msg;
    QStringList parms;
    EXPECT_EQ(tmPackedOpenConnection(out, QStringLiteral("ROSSI"), stmt, parms, msg), 0);
    EXPECT_EQ(parms.value(11), QStringLiteral("s3cr\u00e8t pw"));
}

TEST_F(PackedToolTest, PackFromIniAndOptionsWin)
{
    const QString ini = tmp.file(QStringLiteral("c.ini"));
    // SqlFile gives just a file name; q.sql lies in the same folder as this ini file.
    pkqtest::writeFile(
        ini, QByteArray("[Connection]\nDriver=SQLITE\nDatabase=/tmp/x.db\nUser=u\nPassword=pw\nExpiry=31.12.2099\n"
                        "AllowedUsers=*ALL\nSqlFile=q.sql\nToken=SI\n"));
    // The pack() helper is not used here because the options it passes, such as the driver, would
    // hide the values from the ini file.
    auto r = pkqtest::runProgram(pkqtest::pkqtoolPath(), {QStringLiteral("pack"), out, QStringLiteral("--ini"), ini,
                                                          QStringLiteral("--database"), QStringLiteral("/tmp/y.db")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    QString stmt, msg;
    QStringList parms;
    ASSERT_EQ(tmPackedOpenConnection(out, QStringLiteral("anyone"), stmt, parms, msg), 0) << msg.toStdString();
    EXPECT_EQ(parms[0], QStringLiteral("SQLITE"));
    // The command line replaces the Database line of the ini file, while the keys without a
    // matching option keep the values they have there.
    EXPECT_EQ(parms[2], QStringLiteral("/tmp/y.db"));
    EXPECT_EQ(parms[6], QStringLiteral("SI"));
    EXPECT_EQ(parms[10], QStringLiteral("u"));
    EXPECT_EQ(parms[11], QStringLiteral("pw"));
    EXPECT_EQ(stmt, QStringLiteral("SELECT 'caff\u00e8' AS A\r\nFROM DUAL"));
}

TEST_F(PackedToolTest, PackRefusesIncompleteDescriptions)
{
    // Each row is completed by the common arguments of pack(), so what is missing or wrong in the
    // row is the sole reason for the refusal.
    const struct {
        const char *name;
        QStringList args;
    } cases[] = {
        {"no expiry", {QStringLiteral("--allow"), QStringLiteral("X")}},
        {"impossible expiry",
         {QStringLiteral("--expiry"), QStringLiteral("30.02.2030"), QStringLiteral("--allow"), QStringLiteral("X")}},
        {"no allowed user", {QStringLiteral("--expiry"), QStringLiteral("01.01.2030")}},
        {"unknown option",
         {QStringLiteral("--expiry"), QStringLiteral("01.01.2030"), QStringLiteral("--allow"), QStringLiteral("X"),
          QStringLiteral("--bogus")}},
    };
    for (const auto &c : cases) {
        const auto r = pack(c.args);
        EXPECT_EQ(r.exitCode, 2) << c.name;
        // No earlier step of this test creates the output, so its presence would mean that a
        // refused run had written it.
        EXPECT_FALSE(QFile::exists(out)) << c.name;
    }
}

TEST_F(PackedToolTest, CallServicesAndHelp)
{
    ASSERT_EQ(pack({QStringLiteral("--expiry"), QStringLiteral("31.12.2099"), QStringLiteral("--allow"),
                    QStringLiteral("ROSSI")})
                  .exitCode,
              0);
    // The call command takes a service name and a JSON object of arguments. It prints one object
    // with the return value under "result" and the output arguments under their own names.
    auto r = pkqtest::runProgram(pkqtest::pkqtoolPath(),
                                 {QStringLiteral("call"), QStringLiteral("tmPackedOpenConnection"),
                                  QStringLiteral("{\"qmFileName\":\"%1\",\"qmUserName\":\"ROSSI\"}").arg(out)});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
    EXPECT_EQ(o.value(QStringLiteral("result")).toInt(), 0);
    EXPECT_EQ(o.value(QStringLiteral("qmStmtSQL")).toString(), QStringLiteral("SELECT 'caff\u00e8' AS A\r\nFROM DUAL"));
    // Position 4 is the server, as in the list that the reader returns directly.
    EXPECT_EQ(o.value(QStringLiteral("qmListParms")).toArray().at(4).toString(), QStringLiteral("db.example"));
    EXPECT_EQ(o.value(QStringLiteral("qmErrorMessage")).toString(), QString());

    r = pkqtest::runProgram(pkqtest::pkqtoolPath(), {QStringLiteral("call"), QStringLiteral("tmHashString"),
                                                     QStringLiteral("{\"qmValue\":\"abc\"}")});
    // The whole text is compared, so a service without output arguments must print nothing besides
    // its result.
    EXPECT_EQ(r.out.trimmed(), QStringLiteral("{\"result\":\"900150983CD24FB0D6963F7D28E17F72\"}"));
    r = pkqtest::runProgram(pkqtest::pkqtoolPath(), {QStringLiteral("call"), QStringLiteral("tmHashFile"),
                                                     QStringLiteral("{\"qmFileName\":\"%1\"}").arg(out)});
    // The expected digest is worked out here from the same file, because its content is not fixed
    // in the test.
    EXPECT_EQ(QJsonDocument::fromJson(r.out.toUtf8()).object().value(QStringLiteral("result")).toString(),
              tmHashFile(out));

    r = pkqtest::runProgram(pkqtest::pkqtoolPath(), {QStringLiteral("--help")});
    EXPECT_TRUE(r.out.contains(QStringLiteral("pkqtool pack OUTPUT")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("pkqtool verify FILE")));
}
