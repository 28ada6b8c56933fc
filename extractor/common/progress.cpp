#include "common/progress.h"

#include "extractorprotocol.h"

#include <algorithm>
#include <chrono>

namespace corvanta::extractor {

namespace {
constexpr std::chrono::milliseconds kInterval{250};
// Less than this is written long before a first line in between would be due: no thread is
// started for it (most archives that arrive are this small, and their whole run costs little
// more than starting one).
constexpr uint64_t kLinesBetweenFrom = uint64_t(1) << 20;
} // namespace

Progress::Progress(std::ostream& out, uint64_t total) : m_out(out), m_total(total)
{
    print(0);
    if (total < kLinesBetweenFrom)
        return;
    m_thread = std::thread([this] {
        uint64_t shown = 0;
        std::unique_lock lock(m_mutex);
        while (!m_wake.wait_for(lock, kInterval, [this] { return m_stop; })) {
            const uint64_t done = std::min(m_done.load(std::memory_order_relaxed), m_total);
            if (done != shown) {
                print(done);
                shown = done;
            }
        }
    });
}

Progress::~Progress()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
    print(m_total);
}

void Progress::print(uint64_t done)
{
    m_out << exchange::formatProgressLine(done, m_total) << '\n';
    m_out.flush();
}

} // namespace corvanta::extractor
