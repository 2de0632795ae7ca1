#pragma once
// Writes the blocks of an export to its file on a thread of its own, so that the next block is
// made while the last one goes to the disk. At most one block waits: a caller that makes blocks
// faster than the disk takes them waits for it.
#include <QString>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

class QIODevice;

namespace pkq {

class BlockWriter {
public:
    explicit BlockWriter(QIODevice &device);
    // Waits for the block being written; a block not yet written is dropped (the caller cancels
    // the file on that way out).
    ~BlockWriter();
    BlockWriter(const BlockWriter &) = delete;
    BlockWriter &operator=(const BlockWriter &) = delete;

    // Hands the bytes of block over; block comes back empty (with the capacity of an earlier
    // block). False when an earlier write failed: nothing more is written, see finish().
    bool submit(std::string &block);
    // Waits until every block handed over is written, and ends the thread. False when a write
    // failed; the device's error string then tells why.
    bool finish();

private:
    void run();

    QIODevice &m_device;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_waiting; // the block handed over, not yet taken by the thread
    bool m_hasWaiting = false;
    bool m_busy = false; // the thread is writing a block
    bool m_closing = false;
    bool m_failed = false;
    std::thread m_thread;
};

} // namespace pkq
