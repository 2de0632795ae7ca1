// File commands of packed queries: split, Base64 conversions and file comparison.
#include "export/specialexport.h"

#include "core/activitylog.h"
#include "core/helpers.h"
#include "core/interaction.h"
#include "core/pkqerror.h"
#include "export/exportformats.h"
#include "export/specialexport_internal.h"
#include "run/virtualstmt.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

#include <algorithm>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace pkq {

namespace {
const QString kStars = QStringLiteral("*** ");

void saveWhole(const QString &dest, const QByteArray &bytes) { tmWriteFileWhole(dest, bytes); }

// Text of a file by its byte-order mark, ANSI without one.
QString decodeByBom(const QByteArray &bytes)
{
    // The mark itself is dropped before decoding, three bytes for UTF-8 and two for either UTF-16
    // order, so the text never starts with a U+FEFF character that would stick to the first field
    // of the first line.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.mid(3));
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        QStringDecoder d(bytes.startsWith("\xFF\xFE") ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE);
        return d.decode(bytes.mid(2));
    }
    return ansiDecode(bytes);
}
} // namespace

// Upper-case hex MD5 of the content, read through the open device rather than loaded whole. A file
// that can't be opened or read gives an empty string, so a caller must test for empty before
// comparing: two unreadable files would otherwise look equal.
QString tmFileDigest(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash h(QCryptographicHash::Md5);
    if (!h.addData(&f))
        return QString();
    return QString::fromLatin1(h.result().toHex().toUpper());
}

// Turns each non-blank line of "source;destination" into a pair. Throws when the list can't be
// opened; an empty list gives no pairs.
QList<FilePair> tmReadFileList(const QString &listFile, bool onlyRow)
{
    QFile f(listFile);
    if (!f.open(QIODevice::ReadOnly))
        throw PkqError(QStringLiteral("File [") + listFile + QStringLiteral("] errato o mancante."));
    const QStringList lines = decodeByBom(f.readAll()).split(QLatin1Char('\n'));
    QList<FilePair> out;
    // Without onlyRow the first line is taken as a heading and skipped.
    for (int i = onlyRow ? 0 : 1; i < lines.size(); ++i) {
        QString line = lines.at(i);
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.trimmed().isEmpty())
            continue;
        FilePair p;
        // Counted from 1 over the physical lines, heading and blank lines included, so that a
        // logged number matches what an editor shows: the pair right after the heading has number
        // 2.
        p.lineNumber = i + 1;
        // Only the first ";" separates, so later ones stay in the destination: "a;b;c" gives
        // source "a" and destination "b;c".
        const qsizetype at = line.indexOf(QLatin1Char(';'));
        if (at >= 0) {
            p.source = tmEnvVarConversion(line.left(at).trimmed());
            p.destination = tmEnvVarConversion(line.mid(at + 1).trimmed());
        } else {
            // no ";": an empty source
            p.destination = tmEnvVarConversion(line.trimmed());
        }
        out << p;
    }
    return out;
}

// Part 3 of "/d/x.tar.gz" is "/d/x.tar_crvnP0003.gz": only the last suffix moves behind the
// number. The number is padded to four digits and grows wider from 10000 on. It is formatted in a
// string of its own, so a "%1" inside the path is not taken for a placeholder. The cleanup in
// tmSplitFile searches for the same "_crvnP" pattern, so the two must change together.
QString tmSplitPartName(const QString &source, int part)
{
    const QFileInfo fi(source);
    const QString suffix = fi.suffix().isEmpty() ? QString() : QLatin1Char('.') + fi.suffix();
    return withTrailingSeparator(fi.absolutePath()) + fi.completeBaseName() + QStringLiteral("_crvnP")
           + QStringLiteral("%1").arg(part, 4, 10, QLatin1Char('0')) + suffix;
}

namespace {
// The line feeds in [p, p + n), and whether any of them is not preceded by a CR; p[-1] must be
// readable.
void countLineFeeds(const char *p, qsizetype n, qint64 &lineFeeds, bool &bare)
{
    qsizetype i = 0;
    qint64 lf = 0;
    bool lone = false;
#ifdef __SSE2__
    const __m128i nl = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'), zero = _mm_setzero_si128();
    __m128i loneFeeds = zero;
    while (i + 16 <= n) {
        // per byte lane counts of up to 255 feeds, then summed
        __m128i counts = zero;
        // Two limits: i < n - 15 keeps each 16-byte load inside the range, and 255 rounds is the
        // most an 8-bit lane can count before it wraps to 0.
        const qsizetype stop = std::min<qsizetype>(n - 15, i + 255 * 16);
        for (; i < stop; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
            // Loading from one byte earlier lines each byte up with its predecessor. In the first
            // round this reads p[-1], hence the precondition.
            const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i - 1));
            const __m128i feeds = _mm_cmpeq_epi8(v, nl);
            // A match is 0xFF, that is -1, so subtracting it adds one to the lane.
            counts = _mm_sub_epi8(counts, feeds);
            loneFeeds = _mm_or_si128(loneFeeds, _mm_andnot_si128(_mm_cmpeq_epi8(before, cr), feeds));
        }
        // The lanes are summed into two 64-bit halves, each at most 8 * 255 = 2040, so the low 32
        // bits of each half hold the full sum.
        const __m128i sums = _mm_sad_epu8(counts, zero);
        lf += _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
    }
    lone = _mm_movemask_epi8(loneFeeds) != 0;
#endif
    // The last n % 16 bytes, or the whole range in a build without SSE2.
    for (; i < n; ++i)
        if (p[i] == '\n') {
            ++lf;
            if (p[i - 1] != '\r')
                lone = true;
        }
    lineFeeds = lf;
    bare = lone;
}

// The lines of a file read in blocks: [begin, end) of the buffer are read and not yet taken;
// the byte before begin is always readable (a line feed, or a stand-in for one at the start).
class LineBlocks {
public:
    static constexpr qsizetype kBlock = 256 * 1024;

    explicit LineBlocks(QFile &file) : m_file(file), m_buf(kBlock + 1, Qt::Uninitialized) { m_buf[0] = '\n'; }

    const char *begin() const { return m_buf.constData() + m_begin; }
    const char *end() const { return m_buf.constData() + m_end; }
    qsizetype available() const { return m_end - m_begin; }
    // Only moves the start; the bytes stay in place until the next fill(), so a line just taken
    // can still be read.
    void take(qsizetype bytes) { m_begin += bytes; }
    // May read from the file and move the buffer, so pointers obtained earlier must not be used
    // after it.
    bool atEnd() { return m_begin == m_end && !fill(); }

    // Reads more after what is not yet taken; false at the end of the file.
    bool fill()
    {
        if (m_eof)
            return false;
        // Moves the untaken bytes back to index 1 to make room. With begin 101 and end 301, the
        // 200 bytes go to 1..200 and end becomes 201. Index 0 is set again to keep the byte before
        // begin readable.
        if (m_begin > 1) {
            std::memmove(m_buf.data() + 1, m_buf.constData() + m_begin, size_t(m_end - m_begin));
            m_end -= m_begin - 1;
            m_begin = 1;
            m_buf[0] = '\n';
        }
        // Reached only when the untaken bytes alone fill the buffer, as the move above has already
        // freed the rest. The read below therefore has room for at least one byte, and a result of
        // 0 really means the end of the file.
        if (m_end == m_buf.size())
            m_buf.resize(m_buf.size() * 2); // a line longer than the buffer
        const qint64 n = m_file.read(m_buf.data() + m_end, m_buf.size() - m_end);
        if (n < 0)
            throw PkqError(QStringLiteral("Errore in lettura del file [") + m_file.fileName() + QStringLiteral("]."));
        if (n == 0) {
            m_eof = true;
            return false;
        }
        m_end += n;
        return true;
    }

    // The next line without its line end (LF, or CR LF); false at the end of the file.
    bool nextLine(const char *&line, qsizetype &length)
    {
        // The returned pointer leads into the buffer and holds only until the next fill(), which
        // may move or reallocate it; callers copy the line at once. The search starts again from
        // begin() after each fill() for the same reason.
        for (;;) {
            if (const void *nl = std::memchr(begin(), '\n', size_t(available()))) {
                line = begin();
                length = static_cast<const char *>(nl) - line;
                take(length + 1);
                break;
            }
            // At the end of the file, bytes without a line feed form the last line. A file that
            // does end with a line feed yields no extra empty line.
            if (!fill()) {
                if (available() == 0)
                    return false;
                line = begin();
                length = available();
                take(length);
                break;
            }
        }
        // Removes a single CR, also from a last line that has no line feed.
        if (length > 0 && line[length - 1] == '\r')
            --length;
        return true;
    }

private:
    // Not owned: the file must stay open, and nothing else may move its position, while this
    // object reads from it.
    QFile &m_file;
    QByteArray m_buf;
    qsizetype m_begin = 1, m_end = 1;
    bool m_eof = false;
};

// The split of a file without a byte-order mark: its lines are ANSI text already, so they are
// copied as bytes (each line end written as CR LF) without decoding and encoding them again. The
// source is read in blocks; a block of whole lines that all end with CR LF is written as it is.
QList<SplitPart> splitAnsiLines(const QString &source, QFile &in, qint64 perPart, const SplitSettings &s,
                                const std::function<void(const SplitPart &, int)> &onPartStart,
                                const std::function<void(const SplitPart &)> &onPartDone,
                                const std::function<bool()> &stop)
{
    LineBlocks src(in);
    QList<SplitPart> parts;
    const char *b = nullptr;
    qsizetype l = 0;
    // An empty file has no header and gives no parts at all.
    if (!src.nextLine(b, l))
        return parts;
    // Copied out of the read buffer, since later parts need it long after fill() has overwritten
    // those bytes.
    const QByteArray header = QByteArray(b, l) + "\r\n";
    constexpr qsizetype kOutBlock = 1 << 20;
    QByteArray out;
    // The extra 4096 bytes leave room for the line that carries out past the flush mark; a longer
    // one just makes it grow.
    out.reserve(kOutBlock + 4096);
    int number = 0;
    // The number == 0 case gives a file with only a header its one part. A stop request is looked
    // at between parts, so a part once begun is finished.
    while (number == 0 || !src.atEnd()) {
        if (stop && stop())
            break;
        ++number;
        SplitPart part;
        part.file = tmSplitPartName(source, number);
        if (onPartStart)
            onPartStart(part, number);
        WholeFileWriter writer(part.file);
        out.clear();
        // The first part always has the header, later ones only without onlyRow. It counts in
        // part.lines but not towards perPart: with perPart 10, a full part with a header reports
        // 11 lines.
        if (number == 1 || !s.onlyRow) {
            out += header;
            ++part.lines;
        }
        qint64 lineByLine = 0; // lines to take one at a time before trying a block again
        for (qint64 k = 0; k < perPart;) {
            if (lineByLine == 0) {
                // Topped up below half a block so that the block route gets long runs. The result
                // of fill() does not matter here: at the end of the file the remaining bytes are
                // still handled below.
                if (src.available() < LineBlocks::kBlock / 2)
                    src.fill();
                // Cuts at the last line feed so that the block holds whole lines only; the started
                // line behind it stays in the buffer for the next round.
                const void *last =
                    src.available() > 0 ? ::memrchr(src.begin(), '\n', size_t(src.available())) : nullptr;
                const qsizetype blockLength = last ? static_cast<const char *>(last) - src.begin() + 1 : 0;
                qint64 feeds = 0;
                bool bare = false;
                if (blockLength > 0)
                    countLineFeeds(src.begin(), blockLength, feeds, bare);
                // Copied unchanged only if there is at least one line, each line feed follows a
                // CR, and all the lines fit in this part. With perPart 1000 and k 400, a block of
                // 600 lines passes and one of 601 does not.
                if (feeds > 0 && !bare && feeds <= perPart - k) {
                    // Lines gathered one at a time come before this block in the source, so they
                    // must be written first.
                    writer.write(out.constData(), out.size());
                    out.clear();
                    writer.write(src.begin(), blockLength);
                    src.take(blockLength);
                    k += feeds;
                    part.lines += feeds;
                    continue;
                }
                // With 5000 feeds and room for 800, 800 lines are taken singly and the part is
                // full. With 5000 feeds, some of them bare, and room for all, the 5000 are
                // rewritten with CR LF before a block is tried again. With no feed at all, one
                // call of nextLine() deals with an overlong or unterminated line.
                lineByLine = std::max<qint64>(1, std::min(feeds, perPart - k));
            }
            if (!src.nextLine(b, l))
                break;
            --lineByLine;
            ++k;
            out.append(b, l);
            // Added whatever the source had, so a last line without a line end gets one too.
            out.append("\r\n", 2);
            if (out.size() >= kOutBlock) {
                writer.write(out.constData(), out.size());
                out.clear();
            }
            ++part.lines;
        }
        writer.write(out.constData(), out.size());
        writer.commit();
        // Listed and reported only after commit(), so onPartDone sees a part that has been written
        // in full.
        parts << part;
        if (onPartDone)
            onPartDone(part);
    }
    return parts;
}
} // namespace

// Settles the rows per part, removes earlier parts, then takes one of two routes: without a
// byte-order mark the bytes are streamed, with one the file is decoded in memory and its parts are
// encoded as ANSI. Both follow the same rules for header, line ends, callbacks and stop. A
// positive partCount overrides rowsPerPart. Throws if the source is no regular file or can't be
// opened.
QList<SplitPart> tmSplitFile(const QString &source, const SplitSettings &s,
                             const std::function<void(const SplitPart &, int)> &onPartStart,
                             const std::function<void(const SplitPart &)> &onPartDone,
                             const std::function<bool()> &stop)
{
    const QFileInfo fi(source);
    QFile in(source);
    if (!fi.isFile() || !in.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw PkqError(QStringLiteral("File originale errato o non esistente : ") + fi.absolutePath());
    qint64 perPart = s.rowsPerPart > 0 ? s.rowsPerPart : 10000;
    if (s.partCount > 0) {
        // the line feeds of the whole file
        qint64 lines = 0;
        // Index 0 is the readable byte that countLineFeeds needs before its range; the data is
        // read in from index 1. Only the count is used here, not the bare flag.
        QByteArray block(LineBlocks::kBlock + 1, '\n');
        for (;;) {
            const qint64 n = in.read(block.data() + 1, LineBlocks::kBlock);
            if (n < 0)
                throw PkqError(QStringLiteral("Errore in lettura del file [") + source + QStringLiteral("]."));
            if (n == 0)
                break;
            qint64 feeds = 0;
            bool bare = false;
            countLineFeeds(block.constData() + 1, n, feeds, bare);
            lines += feeds;
        }
        // Adding the whole remainder makes partCount an upper bound: 103 line feeds and 10 parts
        // give 10 + 3 = 13 rows a part, and the 102 rows after the header then fill 8 parts.
        perPart = lines / s.partCount + lines % s.partCount;
        // A file without a line feed would give 0, and the loops below would never move on to the
        // next row.
        if (perPart <= 0)
            perPart = 1;
    }
    // earlier parts of this source
    const QString suffix = fi.suffix().isEmpty() ? QString() : QLatin1Char('.') + fi.suffix();
    // Removed up front because a run with fewer parts would not overwrite the higher numbers of
    // the previous one.
    QDir dir(fi.absolutePath());
    for (const QString &old : dir.entryList({fi.completeBaseName() + QStringLiteral("_crvnP*") + suffix}, QDir::Files))
        dir.remove(old);

    // The counting pass above may have left the position at the end of the file.
    in.seek(0);
    const QByteArray start = in.read(3);
    const bool hasBom =
        start.startsWith("\xEF\xBB\xBF") || start.startsWith("\xFF\xFE") || start.startsWith("\xFE\xFF");
    // The three bytes just read belong to the text when there is no mark, so both routes start
    // again from 0.
    in.seek(0);
    if (!hasBom)
        return splitAnsiLines(source, in, perPart, s, onPartStart, onPartDone, stop);
    const QByteArray bytes = in.readAll();
    QStringList lines = decodeByBom(bytes).split(QLatin1Char('\n'));
    // Splitting "a\nb\n" gives "a", "b" and an empty string. A file holding nothing but its mark
    // becomes an empty list here and gives no parts.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast(); // the final line end
    for (QString &l : lines)
        if (l.endsWith(QLatin1Char('\r')))
            l.chop(1);
    QList<SplitPart> parts;
    if (lines.isEmpty())
        return parts;
    const QString header = lines.first();
    // Row 0 is the header, so the data starts at 1; next runs on across the parts.
    qint64 next = 1;
    int number = 0;
    while (number == 0 || next < lines.size()) {
        if (stop && stop())
            break;
        ++number;
        SplitPart part;
        part.file = tmSplitPartName(source, number);
        if (onPartStart)
            onPartStart(part, number);
        QByteArray out;
        if (number == 1 || !s.onlyRow) {
            out += ansiEncode(header) + "\r\n";
            ++part.lines;
        }
        for (qint64 k = 0; k < perPart && next < lines.size(); ++k, ++next) {
            out += ansiEncode(lines.at(next)) + "\r\n";
            ++part.lines;
        }
        saveWhole(part.file, out);
        parts << part;
        if (onPartDone)
            onPartDone(part);
    }
    return parts;
}

// ---- the special commands ----------------------------------------------------------------------

namespace {
// One handler for three commands, told apart by locFromVirtual. A bad pair is logged and counted
// and the loop goes on; only an unreadable list goes to fatalStop. The result is the number of
// pairs handled, failed ones included.
qint64 runListCommand(SpecialCommandCall &call)
{
    CommandLog cl(call);
    ActivityLog &log = cl.log;
    const QString name = call.locFromVirtual;
    log.open();
    log.writeShortStartLine();
    QList<FilePair> pairs;
    try {
        // Here ONLYROW means that the list has no heading line, unlike in runSplit, where it keeps
        // the header out of the later parts.
        pairs = tmReadFileList(call.locToTable, call.options.flag(QStringLiteral("ONLYROW")));
    } catch (const PkqError &e) {
        log.fatalStop(name, QStringLiteral("*** ERRORE [") + e.message() + QStringLiteral("] ***"));
    }
    ProgressDisplay progress(log);
    progress.tmProgressStart(pairs.size());
    qint64 errors = 0, done = 0;
    auto logError = [&](const FilePair &p, const QString &text) {
        log.write(QStringLiteral("*** ERRORE Riga ") + QStringLiteral("%1").arg(p.lineNumber, 8, 10, QLatin1Char('0'))
                  + QStringLiteral(" : ") + text);
        ++errors;
    };
    for (const FilePair &p : pairs) {
        if (stopRequested(call))
            break;
        ++done;
        if (name == QLatin1String("EXECMATCHFILE")) {
            const bool srcOk = !p.source.isEmpty() && QFileInfo(p.source).isFile();
            const bool destOk = !p.destination.isEmpty() && QFileInfo(p.destination).isFile();
            if (!srcOk && !destOk)
                logError(p, QStringLiteral("File origine e destinazione, non esistenti ***"));
            else if (!destOk)
                logError(p, QStringLiteral("File destinazione, non esistente ***"));
            else if (!srcOk)
                logError(p, QStringLiteral("File origine, non esistente ***"));
            else {
                const QString a = tmFileDigest(p.source), b = tmFileDigest(p.destination);
                // An empty digest means the source could not be read, which counts as a mismatch.
                // If only the destination is unreadable, the two differ anyway.
                if (a.isEmpty() || a != b)
                    logError(p, QStringLiteral("I file confrontati non sono coincidenti ***"));
            }
        } else if (p.source.isEmpty() || !QFileInfo(p.source).isFile()) {
            logError(p, QStringLiteral("File origine non esistente ***"));
        } else {
            // Caught for each pair so that one failed conversion does not end the whole list.
            try {
                if (name == QLatin1String("EXECCONVERTTOB64"))
                    tmConvertFileToB64(p.source, p.destination);
                else
                    tmConvertFileFromB64(p.source, p.destination);
            } catch (const PkqError &e) {
                logError(p, e.message() + QStringLiteral(" ***"));
            }
        }
        progress.rowProcessed(done, p.source);
    }
    log.writeErrorCount(errors);
    log.writeRecordCount(done);
    log.writeEndLine();
    log.close();
    return done;
}

qint64 runSplit(SpecialCommandCall &call)
{
    CommandLog cl(call);
    ActivityLog &log = cl.log;
    log.open();
    // Without a context the command is logged as stream 1 of 1 at 100 percent.
    if (call.context)
        log.writeStartLine(call.context->streamIndex, call.context->streamCount, call.context->streamPercent);
    else
        log.writeStartLine(1, 1, 100);
    log.writeStatement(call.query());
    const QString file = call.locToTable;
    log.write(QStringLiteral("*** Esecuzione Split File : ") + file);
    SplitSettings s;
    // Text that is not a number, or a value of zero or less, leaves the SplitSettings default in
    // place. If both options are valid, PARTNUM wins inside tmSplitFile.
    bool ok = false;
    const qint64 rows = call.options.value(QStringLiteral("ROWNUM")).trimmed().toLongLong(&ok);
    if (ok && rows > 0)
        s.rowsPerPart = rows;
    const qint64 parts = call.options.value(QStringLiteral("PARTNUM")).trimmed().toLongLong(&ok);
    if (ok && parts > 0)
        s.partCount = parts;
    s.onlyRow = call.options.flag(QStringLiteral("ONLYROW"));
    try {
        // The callbacks run during the call, so the log shows each part's name before it is
        // written and its line count after; the returned list is not needed.
        tmSplitFile(
            file, s,
            [&](const SplitPart &p, int n) {
                log.write(QStringLiteral("*** Partizione ") + QStringLiteral("%1").arg(n, 4, 10, QLatin1Char('0'))
                          + QStringLiteral("  : ") + p.file);
            },
            [&](const SplitPart &p) { log.writeRecordCount(p.lines); }, [&] { return stopRequested(call); });
    } catch (const PkqError &e) {
        log.fatalStop(call.locFromVirtual, QStringLiteral("*** ERRORE [") + e.message() + QStringLiteral("] ***"));
    }
    tmLastExportFile().file = file;
    tmLastExportFile().hint = QStringLiteral(" Apertura ultimo file esportato [") + file + QStringLiteral("]");
    log.writeEndLine();
    log.close();
    return 0;
}
} // namespace

// Binds the command names to their handlers. runListCommand compares the name itself and treats
// any conversion name other than EXECCONVERTTOB64 as decoding, so a further name registered for it
// needs its own branch there.
void registerSpecialExportCommands()
{
    auto &r = SpecialFunctionRegistry::instance();
    r.registerHandler(QStringLiteral("EXECCONVERTTOB64"), runListCommand);
    r.registerHandler(QStringLiteral("EXECCONVERTFROMB64"), runListCommand);
    r.registerHandler(QStringLiteral("EXECMATCHFILE"), runListCommand);
    r.registerHandler(QStringLiteral("EXECSPLITFILE"), runSplit);
    r.registerHandler(QStringLiteral("EXPORTBLOBFROMSQL"), runLobExport);
    r.registerHandler(QStringLiteral("EXPORTBLOBFROMSQLB64"), runLobExport);
    r.registerHandler(QStringLiteral("EXPORTDATAFROMSQL"), runDataExport);
}

} // namespace pkq
