/*
 * Makes Ed25519 key pairs, signs packed files and checks their signatures, working on raw bytes
 * and not on decoded text. Signing and checking both take their message from packedSignedBytes,
 * which cuts out the first signature line, so inserting that line does not alter what was signed.
 * A check loads the public keys first, then looks for the line, then tries the keys until one
 * verifies. Key making and signing raise PkqError on failure, while a check returns a result that
 * packedSignatureMessage turns into text.
 */
#include "packed/packedsignature.h"
#include "core/helpers.h"
#include "core/pkqerror.h"

#include <QFile>
#include <QSaveFile>

#include <fcntl.h>
#include <memory>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pkq {

namespace {

using PKeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;
using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

constexpr int kSignatureSize = 64; // Ed25519

// ok tells whether the file could be opened, which separates an empty file from an unreadable one.
QByteArray readAll(const QString &path, bool *ok)
{
    QFile f(path);
    *ok = f.open(QIODevice::ReadOnly);
    return *ok ? f.readAll() : QByteArray();
}

// The line of the file holding the signature: [start, end) including its line break.
bool findSignatureLine(const QByteArray &bytes, qsizetype &start, qsizetype &end)
{
    qsizetype pos = 0;
    while (pos < bytes.size()) {
        qsizetype eol = bytes.indexOf('\n', pos);
        // A last line without a line feed runs to the end of the bytes.
        const qsizetype next = eol < 0 ? bytes.size() : eol + 1;
        // sizeof counts the closing zero, hence the minus one: 12 bytes are compared. They must
        // stand at the start of a line, so the same text further along a line is not taken for a
        // signature. start and end are left alone when nothing is found.
        if (bytes.mid(pos, qsizetype(sizeof kPackedSignatureKey) - 1) == kPackedSignatureKey) {
            start = pos;
            end = next;
            return true;
        }
        pos = next;
    }
    return false;
}

QByteArray sign(EVP_PKEY *key, const QByteArray &message)
{
    MdCtxPtr ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    size_t len = kSignatureSize;
    QByteArray sig(kSignatureSize, '\0');
    // No digest is named because Ed25519 does its own hashing; for the same reason the message is
    // passed in one call and not in pieces.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key) != 1
        || EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char *>(sig.data()), &len,
                          reinterpret_cast<const unsigned char *>(message.constData()), size_t(message.size()))
               != 1)
        throw PkqError(QStringLiteral("Firma della Packed Query non riuscita."));
    sig.resize(qsizetype(len));
    return sig;
}

// OpenSSL returns 0 for a wrong signature and may return a negative value for an error; comparing
// with 1 makes both count as not verified.
bool verify(EVP_PKEY *key, const QByteArray &message, const QByteArray &sig)
{
    MdCtxPtr ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    return ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key) == 1
           && EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char *>(sig.constData()), size_t(sig.size()),
                               reinterpret_cast<const unsigned char *>(message.constData()), size_t(message.size()))
                  == 1;
}

// Writes bytes through a temporary file, with the given permissions.
void writeFile(const QString &path, const QByteArray &bytes, mode_t mode)
{
    // The mode is set on the temporary file before any content goes in, so a private key is not
    // written under wider permissions first.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        throw PkqError(QStringLiteral("Scrittura del file [%1] non riuscita: %2").arg(path, f.errorString()));
    ::fchmod(f.handle(), mode);
    // QSaveFile remembers a failed write and makes commit() return false, so the check below
    // covers this call too.
    f.write(bytes);
    if (!f.commit())
        throw PkqError(QStringLiteral("Scrittura del file [%1] non riuscita: %2").arg(path, f.errorString()));
}

} // namespace

QByteArray packedSignedBytes(const QByteArray &fileBytes, QByteArray *signature)
{
    qsizetype start = 0, end = 0;
    // A file without a signature line is its own message, which is what lets a first signing and a
    // repeated one share this path.
    if (!findSignatureLine(fileBytes, start, end)) {
        if (signature)
            signature->clear();
        return fileBytes;
    }
    if (signature) {
        // Trimming removes the CR LF that belongs to the line; the strict decoding below would
        // reject it.
        const QByteArray value =
            fileBytes.mid(start, end - start).mid(qsizetype(sizeof kPackedSignatureKey) - 1).trimmed();
        // One character outside the Base64 alphabet gives an empty signature, which the size test
        // in tmPackedCheckSignature turns into Invalid.
        const auto decoded = QByteArray::fromBase64Encoding(value, QByteArray::AbortOnBase64DecodingErrors);
        *signature = decoded ? *decoded : QByteArray();
    }
    // Takes out the line with its break and nothing more: "A\r\n", signature line, "B" becomes
    // "A\r\nB". A second signature line would remain part of the message.
    return fileBytes.left(start) + fileBytes.mid(end);
}

void tmPackedGenerateKeys(const QString &qmPrivateKeyFile, const QString &qmPublicKeyFile)
{
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                    EVP_PKEY_CTX_free);
    EVP_PKEY *raw = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1)
        throw PkqError(QStringLiteral("Generazione della coppia di chiavi non riuscita."));
    // Takes ownership at once, so the key is freed even if writing a file throws.
    PKeyPtr key(raw, EVP_PKEY_free);
    auto pem = [&](bool privatePart) {
        BioPtr bio(BIO_new(BIO_s_mem()), BIO_free);
        // No cipher is given, so the private key is stored without a passphrase and
        // tmPackedSignFile can load it without asking for one. Access to it rests on the file mode
        // set below.
        const int ok = privatePart
                           ? PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr)
                           : PEM_write_bio_PUBKEY(bio.get(), key.get());
        char *data = nullptr;
        const long len = BIO_get_mem_data(bio.get(), &data);
        if (ok != 1 || len <= 0)
            throw PkqError(QStringLiteral("Generazione della coppia di chiavi non riuscita."));
        // data points into the memory of the BIO, so the bytes are copied before the BIO is freed
        // on return.
        return QByteArray(data, qsizetype(len));
    };
    // The private key gets mode 0600 and the public key 0644. These are two separate writes: if
    // the second fails, the new private key is already in place.
    writeFile(qmPrivateKeyFile, pem(true), S_IRUSR | S_IWUSR);
    writeFile(qmPublicKeyFile, pem(false), S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH);
}

void tmPackedSignFile(const QString &qmFileName, const QString &qmPrivateKeyFile)
{
    bool ok = false;
    const QByteArray keyPem = readAll(qmPrivateKeyFile, &ok);
    if (!ok)
        throw PkqError(QStringLiteral("Chiave privata [%1] non leggibile.").arg(qmPrivateKeyFile));
    // The BIO reads straight from keyPem without a copy, so keyPem must outlive it.
    BioPtr bio(BIO_new_mem_buf(keyPem.constData(), int(keyPem.size())), BIO_free);
    PKeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519)
        throw PkqError(QStringLiteral("Chiave privata [%1] non valida: serve una chiave Ed25519 in formato PEM.")
                           .arg(qmPrivateKeyFile));

    const QByteArray file = readAll(qmFileName, &ok);
    if (!ok)
        throw PkqError(QStringLiteral("File [%1] non leggibile.").arg(qmFileName));
    // An earlier signature line is dropped here, so signing again replaces it and does not sign
    // over it.
    const QByteArray message = packedSignedBytes(file);
    // The signature line goes before the statement marker line, whose following lines are the
    // statement itself.
    const qsizetype marker = message.startsWith("PkStrlSQL=") ? 0 : message.indexOf("\nPkStrlSQL=");
    // The key is searched as single bytes, so a file in UTF-16 does not match and is refused.
    if (marker < 0)
        throw PkqError(QStringLiteral("Il file [%1] non è una Packed Query.").arg(qmFileName));
    // marker is the line feed before the key, so the insertion point is one further: after
    // "[crvnPkq]\r\n" the line feed is at 10 and the new line goes in at 11.
    const qsizetype at = marker == 0 ? 0 : marker + 1;
    // 64 signature bytes give 88 Base64 characters; with the 12 of the key and CR LF the line is
    // 102 bytes long.
    const QByteArray line = QByteArray(kPackedSignatureKey) + sign(key.get(), message).toBase64() + "\r\n";
    struct stat st {};
    // The rewritten file is a new one on disk, so the old permission bits are read and passed on;
    // 0644 applies when they cannot be read.
    const mode_t mode =
        ::stat(QFile::encodeName(qmFileName).constData(), &st) == 0 ? (st.st_mode & 07777) : mode_t(0644);
    writeFile(qmFileName, message.left(at) + line + message.mid(at), mode);
}

PackedSignatureCheck tmPackedCheckSignature(const QByteArray &fileBytes, const QString &qmTrustedKeysFile)
{
    bool ok = false;
    const QByteArray keys =
        qmTrustedKeysFile.isEmpty() ? QByteArray() : readAll(tmEnvVarConversion(qmTrustedKeysFile), &ok);
    BioPtr bio(BIO_new_mem_buf(keys.constData(), int(keys.size())), BIO_free);
    std::vector<PKeyPtr> trusted;
    // Stops at the first read that yields no key, such as the end of the file; keys loaded before
    // that still count. With an unreadable file or an empty file name the loop does not run.
    while (ok) {
        EVP_PKEY *k = PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr);
        if (!k)
            break;
        PKeyPtr key(k, EVP_PKEY_free);
        if (EVP_PKEY_id(k) == EVP_PKEY_ED25519)
            trusted.push_back(std::move(key));
    }
    // Tested before the packed file is looked at, so absent keys are reported even for an unsigned
    // file.
    if (trusted.empty())
        return PackedSignatureCheck::NoTrustedKeys;

    QByteArray signature;
    qsizetype start = 0, end = 0;
    // packedSignedBytes gives an empty signature both for no line and for an undecodable one; this
    // separate search tells Missing from Invalid.
    if (!findSignatureLine(fileBytes, start, end))
        return PackedSignatureCheck::Missing;
    const QByteArray message = packedSignedBytes(fileBytes, &signature);
    if (signature.size() != kSignatureSize)
        return PackedSignatureCheck::Invalid;
    // One matching key is enough, so old and new keys can stand side by side in the key file.
    for (const PKeyPtr &key : trusted)
        if (verify(key.get(), message, signature))
            return PackedSignatureCheck::Valid;
    return PackedSignatureCheck::Invalid;
}

QString packedSignatureMessage(PackedSignatureCheck check, const QString &qmFileName, const QString &qmTrustedKeysFile)
{
    // There is no default branch, so a compiler can warn when a new result has no message.
    // NoTrustedKeys names the key file, since the packed file is not the cause.
    switch (check) {
    case PackedSignatureCheck::Valid: return QString();
    case PackedSignatureCheck::Missing:
        return QStringLiteral("Packed Query [%1] non firmata: sono ammessi solo file firmati.").arg(qmFileName);
    case PackedSignatureCheck::Invalid:
        return QStringLiteral("Firma della Packed Query [%1] non valida: file modificato o chiave non riconosciuta.")
            .arg(qmFileName);
    case PackedSignatureCheck::NoTrustedKeys:
        return QStringLiteral("Chiavi fidate per la firma delle Packed Query [%1] mancanti o non leggibili.")
            .arg(qmTrustedKeysFile);
    }
    return QString();
}

} // namespace pkq
