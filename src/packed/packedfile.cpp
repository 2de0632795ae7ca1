/*
 * Reads and writes packed connection files: INI text holding connection entries, an optional SQL
 * statement and an MD5 digest of each part. Opening passes the bytes through an optional signature
 * check, decoding, key lookup and digest comparison, then splits the entries, checks expiry and
 * user, and deciphers the credentials last. Building runs the other way and refuses line breaks,
 * markers and characters that would not come back unchanged. Both directions must therefore agree
 * on the markers, the CR LF joins and the code page. Failed checks on opening come back as a
 * result code with a message; cipher and write failures raise PkqError.
 */
#include "packed/packedfile.h"
#include "core/cipher.h"
#include "core/config.h"
#include "core/helpers.h"
#include "core/inifile.h"
#include "core/pkqerror.h"
#include "packed/packedsignature.h"

#include <QDate>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringDecoder>

#include <openssl/evp.h>

namespace pkq {

namespace {

const QString kSection = QStringLiteral("crvnPkq");
// Must stay equal to "PkStrlSQL=" followed by kPackedQuery: the builder writes those two pieces,
// while the reader searches for this whole line.
const QString kBodyMarkerLine = QStringLiteral("PkStrlSQL=*PACKED QUERY*");
const QString kPackedQuery = QStringLiteral("*PACKED QUERY*");
const QString kNone = QStringLiteral("*NONE*");
// The two markers stand for CR and LF inside the connection text, so that a list of entries fits
// on one INI line.
const QChar kCrMarker = QChar(0x00AB); // «
const QChar kLfMarker = QChar(0x00BB); // »

// The digits are upper case because the reader compares digests as plain strings: the same digest
// in lower case would not match.
QString md5Hex(const QByteArray &bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(bytes.constData(), size_t(bytes.size()), digest, &len, EVP_md5(), nullptr) != 1)
        throw PkqError(QStringLiteral("Errore nel calcolo del codice Hash."));
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(len)).toHex().toUpper());
}

// Lines as a text list reads them: CR LF, CR or LF end a line; a final line break adds no line.
QStringList splitLines(const QString &text)
{
    QString t = text;
    // Pairs go first. If CR were replaced before them, "a\r\nb" would become "a\n\nb" and gain an
    // empty line.
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // Splitting an empty string would give one empty line, not an empty list.
    if (t.isEmpty())
        return {};
    QStringList lines = t.split(QLatin1Char('\n'));
    // One final break is dropped, no more: "a\n\n" splits into "a", "", "" and comes back as "a",
    // "".
    if (t.endsWith(QLatin1Char('\n')))
        lines.removeLast();
    return lines;
}

QString openErrorMessage(const QString &fileName)
{
    return QStringLiteral("Errore in apertura connessione selezionata [") + fileName + QStringLiteral("].");
}

// Day in characters 1-2, month 4-5, year 7-10; an invalid date gives an empty QDate.
QDate expiryDate(const QString &entry)
{
    // Text after the tenth character is ignored, and the separators at positions 2 and 5 are not
    // looked at: "31.12.2030" and "31/12/2030" both give day 31, month 12, year 2030.
    if (entry.size() < 10)
        return {};
    bool okD = false, okM = false, okY = false;
    const int d = entry.mid(0, 2).toInt(&okD);
    const int m = entry.mid(3, 2).toInt(&okM);
    const int y = entry.mid(6, 4).toInt(&okY);
    if (!okD || !okM || !okY)
        return {};
    // toInt accepts signs and blanks; only digits make a date part.
    for (int i : {0, 1, 3, 4, 6, 7, 8, 9})
        if (!entry.at(i).isDigit())
            return {};
    // Digits alone do not make a date: 30.02.2030 gets this far and gives an invalid QDate, which
    // the caller tests with isValid().
    return QDate(y, m, d);
}

} // namespace

QString tmHashString(const QString &qmValue)
{
    QByteArray ascii;
    ascii.reserve(qmValue.size());
    // Going through code points makes a surrogate pair count once, so such a character adds one
    // "?" to the hashed text and not two.
    for (char32_t c : qmValue.toUcs4())
        ascii.append(c > 127 ? '?' : char(c));
    return md5Hex(ascii);
}

QString tmHashFile(const QString &qmFileName)
{
    QFile f(qmFileName);
    if (!f.open(QIODevice::ReadOnly))
        throw PkqError(QStringLiteral("Errore in lettura del file [") + qmFileName + QStringLiteral("]."));
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    if (!ctx)
        throw PkqError(QStringLiteral("Errore nel calcolo del codice Hash."));
    // Frees the context on each way out, including the throws below.
    struct CtxFree {
        EVP_MD_CTX *c;
        ~CtxFree() { EVP_MD_CTX_free(c); }
    } guard{ctx};
    if (EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) != 1)
        throw PkqError(QStringLiteral("Errore nel calcolo del codice Hash."));
    // The file is hashed in blocks of 65536 bytes, so memory use does not grow with its size.
    QByteArray buf(1 << 16, Qt::Uninitialized);
    for (;;) {
        const qint64 n = f.read(buf.data(), buf.size());
        // A negative count is a read error and zero is the end of the file; mixing them up would
        // return the digest of a partly read file.
        if (n < 0)
            throw PkqError(QStringLiteral("Errore in lettura del file [") + qmFileName + QStringLiteral("]."));
        if (n == 0)
            break;
        EVP_DigestUpdate(ctx, buf.constData(), size_t(n));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, digest, &len);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(len)).toHex().toUpper());
}

QString packedDecodeFileBytes(const QByteArray &bytes)
{
    // The mark is cut off before decoding, so that it does not end up as a character in front of
    // the first section line.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.mid(3));
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        QStringDecoder dec(bytes.startsWith("\xFF\xFE") ? QStringConverter::Utf16LE : QStringConverter::Utf16BE);
        return dec.decode(bytes.mid(2));
    }
    return ansiDecode(bytes);
}

// Whole names are compared: the entry "USERA; USERB" admits "usera" but not "USER". A list with no
// entries from FirstUsers on admits nobody.
bool packedUserAllowed(const QStringList &entries, const QString &userName)
{
    static const QRegularExpression separators(QStringLiteral("[\\s;,]+"));
    const QString user = userName.trimmed();
    for (int i = PackedEntry::FirstUsers; i < entries.size(); ++i) {
        const QStringList names = entries.at(i).split(separators, Qt::SkipEmptyParts);
        for (const QString &name : names) {
            if (name.compare(QLatin1String("*ALL"), Qt::CaseInsensitive) == 0)
                return true;
            // An empty user name can get in through "*ALL" alone.
            if (!user.isEmpty() && name.compare(user, Qt::CaseInsensitive) == 0)
                return true;
        }
    }
    return false;
}

int tmPackedOpenConnection(const QString &qmFileName, const QString &qmUserName, QString &qmStmtSQL,
                           QStringList &qmListParms, QString &qmErrorMessage)
{
    // Cleared before anything can fail, so an early return or an exception leaves no values from
    // an earlier call.
    qmStmtSQL.clear();
    qmListParms.clear();
    qmErrorMessage.clear();

    QFile f(qmFileName);
    if (!f.open(QIODevice::ReadOnly)) {
        // A missing or unreadable file is not a digest problem: say which file could not be opened.
        qmErrorMessage = openErrorMessage(qmFileName);
        return PackedOpenBadLayout;
    }
    const QByteArray bytes = f.readAll();
    f.close();
    // An installation that requires signed files refuses any other before reading it.
    const PackedSignatureSettings &signatures = packedSignatureSettings();
    // The signature covers the stored bytes, so it has to be checked before decoding turns them
    // into text.
    if (signatures.nmPackedRequireSignature) {
        const PackedSignatureCheck check = tmPackedCheckSignature(bytes, signatures.nmPackedTrustedKeys);
        if (check != PackedSignatureCheck::Valid) {
            qmErrorMessage = packedSignatureMessage(check, qmFileName, signatures.nmPackedTrustedKeys);
            // Shares its code with a digest mismatch; the message is what tells the two apart.
            return PackedOpenBadHash;
        }
    }
    const QString text = packedDecodeFileBytes(bytes);

    // The four keys of the file.
    const IniFile ini = IniFile::fromText(text);
    const QString hashCnn = ini.readString(kSection, QStringLiteral("PkHashCnn"));
    const QString strlCnn = ini.readString(kSection, QStringLiteral("PkStrlCnn"));
    const QString hashSql = ini.readString(kSection, QStringLiteral("PkHashSQL"));
    const QString strlSql = ini.readString(kSection, QStringLiteral("PkStrlSQL"));

    // The statement: every line after the first "PkStrlSQL=*PACKED QUERY*"
    QString statement;
    // With any other value the statement stays empty, and PkHashSQL must then be the digest of an
    // empty text.
    if (strlSql == kPackedQuery) {
        const QStringList lines = splitLines(text);
        // The whole line must match, letter case included. Taking the first match keeps a
        // statement intact even when it contains the same line itself.
        const int marker = lines.indexOf(kBodyMarkerLine);
        if (marker >= 0)
            statement = lines.mid(marker + 1).join(QStringLiteral("\r\n"));
    }

    // Both digests must match what they cover.
    if (hashCnn != tmHashString(strlCnn) || hashSql != tmHashString(statement)) {
        qmErrorMessage = QStringLiteral("Errore nello statement di connessione, Hash non valido.");
        return PackedOpenBadHash;
    }

    // The connection entries, one a line once the line-break markers are restored.
    QString cnn = strlCnn;
    cnn.replace(kCrMarker, QLatin1Char('\r'), Qt::CaseInsensitive);
    cnn.replace(kLfMarker, QLatin1Char('\n'), Qt::CaseInsensitive);
    QStringList entries = splitLines(cnn);

    // Too few entries: the file is damaged.
    if (entries.size() <= PackedEntry::Expiry) {
        qmErrorMessage = openErrorMessage(qmFileName);
        return PackedOpenBadLayout;
    }

    int result = PackedOpenOk;

    // Expiry (an unreadable date counts as long past)
    const QDate today = QDate::currentDate();
    QDate expiry = expiryDate(entries.at(PackedEntry::Expiry));
    // Moving the date into the past lets the comparison below report an unreadable date as
    // expired, with no branch of its own.
    if (!expiry.isValid())
        expiry = today.addDays(-3600);
    // The expiry day itself still counts as valid. An expired file is not left here: its entries
    // and statement are still returned, so the caller must act on the result code.
    if (expiry < today) {
        qmErrorMessage = QStringLiteral("Data scadenza connessione selezionata non più valida.");
        result = PackedOpenExpired;
    }

    // Users: the user must be one of the names of an allowed-user entry (names separated by blanks,
    // ";" or ","), compared without regard to letter case, or an entry names "*ALL". A part of a
    // name, or the expiry entry, never admits anybody.
    const bool allowed = packedUserAllowed(entries, qmUserName);
    // Runs after the expiry check and overwrites its outcome: a file that is both expired and
    // closed to this user gives code 3 and the user message.
    if (!allowed) {
        qmErrorMessage =
            QStringLiteral("Utenza [") + qmUserName + QStringLiteral("], non abilitata alla connessione selezionata.");
        result = PackedOpenUserNotAllowed;
    }

    // Credentials in clear (a conversion error leaves the out values empty). A user who may not
    // use the connection does not get its credentials.
    if (result == PackedOpenUserNotAllowed) {
        entries[PackedEntry::UserName].clear();
        entries[PackedEntry::Password].clear();
    } else {
        // Deciphering works on the local list. If it raises PkqError, the out lists have not been
        // assigned yet and remain empty.
        entries[PackedEntry::UserName] = zptDeCripta(entries.at(PackedEntry::UserName));
        entries[PackedEntry::Password] = zptDeCripta(entries.at(PackedEntry::Password));
    }

    qmListParms = entries;
    qmStmtSQL = statement;
    return result;
}

// ---- producing ------------------------------------------------------------------------------

QString packedNormaliseStatement(const QString &statement)
{
    // "a\n\nb\n" becomes "a\r\n\r\nb": inner empty lines stay and the final break goes.
    return splitLines(statement).join(QStringLiteral("\r\n"));
}

QByteArray tmPackedBuildFile(const PackedConnectionSpec &connDesc, const QString &statement, bool withStatement)
{
    // A break or marker inside a value would split it in two on reading and shift the entries
    // after it.
    auto checkEntry = [](const QString &name, const QString &value) {
        if (value.contains(QLatin1Char('\r')) || value.contains(QLatin1Char('\n')) || value.contains(kCrMarker)
            || value.contains(kLfMarker))
            throw PkqError(QStringLiteral("Valore non ammesso per [") + name
                           + QStringLiteral("]: contiene un ritorno a capo o i caratteri « »."));
    };
    // The cipher key repeats along the value, and character code plus key code must fit in three
    // digits: 900 with a key code of 99 gives 999 and passes, with 100 it gives 1000 and is
    // refused.
    auto checkCipher = [](const QString &name, const QString &value) {
        const QString key = cipherKey();
        for (int k = 0; k < value.size(); ++k)
            if (value.at(k).unicode() + key.at(k % key.size()).unicode() > 999)
                throw PkqError(QStringLiteral("Valore non ammesso per [") + name
                               + QStringLiteral("]: carattere non cifrabile in tre cifre."));
    };

    // Creates 14 empty slots. The two unused ones are written as well, because the reader finds
    // entries by position.
    QStringList entries(PackedEntry::FirstUsers);
    entries[PackedEntry::DriverId] = connDesc.driverId.trimmed();
    entries[PackedEntry::Protocol] = connDesc.protocol.trimmed();
    entries[PackedEntry::DataBase] = connDesc.dataBase.trimmed();
    entries[PackedEntry::Alias] = connDesc.alias.trimmed();
    entries[PackedEntry::Server] = connDesc.server.trimmed();
    entries[PackedEntry::Port] = connDesc.port.trimmed();
    entries[PackedEntry::Token] = connDesc.token.trimmed();
    entries[PackedEntry::OpSystem] = connDesc.opSystem.trimmed();
    entries[PackedEntry::FtpServer] = connDesc.ftpServer.trimmed();
    entries[PackedEntry::Expiry] = connDesc.expiry.trimmed();
    // Runs parallel to the PackedEntry positions; a new or moved entry must be changed in both, or
    // an error would name the wrong field.
    static const char *names[] = {"driver", "protocol", "database",   "alias", "server",   "port", "token",
                                  "",       "opsystem", "ftp-server", "user",  "password", "",     "expiry"};
    for (int i = 0; i < entries.size(); ++i)
        checkEntry(QString::fromLatin1(names[i]), entries.at(i));
    // User and password are still empty in the list checked above, so their clear values are
    // tested here, before enciphering. They are not trimmed: blanks at either end belong to the
    // credential.
    checkEntry(QStringLiteral("user"), connDesc.userName);
    checkEntry(QStringLiteral("password"), connDesc.password);
    checkCipher(QStringLiteral("user"), connDesc.userName);
    checkCipher(QStringLiteral("password"), connDesc.password);
    entries[PackedEntry::UserName] = zptCripta(connDesc.userName);
    entries[PackedEntry::Password] = zptCripta(connDesc.password);
    for (const QString &u : connDesc.allowedUsers) {
        // Checked before trimming, so a line break at the end of a name is refused. The fixed
        // entries are trimmed first and simply lose it.
        checkEntry(QStringLiteral("allowed user"), u);
        entries << u.trimmed();
    }

    // The file is written in the system code page: a character it cannot hold would silently
    // become "?" in the file, and so in the SQL or a user name; such a text is refused.
    auto checkCodePage = [](const QString &name, const QString &value) {
        // Encodes the value and decodes it again; the first position that differs or is absent
        // marks the character to report.
        const QString back = ansiDecode(ansiEncode(value));
        for (qsizetype i = 0; i < value.size(); ++i)
            if (i >= back.size() || back.at(i) != value.at(i)) {
                // Reads a full code point from that position, so a surrogate pair is shown as one
                // character.
                const uint code = QStringView(value).mid(i).toUcs4().value(0);
                throw PkqError(QStringLiteral("Valore non ammesso per [%1]: il carattere \"%2\" (U+%3) non esiste "
                                              "nella codifica %4 del file.")
                                   .arg(name, QString::fromUcs4(reinterpret_cast<const char32_t *>(&code), 1))
                                   .arg(code, 4, 16, QLatin1Char('0'))
                                   .arg(ansiCodePage()));
            }
    };
    QString cnn;
    // The last entry gets its markers too. The reader drops one final break, so 15 entries give 15
    // lines, and an empty last entry is kept.
    for (const QString &e : entries)
        cnn += e + kCrMarker + kLfMarker;
    checkCodePage(QStringLiteral("connection"), cnn);

    const QString stmt = withStatement ? packedNormaliseStatement(statement) : QString();
    checkCodePage(QStringLiteral("sql"), stmt);
    // A statement of one line break normalises to an empty text, so the file is written with
    // *NONE* and the digest of an empty string.
    const bool hasBody = withStatement && !stmt.isEmpty();

    QString text;
    text += QStringLiteral("[crvnPkq]\r\n");
    text += QStringLiteral("PkHashCnn=") + tmHashString(cnn) + QStringLiteral("\r\n");
    text += QStringLiteral("PkStrlCnn=") + cnn + QStringLiteral("\r\n");
    text += QStringLiteral("PkHashSQL=") + tmHashString(hasBody ? stmt : QString()) + QStringLiteral("\r\n");
    // Has to be the last key written, since the reader takes what follows this line as the
    // statement.
    text += QStringLiteral("PkStrlSQL=") + (hasBody ? kPackedQuery : kNone) + QStringLiteral("\r\n");
    // For "a\n\n" the normalised text is "a\r\n". It is written as "a" and an empty line, each
    // with a break; the reader drops the last break, gets "a\r\n" again and the digest matches.
    if (hasBody) {
        // The normalised text holds only CR LF breaks: splitting there gives back every line,
        // a last empty one included.
        for (const QString &line : stmt.split(QStringLiteral("\r\n")))
            text += line + QStringLiteral("\r\n");
    }
    return ansiEncode(text);
}

void tmPackedWriteFile(const QString &qmFileName, const PackedConnectionSpec &connDesc, const QString &statement,
                       bool withStatement)
{
    // Built in full before the file is opened, so a refused value leaves an existing file as it
    // was.
    const QByteArray bytes = tmPackedBuildFile(connDesc, statement, withStatement);
    QSaveFile f(qmFileName);
    // QSaveFile replaces the target on commit(); when an earlier step fails, the temporary file is
    // discarded and the target stays unchanged.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
        throw PkqError(QStringLiteral("Errore in scrittura del file [") + qmFileName + QStringLiteral("]: ")
                       + f.errorString());
}

} // namespace pkq
