#pragma once
// Base64 as the system writes and reads it: the standard alphabet in lines of 76 characters, each
// ended by CR LF; whole files encoded and decoded in blocks; the test that tells a text in that
// form from any other.
#include <QByteArray>
#include <QString>

namespace pkq {

// Base64 text in lines of 76 characters, each ended by CR LF.
QByteArray tmBase64Lines(const QByteArray &qmData);
// Encodes / decodes a whole file into another (written through a temporary file). A missing
// source raises "File origine non esistente"; text that is not Base64 raises.
void tmConvertFileToB64(const QString &qmSrcFile, const QString &qmDestFile);
void tmConvertFileFromB64(const QString &qmSrcFile, const QString &qmDestFile);

// Whether a text starts as Base64 written in lines of 76 characters: the trimmed text has exactly
// 76 characters and its characters 77 and 78 are CR LF (so the caller passes the first 78
// characters of a text), and after up to two trailing "=" every character is A-Z, a-z, 0-9, "+"
// or "/".
bool tmCheckValidB64String(const QString &qmValue);

} // namespace pkq
