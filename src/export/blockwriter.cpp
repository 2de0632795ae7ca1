// The export's writing thread: blocks handed over one at a time, written in order.
#include "export/blockwriter.h"

#include <QIODevice>

namespace pkq {

// m_thread is the last member declared, so the mutex, condition and flags are ready before run()
// uses them.
BlockWriter::BlockWriter(QIODevice &device) : m_device(device), m_thread([this] { run(); }) {}

BlockWriter::~BlockWriter()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_closing = true;
        // With the flag cleared, run() finds nothing waiting and returns instead of writing the
        // dropped block.
        m_hasWaiting = false;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

bool BlockWriter::submit(std::string &block)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // After a failure run() has ended and may leave m_hasWaiting set; without the m_failed test
    // this would wait forever.
    m_changed.wait(lock, [this] { return !m_hasWaiting || m_failed; });
    if (m_failed)
        return false;
    m_waiting.swap(block);
    block.clear();
    m_hasWaiting = true;
    lock.unlock();
    m_changed.notify_all();
    return true;
}

bool BlockWriter::finish()
{
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return (!m_hasWaiting && !m_busy) || m_failed; });
        m_closing = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    // Once the thread is joined nothing else sets m_failed, so it is read without the mutex.
    return !m_failed;
}

void BlockWriter::run()
{
    std::string writing;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [this] { return m_hasWaiting || m_closing; });
            if (!m_hasWaiting)
                return;
            // The emptied buffer of the last write goes back to the caller's side for reuse.
            writing.swap(m_waiting);
            m_hasWaiting = false;
            // Set under the same lock that clears m_hasWaiting, or finish() could see both false
            // before the write.
            m_busy = true;
        }
        m_changed.notify_all();
        const qint64 size = qint64(writing.size());
        // A short write is a failure too: 10 bytes taken of 12 end the thread.
        const bool written = m_device.write(writing.data(), size) == size;
        writing.clear();
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_busy = false;
            if (!written)
                m_failed = true;
        }
        m_changed.notify_all();
        if (!written)
            return;
    }
}

} // namespace pkq
