#pragma once

// A ChunkSource read a byte or a few at a time, through a buffer of its own, for the coders that
// take their input in such small steps (BCJ2's streams, PPMd's range coder).

#include "common/chunks.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace corvanta::extractor {

class PulledBytes
{
public:
    explicit PulledBytes(ChunkSource source, size_t bufferSize = size_t(64) << 10)
        : m_source(std::move(source)), m_buffer(new uint8_t[bufferSize]), m_capacity(bufferSize)
    {
    }

    // Makes at least one byte ready unless the stream is at its end (then false) or failed
    // (then failed() tells why).
    bool fill()
    {
        if (m_position < m_size)
            return true;
        if (m_failed || m_ended)
            return false;
        Result<size_t> got = m_source(m_buffer.get(), m_capacity);
        if (!got) {
            m_failed = true;
            m_reason = got.reason();
            return false;
        }
        m_position = 0;
        m_size = got.value();
        m_ended = m_size == 0;
        return m_size > 0;
    }

    // The next byte, or false at the stream's end or failure.
    bool next(uint8_t& byte)
    {
        if (m_position == m_size && !fill())
            return false;
        byte = m_buffer[m_position++];
        return true;
    }

    // The bytes ready now (at least one after fill() gave true), taken with consume().
    const uint8_t* ready() const { return m_buffer.get() + m_position; }
    size_t readyCount() const { return m_size - m_position; }
    void consume(size_t count) { m_position += count; }

    bool failed() const { return m_failed; }
    // The source's own reason when it failed, else what the caller names.
    std::string reasonOr(const char* otherwise) const
    {
        return m_failed ? m_reason : std::string(otherwise);
    }

private:
    ChunkSource m_source;
    std::unique_ptr<uint8_t[]> m_buffer;
    size_t m_capacity;
    size_t m_position = 0;
    size_t m_size = 0;
    bool m_ended = false;
    bool m_failed = false;
    std::string m_reason;
};

} // namespace corvanta::extractor
