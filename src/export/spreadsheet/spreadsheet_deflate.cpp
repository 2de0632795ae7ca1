// Packing a workbook: libxlsxwriter deflates the parts through minizip at zlib's default level,
// which takes a third or more of a large export. While one of our workbooks is being packed, this
// thread asks zlib for the installation's level instead (nmXlsxCompressionLevel, by default the
// fastest: files about a fifth larger, packed two to three times faster). Every other caller of
// zlib in the process is passed through unchanged. The program exports these symbols (see the
// link options of the spreadsheet library); should they not be reached, workbooks are simply
// packed at the default level, on one thread.
//
// A part larger than one block (a large sheet) is deflated in blocks on two threads while the
// packing thread goes on reading the part: each block is deflated on its own, primed with the
// 32 KiB before it (as the reader's window will hold them), and ended with a sync flush, which
// ends it on a byte boundary, so that the blocks one after the other are one valid deflate stream,
// the last block closing it. Any reader inflates it as it inflates any other; the packing library
// computes the part's checksum from the bytes it hands over, as always. A part within one block
// is deflated in one go, exactly as zlib alone deflates it.
#include "export/spreadsheet/spreadsheet.h"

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

constexpr size_t kBlockBytes = size_t(1) << 20;
constexpr size_t kWindowBytes = size_t(1) << 15;
constexpr int kThreads = 2;
constexpr size_t kBlocksAhead = 4; // blocks waiting to be deflated before the reading waits

struct Block {
    std::string in;
    std::string dictionary; // the bytes before the block, as far back as the window reaches
    bool last = false;
    std::string out;
    bool done = false;
    int error = Z_OK;
};

// Deflates one block on its own, raw, at the stream's settings.
void deflateBlock(Block &b, int level, int memLevel, int strategy)
{
    z_stream z{};
    int rc = zlibInit()(&z, level, Z_DEFLATED, -MAX_WBITS, memLevel, strategy, ZLIB_VERSION, int(sizeof(z_stream)));
    if (rc != Z_OK) {
        b.error = rc;
        return;
    }
    if (!b.dictionary.empty())
        rc = zlibDictionary()(&z, reinterpret_cast<const Bytef *>(b.dictionary.data()), uInt(b.dictionary.size()));
    const int flush = b.last ? Z_FINISH : Z_SYNC_FLUSH;
    b.out.resize(b.in.size() + b.in.size() / 8 + 64);
    z.next_in = reinterpret_cast<Bytef *>(b.in.data());
    z.avail_in = uInt(b.in.size());
    size_t written = 0;
    while (rc == Z_OK) {
        if (written == b.out.size())
            b.out.resize(b.out.size() * 2);
        z.next_out = reinterpret_cast<Bytef *>(b.out.data() + written);
        z.avail_out = uInt(b.out.size() - written);
        rc = zlibDeflate()(&z, flush);
        written = b.out.size() - z.avail_out;
        if (rc == Z_STREAM_END)
            break;
        if (rc == Z_OK && flush == Z_SYNC_FLUSH && z.avail_in == 0 && z.avail_out > 0)
            break; // all of it out, ended on a byte boundary
    }
    b.error = rc == Z_STREAM_END ? Z_OK : rc;
    b.out.resize(written);
    zlibEnd()(&z);
}

// A raw deflate stream deflated in blocks: the input gathered a block at a time, blocks deflated
// on the threads, their output handed out in order.
class BlockDeflater {
public:
    BlockDeflater(int level, int memLevel, int strategy) : m_level(level), m_memLevel(memLevel), m_strategy(strategy) {}
    ~BlockDeflater()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_closing = true;
        }
        m_changed.notify_all();
        for (std::thread &t : m_threads)
            t.join();
    }
    BlockDeflater(const BlockDeflater &) = delete;
    BlockDeflater &operator=(const BlockDeflater &) = delete;

    // deflate() for this stream: Z_NO_FLUSH and Z_FINISH as the packing library calls it.
    int deflate(z_streamp strm, int flush)
    {
        if (m_failed != Z_OK)
            return m_failed;
        try {
            while (strm->avail_in > 0) {
                if (m_finishing)
                    return Z_STREAM_ERROR;
                const size_t take = std::min<size_t>(strm->avail_in, kBlockBytes - m_current.size());
                m_current.append(reinterpret_cast<const char *>(strm->next_in), take);
                strm->next_in += take;
                strm->avail_in -= uInt(take);
                strm->total_in += uLong(take);
                if (m_current.size() == kBlockBytes)
                    submit(false);
            }
            if (flush == Z_FINISH && !m_finishing) {
                m_finishing = true;
                if (m_blocks.empty()) {
                    // All of it within one block: deflated in one go on this thread.
                    auto b = std::make_shared<Block>();
                    b->in = std::move(m_current);
                    b->last = true;
                    deflateBlock(*b, m_level, m_memLevel, m_strategy);
                    b->done = true;
                    m_blocks.push_back(std::move(b));
                } else {
                    submit(true);
                }
            } else if (flush != Z_NO_FLUSH && flush != Z_FINISH) {
                return Z_STREAM_ERROR; // the packing library asks for no other flush
            }
            return handOut(strm, m_finishing);
        } catch (const std::bad_alloc &) {
            m_failed = Z_MEM_ERROR;
        } catch (...) {
            m_failed = Z_STREAM_ERROR; // no thread to deflate on
        }
        return m_failed;
    }

private:
    // The block gathered so far goes to the threads; the reading waits while enough are ahead.
    void submit(bool last)
    {
        auto b = std::make_shared<Block>();
        b->in = std::move(m_current);
        m_current = std::string();
        m_current.reserve(last ? 0 : kBlockBytes);
        b->dictionary = m_window;
        b->last = last;
        // Every block but the last is a whole one, longer than the window: the next one is primed
        // with its end.
        if (!last)
            m_window.assign(b->in, b->in.size() - kWindowBytes, kWindowBytes);
        if (m_threads.empty())
            for (int i = 0; i < kThreads; ++i)
                m_threads.emplace_back([this] { work(); });
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_waiting.size() < kBlocksAhead; });
        m_blocks.push_back(b);
        m_waiting.push_back(std::move(b));
        lock.unlock();
        m_changed.notify_all();
    }

    void work()
    {
        for (;;) {
            std::shared_ptr<Block> b;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock, [this] { return m_closing || !m_waiting.empty(); });
                if (m_waiting.empty())
                    return;
                b = std::move(m_waiting.front());
                m_waiting.pop_front();
            }
            m_changed.notify_all();
            try {
                deflateBlock(*b, m_level, m_memLevel, m_strategy);
            } catch (const std::bad_alloc &) {
                b->error = Z_MEM_ERROR;
            }
            {
                const std::lock_guard<std::mutex> lock(m_mutex);
                b->done = true;
            }
            m_changed.notify_all();
        }
    }

    // Copies the deflated blocks, in order, into the caller's output; waits for the next one
    // only when finishing. Z_STREAM_END once the last byte is out.
    int handOut(z_streamp strm, bool wait)
    {
        while (strm->avail_out > 0 && !m_blocks.empty()) {
            Block &b = *m_blocks.front();
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                if (!b.done) {
                    if (!wait)
                        return Z_OK;
                    m_changed.wait(lock, [&b] { return b.done; });
                }
            }
            if (b.error != Z_OK) {
                m_failed = b.error;
                return m_failed;
            }
            const size_t n = std::min<size_t>(strm->avail_out, b.out.size() - m_handedOut);
            std::memcpy(strm->next_out, b.out.data() + m_handedOut, n);
            strm->next_out += n;
            strm->avail_out -= uInt(n);
            strm->total_out += uLong(n);
            m_handedOut += n;
            if (m_handedOut == b.out.size()) {
                m_blocks.pop_front();
                m_handedOut = 0;
            }
        }
        return m_finishing && m_blocks.empty() ? Z_STREAM_END : Z_OK;
    }

    const int m_level, m_memLevel, m_strategy;
    std::string m_current; // the block being gathered
    std::string m_window;  // the last bytes gathered before it
    std::deque<std::shared_ptr<Block>> m_blocks; // in stream order, until handed out
    size_t m_handedOut = 0;                      // bytes of the first block already handed out
    bool m_finishing = false;
    int m_failed = Z_OK;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::shared_ptr<Block>> m_waiting; // blocks for the threads
    bool m_closing = false;
    std::vector<std::thread> m_threads;
};

// The streams of this thread deflated in blocks.
thread_local std::vector<std::pair<z_streamp, std::unique_ptr<BlockDeflater>>> t_blockStreams;

BlockDeflater *blockDeflaterOf(z_streamp strm)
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
            t_blockStreams.emplace_back(strm, std::make_unique<BlockDeflater>(level, memLevel, strategy));
        } catch (...) {
            // deflated the usual way
        }
    }
    return rc;
}

extern "C" __attribute__((visibility("default"))) int deflate(z_streamp strm, int flush)
{
    if (!t_blockStreams.empty())
        if (BlockDeflater *b = blockDeflaterOf(strm))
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
