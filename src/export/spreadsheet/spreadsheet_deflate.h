#pragma once
// A raw deflate stream deflated in blocks on two threads, for the workbook parts: the zlib
// stand-ins of the packing library and the writer's own sheet rows both deflate through it.
//
// The input is gathered a block (1 MiB) at a time; each full block is deflated on its own on one
// of the threads, primed with the 32 KiB before it (as the reader's window will hold them), and
// ended with a sync flush, which ends it on a byte boundary, so that the blocks one after the
// other are one valid deflate stream. The last block either closes the stream (Ending::Closed) or
// ends on a sync flush too (Ending::Open), so that more deflated bytes may follow it in the same
// stream. Output is handed out in stream order. Memory stays bounded: the gathering waits while
// enough blocks are ahead of the threads.
#include <zlib.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace pkq {

class XlsxBlockDeflater {
public:
    enum class Ending { Closed, Open };
    static constexpr size_t blockBytes = size_t(1) << 20;

    // withCrc: the CRC-32 of the input is computed too, a block at a time on the threads.
    XlsxBlockDeflater(int level, int memLevel, int strategy, Ending ending, bool withCrc);
    ~XlsxBlockDeflater();
    XlsxBlockDeflater(const XlsxBlockDeflater &) = delete;
    XlsxBlockDeflater &operator=(const XlsxBlockDeflater &) = delete;

    // Takes bytes of the stream; every full block goes to the threads. May throw std::bad_alloc
    // or std::system_error (no thread to deflate on).
    void add(const char *data, size_t size);
    // No more input: the rest goes as the last block. When no block went to the threads, the
    // whole stream is deflated at once on the calling thread, exactly as zlib alone deflates it.
    void finish();
    // True once a block went to the threads; until then the input is all in gathered().
    bool inBlocks() const { return !m_blocks.empty() || m_submitted; }
    // The input gathered and not yet in a block.
    std::string &gathered() { return m_current; }

    // The deflated bytes of the first block not yet handed out completely, in stream order;
    // empty when none is ready (waiting for it when wait is true) or on error().
    std::string_view ready(bool wait);
    // The first n bytes of ready() are handed out.
    void consume(size_t n);
    // finish() was called and every deflated byte is handed out.
    bool done() const { return m_finishing && m_blocks.empty(); }
    // A zlib error code, Z_OK while all goes well.
    int error() const { return m_failed; }
    void fail(int code) { m_failed = code; }

    // Input taken so far, and the CRC-32 of the input of the blocks handed out so far (all of it
    // once done()).
    std::uint64_t totalIn() const { return m_totalIn; }
    uLong crc() const { return m_crc; }

    // Deflates data in one go, raw, appending to out: closing the stream, or ending on a sync
    // flush (byte boundary) when more of the stream follows. A zlib error code.
    static int deflateOnce(const char *data, size_t size, int level, int memLevel, int strategy, bool close,
                           std::string &out);

private:
    struct Block;
    void submit(bool last);
    void work();
    void popFront();

    const int m_level, m_memLevel, m_strategy;
    const Ending m_ending;
    const bool m_withCrc;
    std::string m_current; // the block being gathered
    std::string m_window;  // the last bytes gathered before it
    std::deque<std::shared_ptr<Block>> m_blocks; // in stream order, until handed out
    size_t m_handedOut = 0;                      // bytes of the first block already handed out
    bool m_submitted = false;
    bool m_finishing = false;
    int m_failed = Z_OK;
    std::uint64_t m_totalIn = 0;
    uLong m_crc = 0;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::shared_ptr<Block>> m_waiting; // blocks for the threads
    std::vector<std::string> m_spareIn, m_spareOut; // buffers of blocks done, for the next ones
    bool m_closing = false;
    std::vector<std::thread> m_threads;
};

} // namespace pkq
