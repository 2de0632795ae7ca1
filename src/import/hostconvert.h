#pragma once
// Conversions between host records (EBCDIC, with packed, zoned and binary fields) and text:
//  - host to text: each record of a layout becomes one line of text, ended by CR LF, in the
//    system's ANSI code page; packed, signed zoned and binary fields stand between the marker bytes
//    0xAB and 0xBB ("«", "»"), and the bytes 0x00 and 0xFF of a numeric field are written 0xA2 and
//    0xF8 ("¢", "ø");
//  - text with markers to host: such lines back to host records (no separator between records);
//  - plain text to EBCDIC: every byte translated, those without an EBCDIC code becoming 0xFF.
//
// Files are read in blocks of hostConversionBlockSize bytes and written as they are converted, so
// a file of any size converts in little memory. The output goes to a temporary file beside the
// target, renamed over the target when the conversion ends: a stopped or failed conversion leaves
// the target as it was.
//
// Errors raise PkqError: a source another process holds locked, "File oggetto di conversione [" +
// path + "], impegnato da altro processo."; a source that cannot be opened, the system's text +
// CR LF + "Errore in apertura file origine [" + path + "] ."; a source that cannot be read to its
// end, "Errore in lettura del file [" + path + "]."; a target that cannot be written, "Errore
// rilevato in sede di scrittura file [" + target + "]." + CR LF + the reason.
#include "import/hostlayout.h"

#include <QString>

#include <functional>
#include <memory>

namespace pkq {

constexpr qint64 hostConversionBlockSize = 32768;

// What a conversion reports and obeys: progress after every block read (bytes read so far and the
// size of the source), and a stop request asked before every block after the first.
struct HostConversionControl {
    std::function<void(qint64 qmBytesRead, qint64 qmFileSize)> progress;
    std::function<bool()> stopRequested;
};

// Host records to text, one line a record of qmLayout; a trailing incomplete record is not
// written. A layout without bytes raises "Tracciato record vuoto: conversione del file [" + host
// file + "] non eseguita.". Returns false when stopped (the target is then left as it was).
//
// Per field of n bytes:
//   C, N  the n characters of the EBCDIC table;
//   X     n times "x";
//   P     "«" + the 2n - 1 digits + "+" (sign C), "-" (sign D) or "." (sign F) + "»";
//   S     the first n - 1 characters, then for a last byte of zone C or D its digit + "«+»" or "«-»";
//   H     "«" + the big-endian value in decimal, zero-padded to 3n characters + "h»" (four bytes
//         read as a signed 32-bit number, eight as a signed 64-bit one; a negative value is "-"
//         followed by its zero-padded digits).
bool tmConvertHostToText(const QString &qmHostFile, const QString &qmTextFile, const HostRecordLayout &qmLayout,
                         const HostConversionControl &qmControl = {});

// Host records to text as they arrive, for a download converted on its way: the same text as
// tmConvertHostToText, written to a temporary file beside qmTextFile that replaces it at commit().
// The records are converted on a thread of the writer's own, so that write() returns to the
// receiving at once (it waits only when the conversion falls several blocks behind). Dropped
// without commit() it leaves qmTextFile as it was and no temporary file. A layout without
// bytes raises the message of tmConvertHostToText, naming qmShownSource.
class HostToTextWriter {
public:
    HostToTextWriter(const QString &qmTextFile, const HostRecordLayout &qmLayout, const QString &qmShownSource);
    ~HostToTextWriter();
    HostToTextWriter(const HostToTextWriter &) = delete;
    HostToTextWriter &operator=(const HostToTextWriter &) = delete;
    // The next bytes of the host records, in any pieces. Raises the conversion's write error.
    void write(const char *qmData, qint64 qmSize);
    // Writes the last whole record (a trailing incomplete one is dropped) and replaces the target.
    void commit();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Text with markers to host records: each line (up to LF; CR skipped) gives the bytes of one
// record, written one after another. Outside the markers "¢" writes 0x00, "ø" 0xFF and any other
// byte its EBCDIC byte (0xFF for none). A marker holding "h" gives a binary value of 1 to 8 bytes
// (3 digits a byte); a marker holding digits and a sign gives a packed value; a marker holding
// only a sign turns the last byte written into the signed zoned byte of the digit just before
// the marker. Returns false when stopped.
bool tmConvertTextToHost(const QString &qmTextFile, const QString &qmHostFile,
                         const HostConversionControl &qmControl = {});

// Plain text to EBCDIC, byte by byte (CR, LF and every character without an EBCDIC code become
// 0xFF). Returns false when stopped.
bool tmConvertTextToEbcdic(const QString &qmTextFile, const QString &qmHostFile,
                           const HostConversionControl &qmControl = {});

} // namespace pkq
