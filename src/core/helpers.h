#pragma once
// Small shared helpers: path placeholders, generated names, time stamps, number display,
// the fixed format settings, and the system's ANSI code page.
#include "sqltext/formatsettings.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace pkq {

// ---- program-wide folders ------------------------------------------------------------------
// The base folder (nmDirBase, ends with a path separator) and the virtual-database folder.
struct AppPaths {
    QString baseFolder;
    QString virtualDbFolder;
};
AppPaths &appPaths();

// The platform's path separator (what the system writes as "\").
inline QChar pathSeparator() { return QLatin1Char('/'); }
// Folder text with a trailing separator (empty stays empty).
QString withTrailingSeparator(const QString &folder);

// ---- environment ---------------------------------------------------------------------------
// USERPROFILE, else HOME; USERNAME, else USER.
QString envUserProfile();
QString envUserName();
// Replaces "%userprofile%" and "%userid%" (any letter case) by the two values above.
QString tmEnvVarConversion(const QString &qmText);

// ---- time ----------------------------------------------------------------------------------
// 26 characters yyyy-mm-dd-HH.MM.SS.NNNNNN (milliseconds zero-padded to six digits), read after a
// pause of 10 ms so that two keys taken back to back differ.
QString tmGetTimeStamp();
// "HH:MM:SS.mmm" between two moments, from their times of day.
QString tmCalExecSQL(const QDateTime &qmStart, const QDateTime &qmEnd);
// 14 digits yyyymmddHHMMSS of now, read after a pause of 10 ms.
QString timeStamp14();
// base folder + qmKind + separator + qmPrefix + "_" + 14 digits; the sub-folder is created when
// missing. No extension is added.
QString tmGetPathXlsDoc(const QString &qmKind, const QString &qmPrefix);
// A name made as tmGetPathXlsDoc does, followed by suffix, that no file holds yet: the file is
// created empty to claim it, and a counter follows the stamp when the name of that second is
// taken (two work files asked within one second never share a file). Raises PkqError when no
// file can be created there.
QString tmClaimPathXlsDoc(const QString &qmKind, const QString &qmPrefix, const QString &qmSuffix);

// ---- numbers and formats -------------------------------------------------------------------
// The user's regional separators (envDecimalSeparator, envThousandSeparator).
struct RegionalSettings {
    QChar envDecimalSeparator;
    QChar envThousandSeparator;
};
RegionalSettings &regionalSettings();

// Integer with the regional thousands separator and no decimals (rounded half away from zero).
QString tmSetNumFmt(double qmValue);
QString tmSetNumFmt(qint64 qmValue);
// A number with the regional thousands separator and two decimals after the regional decimal
// separator (rounded half away from zero).
QString tmSetNumFmtDec2(double qmValue);

// ---- messages ------------------------------------------------------------------------------
// "[" + title + "]", a blank line, the text, shown through the user-interaction interface.
void tmMessageZptBox(const QString &qmTitle, const QString &qmText);
QString zptBoxText(const QString &qmTitle, const QString &qmText);

// ---- files ---------------------------------------------------------------------------------
// True when another process holds a lock on the file (a POSIX record lock or a BSD lock); false for
// a file that cannot be opened.
bool fileLockedByOtherProcess(const QString &path);

// ---- the system's ANSI code page -----------------------------------------------------------
// Windows-1252 unless configured (any name Qt's converters know).
void setAnsiCodePage(const QString &name);
QString ansiCodePage();
QByteArray ansiEncode(const QString &text); // characters outside the code page become "?"
QString ansiDecode(const QByteArray &bytes);
// Text without a byte-order mark: UTF-8 when the bytes are valid UTF-8 (an editor's default
// today), else the system ANSI code page. Plain ASCII reads the same either way.
QString utf8OrAnsiDecode(const QByteArray &bytes);

} // namespace pkq
