#include "import/hostconvert.h"

#include "core/helpers.h"
#include "core/pkqerror.h"
#include "core/wholefile.h"
#include "core/codetables.h"

#include <QFile>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace pkq {

namespace {
// The marker bytes of converted text (Windows-1252 "«", "»", "¢", "ø").
constexpr char kOpen = char(0xAB);
constexpr char kClose = char(0xBB);
constexpr char kNullByte = char(0xA2);
constexpr char kFullByte = char(0xF8);

// Converted bytes are handed to the target file once this many are waiting.
constexpr size_t kFlushAt = 128 * 1024;

// A growing byte buffer that keeps its room between uses: after the first records no conversion
// allocates again.
class ByteBuffer {
public:
    // Room for n more bytes at the end; commit() then counts those written.
    char *room(size_t n)
    {
        if (m_size + n > m_capacity)
            grow(m_size + n);
        return m_data.get() + m_size;
    }
    void commit(size_t n) { m_size += n; }
    void put(char c)
    {
        *room(1) = c;
        ++m_size;
    }
    char *data() { return m_data.get(); }
    size_t size() const { return m_size; }
    void truncate(size_t n) { m_size = n; }

private:
    void grow(size_t need)
    {
        size_t capacity = m_capacity ? m_capacity * 2 : 64 * 1024;
        while (capacity < need)
            capacity *= 2;
        std::unique_ptr<char[]> data(new char[capacity]);
        if (m_size)
            std::memcpy(data.get(), m_data.get(), m_size);
        m_data = std::move(data);
        m_capacity = capacity;
    }
    std::unique_ptr<char[]> m_data;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

// The source of a conversion, read block by block.
class SourceFile {
public:
    explicit SourceFile(const QString &path) : m_path(path)
    {
        if (fileLockedByOtherProcess(path))
            throw PkqError(QStringLiteral("File oggetto di conversione [") + path
                           + QStringLiteral("], impegnato da altro processo."));
        m_file.setFileName(path);
        if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            throw PkqError(m_file.errorString() + QStringLiteral("\r\nErrore in apertura file origine [") + path
                           + QStringLiteral("] ."));
        m_size = m_file.size();
    }
    // The next block (0 bytes at the end of the file).
    qint64 next(char *block)
    {
        const qint64 n = m_file.read(block, hostConversionBlockSize);
        if (n < 0)
            throw PkqError(QStringLiteral("Errore in lettura del file [") + m_path + QStringLiteral("]."));
        m_read += n;
        return n;
    }
    qint64 size() const { return m_size; }
    qint64 bytesRead() const { return m_read; }

private:
    QString m_path;
    QFile m_file;
    qint64 m_size = 0;
    qint64 m_read = 0;
};

// Runs a conversion engine over the source, block by block, into the target; false when stopped.
// The engine's feed() takes each block and may write to the target; its finish() writes the rest.
template <typename Engine>
bool runConversion(const QString &source, const QString &target, const HostConversionControl &control, Engine &engine)
{
    SourceFile in(source);
    WholeFileWriter out(target);
    std::unique_ptr<char[]> block(new char[hostConversionBlockSize]);
    if (control.progress)
        control.progress(0, in.size());
    for (;;) {
        if (control.stopRequested && control.stopRequested())
            return false; // the writer, dropped, leaves no file
        const qint64 n = in.next(block.get());
        if (n == 0)
            break;
        engine.feed(reinterpret_cast<const std::uint8_t *>(block.get()), size_t(n), out);
        if (control.progress)
            control.progress(in.bytesRead(), in.size());
    }
    engine.finish(out);
    out.commit();
    return true;
}

// The byte the system's code page writes for the character of each EBCDIC byte: "?" for a
// character the code page does not hold as one byte (one that does not read back as itself; some
// converters write a substitute byte of their own for it).
std::array<char, 256> ebcdicToAnsiBytes()
{
    const std::array<std::uint8_t, 256> &e = ebcdicTable();
    std::array<char, 256> t{};
    for (int b = 0; b < 256; ++b) {
        const QString c = QString(QChar(e[b]));
        const QByteArray encoded = ansiEncode(c);
        t[b] = encoded.size() == 1 && ansiDecode(encoded) == c ? encoded.at(0) : '?';
    }
    return t;
}

// The EBCDIC byte of the character each byte of the system's code page stands for (0xFF for a
// character without one).
std::array<std::uint8_t, 256> ansiToEbcdicBytes()
{
    const std::array<std::int16_t, 256> &inverse = ebcdicInverseTable();
    std::array<std::uint8_t, 256> t{};
    for (int v = 0; v < 256; ++v) {
        const QString decoded = ansiDecode(QByteArray(1, char(v)));
        const char16_t c = decoded.size() == 1 ? decoded.at(0).unicode() : char16_t(0xFFFF);
        t[v] = c < 256 && inverse[c] >= 0 ? std::uint8_t(inverse[c]) : std::uint8_t(0xFF);
    }
    return t;
}

// ---- host records to text ------------------------------------------------------------------
class HostToText {
public:
    explicit HostToText(const HostRecordLayout &layout) : m_ansi(ebcdicToAnsiBytes())
    {
        const int length = layout.recordLength();
        m_kinds.resize(size_t(length));
        m_runs.resize(size_t(length));
        // Each position's kind, and for characters and filler the positions of the same kind from
        // there on, so that such runs convert at once.
        for (int p = length - 1; p >= 0; --p) {
            const Kind k = kindOf(layout.types.at(p));
            m_kinds[size_t(p)] = k;
            const bool joins = p + 1 < length && m_kinds[size_t(p) + 1] == k && (k == Kind::Text || k == Kind::Filler);
            m_runs[size_t(p)] = joins ? m_runs[size_t(p) + 1] + 1 : 1;
        }
        m_pending.reserve(64);
    }

    void feed(const std::uint8_t *src, size_t n, WholeFileWriter &out)
    {
        const std::uint8_t *const end = src + n;
        const size_t length = m_kinds.size();
        while (src < end) {
            const Kind k = m_kinds[m_position];
            if (k == Kind::Text || k == Kind::Filler) {
                const size_t run = std::min(size_t(m_runs[m_position]), size_t(end - src));
                char *d = m_line.room(run);
                if (k == Kind::Text) {
                    for (size_t i = 0; i < run; ++i)
                        d[i] = m_ansi[src[i]];
                } else {
                    std::memset(d, 'x', run);
                }
                m_line.commit(run);
                src += run;
                m_position += run;
            } else {
                const std::uint8_t b = *src++;
                switch (k) {
                case Kind::Packed: numericByte(b, true); break;
                case Kind::Zoned: numericByte(b, false); break;
                case Kind::Binary: m_pending.push_back(b); break;
                case Kind::BinaryEnd:
                    m_pending.push_back(b);
                    binaryValue();
                    break;
                default: break;
                }
                ++m_position;
            }
            if (m_position == length)
                endRecord(out);
        }
    }

    // A trailing incomplete record is dropped.
    void finish(WholeFileWriter &out)
    {
        m_line.truncate(m_lineStart);
        out.write(m_line.data(), qsizetype(m_line.size()));
        m_line.truncate(0);
    }

private:
    enum class Kind : std::uint8_t { Text, Filler, Packed, Zoned, Binary, BinaryEnd };

    static Kind kindOf(char type)
    {
        switch (type) {
        case 'X': return Kind::Filler;
        case 'P': return Kind::Packed;
        case 'S': return Kind::Zoned;
        case 'H': return Kind::Binary;
        case 'h': return Kind::BinaryEnd;
        default: return Kind::Text; // C and N
        }
    }

    void endRecord(WholeFileWriter &out)
    {
        char *d = m_line.room(2);
        d[0] = '\r';
        d[1] = '\n';
        m_line.commit(2);
        if (m_line.size() >= kFlushAt) {
            out.write(m_line.data(), qsizetype(m_line.size()));
            m_line.truncate(0);
        }
        m_lineStart = m_line.size();
        m_position = 0;
        m_pending.clear();
    }

    // A byte of a packed (P) or signed zoned (S) field.
    void numericByte(std::uint8_t b, bool packed)
    {
        const int high = b >> 4;
        const int low = b & 0x0F;
        // The digit bytes of a packed field are kept until its sign byte shows.
        if (packed && low <= 9)
            m_pending.push_back(b);
        if (b == 0x00) {
            m_line.put(kNullByte);
            return;
        }
        if (b == 0xFF) {
            m_line.put(kFullByte);
            return;
        }
        if (high <= 9 && (low == 0xC || low == 0xD || low == 0xF)) {
            if (!packed) {
                m_line.put(m_ansi[b]);
                return;
            }
            // The sign byte of a packed field: the characters written for its digit bytes give way
            // to the marked value.
            const size_t lineLength = m_line.size() - m_lineStart;
            m_line.truncate(m_line.size() - std::min(m_pending.size(), lineLength));
            const std::array<std::array<char, 2>, 256> &hex = hexTable();
            char *d = m_line.room(m_pending.size() * 2 + 4);
            *d++ = kOpen;
            for (std::uint8_t digits : m_pending) {
                *d++ = hex[digits][0];
                *d++ = hex[digits][1];
            }
            *d++ = char('0' + high);
            *d++ = low == 0xC ? '+' : low == 0xD ? '-' : '.';
            *d++ = kClose;
            m_line.commit(m_pending.size() * 2 + 4);
            m_pending.clear();
            return;
        }
        if (!packed && (high == 0xC || high == 0xD) && low <= 9) {
            // the last byte of a signed zoned field: its digit and its sign
            char *d = m_line.room(4);
            d[0] = char('0' + low);
            d[1] = kOpen;
            d[2] = high == 0xC ? '+' : '-';
            d[3] = kClose;
            m_line.commit(4);
        } else {
            m_line.put(m_ansi[b]);
        }
        if (!(packed && low <= 9))
            m_pending.clear();
    }

    // The end of a binary field: the bytes kept, read big-endian, as a zero-padded decimal of three
    // digits a byte between the markers.
    void binaryValue()
    {
        const size_t n = m_pending.size();
        std::uint64_t value = 0;
        for (std::uint8_t b : m_pending)
            value = (value << 8) | b;
        bool negative = false;
        std::uint64_t magnitude = value;
        if (n == 4) {
            const std::int32_t v = std::int32_t(std::uint32_t(value));
            negative = v < 0;
            magnitude = negative ? std::uint64_t(-std::int64_t(v)) : std::uint64_t(v);
        } else if (n >= 8) {
            negative = std::int64_t(value) < 0;
            magnitude = negative ? std::uint64_t(0) - value : value;
        }
        char digits[20];
        size_t count = 0;
        do {
            digits[count++] = char('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude);
        const size_t width = std::max(3 * n, count + (negative ? 1 : 0));
        char *d = m_line.room(width + 3);
        *d++ = kOpen;
        if (negative)
            *d++ = '-';
        const size_t zeros = width - count - (negative ? 1 : 0);
        std::memset(d, '0', zeros);
        d += zeros;
        while (count)
            *d++ = digits[--count];
        *d++ = 'h';
        *d++ = kClose;
        m_line.commit(width + 3);
        m_pending.clear();
    }

    const std::array<char, 256> m_ansi;
    std::vector<Kind> m_kinds;
    std::vector<std::int32_t> m_runs;
    size_t m_position = 0;
    ByteBuffer m_line; // the lines converted and not yet written; the current one from m_lineStart
    size_t m_lineStart = 0;
    std::vector<std::uint8_t> m_pending; // the bytes of a binary field, or the digit bytes of a packed one
};

// ---- text with markers to host records ------------------------------------------------------
class TextToHost {
public:
    TextToHost() : m_ebcdic(ansiToEbcdicBytes())
    {
        m_class.fill(Plain);
        m_class[0xAB] = Open;
        m_class[0xA2] = NullByte;
        m_class[0xF8] = FullByte;
        m_class['\r'] = Cr;
        m_class['\n'] = Lf;
        m_marker.reserve(64);
    }

    void feed(const std::uint8_t *src, size_t n, WholeFileWriter &out)
    {
        size_t i = 0;
        while (i < n) {
            if (m_inMarker) {
                // The marker's bytes are collected as they are, up to its end.
                const void *close = std::memchr(src + i, 0xBB, n - i);
                const size_t stop = close ? size_t(static_cast<const std::uint8_t *>(close) - src) : n;
                m_marker.append(reinterpret_cast<const char *>(src + i), stop - i);
                if (!close) {
                    i = n;
                    break;
                }
                i = stop + 1;
                m_inMarker = false;
                endMarker();
                continue;
            }
            switch (m_class[src[i]]) {
            case Plain: {
                // a run of plain characters, translated at once
                char *d = m_out.room(n - i);
                size_t j = i;
                while (j < n && m_class[src[j]] == Plain) {
                    d[j - i] = char(m_ebcdic[src[j]]);
                    ++j;
                }
                m_out.commit(j - i);
                m_recordBytes += qint64(j - i);
                i = j;
                continue;
            }
            case Open:
                m_beforeMarker = i > 0 ? src[i - 1] : m_lastByte;
                m_inMarker = true;
                m_marker.clear();
                break;
            case NullByte: put(0x00); break;
            case FullByte: put(0xFF); break;
            case Cr: break;
            case Lf: m_recordBytes = 0; break;
            }
            ++i;
        }
        if (n)
            m_lastByte = src[n - 1];
        if (m_out.size() >= kFlushAt) {
            // the last byte of an unfinished record stays: a zoned sign may still replace it
            const size_t keep = m_recordBytes > 0 ? 1 : 0;
            out.write(m_out.data(), qsizetype(m_out.size() - keep));
            if (keep)
                m_out.data()[0] = m_out.data()[m_out.size() - 1];
            m_out.truncate(keep);
        }
    }

    // The bytes after the last line end are written too; an unfinished marker is dropped.
    void finish(WholeFileWriter &out)
    {
        out.write(m_out.data(), qsizetype(m_out.size()));
        m_out.truncate(0);
    }

private:
    enum Class : std::uint8_t { Plain, Open, NullByte, FullByte, Cr, Lf };

    void put(std::uint8_t b)
    {
        m_out.put(char(b));
        ++m_recordBytes;
    }

    static int nibble(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return 0;
    }

    static int signNibble(char c) { return c == '+' ? 0xC : c == '-' ? 0xD : 0xF; }

    void endMarker()
    {
        const size_t h = m_marker.find('h');
        if (h != std::string::npos)
            binaryValue(h);
        else if (m_marker.size() >= 2)
            packedValue();
        else if (m_marker.size() == 1)
            zonedSign();
        // an empty marker writes nothing
    }

    // "«" + decimal + "h»": the value in as many bytes as it has groups of three characters (1 to 8),
    // big-endian, a negative value in two's complement.
    void binaryValue(size_t length)
    {
        std::uint64_t magnitude = 0;
        for (size_t i = 0; i < length; ++i)
            if (m_marker[i] >= '0' && m_marker[i] <= '9')
                magnitude = magnitude * 10 + std::uint64_t(m_marker[i] - '0');
        const bool negative = length > 0 && m_marker[0] == '-';
        const std::uint64_t value = negative ? std::uint64_t(0) - magnitude : magnitude;
        const size_t bytes = std::clamp<size_t>((length + 2) / 3, 1, 8);
        for (size_t i = bytes; i-- > 0;)
            put(std::uint8_t(value >> (8 * i)));
    }

    // "«" + digits + sign + "»": the digits before the last in pairs, then the last with the sign.
    void packedValue()
    {
        const size_t digits = m_marker.size() - 1;
        const size_t body = digits - 1;
        size_t i = 0;
        for (; i + 1 < body; i += 2)
            put(std::uint8_t(nibble(m_marker[i]) << 4 | nibble(m_marker[i + 1])));
        if (i < body) // an even count of digits leaves one alone
            put(std::uint8_t(nibble(m_marker[i])));
        put(std::uint8_t(nibble(m_marker[body]) << 4 | signNibble(m_marker[digits])));
    }

    // "«" + sign + "»" after the last digit of a signed zoned field: that digit's byte takes the
    // zone of the sign.
    void zonedSign()
    {
        const int zone = m_marker[0] == '+' ? 0xC : m_marker[0] == '-' ? 0xD : 0xF;
        const std::uint8_t b = std::uint8_t(zone << 4 | (m_beforeMarker & 0x0F));
        if (m_recordBytes > 0)
            m_out.data()[m_out.size() - 1] = char(b);
        else
            put(b);
    }

    const std::array<std::uint8_t, 256> m_ebcdic;
    std::array<Class, 256> m_class;
    ByteBuffer m_out;
    qint64 m_recordBytes = 0; // bytes of the current record written so far
    bool m_inMarker = false;
    std::string m_marker; // what a marker holds, without its end
    std::uint8_t m_beforeMarker = 0;
    std::uint8_t m_lastByte = 0;
};

// ---- plain text to EBCDIC ------------------------------------------------------------------
class TextToEbcdic {
public:
    TextToEbcdic() : m_ebcdic(ansiToEbcdicBytes()) {}
    void feed(const std::uint8_t *src, size_t n, WholeFileWriter &out)
    {
        char *d = m_out.room(n);
        for (size_t i = 0; i < n; ++i)
            d[i] = char(m_ebcdic[src[i]]);
        out.write(d, qsizetype(n));
    }
    void finish(WholeFileWriter &) {}

private:
    const std::array<std::uint8_t, 256> m_ebcdic;
    ByteBuffer m_out;
};
} // namespace

namespace {
void requireLayout(const HostRecordLayout &layout, const QString &hostFile)
{
    if (layout.isEmpty())
        throw PkqError(QStringLiteral("Tracciato record vuoto: conversione del file [") + hostFile
                       + QStringLiteral("] non eseguita."));
}
} // namespace

// The conversion runs on a thread of its own: the caller (a download) hands over the bytes and
// goes back to receiving while the records are converted and written. The bytes are gathered into
// blocks; at most kQueuedBlocks wait, so a caller faster than the conversion waits for it.
struct HostToTextWriter::Impl {
    static constexpr size_t kBlock = 256 * 1024;
    static constexpr size_t kQueuedBlocks = 8;

    Impl(const QString &textFile, const HostRecordLayout &layout) : out(textFile), engine(layout)
    {
        filling.reserve(kBlock);
        worker = std::thread([this] { run(); });
    }
    ~Impl() { stop(); }

    // Hands the block being filled over to the thread; raises the thread's error, if any.
    void handOver()
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return queue.size() < kQueuedBlocks || failed; });
        if (failed)
            throw PkqError(error);
        queue.push_back(std::move(filling));
        if (spare.empty()) {
            filling = std::string();
            filling.reserve(kBlock);
        } else {
            filling = std::move(spare.back());
            spare.pop_back();
        }
        changed.notify_all();
    }

    // Ends the thread once every block handed over is converted (or at once when cancelling).
    void stop(bool cancel = true)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            closing = true;
            cancelled = cancel;
            changed.notify_all();
        }
        if (worker.joinable())
            worker.join();
    }

    void run()
    {
        for (;;) {
            std::string block;
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [this] { return !queue.empty() || closing; });
                if (cancelled || failed || queue.empty())
                    return;
                block = std::move(queue.front());
                queue.pop_front();
            }
            try {
                engine.feed(reinterpret_cast<const std::uint8_t *>(block.data()), block.size(), out);
            } catch (const PkqError &e) {
                std::lock_guard<std::mutex> lock(mutex);
                failed = true;
                error = e.message();
                changed.notify_all();
                return;
            }
            block.clear();
            std::lock_guard<std::mutex> lock(mutex);
            if (spare.size() < 2)
                spare.push_back(std::move(block));
            changed.notify_all();
        }
    }

    WholeFileWriter out;
    HostToText engine;
    std::string filling; // the block the caller is filling
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> queue; // blocks handed over, not yet converted
    std::vector<std::string> spare; // converted blocks, kept for their room
    bool closing = false, cancelled = false, failed = false;
    QString error;
    std::thread worker;
};

HostToTextWriter::HostToTextWriter(const QString &qmTextFile, const HostRecordLayout &qmLayout,
                                   const QString &qmShownSource)
{
    requireLayout(qmLayout, qmShownSource);
    d = std::make_unique<Impl>(qmTextFile, qmLayout);
}

HostToTextWriter::~HostToTextWriter() = default;

void HostToTextWriter::write(const char *qmData, qint64 qmSize)
{
    while (qmSize > 0) {
        const size_t take = std::min(size_t(qmSize), Impl::kBlock - d->filling.size());
        d->filling.append(qmData, take);
        qmData += take;
        qmSize -= qint64(take);
        if (d->filling.size() == Impl::kBlock)
            d->handOver();
    }
}

void HostToTextWriter::commit()
{
    if (!d->filling.empty())
        d->handOver();
    d->stop(false);
    if (d->failed)
        throw PkqError(d->error);
    d->engine.finish(d->out);
    d->out.commit();
}

bool tmConvertHostToText(const QString &qmHostFile, const QString &qmTextFile, const HostRecordLayout &qmLayout,
                         const HostConversionControl &qmControl)
{
    requireLayout(qmLayout, qmHostFile);
    HostToText engine(qmLayout);
    return runConversion(qmHostFile, qmTextFile, qmControl, engine);
}

bool tmConvertTextToHost(const QString &qmTextFile, const QString &qmHostFile, const HostConversionControl &qmControl)
{
    TextToHost engine;
    return runConversion(qmTextFile, qmHostFile, qmControl, engine);
}

bool tmConvertTextToEbcdic(const QString &qmTextFile, const QString &qmHostFile, const HostConversionControl &qmControl)
{
    TextToEbcdic engine;
    return runConversion(qmTextFile, qmHostFile, qmControl, engine);
}

} // namespace pkq
