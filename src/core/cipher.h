#pragma once
// The password cipher of packed files and of the configuration's SMTP text. It is obfuscation,
// not encryption: the algorithm and its key are known, so anybody who can read an enciphered value
// can recover it. It keeps passwords from being read at a glance, nothing more; the accounts named
// in packed files should have the least rights their queries need.
#include <QString>

namespace pkq {

// The cipher key (configuration key nmCipherKey; default "qTiRo").
QString cipherKey();
void setCipherKey(const QString &key);

// Each character becomes the three-digit decimal value of (its code + the code of the key
// character at the same position modulo the key length).
QString zptCripta(const QString &sPAssword);
// The inverse; raises PkqError when the text is not a sequence of three-digit groups or a group
// does not give a valid character.
QString zptDeCripta(const QString &sPAssword);

} // namespace pkq
