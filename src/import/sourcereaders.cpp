/*
 * Turns text, delimited, workbook and JSON sources into numbered records of text fields, and
 * proposes table columns from them. ImportRecordReader chooses the path by source kind. Delimited
 * text is first rewritten by a pre-pass into a UTF-8 work file holding one record per line, with
 * "<lf>" standing for line ends inside a record; that file is then split as text or directly as
 * bytes, and both ways must give the same fields. JSON text goes line by line through
 * JsonObjectScanner, which cuts out objects for FlatJsonParser. Scanner and pre-pass keep state
 * between calls and need finish() after the last input. Failures are thrown as PkqError.
 */
#include "import/sourcereaders.h"

#include "core/helpers.h"
#include "core/pkqerror.h"
#include "export/spreadsheet/spreadsheet.h"
#include "export/typemapping.h"
#include "sqltext/stmthelpers.h"
#include "sqltext/sqltextutil.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace pkq {

// Judges by the last suffix alone, in upper or lower case, without opening the file: "a.b.csv" is
// Delimited. A name without a known suffix is Other, which the readers below treat as plain lines
// of text.
SourceKind importSourceKind(const QString &qmFileName)
{
    const QString ext = QFileInfo(qmFileName).suffix().toUpper();
    if (ext == QLatin1String("TXT"))
        return SourceKind::Text;
    if (ext == QLatin1String("CSV"))
        return SourceKind::Delimited;
    if (ext == QLatin1String("XLSX"))
        return SourceKind::Workbook;
    if (ext == QLatin1String("JSON"))
        return SourceKind::Json;
    return SourceKind::Other;
}

// ---- encodings -------------------------------------------------------------------------------

TextEncoding tmReadBOMandDetectEncoding(const QString &qmFileName)
{
    QFile f(qmFileName);
    if (!f.open(QIODevice::ReadOnly))
        throw PkqError(QStringLiteral("File [") + qmFileName + QStringLiteral("] non leggibile: ") + f.errorString());
    // Three bytes cover the longest mark looked for. A shorter file gives a shorter head, and the
    // comparisons then simply fail.
    const QByteArray head = f.read(3);
    if (head.startsWith("\xEF\xBB\xBF"))
        return TextEncoding::Utf8;
    if (head.startsWith("\xFE\xFF"))
        return TextEncoding::Utf16BE;
    if (head.startsWith("\xFF\xFE"))
        return TextEncoding::Utf16LE;
    // No mark: a file whose first block holds letters beyond ASCII written as valid UTF-8 is UTF-8
    // (read as the ANSI code page, "Città" would be stored as "CittÃ "); an ANSI text with such
    // letters is practically never valid UTF-8. A sequence cut at the end of the block is no fault.
    f.seek(0);
    QByteArray sample = f.read(64 * 1024);
    // A sample of plain ASCII, an empty file's included, skips the UTF-8 test and is answered as
    // Ansi.
    const bool ascii = std::all_of(sample.cbegin(), sample.cend(), [](char c) { return uchar(c) < 0x80; });
    if (!ascii) {
        // A shorter sample is the whole file and is tested as it stands. With a full block ending
        // in E2 82, the first two bytes of a three-byte character, the loop steps back over 82,
        // finds the lead byte E2 and cuts before it. A complete last character is dropped too,
        // which does not change the verdict.
        if (sample.size() == 64 * 1024) {
            // the block may end inside a character: its lead byte and what follows are left out
            qsizetype end = sample.size();
            // Three steps are enough, since a UTF-8 character has at most three bytes after its
            // lead byte.
            for (int back = 0; back < 3 && end > 0 && (uchar(sample.at(end - 1)) & 0xC0) == 0x80; ++back)
                --end;
            if (end > 0 && uchar(sample.at(end - 1)) >= 0xC0)
                sample.truncate(end - 1);
        }
        // Stateless makes an incomplete sequence at the end count as an error instead of being
        // held for a next call. That is why the tail of a full block has to be trimmed first.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
        const QString decoded = utf8.decode(sample); // decoding happens when the result is taken
        if (!utf8.hasError())
            return TextEncoding::Utf8;
    }
    return TextEncoding::Ansi;
}

QString textEncodingName(TextEncoding qmEncoding)
{
    switch (qmEncoding) {
    case TextEncoding::Utf8: return QStringLiteral("UTF-8");
    case TextEncoding::Utf16BE: return QStringLiteral("UTF-16BE");
    case TextEncoding::Utf16LE: return QStringLiteral("UTF-16LE");
    case TextEncoding::Ansi: break;
    }
    return QStringLiteral("ANSI");
}

// The text from pos to the end of pending is what has been decoded but not handed out. fill() adds
// to it and readLine() takes lines from it.
struct SourceLineReader::Impl {
    QFile file;
    TextEncoding encoding = TextEncoding::Ansi;
    // Keeps the first bytes of a character cut by a block's end until the next block brings the
    // rest; not used for Ansi.
    QStringDecoder decoder;
    QString pending; // decoded text not yet given out as lines
    // Index in pending of the first character not yet handed out. Moving it is cheaper than
    // removing each line from the front.
    qsizetype pos = 0;
    bool atEnd = false;
    bool first = true;
    // Raw bytes taken from the file, not characters. It runs ahead of the lines handed out,
    // because a whole block is read at once.
    qint64 bytes = 0;

    // Decodes the next block; false when the file is exhausted.
    bool fill()
    {
        if (atEnd)
            return false;
        const QByteArray block = file.read(64 * 1024);
        if (block.isEmpty()) {
            atEnd = true;
            return false;
        }
        bytes += block.size();
        // Text already handed out is removed once per block. readLine() asks for more when no line
        // end is left, so what stays is the start of an unfinished line.
        if (pos > 0) {
            pending.remove(0, pos);
            pos = 0;
        }
        if (encoding == TextEncoding::Ansi)
            pending += ansiDecode(block); // one byte, one character: blocks cut anywhere
        else
            pending += decoder.decode(block);
        // The decoder itself leaves out a byte-order mark; this drops one further U+FEFF at the
        // very start. readUtf8Lines does the same, so that both cut identical lines.
        if (first) {
            first = false;
            if (!pending.isEmpty() && pending.at(0) == QChar(0xFEFF))
                pending.remove(0, 1);
        }
        return true;
    }
};

// The encoding is taken from the caller, not detected here; the usual source is
// tmReadBOMandDetectEncoding. A file that cannot be opened throws, so a constructed reader has an
// open file.
SourceLineReader::SourceLineReader(const QString &qmFileName, TextEncoding qmEncoding) : d(std::make_unique<Impl>())
{
    d->file.setFileName(qmFileName);
    if (!d->file.open(QIODevice::ReadOnly))
        throw PkqError(QStringLiteral("File [") + qmFileName + QStringLiteral("] non leggibile: ")
                       + d->file.errorString());
    d->encoding = qmEncoding;
    switch (qmEncoding) {
    case TextEncoding::Utf8: d->decoder = QStringDecoder(QStringDecoder::Utf8); break;
    case TextEncoding::Utf16BE: d->decoder = QStringDecoder(QStringDecoder::Utf16BE); break;
    case TextEncoding::Utf16LE: d->decoder = QStringDecoder(QStringDecoder::Utf16LE); break;
    case TextEncoding::Ansi: break;
    }
}

// Defined here because the unique_ptr needs the complete Impl to delete it.
SourceLineReader::~SourceLineReader() = default;

qint64 SourceLineReader::bytesRead() const { return d->bytes; }

// Hands out the text up to the next LF, without a CR standing just before it; a CR elsewhere stays
// in the line. "a\r\n\nb" gives "a", an empty line and "b". A file ending in LF gives no extra
// empty line.
bool SourceLineReader::readLine(QString &qmLine)
{
    for (;;) {
        const qsizetype lf = d->pending.indexOf(QLatin1Char('\n'), d->pos);
        if (lf >= 0) {
            qsizetype end = lf;
            if (end > d->pos && d->pending.at(end - 1) == QLatin1Char('\r'))
                --end;
            qmLine = d->pending.mid(d->pos, end - d->pos);
            d->pos = lf + 1;
            return true;
        }
        // With the file exhausted, whatever is left is a last line without LF. Moving pos to the
        // end makes the next call return false.
        if (!d->fill()) {
            if (d->pos >= d->pending.size())
                return false;
            qmLine = d->pending.mid(d->pos);
            if (qmLine.endsWith(QLatin1Char('\r')))
                qmLine.chop(1);
            d->pos = d->pending.size();
            return true;
        }
    }
}

// ---- normaliser ------------------------------------------------------------------------------

void tmWriteFileNormalized(const QString &qmFileNameOri, const QString &qmFileNameDes, const QString &qmValuesTag,
                           int qmBufferLen)
{
    QFile in(qmFileNameOri);
    if (!in.open(QIODevice::ReadOnly))
        throw PkqError(QStringLiteral("File origine [") + qmFileNameOri + QStringLiteral("] non leggibile: ")
                       + in.errorString());
    QFile out(qmFileNameDes);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw PkqError(QStringLiteral("File di lavoro [") + qmFileNameDes + QStringLiteral("] non scrivibile: ")
                       + out.errorString());
    // Writes the whole stretch or throws, so the loops below need no check of their own; a count
    // of zero is skipped.
    auto put = [&](const char *data, qsizetype n) {
        if (n > 0 && out.write(data, n) != n)
            throw PkqError(QStringLiteral("Errore in scrittura file [") + qmFileNameDes + QStringLiteral("]: ")
                           + out.errorString());
    };
    // The tag has two meanings. A number such as "80" is a fixed record length in bytes, while
    // other text, such as "<row>", is a mark before which a line end is inserted.
    bool isLength = false;
    const qint64 recordLength = qmValuesTag.trimmed().toLongLong(&isLength);
    if (isLength) {
        if (recordLength <= 0)
            throw PkqError(QStringLiteral("Lunghezza record [") + qmValuesTag + QStringLiteral("] non valida."));
        for (;;) {
            // The last piece may be shorter and still gets its line end: 200 bytes with length 80
            // become lines of 80, 80 and 40.
            const QByteArray block = in.read(recordLength);
            if (block.isEmpty())
                break;
            put(block.constData(), block.size());
            put("\r\n", 2);
        }
        return;
    }
    QByteArray tag = qmValuesTag.toLatin1();
    // The blank ends the tag's name: "<row" then matches "<row id=" but not "<rows>".
    if (!tag.endsWith('>'))
        tag += ' ';
    // A small, zero or negative buffer length is raised to twice the tag's length.
    const qsizetype blockSize = qMax(qmBufferLen, int(tag.size()) * 2);
    QByteArray kept;
    for (;;) {
        const QByteArray block = in.read(blockSize);
        if (block.isEmpty())
            break;
        kept += block;
        // Each occurrence gets CR LF before it; what follows the last one waits for the next block.
        qsizetype from = 0, at;
        while ((at = kept.indexOf(tag, from == 0 ? 0 : from)) >= 0) {
            put(kept.constData() + from, at - from);
            put("\r\n", 2);
            put(tag.constData(), tag.size());
            from = at + tag.size();
        }
        // A record longer than a block is written on as it is, keeping back only the bytes that
        // may begin a tag that the next block completes, so no line end lands inside a record.
        const qsizetype keepBack = qMin(kept.size() - from, tag.size() - 1);
        put(kept.constData() + from, kept.size() - from - keepBack);
        kept = kept.right(keepBack);
    }
    // The bytes still waiting cannot contain a complete tag and go out unchanged.
    put(kept.constData(), kept.size());
}

// ---- delimited text --------------------------------------------------------------------------

namespace {
// The pre-pass over the lines of a delimited source, on text or on its UTF-8 bytes alike (the
// separator and the quote are then single bytes that no longer character contains): a record
// goes on on the next line while a quoted field is open or it has fewer fields than the first.
template <typename Unit, typename Buffer>
class PrepassLines {
public:
    // Keeps references to the output and the result, so both have to outlive this object.
    PrepassLines(Unit sep, QFile &out, DelimitedPrepass &result) : m_sep(sep), m_out(out), m_result(result) {}

    // Takes one source line without its line end. With ";" and a first line "a;b;c", three fields
    // are expected: the line "1;x" has two and is held back, then "y;3" brings the count to three
    // and "1;x<lf>y;3" is written as one record.
    void line(const Unit *p, qsizetype n)
    {
        ++m_lineNo;
        // A record held over from the line before has at least its marker in m_record, even when
        // that line was empty. An empty buffer therefore means that a new record starts, and the
        // field count starts again at one.
        if (m_record.isEmpty() && !m_inQuotes) {
            m_recordStartLine = m_lineNo;
            m_fields = 1;
            m_fieldStart = true;
        }
        const Unit quote = Unit('"');
        for (qsizetype i = 0; i < n; ++i) {
            const Unit c = p[i];
            if (!m_inQuotes) {
                if (c == m_sep) {
                    ++m_fields;
                    // A quote opens a quoted field only as the field's first character; in ab"c it
                    // is ordinary text, and separators after it still count.
                    m_fieldStart = true;
                } else if (c == quote && m_fieldStart) {
                    m_inQuotes = true;
                    m_fieldStart = false;
                } else {
                    m_fieldStart = false;
                }
            } else if (c == quote) {
                if (i + 1 < n && p[i + 1] == quote)
                    ++i; // a doubled quote inside a quoted field
                else
                    m_inQuotes = false;
            }
        }
        // The first record sets the width for the rest. Inside an open quoted field its count is
        // not final, so the value is taken on the line where that record is complete.
        if (m_expected < 0 && !m_inQuotes)
            m_expected = m_fields;
        // More fields than expected also end the record: extra fields are kept, not moved to
        // another record.
        const bool goesOn = m_inQuotes || (m_expected > 0 && m_fields < m_expected);
        if (!goesOn && m_record.isEmpty()) {
            // a record on one line, as most are: written straight from the line
            write(p, n);
            ++m_result.records;
            return;
        }
        m_record.append(p, n);
        if (goesOn) {
            // The record goes on on the next line.
            m_record.append(marker(), 4);
            return;
        }
        write(m_record.constData(), m_record.size());
        ++m_result.records;
        m_record.resize(0); // keeps its room for the next one
    }

    // The end of the source: an open quoted field is refused, a short last record written.
    void finish(const QString &fileName)
    {
        // records counts finished records, so the open one is the next number. The message gives
        // the line where the record began, since the unclosed quote may lie far above the end of
        // the file.
        if (m_inQuotes)
            throw PkqError(QStringLiteral("Record [") + QString::number(m_result.records + 1)
                           + QStringLiteral("] del file origine [") + fileName + QStringLiteral("], riga [")
                           + QString::number(m_recordStartLine)
                           + QStringLiteral("]: campo tra virgolette non chiuso alla fine del file."));
        if (!m_record.isEmpty()) {
            // A last record shorter than the first line: written as it is, without the marker left over.
            m_record.chop(4);
            write(m_record.constData(), m_record.size());
            ++m_result.records;
        }
        // Needed even when no record was held over: write() collects output in memory, and the
        // remainder reaches the file here.
        flush();
    }

    void flush()
    {
        if (!m_pending.isEmpty() && m_out.write(m_pending) != m_pending.size())
            throw PkqError(QStringLiteral("Errore in scrittura file [") + m_out.fileName() + QStringLiteral("]"));
        m_pending.resize(0);
    }

private:
    static const Unit *marker()
    {
        // Both branches return text with static lifetime. The cast works because QChar has the
        // layout of a char16_t.
        if constexpr (std::is_same_v<Unit, char>)
            return "<lf>";
        else
            return reinterpret_cast<const QChar *>(u"<lf>");
    }
    // Whatever the source was, the work file gets UTF-8 lines ending in a bare LF. In the char
    // case the bytes are UTF-8 already and are copied as they are.
    void write(const Unit *p, qsizetype n)
    {
        if constexpr (std::is_same_v<Unit, char>)
            m_pending.append(p, n);
        else
            m_pending += QStringView(p, n).toUtf8();
        m_pending += '\n';
        // Output goes to the file in portions of about 1 MiB, which saves a write call per record.
        if (m_pending.size() >= (1 << 20))
            flush();
    }

    Unit m_sep;
    QFile &m_out;
    DelimitedPrepass &m_result;
    // A record that spans several lines, with its markers; empty between records.
    Buffer m_record;
    QByteArray m_pending;
    // m_inQuotes outlives the end of a line, which is how a quoted field goes on. m_fieldStart is
    // true while the next character would be the first of its field.
    bool m_inQuotes = false, m_fieldStart = true;
    // m_expected stays -1 until the first record is complete.
    int m_fields = 1, m_expected = -1;
    qint64 m_lineNo = 0, m_recordStartLine = 0;
};

bool allAscii(const char *p, qsizetype n)
{
    for (qsizetype i = 0; i < n; ++i)
        if (uchar(p[i]) >= 0x80)
            return false;
    return true;
}

// The lines of a file as UTF-8, exactly as the line reader decodes them and cuts them (at LF, a
// CR before it dropped): an ASCII stretch is its own UTF-8, and so is every block of a file known
// to hold valid UTF-8 (the pre-pass's work file) while the decoder holds no part of a character
// from the block before; any other block goes through the decoder (ANSI
// in the line reader's 64 KiB blocks, so a code page of several bytes a character is cut where
// the line reader cuts it). onLine may change the line's bytes; returning false stops.
void readUtf8Lines(const QString &fileName, TextEncoding encoding, bool validUtf8,
                   const std::function<bool(char *, qsizetype)> &onLine)
{
    QFile in(fileName);
    if (!in.open(QIODevice::ReadOnly))
        throw PkqError(QStringLiteral("File [") + fileName + QStringLiteral("] non leggibile: ") + in.errorString());
    // The file is read 1 MiB at a time and handled in sixteen 64 KiB blocks, the block size of the
    // line reader.
    constexpr qsizetype kBlock = 64 * 1024, kRead = 16 * kBlock;
    QStringDecoder utf8(QStringDecoder::Utf8);
    // decoderIdle means that the decoder holds no unfinished character, so the next block may go
    // past it. It is judged by the last byte decoded: a value below 0x80 cannot leave a character
    // open. A higher one may be complete, and then costs just one more decoded block.
    bool first = true, decoderIdle = true;
    QByteArray raw, pending;
    qsizetype pos = 0;
    auto addBlock = [&](const char *p, qsizetype n) {
        if (first) {
            // The first block always through the decoder: it drops a byte-order mark, and the line
            // reader drops one more character U+FEFF at the start.
            first = false;
            QString text = encoding == TextEncoding::Ansi ? ansiDecode(QByteArray(p, n)) : utf8.decode(QByteArrayView(p, n));
            if (!text.isEmpty() && text.at(0) == QChar(0xFEFF))
                text.remove(0, 1);
            pending += text.toUtf8();
            decoderIdle = n > 0 && uchar(p[n - 1]) < 0x80;
            return;
        }
        // Raw copying keeps a character cut between two blocks whole, since in a file known to be
        // valid the next block is copied as well and the halves meet in pending. While the decoder
        // holds a part, even an ASCII block has to go through it, or that part would come out in
        // the wrong place.
        if ((encoding == TextEncoding::Ansi && allAscii(p, n))
            || (encoding == TextEncoding::Utf8 && decoderIdle && (validUtf8 || allAscii(p, n)))) {
            pending.append(p, n);
            return;
        }
        if (encoding == TextEncoding::Ansi) {
            pending += ansiDecode(QByteArray(p, n)).toUtf8();
        } else {
            pending += QString(utf8.decode(QByteArrayView(p, n))).toUtf8();
            decoderIdle = uchar(p[n - 1]) < 0x80;
        }
    };
    for (;;) {
        raw.resize(kRead);
        const qint64 got = in.read(raw.data(), kRead);
        if (got <= 0)
            break;
        // Lines already handed out are dropped once per read, leaving the unfinished last line at
        // the front for the new bytes to complete.
        pending.remove(0, pos);
        pos = 0;
        for (qsizetype from = 0; from < got; from += kBlock)
            addBlock(raw.constData() + from, qMin<qsizetype>(kBlock, got - from));
        for (;;) {
            const char *lf = static_cast<const char *>(memchr(pending.constData() + pos, '\n', size_t(pending.size() - pos)));
            if (!lf)
                break;
            const qsizetype at = lf - pending.constData();
            qsizetype end = at;
            if (end > pos && pending.at(end - 1) == '\r')
                --end;
            // The callback gets the bytes in pending itself and may overwrite them in place. The
            // pointer is good during the call only, as the buffer is moved and refilled later.
            const bool go = onLine(pending.data() + pos, end - pos);
            pos = at + 1;
            if (!go)
                return;
        }
    }
    // A sequence cut by the end of the file stays in the decoder, as with the line reader.
    if (pos < pending.size()) {
        qsizetype end = pending.size();
        if (pending.endsWith('\r'))
            --end;
        // A last line without LF. The callback's answer does not matter here, since nothing
        // follows.
        onLine(pending.data() + pos, end - pos);
    }
}
} // namespace

DelimitedPrepass tmDelimitedPrepass(const QString &qmFileName, QChar qmSep, const QString &qmWorkFile)
{
    DelimitedPrepass result;
    result.workFile = qmWorkFile;
    const TextEncoding encoding = tmReadBOMandDetectEncoding(qmFileName);
    QFile out(qmWorkFile);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw PkqError(QStringLiteral("File di lavoro [") + qmWorkFile + QStringLiteral("] non scrivibile: ")
                       + out.errorString());
    // In UTF-8 a byte below 0x80 stands for that ASCII character and nothing else, so an ASCII
    // separator can be searched for in the bytes. UTF-16 sources and other separators are decoded
    // to text first, and the record rules applied are the same.
    if (qmSep.unicode() < 0x80 && (encoding == TextEncoding::Ansi || encoding == TextEncoding::Utf8)) {
        // On the bytes: most sources are ASCII or UTF-8 and need no decoding at all.
        PrepassLines<char, QByteArray> lines(char(qmSep.unicode()), out, result);
        readUtf8Lines(qmFileName, encoding, false, [&](const char *p, qsizetype n) {
            lines.line(p, n);
            return true;
        });
        lines.finish(qmFileName);
    } else {
        SourceLineReader reader(qmFileName, encoding);
        PrepassLines<QChar, QString> lines(qmSep, out, result);
        QString line;
        while (reader.readLine(line))
            lines.line(line.constData(), line.size());
        lines.finish(qmFileName);
    }
    // lines.finish() hands its buffer to the file object, which may hold bytes back itself.
    // Flushing here brings out a write error, such as a full disk, before the result is returned.
    if (!out.flush())
        throw PkqError(QStringLiteral("Errore in scrittura file [") + qmWorkFile + QStringLiteral("]"));
    return result;
}

// Splits one work-file line: a;"b;c";d gives a, b;c and d. An empty line gives one empty field.
// readRecordBytes uses a separate byte version, splitRecordBytes, so a change of rule belongs in
// both.
QStringList tmSplitDelimitedRecord(const QString &qmStr, QChar qmSep)
{
    static const QString lfMarker = QStringLiteral("<lf>");
    QStringList fields;
    const QChar quote = QLatin1Char('"');
    const qsizetype n = qmStr.size();
    qsizetype i = 0;
    for (;;) {
        QString field;
        if (i < n && qmStr.at(i) == quote) {
            // A quoted field: up to the closing quote; what follows it up to the separator stays.
            ++i;
            bool closed = false;
            while (i < n) {
                const QChar c = qmStr.at(i);
                if (c == quote) {
                    // Two quotes in a row stand for one quote of the text: "b""c" becomes b"c.
                    if (i + 1 < n && qmStr.at(i + 1) == quote) {
                        field += quote;
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                field += c;
                ++i;
            }
            // With no closing quote the field has run to the end of the line, separators included:
            // "a;b comes back as one field, its opening quote restored.
            if (!closed)
                field.prepend(quote); // an opening quote without its end stays in the text
            // Text between the closing quote and the separator is added to the field: "x"y becomes
            // xy.
            while (i < n && qmStr.at(i) != qmSep)
                field += qmStr.at(i++);
        } else {
            const qsizetype sep = qmStr.indexOf(qmSep, i);
            const qsizetype end = sep < 0 ? n : sep;
            field = qmStr.mid(i, end - i);
            i = end;
        }
        // A line end inside a record comes back as CR LF, whichever form it had in the source.
        if (field.contains(lfMarker))
            field.replace(lfMarker, QStringLiteral("\r\n"));
        fields << field;
        if (i >= n)
            break;
        ++i; // the separator
        // A separator at the very end means one more, empty field: "a;" has two.
        if (i == n) {
            fields << QString();
            break;
        }
    }
    return fields;
}

// ---- JSON ------------------------------------------------------------------------------------

namespace {
// Reads a single object without nesting, moving i forward through the text. With a decimal comma,
// {"a":1,"b":2.5,"c":null} gives the values 1, 2,5 and NULL with the types I, F and S. The three
// result lists grow together, so one index serves them, and a repeated name is kept twice.
class FlatJsonParser {
public:
    FlatJsonParser(const QString &text, const QString &recordName) : s(text), name(recordName) {}

    JsonFlatObject parse()
    {
        JsonFlatObject o;
        skipWs();
        expect(QLatin1Char('{'));
        skipWs();
        if (peek() == QLatin1Char('}')) {
            ++i;
        } else {
            for (;;) {
                skipWs();
                if (peek() != QLatin1Char('"'))
                    fail(QStringLiteral("nome di campo atteso"));
                o.names << parseString();
                skipWs();
                expect(QLatin1Char(':'));
                skipWs();
                // S stays the type for strings and for null, true and false, which become the
                // upper-case words NULL, TRUE and FALSE.
                QString value, type = QStringLiteral("S");
                const QChar c = peek();
                if (c == QLatin1Char('"')) {
                    value = parseString();
                } else if (c == QLatin1Char('{') || c == QLatin1Char('[')) {
                    fail(QStringLiteral("oggetto o lista annidati nel campo [") + o.names.last()
                         + QStringLiteral("] non ammessi"));
                } else if (c == QLatin1Char('-') || c.isDigit()) {
                    value = parseNumber();
                    if (value.contains(QLatin1Char('.')) || value.contains(QLatin1Char('e'))
                        || value.contains(QLatin1Char('E'))) {
                        type = QStringLiteral("F");
                        // Uses the local decimal separator, the same one readRecords applies to
                        // workbook cells.
                        value.replace(QLatin1Char('.'), zptFormatLocalSettings().decimalSeparator);
                    } else {
                        type = QStringLiteral("I");
                    }
                } else if (s.mid(i, 4) == QLatin1String("null")) {
                    i += 4;
                    value = QStringLiteral("NULL");
                } else if (s.mid(i, 4) == QLatin1String("true")) {
                    i += 4;
                    value = QStringLiteral("TRUE");
                } else if (s.mid(i, 5) == QLatin1String("false")) {
                    i += 5;
                    value = QStringLiteral("FALSE");
                } else {
                    fail(QStringLiteral("valore non valido"));
                }
                o.values << value;
                o.types << type;
                skipWs();
                // After a comma the loop wants another name, so a trailing comma as in {"a":1,} is
                // refused.
                if (peek() == QLatin1Char(',')) {
                    ++i;
                    continue;
                }
                expect(QLatin1Char('}'));
                break;
            }
        }
        skipWs();
        if (i < s.size())
            fail(QStringLiteral("testo dopo la fine dell'oggetto"));
        return o;
    }

private:
    // Positions in messages count from 1, while i counts from 0.
    [[noreturn]] void fail(const QString &what) const
    {
        throw PkqError(QStringLiteral("Oggetto JSON") + (name.isEmpty() ? QString() : QLatin1Char(' ') + name)
                       + QStringLiteral(" non valido alla posizione [") + QString::number(i + 1) + QStringLiteral("]: ")
                       + what + QLatin1Char('.'));
    }
    // Past the end this gives a null character, which matches nothing expected. Text that breaks
    // off therefore ends in a proper error rather than an index out of range.
    QChar peek() const { return i < s.size() ? s.at(i) : QChar(); }
    void skipWs()
    {
        while (i < s.size() && (s.at(i) == QLatin1Char(' ') || s.at(i) == QLatin1Char('\t')
                                || s.at(i) == QLatin1Char('\r') || s.at(i) == QLatin1Char('\n')))
            ++i;
    }
    void expect(QChar c)
    {
        if (peek() != c)
            fail(QStringLiteral("atteso \"") + c + QLatin1Char('"'));
        ++i;
    }
    // Called with i on the opening quote, which both callers have checked. The fault reported by
    // tmReadJsonString selects the message.
    QString parseString()
    {
        QString out;
        JsonStringFault fault = JsonStringFault::None;
        if (!tmReadJsonString(s, i, out, &fault))
            fail(fault == JsonStringFault::BadUnicodeEscape ? QStringLiteral("sequenza \\u non valida")
                 : fault == JsonStringFault::BadEscape      ? QStringLiteral("sequenza di escape non valida")
                                                            : QStringLiteral("testo non chiuso"));
        return out;
    }
    QString parseNumber()
    {
        const qsizetype from = i;
        if (peek() == QLatin1Char('-'))
            ++i;
        while (i < s.size() && (s.at(i).isDigit() || s.at(i) == QLatin1Char('.') || s.at(i) == QLatin1Char('e')
                                || s.at(i) == QLatin1Char('E') || s.at(i) == QLatin1Char('+')
                                || s.at(i) == QLatin1Char('-')))
            ++i;
        const QString text = s.mid(from, i - from);
        bool ok = false;
        text.toDouble(&ok);
        if (!ok)
            fail(QStringLiteral("numero non valido"));
        return text;
    }

    // A reference, not a copy: the text has to outlive the parser. tmJsonParseFlatObject creates
    // and uses the parser within one expression.
    const QString &s;
    QString name;
    qsizetype i = 0;
};
} // namespace

JsonFlatObject tmJsonParseFlatObject(const QString &qmStrValue, const QString &qmRecordName)
{
    return FlatJsonParser(qmStrValue, qmRecordName).parse();
}

// For {"a":1} the answer is "1", or "a[I]" when the field names are asked for.
QStringList tmJsonSplitBuffer(const QString &qmStrValue, bool qmReturnFieldNames)
{
    const JsonFlatObject o = tmJsonParseFlatObject(qmStrValue.trimmed());
    if (!qmReturnFieldNames)
        return o.values;
    QStringList out;
    for (qsizetype k = 0; k < o.names.size(); ++k)
        out << o.names.at(k) + QLatin1Char('[') + o.types.at(k) + QLatin1Char(']');
    return out;
}

// Finds where objects begin and end without checking what they contain. An object may stretch over
// several calls, since depth, string state and collected text are kept. [{"a":"}"},{"b":2}] yields
// two objects, numbered 1 and 2.
bool JsonObjectScanner::feed(const QString &qmText, const std::function<bool(const QString &, qint64)> &qmOnObject)
{
    for (const QChar c : qmText) {
        // Between objects brackets, commas and white space are skipped, so an array and a plain
        // sequence of objects, such as one per line, are read alike.
        if (m_depth == 0) {
            if (c == QLatin1Char('{')) {
                m_depth = 1;
                m_current = c;
                continue;
            }
            if (c.isSpace() || c == QLatin1Char('[') || c == QLatin1Char(']') || c == QLatin1Char(','))
                continue;
            throw PkqError(QStringLiteral("Record JSON [") + QString::number(m_records + 1)
                           + QStringLiteral("]: carattere \"") + c
                           + QStringLiteral("\" fuori da un oggetto (atteso \"{\")."));
        }
        m_current += c;
        // Braces inside a string must not change the depth. After a backslash the next character
        // is passed over, so that \" does not end the string.
        if (m_inString) {
            if (m_escape)
                m_escape = false;
            else if (c == QLatin1Char('\\'))
                m_escape = true;
            else if (c == QLatin1Char('"'))
                m_inString = false;
            continue;
        }
        if (c == QLatin1Char('"'))
            m_inString = true;
        else if (c == QLatin1Char('{') || c == QLatin1Char('['))
            ++m_depth;
        else if (c == QLatin1Char('}') || c == QLatin1Char(']')) {
            if (--m_depth == 0) {
                ++m_records;
                const QString object = std::move(m_current);
                // Emptied before the callback runs, so the scanner stands ready for the next
                // object. When the callback returns false, the rest of qmText is not scanned.
                m_current.clear();
                if (!qmOnObject(object, m_records))
                    return false;
            }
        }
    }
    return true;
}

// To be called after the last feed(): an object still open, with or without an open string, shows
// there that the source broke off.
void JsonObjectScanner::finish() const
{
    if (m_depth > 0)
        throw PkqError(QStringLiteral("Record JSON [") + QString::number(m_records + 1)
                       + QStringLiteral("]: oggetto non chiuso alla fine del file."));
}

// ---- records ---------------------------------------------------------------------------------

QString tmCleanControlChars(const QString &qmText)
{
    // Most texts hold no control character: they are given back without a copy.
    const bool any = std::any_of(qmText.cbegin(), qmText.cend(), [](QChar c) {
        return c.unicode() < 32 && c.unicode() != 13 && c.unicode() != 10;
    });
    if (!any)
        return qmText;
    QString out = qmText;
    // Each such character is replaced by one blank, so the text keeps its length. Going through
    // out by reference gives it its own copy and leaves qmText unchanged.
    for (QChar &c : out) {
        const ushort u = c.unicode();
        if (u < 32 && u != 13 && u != 10)
            c = QLatin1Char(' ');
    }
    return out;
}

struct ImportRecordReader::Impl {
    SourceDescription origin;
    QString textFile; // the file the line loader reads (the pre-pass work file for delimited text)
    // Also records ownership: once it is set, textFile names the temporary work file and the
    // destructor removes it. Until then textFile is the user's source, which must not be deleted.
    bool prepassDone = false;
    qint64 prepassRecords = 0;

    ~Impl()
    {
        if (prepassDone)
            QFile::remove(textFile);
    }

    void prepare()
    {
        // The pre-pass runs once per reader; countRecords and readRecords then share its work
        // file.
        if (origin.kind != SourceKind::Delimited || prepassDone)
            return;
        const QString work = tmGetPathXlsDoc(QStringLiteral("Csv"), QStringLiteral("ExpTmp")) + QStringLiteral(".CSV");
        // Set before the pre-pass starts, so that a work file left half written by an exception is
        // removed as well.
        prepassDone = true;
        textFile = work;
        prepassRecords = tmDelimitedPrepass(origin.fileName, origin.separator, work).records;
    }

    TextEncoding encoding() const
    {
        // The work file carries no byte-order mark, and detection would answer Ansi for one with
        // an ASCII start. Its encoding is known, so it is not detected.
        return origin.kind == SourceKind::Delimited ? TextEncoding::Utf8 : tmReadBOMandDetectEncoding(textFile);
    }
};

// Opens nothing yet; a file that is absent or unreadable shows up at the first count or read.
ImportRecordReader::ImportRecordReader(const SourceDescription &qmSource) : d(std::make_unique<Impl>())
{
    d->origin = qmSource;
    d->textFile = qmSource.fileName;
}

ImportRecordReader::~ImportRecordReader() = default;

// Goes through the source without delivering records, so it can run before readRecords, for
// example to size a progress display. The header row is left out of the number.
qint64 ImportRecordReader::countRecords()
{
    qint64 n = 0;
    switch (d->origin.kind) {
    case SourceKind::Workbook: {
        XlsxReader reader(d->origin.fileName);
        reader.readRows(0, [&](int, const std::vector<XlsxCell> &) {
            ++n;
            return true;
        });
        break;
    }
    case SourceKind::Json: {
        SourceLineReader lines(d->origin.fileName, tmReadBOMandDetectEncoding(d->origin.fileName));
        JsonObjectScanner scanner;
        QString line;
        while (lines.readLine(line))
            scanner.feed(line + QLatin1Char('\n'), [](const QString &, qint64) { return true; });
        scanner.finish();
        return scanner.records(); // JSON has no header row
    }
    case SourceKind::Delimited:
        d->prepare();
        // The pre-pass has already counted, so the work file need not be read for this.
        n = d->prepassRecords;
        break;
    case SourceKind::Text:
    case SourceKind::Other: {
        SourceLineReader lines(d->textFile, d->encoding());
        QString line;
        while (lines.readLine(line))
            ++n;
        break;
    }
    }
    // The test keeps the result at zero for an empty source.
    if (d->origin.skipFirstRow && n > 0)
        --n;
    return n;
}

// Delivers records in source order, numbered from 1 without the header, until the callback returns
// false. The field list belongs to the call and may be reused for the next record, so a caller
// that keeps it should take a copy.
void ImportRecordReader::readRecords(const std::function<bool(const QStringList &, qint64)> &qmOnRecord)
{
    qint64 record = 0;
    bool header = d->origin.skipFirstRow;
    switch (d->origin.kind) {
    case SourceKind::Workbook: {
        XlsxReader reader(d->origin.fileName);
        QStringList fields;
        reader.readRows(0, [&](int, const std::vector<XlsxCell> &cells) {
            if (header) {
                header = false;
                return true;
            }
            fields.clear();
            for (const XlsxCell &c : cells)
                fields << c.toText(zptFormatLocalSettings().decimalSeparator);
            return qmOnRecord(fields, ++record);
        });
        return;
    }
    case SourceKind::Json: {
        SourceLineReader lines(d->origin.fileName, tmReadBOMandDetectEncoding(d->origin.fileName));
        JsonObjectScanner scanner;
        QString line;
        bool go = true;
        while (go && lines.readLine(line))
            go = scanner.feed(line + QLatin1Char('\n'), [&](const QString &object, qint64 n) {
                // The record number goes along so that a parse error can say which object is at
                // fault. A JSON source has no header to skip, so skipFirstRow has no effect here.
                const JsonFlatObject o
                    = tmJsonParseFlatObject(object, QStringLiteral("del record [") + QString::number(n) + QLatin1Char(']'));
                return qmOnRecord(o.values, ++record);
            });
        if (go)
            scanner.finish();
        return;
    }
    case SourceKind::Delimited:
    case SourceKind::Text:
    case SourceKind::Other: {
        // Does nothing for Text and Other, whose lines are read straight from the source.
        d->prepare();
        SourceLineReader lines(d->textFile, d->encoding());
        QString line;
        const bool delimited = d->origin.kind == SourceKind::Delimited;
        while (lines.readLine(line)) {
            if (header) {
                header = false;
                continue;
            }
            const QString clean = tmCleanControlChars(line);
            // A line that is not delimited becomes a record with a single field.
            if (!qmOnRecord(delimited ? tmSplitDelimitedRecord(clean, d->origin.separator) : QStringList{clean}, ++record))
                return;
        }
        return;
    }
    }
}

QString tmUtf8Text(QByteArrayView qmBytes)
{
    static constexpr QByteArrayView bom("\xEF\xBB\xBF");
    QString out;
    // fromUtf8 drops a mark at the start of its input. Here the marks are part of the data, so
    // each is put back as U+FEFF; the loop is needed because removing one may expose another.
    while (qmBytes.startsWith(bom)) {
        out += QChar(0xFEFF);
        qmBytes = qmBytes.sliced(3);
    }
    return out + QString::fromUtf8(qmBytes);
}

// Gives the fields as text from the whole line, by the same rules as readRecords. It reads the
// line view, so it has to be called while that view is still valid.
QStringList ImportRecordReader::RecordBytes::texts(QChar qmSep) const
{
    return tmSplitDelimitedRecord(tmUtf8Text(line), qmSep);
}

// The condition for calling readRecordBytes; callers ask here first and otherwise use readRecords.
bool ImportRecordReader::readsRecordBytes() const
{
    return d->origin.kind == SourceKind::Delimited && d->origin.separator.unicode() < 0x80;
}

namespace {
// Splits a record's bytes the way tmSplitDelimitedRecord splits its text: the separator and the
// quote are single bytes, so a byte of a longer UTF-8 sequence is never taken for either. A field
// that is not a plain stretch of the line (unquoted, doubled quotes, "<lf>") is written into
// scratch; the views are made once scratch holds every field.
void splitRecordBytes(QByteArrayView line, char sep, QByteArray &scratch, ImportRecordReader::RecordBytes &out)
{
    // Offsets rather than pointers, because scratch may move to other memory while later fields
    // are added. For a;"b""c";d the first and last pieces lie in the line, and the middle one is
    // b"c in scratch, from 0 with size 3.
    struct Piece {
        bool inScratch;
        qsizetype from, size;
    };
    QVarLengthArray<Piece, 32> pieces;
    scratch.resize(0); // keeps its room
    const char *s = line.data();
    const qsizetype n = line.size();
    static constexpr QByteArrayView lfMarker("<lf>");
    qsizetype i = 0;
    for (;;) {
        Piece p{false, i, 0};
        if (i < n && s[i] == '"') {
            p.inScratch = true;
            p.from = scratch.size();
            ++i;
            bool closed = false;
            while (i < n) {
                const char c = s[i];
                if (c == '"') {
                    if (i + 1 < n && s[i + 1] == '"') {
                        scratch += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                // the plain run up to the next quote at once
                const char *q = static_cast<const char *>(memchr(s + i, '"', size_t(n - i)));
                const qsizetype end = q ? q - s : n;
                scratch.append(s + i, end - i);
                i = end;
            }
            // This field is the last one in scratch, so the insertion shifts no earlier piece.
            if (!closed)
                scratch.insert(p.from, '"'); // an opening quote without its end stays in the text
            const char *q = static_cast<const char *>(memchr(s + i, sep, size_t(n - i)));
            const qsizetype end = q ? q - s : n;
            scratch.append(s + i, end - i);
            i = end;
            p.size = scratch.size() - p.from;
        } else {
            const char *q = i < n ? static_cast<const char *>(memchr(s + i, sep, size_t(n - i))) : nullptr;
            const qsizetype end = q ? q - s : n;
            p.size = end - i;
            i = end;
        }
        const QByteArrayView text = p.inScratch ? QByteArrayView(scratch.constData() + p.from, p.size)
                                                : QByteArrayView(s + p.from, p.size);
        if (text.indexOf(lfMarker) >= 0) {
            // Replaced in a copy, since text may point into scratch, which is about to be cut and
            // extended. The first version of a quoted field is taken back, and a plain field moves
            // into scratch here.
            QByteArray replaced = text.toByteArray();
            replaced.replace(lfMarker, "\r\n");
            if (p.inScratch)
                scratch.truncate(p.from);
            p.inScratch = true;
            p.from = scratch.size();
            p.size = replaced.size();
            scratch += replaced;
        }
        pieces.append(p);
        if (i >= n)
            break;
        ++i; // the separator
        // A separator at the end adds an empty field, as in the text version.
        if (i == n) {
            pieces.append(Piece{false, n, 0});
            break;
        }
    }
    // The views point into the caller's line and into scratch, so they hold until either is
    // changed or reused for the next record.
    out.line = line;
    out.fields.clear();
    for (const Piece &p : pieces)
        out.fields.append(p.inScratch ? QByteArrayView(scratch.constData() + p.from, p.size)
                                      : QByteArrayView(s + p.from, p.size));
}
} // namespace

void ImportRecordReader::readRecordBytes(const std::function<bool(const RecordBytes &, qint64)> &qmOnRecord)
{
    // Checked in debug builds only; keeping to readsRecordBytes() is up to the caller.
    Q_ASSERT(readsRecordBytes());
    d->prepare();
    const char sep = char(d->origin.separator.unicode());
    // Buffer and record are reused from one line to the next, which saves allocations. The views
    // passed to the callback are therefore valid during that call only.
    QByteArray scratch;
    RecordBytes rec;
    bool header = d->origin.skipFirstRow;
    qint64 record = 0;
    // The work file is UTF-8 written from text.
    readUtf8Lines(d->textFile, TextEncoding::Utf8, true, [&](char *from, qsizetype size) {
        if (header) {
            header = false;
            return true;
        }
        // every control character other than CR and LF becomes a blank
        for (char *c = from, *e = from + size; c != e; ++c)
            if (uchar(*c) < 32 && *c != '\r')
                *c = ' ';
        splitRecordBytes(QByteArrayView(from, size), sep, scratch, rec);
        return qmOnRecord(rec, ++record);
    });
}

// ---- derived layout --------------------------------------------------------------------------

namespace {
// A header text made a column name: the trimmed text, or "FLD_" + position when empty or used.
QString headerName(const QString &text, int position, const QStringList &used)
{
    // The headers "ID", "" and "ID" become ID, FLD_1 and FLD_2, with positions counted from 0. The
    // comparison is exact, so "Id" and "ID" count as different.
    const QString t = text.trimmed();
    if (t.isEmpty() || used.contains(t))
        return QStringLiteral("FLD_") + QString::number(position);
    return t;
}

void widen(DerivedLayout &l, const QStringList &fields)
{
    for (qsizetype k = 0; k < fields.size(); ++k) {
        // A record with more fields than seen so far adds columns, named by position and typed S.
        // Names and types that a header or first object has already set are kept.
        if (k >= l.maxLengths.size()) {
            l.maxLengths.resize(k + 1);
            if (l.names.size() <= k)
                l.names << QStringLiteral("FLD_") + QString::number(k);
            if (l.types.size() <= k)
                l.types << QStringLiteral("S");
        }
        // Lengths are counted in QString units, not in bytes.
        l.maxLengths[k] = qMax(l.maxLengths[k], int(fields.at(k).size()));
    }
}
} // namespace

DerivedLayout tmDeriveLayoutFromText(const SourceDescription &qmSource)
{
    DerivedLayout l;
    QStringList last;
    qint64 records = 0;
    if (qmSource.kind == SourceKind::Json) {
        SourceLineReader lines(qmSource.fileName, tmReadBOMandDetectEncoding(qmSource.fileName));
        JsonObjectScanner scanner;
        QString line;
        while (lines.readLine(line))
            scanner.feed(line + QLatin1Char('\n'), [&](const QString &object, qint64 n) {
                const JsonFlatObject o
                    = tmJsonParseFlatObject(object, QStringLiteral("del record [") + QString::number(n) + QLatin1Char(']'));
                // Names and types come from the first object. Later objects are matched to them by
                // position and can widen a column or add one.
                if (n == 1) {
                    for (qsizetype k = 0; k < o.names.size(); ++k) {
                        l.names << headerName(o.names.at(k), int(k), l.names);
                        l.types << o.types.at(k);
                    }
                }
                widen(l, o.values);
                last = o.values;
                ++records;
                return true;
            });
        scanner.finish();
    } else {
        SourceDescription all = qmSource;
        // The header has to arrive as an ordinary record, because the column names are taken from
        // it.
        all.skipFirstRow = false;
        ImportRecordReader reader(all);
        reader.readRecords([&](const QStringList &fields, qint64 n) {
            ++records;
            // Joined again from the split fields, so the enclosing quotes of a field are not
            // counted.
            const int lineLength = int(fields.join(qmSource.separator).size());
            l.longestLine = qMax(l.longestLine, lineLength);
            if (n == 1 && qmSource.skipFirstRow) {
                for (qsizetype k = 0; k < fields.size(); ++k) {
                    l.names << headerName(fields.at(k), int(k), l.names);
                    l.types << QStringLiteral("S");
                }
                // Starts the widths at zero: the header's own text does not count towards a
                // column's length.
                l.maxLengths.resize(fields.size());
            } else {
                widen(l, fields);
            }
            last = fields;
            return true;
        });
    }
    if (records == 0)
        throw PkqError(QStringLiteral("Nessun record reperibile da file origine selezionato [") + qmSource.fileName
                       + QStringLiteral("]."));
    // The creation proposal: one line per column with its name and a type the user can edit.
    if (last.size() <= 1 && qmSource.kind != SourceKind::Json) {
        l.lines << QStringLiteral("TXT_REC CHAR (") + QString::number(qMax(1, l.longestLine)) + QLatin1Char(')');
    } else {
        for (qsizetype k = 0; k < l.names.size(); ++k) {
            // A column without data still gets length 1, since a VARCHAR of length 0 is not
            // accepted.
            const int len = qMax(1, k < l.maxLengths.size() ? l.maxLengths.at(k) : 0);
            const QString type = l.types.value(k);
            QString col = tmSetFieldName(l.names.at(k)) + QLatin1Char(' ');
            if (type == QLatin1String("I"))
                col += QStringLiteral("BIGINT");
            else if (type == QLatin1String("F"))
                col += QStringLiteral("DECIMAL (31, 10)");
            else
                col += QStringLiteral("VARCHAR (") + QString::number(len) + QLatin1Char(')');
            l.lines << col;
        }
    }
    return l;
}

// Works on the header in steps: clean, shorten, strip, then make distinct. k is the column number,
// used for the suffix and for FLD_ names; qmUsed holds the trimmed names already given.
QString tmWorkbookColumnName(const QString &qmHeader, int k, const QStringList &qmUsed)
{
    const QString suffix = QStringLiteral("_") + QString::number(k);
    QString name = qmHeader.trimmed();
    if (name.isEmpty())
        name = QStringLiteral("FLD_") + QString::number(k);
    // A run of characters other than letters, digits, blank and "_" becomes one "_"; such a
    // character at either end is dropped.
    auto plain = [](QChar c) {
        const ushort u = c.unicode();
        return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == ' ' || u == '_';
    };
    QString cleaned;
    const qsizetype n = name.size();
    for (qsizetype i = 0; i < n;) {
        if (plain(name.at(i))) {
            cleaned += name.at(i++);
            continue;
        }
        const qsizetype from = i;
        while (i < n && !plain(name.at(i)))
            ++i;
        // "Data (ora)" becomes "Data _ora": the opening bracket lies inside and gives "_", the
        // closing one at the end is dropped. Letters beyond ASCII count as such characters too, so
        // "Qtà/mese" gives "Qt_mese".
        if (from > 0 && i < n)
            cleaned += QLatin1Char('_');
    }
    name = cleaned;
    // Up to 25 characters stay as they are. A longer name keeps its first 24 and gets the suffix,
    // so 30 letters in column 7 end in "_7". An underscore at the cut is removed first to avoid a
    // double one.
    if (name.size() > 25) {
        name = name.left(24);
        if (name.endsWith(QLatin1Char('_')))
            name.chop(1);
        name += suffix;
    }
    while (name.endsWith(QLatin1Char('_')))
        name.chop(1);
    // A header made up of dropped characters alone, such as "***", is empty by now and gets its
    // number as a name.
    if (name.trimmed().isEmpty())
        name = QStringLiteral("FLD_") + QString::number(k);
    // A second "ID" in column 4 becomes "ID_4".
    if (qmUsed.contains(name.trimmed()))
        name += suffix;
    return name;
}

DerivedLayout tmDeriveLayoutFromWorkbook(const QString &qmFileName, bool qmQuoteNames)
{
    DerivedLayout l;
    XlsxReader reader(qmFileName);
    const XlsxRange range = reader.readUsedRange(0);
    if (range.rowCount == 0)
        throw PkqError(QStringLiteral("Nessun record reperibile da file origine selezionato [") + qmFileName
                       + QStringLiteral("]."));
    // Starting from 1 gives a column without data, or a sheet with a header row alone, a usable
    // width. Row 0 is the header and is not measured.
    QVector<int> lengths(range.columnCount, 1);
    for (int r = 1; r < range.rowCount; ++r)
        for (int c = 0; c < range.columnCount; ++c)
            lengths[c] = qMax(lengths[c], int(range.cell(r, c).toText().trimmed().size()));
    QStringList plainNames;
    for (int c = 0; c < range.columnCount; ++c) {
        const int k = c + 1;
        QString format = range.columnFormats.value(c);
        if (format.isEmpty())
            format = QStringLiteral("General");
        const QString name = tmWorkbookColumnName(range.cell(0, c).toText(), k, plainNames);
        // The list holds the names as they are before tmSetFieldName, the form in which the next
        // header is compared. l.names may hold them in the other form and would not serve.
        plainNames << name.trimmed();
        const QString shown = qmQuoteNames ? tmSetFieldName(name) : name;
        const QString db2Type = tmGetDB2DataFromExcelFormatCol(format, lengths[c]);
        // A copy is passed on, so the measured width stored below cannot be altered by the call.
        int len = lengths[c];
        const FieldType ft = tmGetMemoryTableDataFromExcelFormatCol(format, len);
        l.names << shown;
        l.maxLengths << lengths[c];
        // The same letters as in the JSON parser, so both ways of deriving a layout describe types
        // alike.
        l.types << (isIntegerType(ft) ? QStringLiteral("I")
                    : isNumericType(ft) ? QStringLiteral("F")
                                        : QStringLiteral("S"));
        l.lines << shown + QLatin1Char(' ') + db2Type;
    }
    return l;
}

} // namespace pkq
