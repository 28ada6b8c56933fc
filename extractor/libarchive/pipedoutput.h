#pragma once

#include "common/destination.h"
#include "common/result.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace corvanta::extractor {

// A large file's bytes written by a thread of its own while the reading thread decodes the next
// ones: decoding and writing each take about as long on a large entry, and libarchive does one
// after the other. The bytes are handed over in pieces, a few at most in flight.
class PipedOutput
{
public:
    explicit PipedOutput(OutputFile& out) : m_out(out) {}
    ~PipedOutput() { static_cast<void>(finish()); }
    PipedOutput(const PipedOutput&) = delete;
    PipedOutput& operator=(const PipedOutput&) = delete;

    Result<void> write(const void* data, size_t size)
    {
        const auto* p = static_cast<const uint8_t*>(data);
        while (size > 0) {
            m_filling.reserve(kPiece);
            const size_t take = std::min(size, kPiece - m_filling.size());
            m_filling.insert(m_filling.end(), p, p + take);
            p += take;
            size -= take;
            if (m_filling.size() == kPiece && !handOver())
                return Failure{m_failure};
        }
        return {};
    }

    // size bytes of zeros, written as a hole in their turn.
    Result<void> hole(uint64_t size)
    {
        if (!handOver(size))
            return Failure{m_failure};
        return {};
    }

    // Waits until every byte is written; the first write error, if any.
    Result<void> finish()
    {
        if (!m_filling.empty())
            handOver();
        if (m_thread.joinable()) {
            {
                std::lock_guard lock(m_mutex);
                m_done = true;
            }
            m_changed.notify_all();
            m_thread.join();
        }
        if (m_failed)
            return Failure{m_failure};
        return {};
    }

private:
    static constexpr size_t kPiece = size_t(1) << 20;
    static constexpr size_t kInFlight = 3;

    // The bytes being filled, then a hole of that size (0: none).
    bool handOver(uint64_t hole = 0)
    {
        if (!m_thread.joinable() && !m_threadless) {
            try {
                m_thread = std::thread([this] { run(); });
            } catch (const std::system_error&) {
                m_threadless = true; // no thread to be had: written here
            }
        }
        if (m_threadless) {
            Result<void> w = m_out.write(m_filling.data(), m_filling.size());
            if (w && hole > 0)
                w = m_out.hole(hole);
            m_filling.clear();
            if (!w) {
                m_failed = true;
                m_failure = w.reason();
            }
            return !m_failed;
        }
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_pieces.size() < kInFlight || m_failed; });
        if (m_failed)
            return false;
        m_pieces.push_back({std::move(m_filling), hole});
        m_filling.clear();
        if (!m_spare.empty()) {
            m_filling = std::move(m_spare.back());
            m_spare.pop_back();
        }
        m_changed.notify_all();
        return true;
    }

    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [&] { return m_done || !m_pieces.empty(); });
            if (m_pieces.empty())
                return;
            Piece piece = std::move(m_pieces.front());
            m_pieces.pop_front();
            const bool failedBefore = m_failed;
            lock.unlock();
            Result<void> w;
            if (!failedBefore)
                w = m_out.write(piece.bytes.data(), piece.bytes.size());
            if (!failedBefore && w && piece.hole > 0)
                w = m_out.hole(piece.hole);
            piece.bytes.clear();
            lock.lock();
            if (!w && !m_failed) {
                m_failed = true;
                m_failure = w.reason();
            }
            m_spare.push_back(std::move(piece.bytes));
            m_changed.notify_all();
        }
    }

    struct Piece
    {
        std::vector<uint8_t> bytes;
        uint64_t hole = 0; // zeros after the bytes
    };

    OutputFile& m_out;
    std::vector<uint8_t> m_filling;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Piece> m_pieces;
    std::vector<std::vector<uint8_t>> m_spare;
    bool m_done = false;
    bool m_failed = false;
    bool m_threadless = false;
    std::string m_failure;
    std::thread m_thread;
};

} // namespace corvanta::extractor
