#pragma once
// Signed packed files. The digests of a packed file only catch accidents: anybody who can write
// the file can change it and compute them again. A signature tells who made the file: an Ed25519
// signature over the file's bytes as written, in one more key line "PkSignature=" (Base64) placed
// before the "PkStrlSQL=" line; readers that do not know that key ignore it. With the
// installation setting nmPackedRequireSignature=1 a packed file opens only with a valid signature
// by one of the keys of nmPackedTrustedKeys.
#include <QByteArray>
#include <QString>

namespace pkq {

// The key of the signature line.
inline constexpr char kPackedSignatureKey[] = "PkSignature=";

// The file's bytes without its first signature line, and that line's signature (empty when the
// file has none, or an undecodable one).
QByteArray packedSignedBytes(const QByteArray &fileBytes, QByteArray *signature = nullptr);

// Makes a key pair: the private key (PEM, readable by its owner only) and the public key (PEM).
// Raises PkqError on failure.
void tmPackedGenerateKeys(const QString &qmPrivateKeyFile, const QString &qmPublicKeyFile);

// Signs a packed file in place with a private key (PEM): a signature line replaces any earlier
// one. Raises PkqError when the key cannot be read or the file is not a packed file.
void tmPackedSignFile(const QString &qmFileName, const QString &qmPrivateKeyFile);

// Result of checking a file's signature against the trusted keys.
enum class PackedSignatureCheck { Valid, Missing, Invalid, NoTrustedKeys };

// Checks the signature of a packed file's bytes against every public key of the trusted-keys file
// (PEM blocks one after another). NoTrustedKeys when that file cannot be read or holds no Ed25519
// public key.
PackedSignatureCheck tmPackedCheckSignature(const QByteArray &fileBytes, const QString &qmTrustedKeysFile);

// The message of a refused file (result 99 of tmPackedOpenConnection).
QString packedSignatureMessage(PackedSignatureCheck check, const QString &qmFileName, const QString &qmTrustedKeysFile);

} // namespace pkq
