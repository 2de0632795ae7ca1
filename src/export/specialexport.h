#pragma once
// File commands of packed queries (EXECSPLITFILE, EXECCONVERTTOB64, EXECCONVERTFROMB64,
// EXECMATCHFILE) and the file operations they share with pkqtool.
#include "core/base64.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

namespace pkq {

// ---- digests ---------------------------------------------------------------------------------
// MD5 of a file in hexadecimal, empty when it cannot be read.
QString tmFileDigest(const QString &qmFile);

// ---- list files ------------------------------------------------------------------------------
struct FilePair {
    int lineNumber = 0; // from 1 at the list file's first line
    QString source, destination;
};
// One pair a line: source ";" destination, split at the first ";", both trimmed, placeholders
// expanded; the first line is a header unless qmOnlyRow. Empty lines are skipped.
QList<FilePair> tmReadFileList(const QString &qmListFile, bool qmOnlyRow);

// ---- split -----------------------------------------------------------------------------------
struct SplitSettings {
    qint64 rowsPerPart = 10000;
    qint64 partCount = 0; // > 0: the rows per part come from the line count
    bool onlyRow = false; // no header at the start of the parts after the first
};
struct SplitPart {
    QString file;
    qint64 lines = 0; // lines written, header included
};
// folder + "/" + name without extension + "_crvnP" + 4-digit number + extension.
QString tmSplitPartName(const QString &qmSourceFile, int qmPart);
// Splits a text file (read by its byte-order mark, ANSI without) into ANSI parts with CR LF line
// ends. Earlier parts of the same source are deleted first. onPart is called when a part is
// complete; stop ends the split early. Raises "File originale errato o non esistente : " + folder
// for a missing source.
QList<SplitPart> tmSplitFile(const QString &qmSourceFile, const SplitSettings &qmSettings,
                             const std::function<void(const SplitPart &, int)> &onPartStart = {},
                             const std::function<void(const SplitPart &)> &onPartDone = {},
                             const std::function<bool()> &stop = {});

// Plugs the commands into the special function table.
void registerSpecialExportCommands();

} // namespace pkq
