#pragma once
// Files only their owner may read: the local store, the configuration file (it holds the SMTP
// settings), the work databases and the result databases. Exports and other files the user asks
// for keep the user's own permissions (umask).
#include <QString>

namespace pkq {

// Creates an empty file readable and writable by its owner only, when none exists at path (an
// existing file is left as it is). SQLite then opens it as a new database, and gives its journal
// the same permissions. False when it cannot be created.
bool createOwnerOnlyFile(const QString &path);

// A folder of the system's temporary folder that only this user may enter (mode 0700), created
// on first use: "corvina-pkq-" + the user id, or a new folder of that name with a random ending
// when another user holds that name or it is no folder of ours. Empty when none can be made.
QString privateTempFolder();

// SQLite's temporary files (the result databases, sorts, spilled pages) go to privateTempFolder()
// instead of a folder shared with other users. Called before the first database opens; calling
// it again changes nothing.
void usePrivateSqliteTempFolder();

} // namespace pkq
