#pragma once
// Packed connection files (".PkCnn"): an INI-structured text in the system code page with the
// connection entries, the statement and two MD5 digests protecting them.
//
//   [crvnPkq]
//   PkHashCnn=<digest of the connection text>
//   PkStrlCnn=<entries, each followed by "«»" (CR LF)>
//   PkHashSQL=<digest of the statement>
//   PkStrlSQL=*PACKED QUERY*   (or *NONE*)
//   <statement lines>
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace pkq {

// Positions of the connection entries.
namespace PackedEntry {
enum : int {
    DriverId = 0,
    Protocol = 1,
    DataBase = 2,
    Alias = 3,
    Server = 4,
    Port = 5,
    Token = 6,
    Unused7 = 7,
    OpSystem = 8,
    FtpServer = 9,
    UserName = 10, // enciphered in the file
    Password = 11, // enciphered in the file
    Unused12 = 12,
    Expiry = 13,    // dd.mm.yyyy
    FirstUsers = 14 // allowed users from here on ("*ALL" for everybody)
};
}

// Result codes of tmPackedOpenConnection.
enum PackedOpenResult : int {
    PackedOpenOk = 0,
    PackedOpenBadLayout = 1,
    PackedOpenExpired = 2,
    PackedOpenUserNotAllowed = 3,
    PackedOpenBadHash = 99
};

// MD5 of the text encoded as 7-bit ASCII (every character above 127 becomes "?"), as 32
// upper-case hexadecimal digits.
QString tmHashString(const QString &qmValue);
// MD5 of the file's bytes, same form. Raises PkqError when the file cannot be read.
QString tmHashFile(const QString &qmFileName);

// Opens and checks a packed file. Returns 0 (open), 1 (bad layout), 2 (expired), 3 (user not
// allowed) or 99 (digest mismatch) with the message in qmErrorMessage. qmListParms receives the
// connection entries with the user and password deciphered (empty for 1 and 99; for 3 the two
// credential entries are left empty); qmStmtSQL the
// statement (empty when the file has none). A cipher entry that is not made of three-digit
// groups raises PkqError, and then the out lists are left empty.
int tmPackedOpenConnection(const QString &qmFileName, const QString &qmUserName, QString &qmStmtSQL,
                           QStringList &qmListParms, QString &qmErrorMessage);

// Whether the user is one of the names of the allowed-user entries (from FirstUsers on; names
// separated by blanks, ";" or ","; letter case ignored), or an entry names "*ALL".
bool packedUserAllowed(const QStringList &entries, const QString &userName);

// The text of a packed file as the system reads it: a byte-order mark (UTF-8, UTF-16) decides the
// encoding, otherwise the system ANSI code page.
QString packedDecodeFileBytes(const QByteArray &bytes);

// ---- producing packed files -----------------------------------------------------------------

// A connection description in clear, as a producer of packed files writes it.
struct PackedConnectionSpec {
    QString driverId, protocol, dataBase, alias, server, port, token, opSystem, ftpServer;
    QString userName, password; // enciphered when written
    QString expiry;             // dd.mm.yyyy
    QStringList allowedUsers;   // one entry each; "*ALL" for everybody
};

// The statement lines as the reader will give them back: CR LF, CR or LF split, one final line
// break dropped, joined with CR LF.
QString packedNormaliseStatement(const QString &statement);

// The complete file in the system code page, digests computed over exactly what the reader will
// see. Raises PkqError for values the format cannot carry (line breaks or the markers "«" "»" in an
// entry, characters the cipher cannot write in three digits, an expiry not in dd.mm.yyyy form).
QByteArray tmPackedBuildFile(const PackedConnectionSpec &connDesc, const QString &statement, bool withStatement = true);
// Writes tmPackedBuildFile(...) to qmFileName (through a temporary file). Raises PkqError on failure.
void tmPackedWriteFile(const QString &qmFileName, const PackedConnectionSpec &connDesc, const QString &statement,
                       bool withStatement = true);

} // namespace pkq
