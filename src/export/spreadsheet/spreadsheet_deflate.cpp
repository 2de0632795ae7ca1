// Packing a workbook: libxlsxwriter deflates the parts through minizip at zlib's default level,
// which takes a third or more of a large export. While one of our workbooks is being packed, this
// thread asks zlib for the installation's level instead (nmXlsxCompressionLevel, by default the
// fastest: files about a fifth larger, packed two to three times faster). Every other caller of
// zlib in the process is passed through unchanged. The program exports these symbols (see the
// link options of the spreadsheet library); should they not be reached, workbooks are simply
// packed at the default level, on one thread.
//
// A part larger than one block is deflated in blocks on two threads (XlsxBlockDeflater, which the
// writer's own sheet rows go through too) while the packing thread goes on reading the part: each
// block is deflated on its own, primed with the 32 KiB before it (as the reader's window will hold
// them), and ended with a sync flush, which ends it on a byte boundary, so that the blocks one
// after the other are one valid deflate stream, the last block closing it. Any reader inflates it
// as it inflates any other; the packing library computes the part's checksum from the bytes it
// hands over, as always. A part within one block is deflated in one go, exactly as zlib alone
// deflates it.
#include "export/spreadsheet/spreadsheet.h"
#include "export/spreadsheet/spreadsheet_deflate.h"

#include "core/xlsxsettings.h"

#include <zlib.h>

#include <dlfcn.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

thread_local int t_deflateLevel = -1;        // -1: nothing to change
thread_local bool t_parallelBlocks = false;  // raw streams opened now are deflated in blocks

using InitFn = int (*)(z_streamp, int, int, int, int, int, const char *, int);
using DeflateFn = int (*)(z_streamp, int);
using EndFn = int (*)(z_streamp);
using DictFn = int (*)(z_streamp, const Bytef *, uInt);

// zlib's own functions, behind ours.
template <typename Fn> Fn zlibFunction(const char *name) { return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name)); }
InitFn zlibInit() { static const InitFn f = zlibFunction<InitFn>("deflateInit2_"); return f; }
DeflateFn zlibDeflate() { static const DeflateFn f = zlibFunction<DeflateFn>("deflate"); return f; }
EndFn zlibEnd() { static const EndFn f = zlibFunction<EndFn>("deflateEnd"); return f; }
DictFn zlibDictionary() { static const DictFn f = zlibFunction<DictFn>("deflateSetDictionary"); return f; }

constexpr size_t kWindowBytes = size_t(1) << 15;
constexpr int kThreads = 2;
constexpr size_t kBlocksAhead = 4; // blocks waiting to be deflated before the gathering waits

// Deflates bytes with a raw stream made ready for them (new or reset), appending to out; the
// stream is closed (Z_FINISH) or ended on a byte boundary (Z_SYNC_FLUSH). A zlib error code.
int deflateWith(z_stream &z, const char *data, size_t size, const std::string &dictionary, bool close,
                std::string &out)
{
    int rc = Z_OK;
    if (!dictionary.empty())
        rc = zlibDictionary()(&z, reinterpret_cast<const Bytef *>(dictionary.data()), uInt(dictionary.size()));
    if (rc != Z_OK)
        return rc;
    const int flush = close ? Z_FINISH : Z_SYNC_FLUSH;
    const size_t start = out.size();
    out.resize(start + size + size / 8 + 64);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
    z.avail_in = uInt(size);
    size_t written = start;
    while (rc == Z_OK) {
        if (written == out.size())
            out.resize(start + (out.size() - start) * 2);
        z.next_out = reinterpret_cast<Bytef *>(out.data() + written);
        z.avail_out = uInt(out.size() - written);
        rc = zlibDeflate()(&z, flush);
        written = out.size() - z.avail_out;
        if (rc == Z_STREAM_END)
            break;
        if (rc == Z_OK && flush == Z_SYNC_FLUSH && z.avail_in == 0 && z.avail_out > 0)
            break; // all of it out, ended on a byte boundary
    }
    out.resize(written);
    return rc == Z_STREAM_END ? Z_OK : rc;
}

int deflateRaw(const char *data, size_t size, int level, int memLevel, int strategy, bool close, std::string &out)
{
    z_stream z{};
    const int rc =
        zlibInit()(&z, level, Z_DEFLATED, -MAX_WBITS, memLevel, strategy, ZLIB_VERSION, int(sizeof(z_stream)));
    if (rc != Z_OK)
        return rc;
    const int result = deflateWith(z, data, size, std::string(), close, out);
    zlibEnd()(&z);
    return result;
}

} // namespace

namespace pkq {

struct XlsxBlockDeflater::Block {
    std::string in;
    std::string dictionary; // the bytes before the block, as far back as the window reaches
    size_t inSize = 0;
    uLong crc = 0;
    bool last = false;
    std::string out;
    bool done = false;
    int error = Z_OK;
};

XlsxBlockDeflater::XlsxBlockDeflater(int level, int memLevel, int strategy, Ending ending, bool withCrc)
    : m_level(level), m_memLevel(memLevel), m_strategy(strategy), m_ending(ending), m_withCrc(withCrc)
{
}

XlsxBlockDeflater::~XlsxBlockDeflater()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_closing = true;
    }
    m_changed.notify_all();
    for (std::thread &t : m_threads)
        t.join();
}

int XlsxBlockDeflater::deflateOnce(const char *data, size_t size, int level, int memLevel, int strategy, bool close,
                                   std::string &out)
{
    if (!zlibInit() || !zlibDeflate() || !zlibEnd())
        return Z_VERSION_ERROR;
    return deflateRaw(data, size, level, memLevel, strategy, close, out);
}

void XlsxBlockDeflater::add(const char *data, size_t size)
{
    m_totalIn += size;
    while (size > 0) {
        if (m_current.capacity() < blockBytes)
            m_current.reserve(blockBytes);
        const size_t take = std::min(size, blockBytes - m_current.size());
        m_current.append(data, take);
        data += take;
        size -= take;
        if (m_current.size() == blockBytes)
            submit(false);
    }
}

void XlsxBlockDeflater::finish()
{
    if (m_finishing)
        return;
    m_finishing = true;
    if (inBlocks()) {
        submit(true);
        return;
    }
    // All of it within one block: deflated in one go on this thread.
    auto b = std::make_shared<Block>();
    b->inSize = m_current.size();
    if (m_withCrc)
        b->crc = crc32(0, reinterpret_cast<const Bytef *>(m_current.data()), uInt(m_current.size()));
    b->error =
        deflateRaw(m_current.data(), m_current.size(), m_level, m_memLevel, m_strategy, m_ending == Ending::Closed, b->out);
    m_current = std::string();
    b->done = true;
    m_blocks.push_back(std::move(b));
}

// The block gathered so far goes to the threads; the gathering waits while enough are ahead.
void XlsxBlockDeflater::submit(bool last)
{
    auto b = std::make_shared<Block>();
    b->in = std::move(m_current);
    m_current = std::string();
    {
        // a buffer of a block already deflated, when there is one: no new memory to fault in
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_spareIn.empty()) {
            m_current = std::move(m_spareIn.back());
            m_spareIn.pop_back();
        }
    }
    b->inSize = b->in.size();
    b->dictionary = m_window;
    b->last = last;
    // Every block but the last is a whole one, longer than the window: the next one is primed
    // with its end.
    if (!last)
        m_window.assign(b->in, b->in.size() - kWindowBytes, kWindowBytes);
    if (m_threads.empty())
        for (int i = 0; i < kThreads; ++i)
            m_threads.emplace_back([this] { work(); });
    m_submitted = true;
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_waiting.size() < kBlocksAhead; });
    m_blocks.push_back(b);
    m_waiting.push_back(std::move(b));
    lock.unlock();
    m_changed.notify_all();
}

void XlsxBlockDeflater::work()
{
    // One stream per thread, reset for every block.
    z_stream z{};
    bool ready = false;
    for (;;) {
        std::shared_ptr<Block> b;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [this] { return m_closing || !m_waiting.empty(); });
            if (m_waiting.empty())
                break;
            b = std::move(m_waiting.front());
            m_waiting.pop_front();
            if (!m_spareOut.empty()) {
                b->out = std::move(m_spareOut.back());
                m_spareOut.pop_back();
            }
        }
        m_changed.notify_all();
        try {
            if (m_withCrc)
                b->crc = crc32(0, reinterpret_cast<const Bytef *>(b->in.data()), uInt(b->in.size()));
            int rc = Z_OK;
            if (!ready) {
                rc = zlibInit()(&z, m_level, Z_DEFLATED, -MAX_WBITS, m_memLevel, m_strategy, ZLIB_VERSION,
                                int(sizeof(z_stream)));
                ready = rc == Z_OK;
            } else {
                rc = deflateReset(&z);
            }
            b->error = rc != Z_OK ? rc
                                  : deflateWith(z, b->in.data(), b->in.size(), b->dictionary,
                                                b->last && m_ending == Ending::Closed, b->out);
            b->dictionary = std::string();
            b->in.clear();
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (m_spareIn.size() < kBlocksAhead)
                m_spareIn.push_back(std::move(b->in));
        } catch (const std::bad_alloc &) {
            b->error = Z_MEM_ERROR;
        }
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            b->done = true;
        }
        m_changed.notify_all();
    }
    if (ready)
        zlibEnd()(&z);
}

std::string_view XlsxBlockDeflater::ready(bool wait)
{
    while (m_failed == Z_OK && !m_blocks.empty()) {
        Block &b = *m_blocks.front();
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (!b.done) {
                if (!wait)
                    return {};
                m_changed.wait(lock, [&b] { return b.done; });
            }
        }
        if (b.error != Z_OK) {
            m_failed = b.error;
            break;
        }
        if (m_handedOut < b.out.size())
            return std::string_view(b.out).substr(m_handedOut);
        popFront();
    }
    return {};
}

void XlsxBlockDeflater::consume(size_t n)
{
    m_handedOut += n;
    if (!m_blocks.empty() && m_handedOut >= m_blocks.front()->out.size())
        popFront();
}

void XlsxBlockDeflater::popFront()
{
    Block &b = *m_blocks.front();
    if (m_withCrc)
        m_crc = crc32_combine(m_crc, b.crc, z_off_t(b.inSize));
    {
        // its output buffer serves a later block
        b.out.clear();
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_spareOut.size() < kBlocksAhead)
            m_spareOut.push_back(std::move(b.out));
    }
    m_blocks.pop_front();
    m_handedOut = 0;
}

} // namespace pkq

namespace {

// A stream of the packing library deflated in blocks: deflate() as the library calls it
// (Z_NO_FLUSH, then Z_FINISH), over the block deflater.
class BlockStream {
public:
    BlockStream(int level, int memLevel, int strategy)
        : m_deflater(level, memLevel, strategy, pkq::XlsxBlockDeflater::Ending::Closed, false)
    {
    }

    int deflate(z_streamp strm, int flush)
    {
        if (m_deflater.error() != Z_OK)
            return m_deflater.error();
        try {
            if (strm->avail_in > 0) {
                if (m_finishing)
                    return Z_STREAM_ERROR;
                m_deflater.add(reinterpret_cast<const char *>(strm->next_in), strm->avail_in);
                strm->next_in += strm->avail_in;
                strm->total_in += uLong(strm->avail_in);
                strm->avail_in = 0;
            }
            if (flush == Z_FINISH && !m_finishing) {
                m_finishing = true;
                m_deflater.finish();
            } else if (flush != Z_NO_FLUSH && flush != Z_FINISH) {
                return Z_STREAM_ERROR; // the packing library asks for no other flush
            }
            // The deflated blocks, in order, into the caller's output; waiting for the next one
            // only when finishing.
            while (strm->avail_out > 0) {
                const std::string_view out = m_deflater.ready(m_finishing);
                if (out.empty())
                    break;
                const size_t n = std::min<size_t>(strm->avail_out, out.size());
                std::memcpy(strm->next_out, out.data(), n);
                strm->next_out += n;
                strm->avail_out -= uInt(n);
                strm->total_out += uLong(n);
                m_deflater.consume(n);
            }
            if (m_deflater.error() != Z_OK)
                return m_deflater.error();
            return m_deflater.done() ? Z_STREAM_END : Z_OK;
        } catch (const std::bad_alloc &) {
            m_deflater.fail(Z_MEM_ERROR);
        } catch (...) {
            m_deflater.fail(Z_STREAM_ERROR); // no thread to deflate on
        }
        return m_deflater.error();
    }

private:
    pkq::XlsxBlockDeflater m_deflater;
    bool m_finishing = false;
};

// The streams of this thread deflated in blocks.
thread_local std::vector<std::pair<z_streamp, std::unique_ptr<BlockStream>>> t_blockStreams;

BlockStream *blockDeflaterOf(z_streamp strm)
{
    for (auto &s : t_blockStreams)
        if (s.first == strm)
            return s.second.get();
    return nullptr;
}

} // namespace

pkq::XlsxCompressionScope::XlsxCompressionScope(Packing packing)
{
    t_deflateLevel = pkq::xlsxCompressionLevel();
    t_parallelBlocks = packing == Packing::ParallelBlocks;
}

pkq::XlsxCompressionScope::~XlsxCompressionScope()
{
    t_deflateLevel = -1;
    t_parallelBlocks = false;
}

extern "C" __attribute__((visibility("default"))) int deflateInit2_(z_streamp strm, int level, int method,
                                                                    int windowBits, int memLevel, int strategy,
                                                                    const char *version, int stream_size)
{
    const InitFn next = zlibInit();
    if (!next)
        return Z_VERSION_ERROR;
    if (t_deflateLevel >= 0 && level == Z_DEFAULT_COMPRESSION)
        level = t_deflateLevel;
    const int rc = next(strm, level, method, windowBits, memLevel, strategy, version, stream_size);
    // A raw stream of a workbook part (how the packing library deflates) may go in blocks.
    if (rc == Z_OK && t_parallelBlocks && windowBits == -MAX_WBITS && method == Z_DEFLATED && zlibDeflate()
        && zlibEnd() && zlibDictionary() && !blockDeflaterOf(strm)) {
        try {
            t_blockStreams.emplace_back(strm, std::make_unique<BlockStream>(level, memLevel, strategy));
        } catch (...) {
            // deflated the usual way
        }
    }
    return rc;
}

extern "C" __attribute__((visibility("default"))) int deflate(z_streamp strm, int flush)
{
    if (!t_blockStreams.empty())
        if (BlockStream *b = blockDeflaterOf(strm))
            return b->deflate(strm, flush);
    static const DeflateFn next = zlibDeflate();
    return next ? next(strm, flush) : Z_STREAM_ERROR;
}

extern "C" __attribute__((visibility("default"))) int deflateEnd(z_streamp strm)
{
    for (auto it = t_blockStreams.begin(); it != t_blockStreams.end(); ++it)
        if (it->first == strm) {
            t_blockStreams.erase(it);
            break;
        }
    static const EndFn next = zlibEnd();
    return next ? next(strm) : Z_STREAM_ERROR;
}
