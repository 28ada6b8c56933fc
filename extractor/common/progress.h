#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <thread>

namespace corvanta::extractor {

// Machine-readable progress for a front end: "PROGRESS <bytes done> <bytes total>" lines on
// the given stream, the first at 0 at once, at most four a second while bytes are added (for a
// total of 1 MiB or more), and a last one at 100 % when the work is over.
class Progress
{
public:
    Progress(std::ostream& out, uint64_t total);
    ~Progress(); // prints the last line
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void add(uint64_t bytes) { m_done.fetch_add(bytes, std::memory_order_relaxed); }

private:
    void print(uint64_t done);

    std::ostream& m_out;
    const uint64_t m_total;
    std::atomic<uint64_t> m_done{0};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace corvanta::extractor
