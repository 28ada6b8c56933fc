#include "common/progress.h"

#include "extractorprotocol.h"

#include <algorithm>
#include <chrono>

namespace corvanta::extractor {

namespace {
constexpr std::chrono::milliseconds kInterval{250};
}

Progress::Progress(std::ostream& out, uint64_t total) : m_out(out), m_total(total)
{
    print(0);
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
    m_thread.join();
    print(m_total);
}

void Progress::print(uint64_t done)
{
    m_out << exchange::formatProgressLine(done, m_total) << '\n';
    m_out.flush();
}

} // namespace corvanta::extractor
