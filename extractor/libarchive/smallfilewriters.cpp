#include "libarchive/smallfilewriters.h"

#include <algorithm>
#include <system_error>

namespace corvanta::extractor {

namespace {

// Bytes waiting for the writer threads at most: the writers are the slower side, so a small
// queue keeps them busy, and every page it uses is touched fresh once.
constexpr uint64_t kQueueBudget = uint64_t(4) << 20;
// Buffers of written small files kept for reuse at most.
constexpr uint64_t kSpareBudget = uint64_t(4) << 20;
// Small files' buffers: 4 KB, 8 KB, ... up to the largest small file.
constexpr size_t kSmallestBuffer = size_t(4) << 10;
// What a queued file costs beyond its bytes, counted against the queue's budget.
constexpr uint64_t kTaskOverhead = 256;
// An idle writer is woken once this many files or bytes wait: waking one for each small file
// cost a task switch per file, and with a dozen writers that was most of the reading thread's
// time. Writers awake take what comes until the queue is empty.
constexpr size_t kWakeFiles = 16;
constexpr uint64_t kWakeBytes = uint64_t(256) << 10;

} // namespace

SmallFileWriters::~SmallFileWriters()
{
    stop();
}

void SmallFileWriters::start(unsigned threads)
{
    for (unsigned t = 0; t < threads; ++t) {
        try {
            m_writers.emplace_back([this] { writeQueued(); });
        } catch (const std::system_error&) {
            break; // the reading thread writes what no writer takes
        }
    }
}

void SmallFileWriters::queue(Entry& e, std::vector<uint8_t> data, bool replace)
{
    if (m_writers.empty())
        return m_write(e, data, replace);
    std::unique_lock lock(m_queueMutex);
    if (m_queuedBytes >= kQueueBudget) {
        // Full: the writers are behind; wait until they have written half of it rather
        // than being woken for each file they finish.
        ++m_readersWaiting;
        m_queueSpace.wait(lock, [&] { return m_queuedBytes <= kQueueBudget / 2; });
        --m_readersWaiting;
    }
    m_queuedBytes += data.size() + kTaskOverhead;
    m_tasks.push_back({&e, std::move(data), replace});
    if (m_idleWriters > 0 && (m_tasks.size() >= kWakeFiles || m_queuedBytes >= kWakeBytes ||
                              m_idleWriters == m_writers.size()))
        m_queueReady.notify_one();
}

void SmallFileWriters::writeQueued()
{
    WriteTask task;
    for (bool written = false;; written = true) {
        {
            std::unique_lock lock(m_queueMutex);
            if (written)
                returnTask(std::move(task));
            if (m_tasks.empty() && !m_done) {
                ++m_idleWriters;
                m_queueReady.wait(lock, [&] { return m_done || !m_tasks.empty(); });
                --m_idleWriters;
            }
            if (m_tasks.empty())
                return;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        m_write(*task.entry, task.data, task.replace);
    }
}

void SmallFileWriters::returnTask(WriteTask task)
{
    m_queuedBytes -= task.data.size() + kTaskOverhead;
    const size_t capacity = task.data.capacity();
    if (capacity > 0 && m_spareBytes + capacity <= kSpareBudget) {
        m_spareBytes += capacity;
        m_spare[sizeClass(capacity)].push_back(std::move(task.data));
    }
    if (m_readersWaiting > 0 && m_queuedBytes <= kQueueBudget / 2)
        m_queueSpace.notify_all();
}

size_t SmallFileWriters::sizeClass(size_t capacity)
{
    size_t k = 0;
    while (k + 1 < kSizeClasses && (kSmallestBuffer << k) < capacity)
        ++k;
    return k;
}

std::vector<uint8_t> SmallFileWriters::bufferFor(size_t size)
{
    const size_t k = sizeClass(size);
    {
        std::lock_guard lock(m_queueMutex);
        if (!m_spare[k].empty()) {
            std::vector<uint8_t> data = std::move(m_spare[k].back());
            m_spare[k].pop_back();
            m_spareBytes -= data.capacity();
            data.clear();
            return data;
        }
    }
    std::vector<uint8_t> data;
    data.reserve(std::max(size, kSmallestBuffer << k));
    return data;
}

void SmallFileWriters::waitUntilWritten()
{
    std::unique_lock lock(m_queueMutex);
    ++m_readersWaiting;
    m_queueSpace.wait(lock, [&] { return m_queuedBytes == 0; });
    --m_readersWaiting;
}

void SmallFileWriters::stop()
{
    {
        std::lock_guard lock(m_queueMutex);
        m_done = true;
    }
    m_queueReady.notify_all();
    for (std::thread& t : m_writers)
        t.join();
    m_writers.clear();
}

} // namespace corvanta::extractor
