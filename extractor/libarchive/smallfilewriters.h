#pragma once

#include "common/entry.h"

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace corvanta::extractor {

// Small files, read whole by the reading thread, written by threads of their own, so that the
// decoder keeps decoding while the file system works. The queue is bounded, and written files'
// buffers are kept for later files of about their size.
class SmallFileWriters
{
public:
    // Writes one file: called by a writer thread, or by the reading thread when none could be
    // had.
    using Write = std::function<void(Entry& e, const std::vector<uint8_t>& data, bool replace)>;

    explicit SmallFileWriters(Write write) : m_write(std::move(write)) {}
    ~SmallFileWriters();
    SmallFileWriters(const SmallFileWriters&) = delete;
    SmallFileWriters& operator=(const SmallFileWriters&) = delete;

    void start(unsigned threads);
    // The queue's locking is kept to one hand-over per file on each side: with thousands of
    // small files, waking a thread for every file cost more than writing some of them.
    void queue(Entry& e, std::vector<uint8_t> data, bool replace);
    // An empty buffer with room for size bytes, a written file's where there is one.
    std::vector<uint8_t> bufferFor(size_t size);
    // Until every queued file is written.
    void waitUntilWritten();
    // Writes what is queued, then ends the threads.
    void stop();

private:
    static constexpr size_t kSizeClasses = 9;

    // One small file, decoded, waiting for a writer thread.
    struct WriteTask
    {
        Entry* entry;
        std::vector<uint8_t> data;
        bool replace = false; // a later copy of a file this extraction wrote
    };

    void writeQueued();
    // A written task's bytes leave the queue, its buffer kept for a later file; the queue's
    // lock is held.
    void returnTask(WriteTask task);
    // Buffers come in powers of two from 4 KB, so that a written file's buffer fits a later
    // file of about its size: fresh memory costs a page fault per page on first touch, and the
    // many small files of a software archive add up.
    static size_t sizeClass(size_t capacity);

    const Write m_write;
    std::mutex m_queueMutex;
    std::condition_variable m_queueReady;
    std::condition_variable m_queueSpace;
    std::deque<WriteTask> m_tasks;
    uint64_t m_queuedBytes = 0;
    std::array<std::vector<std::vector<uint8_t>>, kSizeClasses> m_spare;
    uint64_t m_spareBytes = 0;
    unsigned m_idleWriters = 0;
    unsigned m_readersWaiting = 0;
    bool m_done = false;
    std::vector<std::thread> m_writers;
};

} // namespace corvanta::extractor
