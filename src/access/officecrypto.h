#pragma once
// Password-protected Office packages (ECMA-376 agile encryption): the package is a compound file
// holding the streams "EncryptionInfo" (the XML that describes the key derivation and ciphers) and
// "EncryptedPackage" (the ZIP package, encrypted in segments of 4096 bytes). This is what a
// spreadsheet program writes when a workbook is saved with a password to open it.
#include <QByteArray>
#include <QString>

namespace pkq {

// True when the file starts with the compound-file signature (an encrypted package, or an old
// binary workbook); false for a ZIP package or a file that cannot be read.
bool ooxmlIsCompoundFile(const QString &qmPath);

// Decrypts the package of qmPath with qmPassword and returns the ZIP package's bytes. The
// password key is derived as the format prescribes (salted hash spun as many times as the file
// says, SHA-1 to SHA-512), checked against the file's verifier, and the package decrypted with
// AES-CBC; the data-integrity HMAC over the encrypted stream is checked when the file carries one.
// Raises PkqError: "Password errata per il file [" + path + "].", "Il file [" + path + "] non è
// un documento protetto valido: " + reason, "Il file [" + path + "] è danneggiato: verifica di
// integrità non superata.", or "Cifratura del file [" + path + "] non supportata: " + reason.
QByteArray ooxmlDecryptPackage(const QString &qmPath, const QString &qmPassword);

} // namespace pkq
