// Password-protected Office packages (ECMA-376 agile encryption).
#include "access/officecrypto.h"
#include "core/pkqerror.h"

#include <QFile>
#include <QXmlStreamReader>

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-utils.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <mutex>

namespace pkq {

namespace {

// Block keys of the format: they make the keys and vectors of each use differ.
const QByteArray kVerifierInputBlock = QByteArray::fromHex("fea7d2763b4b9e79");
const QByteArray kVerifierValueBlock = QByteArray::fromHex("d7aa0f6d3061344e");
const QByteArray kKeyValueBlock = QByteArray::fromHex("146e0be7abacd0d6");
// Unlike the three keys above, which are hashed into a different AES key for each field, these two
// are hashed with the package salt into vectors, and the AES key stays the document's own.
const QByteArray kHmacKeyBlock = QByteArray::fromHex("5f2da7697cb39e93");
const QByteArray kHmacValueBlock = QByteArray::fromHex("a0677f02b22c8433");
// A multiple of the 16-byte AES block, so each full segment decrypts on its own without padding.
constexpr int kSegmentSize = 4096;
constexpr qint64 kMaxSpinCount = 10000000; // the format's own limit
// 512 MiB per stream. It bounds the memory taken for a stream and keeps stream sizes within the
// int lengths that decrypt takes.
constexpr gsf_off_t kMaxStreamSize = 512LL * 1024 * 1024;

// For files that are damaged or lack an expected part. It always throws, so code after a call may
// rely on the tested condition being false.
[[noreturn]] void notProtected(const QString &path, const QString &reason)
{
    throw PkqError(QStringLiteral("Il file [%1] non è un documento protetto valido: %2").arg(path, reason));
}

// For descriptions that can be read but ask for a version, hash or cipher that is not handled
// here; it always throws too.
[[noreturn]] void unsupported(const QString &path, const QString &reason)
{
    throw PkqError(QStringLiteral("Cifratura del file [%1] non supportata: %2").arg(path, reason));
}

// The parameters of one encryption: the package's (keyData) or the password's (encryptedKey).
struct CipherParams {
    // The password's salt starts the password hash, serves as vector for its three encrypted
    // fields and gives the verifier's length; the package's salt is hashed into the vector of each
    // segment.
    QByteArray salt;
    // In bytes, while keyBits is in bits. cipherOf accepts only 16, so call it before using this
    // as a divisor or a vector length.
    int blockSize = 0;
    int keyBits = 0;
    int hashSize = 0;
    QString cipherAlgorithm, cipherChaining, hashAlgorithm;
};

struct EncryptionInfo {
    CipherParams package;
    CipherParams password;
    // Negative means that no password key encryptor has been found yet; parseEncryptionInfo uses
    // this to keep the first one and to refuse a file without any.
    qint64 spinCount = -1;
    QByteArray verifierHashInput, verifierHashValue, keyValue;
    QByteArray hmacKey, hmacValue; // empty when the file carries no integrity data
};

// Both streams of the compound file, read through libgsf.
struct CompoundStreams {
    QByteArray info;
    QByteArray package;
};

// Owns one GObject reference and drops it on every way out, including the exceptions of
// notProtected. Copying one would release the same reference twice.
template <typename T> struct GObjectRef {
    T *p = nullptr;
    ~GObjectRef()
    {
        if (p)
            g_object_unref(p);
    }
};

// Reads a whole named stream into memory. A missing, oversized or unreadable stream throws, while
// one of length zero comes back as an empty array, which the length checks of the callers then
// refuse.
QByteArray readStream(GsfInfile *file, const char *name, const QString &path)
{
    GObjectRef<GsfInput> child{gsf_infile_child_by_name(file, name)};
    if (!child.p)
        notProtected(path, QStringLiteral("flusso [%1] mancante.").arg(QLatin1String(name)));
    const gsf_off_t size = gsf_input_size(child.p);
    // Tested before the allocation, because the size comes from the file.
    if (size < 0 || size > kMaxStreamSize)
        notProtected(path, QStringLiteral("flusso [%1] di dimensione non valida.").arg(QLatin1String(name)));
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    if (size > 0 && !gsf_input_read(child.p, size_t(size), reinterpret_cast<guint8 *>(bytes.data())))
        notProtected(path, QStringLiteral("flusso [%1] illeggibile.").arg(QLatin1String(name)));
    return bytes;
}

CompoundStreams readCompoundStreams(const QString &path)
{
    static std::once_flag gsfReady;
    // gsf_init must come before any other libgsf call; the once_flag keeps it to a single run even
    // when several threads open files together.
    std::call_once(gsfReady, [] { gsf_init(); });
    // Shared by both opening calls below: it is still null at the second one, because a failure of
    // the first has already thrown.
    GError *err = nullptr;
    const QByteArray name = QFile::encodeName(path);
    GObjectRef<GsfInput> input{gsf_input_stdio_new(name.constData(), &err)};
    if (!input.p) {
        const QString reason = err ? QString::fromUtf8(err->message) : QStringLiteral("file illeggibile.");
        // The message has been copied into reason, so the GError can be freed here; it has to be,
        // since notProtected does not return.
        if (err)
            g_error_free(err);
        notProtected(path, reason);
    }
    GObjectRef<GsfInfile> ole{gsf_infile_msole_new(input.p, &err)};
    if (!ole.p) {
        const QString reason = err ? QString::fromUtf8(err->message) : QStringLiteral("file composto danneggiato.");
        if (err)
            g_error_free(err);
        notProtected(path, reason);
    }
    // The braces evaluate left to right, so a compound file that is not encrypted, such as an old
    // binary document, is refused for its missing EncryptionInfo stream.
    return {readStream(ole.p, "EncryptionInfo", path), readStream(ole.p, "EncryptedPackage", path)};
}

// A missing or malformed number gives 0, which cipherOf refuses for the key and block sizes.
int intAttribute(const QXmlStreamAttributes &a, const char *name) { return a.value(QLatin1String(name)).toInt(); }

CipherParams cipherParams(const QXmlStreamAttributes &a)
{
    CipherParams p;
    p.salt = QByteArray::fromBase64(a.value(QLatin1String("saltValue")).toLatin1());
    p.blockSize = intAttribute(a, "blockSize");
    p.keyBits = intAttribute(a, "keyBits");
    p.hashSize = intAttribute(a, "hashSize");
    p.cipherAlgorithm = a.value(QLatin1String("cipherAlgorithm")).toString();
    p.cipherChaining = a.value(QLatin1String("cipherChaining")).toString();
    p.hashAlgorithm = a.value(QLatin1String("hashAlgorithm")).toString();
    return p;
}

// The "EncryptionInfo" stream: a version (4.4 for agile encryption), reserved flags, the XML.
EncryptionInfo parseEncryptionInfo(const QByteArray &stream, const QString &path)
{
    if (stream.size() < 8)
        notProtected(path, QStringLiteral("descrizione della cifratura troppo corta."));
    // Little-endian 16-bit read: bytes 04 00 give 4. The quint8 casts stop a byte of 0x80 or more
    // from being sign-extended into the upper bits.
    const auto u16 = [&](int at) { return int(quint8(stream[at])) | int(quint8(stream[at + 1])) << 8; };
    const int major = u16(0), minor = u16(2);
    if (major != 4 || minor != 4)
        unsupported(path, QStringLiteral("versione %1.%2 (solo la cifratura agile 4.4).").arg(major).arg(minor));
    EncryptionInfo info;
    bool haveKeyData = false;
    // Skips two bytes of major version, two of minor and four of flags; the XML starts right after
    // them.
    QXmlStreamReader xml(stream.mid(8));
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes a = xml.attributes();
        // name() is the local name without its namespace prefix, so an element written as
        // p:encryptedKey matches below whatever prefix the file declares.
        if (xml.name() == QLatin1String("keyData")) {
            info.package = cipherParams(a);
            haveKeyData = true;
        } else if (xml.name() == QLatin1String("dataIntegrity")) {
            info.hmacKey = QByteArray::fromBase64(a.value(QLatin1String("encryptedHmacKey")).toLatin1());
            info.hmacValue = QByteArray::fromBase64(a.value(QLatin1String("encryptedHmacValue")).toLatin1());
        } else if (xml.name() == QLatin1String("encryptedKey") && a.hasAttribute(QLatin1String("spinCount"))
                   && info.spinCount < 0) {
            // The password's key encryptor (a certificate's has no spin count).
            info.password = cipherParams(a);
            info.spinCount = a.value(QLatin1String("spinCount")).toLongLong();
            info.verifierHashInput =
                QByteArray::fromBase64(a.value(QLatin1String("encryptedVerifierHashInput")).toLatin1());
            info.verifierHashValue =
                QByteArray::fromBase64(a.value(QLatin1String("encryptedVerifierHashValue")).toLatin1());
            info.keyValue = QByteArray::fromBase64(a.value(QLatin1String("encryptedKeyValue")).toLatin1());
        }
    }
    // atEnd() is also true after a parse error, so the loop may have stopped halfway; the fields
    // collected so far count only once this test has passed.
    if (xml.hasError())
        notProtected(path, QStringLiteral("descrizione della cifratura illeggibile (%1).").arg(xml.errorString()));
    if (!haveKeyData || info.spinCount < 0)
        notProtected(path, QStringLiteral("descrizione della cifratura senza chiave di password."));
    // The count comes from the file and sets how many hashes spunPasswordHash computes, so without
    // a ceiling one file could keep the thread busy almost without end.
    if (info.spinCount > kMaxSpinCount)
        notProtected(path, QStringLiteral("numero di iterazioni fuori dai limiti."));
    return info;
}

// Names are matched without regard to case but otherwise exactly: "sha512" is accepted, "SHA-512"
// is refused as unsupported.
const EVP_MD *digestOf(const CipherParams &p, const QString &path)
{
    const QString h = p.hashAlgorithm.toUpper();
    const EVP_MD *md = h == QLatin1String("SHA512")   ? EVP_sha512()
                       : h == QLatin1String("SHA384") ? EVP_sha384()
                       : h == QLatin1String("SHA256") ? EVP_sha256()
                       : h == QLatin1String("SHA1")   ? EVP_sha1()
                                                      : nullptr;
    if (!md)
        unsupported(path, QStringLiteral("algoritmo di hash [%1].").arg(p.hashAlgorithm));
    return md;
}

const EVP_CIPHER *cipherOf(const CipherParams &p, const QString &path)
{
    if (p.cipherAlgorithm.compare(QLatin1String("AES"), Qt::CaseInsensitive) != 0
        || p.cipherChaining.compare(QLatin1String("ChainingModeCBC"), Qt::CaseInsensitive) != 0)
        unsupported(path, QStringLiteral("cifrario [%1 %2].").arg(p.cipherAlgorithm, p.cipherChaining));
    const EVP_CIPHER *c = p.keyBits == 128   ? EVP_aes_128_cbc()
                          : p.keyBits == 192 ? EVP_aes_192_cbc()
                          : p.keyBits == 256 ? EVP_aes_256_cbc()
                                             : nullptr;
    // Besides refusing other ciphers, this guarantees a 16-byte block, on which the vectors and
    // the modulo in ooxmlDecryptPackage depend.
    if (!c || p.blockSize != 16)
        unsupported(path, QStringLiteral("chiave di %1 bit, blocco di %2 byte.").arg(p.keyBits).arg(p.blockSize));
    return c;
}

// Hashes a followed by b as one message; an empty b adds nothing, so an empty password leaves the
// hash of the salt alone.
QByteArray hashOf(const EVP_MD *md, const QByteArray &a, const QByteArray &b = QByteArray())
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, a.constData(), size_t(a.size()));
    if (!b.isEmpty())
        EVP_DigestUpdate(ctx, b.constData(), size_t(b.size()));
    EVP_DigestFinal_ex(ctx, out, &len);
    EVP_MD_CTX_free(ctx);
    return QByteArray(reinterpret_cast<const char *>(out), int(len));
}

// A hash cut or padded with 0x36 to the length wanted (keys and vectors).
QByteArray fitted(QByteArray bytes, int length)
{
    // For a 32-byte key, a 64-byte SHA512 hash is cut to its first 32 bytes, while a 20-byte SHA1
    // hash gets 12 bytes of 0x36 appended.
    if (bytes.size() >= length)
        return bytes.left(length);
    return bytes + QByteArray(length - bytes.size(), char(0x36));
}

QByteArray littleEndian32(quint32 v)
{
    QByteArray b(4, Qt::Uninitialized);
    // Lowest byte first: 258 gives 02 01 00 00.
    for (int i = 0; i < 4; ++i)
        b[i] = char((v >> (8 * i)) & 0xff);
    return b;
}

// AES-CBC without padding; the input is a whole number of blocks.
QByteArray decrypt(const EVP_CIPHER *cipher, const QByteArray &key, const QByteArray &iv, const char *data, int size)
{
    // Room beyond the input length, since OpenSSL may need up to a block more than it is given;
    // the surplus is cut off at the end.
    QByteArray out(size + 32, Qt::Uninitialized);
    int n1 = 0, n2 = 0;
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    bool ok = EVP_DecryptInit_ex(ctx, cipher, nullptr, reinterpret_cast<const unsigned char *>(key.constData()),
                                 reinterpret_cast<const unsigned char *>(iv.constData()))
              == 1;
    // With padding left on, the final call would take the last bytes for PKCS padding and fail or
    // drop data. With it off, an input that is not a whole number of blocks makes that call fail.
    ok = ok && EVP_CIPHER_CTX_set_padding(ctx, 0) == 1;
    ok = ok
         && EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char *>(out.data()), &n1,
                              reinterpret_cast<const unsigned char *>(data), size)
                == 1;
    ok = ok && EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(out.data()) + n1, &n2) == 1;
    EVP_CIPHER_CTX_free(ctx);
    // Failure is reported as an empty array, not an exception, so callers have to check the size
    // of what they get.
    if (!ok)
        return QByteArray();
    out.truncate(n1 + n2);
    return out;
}

QByteArray decrypt(const EVP_CIPHER *cipher, const QByteArray &key, const QByteArray &iv, const QByteArray &data)
{
    return decrypt(cipher, key, iv, data.constData(), int(data.size()));
}

// The password's key for one use: the salted hash of the password (UTF-16LE), spun, then hashed
// with the block key of that use.
QByteArray spunPasswordHash(const EVP_MD *md, const EncryptionInfo &info, const QString &password)
{
    // Two bytes for each UTF-16 unit, without a terminator. This is a deep copy, so wiping it
    // below leaves the caller's string untouched.
    QByteArray pw(reinterpret_cast<const char *>(password.utf16()), password.size() * 2);
    QByteArray h = hashOf(md, info.password.salt, pw);
    OPENSSL_cleanse(pw.data(), size_t(pw.size()));
    // The spin: H(i as 32-bit little endian + H), done on raw buffers for speed.
    unsigned char buf[4 + EVP_MAX_MD_SIZE];
    const int hl = int(h.size());
    // The hash sits right behind the four counter bytes, so each round hashes one contiguous run
    // of 4 + hl bytes.
    memcpy(buf + 4, h.constData(), size_t(hl));
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    unsigned int len = 0;
    for (qint64 i = 0; i < info.spinCount; ++i) {
        // Four bytes are enough for the counter, because parseEncryptionInfo caps the count at
        // 10000000.
        buf[0] = char(i & 0xff);
        buf[1] = char((i >> 8) & 0xff);
        buf[2] = char((i >> 16) & 0xff);
        buf[3] = char((i >> 24) & 0xff);
        EVP_DigestInit_ex(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, buf, size_t(4 + hl));
        // Writes the new hash over the old one, ready for the next round; the old one has already
        // been consumed by the update.
        EVP_DigestFinal_ex(ctx, buf + 4, &len);
    }
    EVP_MD_CTX_free(ctx);
    h = QByteArray(reinterpret_cast<const char *>(buf + 4), hl);
    OPENSSL_cleanse(buf, sizeof buf);
    return h;
}

} // namespace

// Looks only at the 8-byte signature, so true means a compound file, not necessarily an encrypted
// one: old binary Office documents match too. A file that cannot be opened or is shorter gives
// false.
bool ooxmlIsCompoundFile(const QString &qmPath)
{
    QFile f(qmPath);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    return f.read(8).startsWith(QByteArray::fromHex("D0CF11E0A1B11AE1"));
}

// Works in a fixed order: read both streams, check the password against the verifier, unwrap the
// document key, check integrity, then decrypt the segments. Every refusal is a PkqError; a wrong
// password has its own message, distinct from damaged or unsupported files.
QByteArray ooxmlDecryptPackage(const QString &qmPath, const QString &qmPassword)
{
    const CompoundStreams streams = readCompoundStreams(qmPath);
    const EncryptionInfo info = parseEncryptionInfo(streams.info, qmPath);

    // The password's keys and the check of its verifier.
    const EVP_MD *pwMd = digestOf(info.password, qmPath);
    // Has to precede the uses of keyBits and blockSize below, which it validates.
    const EVP_CIPHER *pwCipher = cipherOf(info.password, qmPath);
    const int pwKeyBytes = info.password.keyBits / 8;
    // The slow step, done once; keyFor then derives each of the three keys from it with a single
    // further hash.
    const QByteArray spun = spunPasswordHash(pwMd, info, qmPassword);
    const auto keyFor = [&](const QByteArray &block) { return fitted(hashOf(pwMd, spun, block), pwKeyBytes); };
    // The same vector serves all three password fields; only their keys differ.
    const QByteArray iv = fitted(info.password.salt, info.password.blockSize);
    const QByteArray verifierInput =
        decrypt(pwCipher, keyFor(kVerifierInputBlock), iv, info.verifierHashInput).left(info.password.salt.size());
    // May be longer than the hash, as the field is filled up to whole blocks: a 20-byte SHA1 hash
    // takes 32 bytes. Hence only the first expected.size() bytes are compared.
    const QByteArray verifierHash = decrypt(pwCipher, keyFor(kVerifierValueBlock), iv, info.verifierHashValue);
    const QByteArray expected = hashOf(pwMd, verifierInput);
    // The two size tests also catch failed decryptions, which come back empty, and keep the
    // comparison from reading past the end of verifierHash.
    if (verifierInput.isEmpty() || verifierHash.size() < expected.size()
        || CRYPTO_memcmp(verifierHash.constData(), expected.constData(), size_t(expected.size())) != 0)
        throw PkqError(QStringLiteral("Password errata per il file [%1].").arg(qmPath));
    QByteArray secret = decrypt(pwCipher, keyFor(kKeyValueBlock), iv, info.keyValue);
    if (secret.size() < info.package.keyBits / 8)
        notProtected(qmPath, QStringLiteral("chiave del documento troppo corta."));
    // Drops the block filling: a 192-bit key is 24 bytes but is stored encrypted as 32.
    secret.truncate(info.package.keyBits / 8);

    // The package: its size, then segments of 4096 bytes, each with its own vector.
    const EVP_MD *md = digestOf(info.package, qmPath);
    // Also ensures that blockSize is 16 before the modulo below divides by it.
    const EVP_CIPHER *cipher = cipherOf(info.package, qmPath);
    const QByteArray &enc = streams.package;
    if (enc.size() < 8)
        notProtected(qmPath, QStringLiteral("pacchetto cifrato troppo corto."));
    // The plain size is stored as eight little-endian bytes, read here from the highest down: 11
    // 27 followed by zeros gives 10001.
    quint64 size = 0;
    for (int i = 7; i >= 0; --i)
        size = (size << 8) | quint8(enc[i]);
    const qsizetype body = enc.size() - 8;
    // The body may exceed the size, because the last block is filled up: 10001 bytes of content
    // need a body of 10016. A smaller body means that the stream was cut short.
    if (size > quint64(body) || body % info.package.blockSize != 0)
        notProtected(qmPath, QStringLiteral("pacchetto cifrato incompleto."));

    // The integrity check first: a damaged stream is refused before anything of it is used.
    if (!info.hmacKey.isEmpty() && !info.hmacValue.isEmpty()) {
        const int hashSize = EVP_MD_get_size(md);
        const auto ivFor = [&](const QByteArray &block) {
            return fitted(hashOf(md, info.package.salt, block), info.package.blockSize);
        };
        // Both values are cut to the hash length, since their encrypted forms are filled to whole
        // blocks.
        const QByteArray hmacKey = decrypt(cipher, secret, ivFor(kHmacKeyBlock), info.hmacKey).left(hashSize);
        const QByteArray hmacValue = decrypt(cipher, secret, ivFor(kHmacValueBlock), info.hmacValue).left(hashSize);
        unsigned char mac[EVP_MAX_MD_SIZE];
        unsigned int macLen = 0;
        // Computed over the whole encrypted stream, the 8-byte size included, so a changed size is
        // detected as well.
        HMAC(md, hmacKey.constData(), int(hmacKey.size()), reinterpret_cast<const unsigned char *>(enc.constData()),
             size_t(enc.size()), mac, &macLen);
        // A failed decryption leaves hmacValue empty, so the length test refuses it before the
        // comparison.
        if (hmacValue.size() != int(macLen) || CRYPTO_memcmp(mac, hmacValue.constData(), macLen) != 0)
            throw PkqError(
                QStringLiteral("Il file [%1] è danneggiato: verifica di integrità non superata.").arg(qmPath));
    }

    QByteArray out;
    out.reserve(body);
    // at starts past the size field, while segments count from 0. A body of 10016 bytes gives
    // segments of 4096, 4096 and 1824 bytes.
    for (qsizetype at = 8, segment = 0; at < enc.size(); at += kSegmentSize, ++segment) {
        const int n = int(qMin<qsizetype>(kSegmentSize, enc.size() - at));
        // The segment number goes into the vector, so segments have to be numbered exactly as they
        // were when encrypted; a wrong number would garble the first block of its segment.
        const QByteArray segIv =
            fitted(hashOf(md, info.package.salt, littleEndian32(quint32(segment))), info.package.blockSize);
        const QByteArray plain = decrypt(cipher, secret, segIv, enc.constData() + at, n);
        // Without padding the plain text is as long as its input, so any other length means that
        // decryption failed.
        if (plain.size() != n)
            notProtected(qmPath, QStringLiteral("pacchetto cifrato illeggibile."));
        out += plain;
    }
    OPENSSL_cleanse(secret.data(), size_t(secret.size()));
    // Removes the filling of the last block: in the example, 10016 bytes become 10001.
    out.truncate(qsizetype(size));
    return out;
}

} // namespace pkq
