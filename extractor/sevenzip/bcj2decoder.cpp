/*
 * Puts x86 code back together from four streams by turning absolute branch targets into relative
 * ones again. The read loop copies plain bytes from the main stream up to a branch opcode, asks
 * decodeConverted whether that opcode's target was moved, and if so has takeTarget fetch it into
 * m_pending, which the next round gives out. m_position counts the bytes given out and m_previous
 * keeps the last one as context, so a call can stop wherever its buffer is full and the next one
 * goes on from there.
 */
#include "sevenzip/bcj2decoder.h"

#include <algorithm>

namespace corvanta::extractor {

namespace {

constexpr uint32_t kTopValue = uint32_t(1) << 24;
constexpr unsigned kProbabilityBits = 11;
constexpr uint16_t kProbabilityOne = uint16_t(1) << kProbabilityBits;
constexpr unsigned kAdaptShift = 5;
constexpr size_t kE9Probability = 256;
constexpr size_t kJccProbability = 257;
constexpr const char* kDamaged = "damaged data";

// An opcode whose target the encoder may have moved: CALL, JMP, or a two-byte Jcc.
bool isBranch(uint8_t previous, uint8_t byte)
{
    return (byte & 0xFE) == 0xE8 || (previous == 0x0F && (byte & 0xF0) == 0x80);
}

} // namespace

Bcj2Decoder::Bcj2Decoder(ChunkSource main, ChunkSource call, ChunkSource jump,
                         ChunkSource rangeCoded, uint64_t outputSize)
    : m_main(std::move(main)), m_call(std::move(call), 16 << 10), m_jump(std::move(jump), 16 << 10),
      m_rangeCoded(std::move(rangeCoded), 16 << 10), m_outputSize(outputSize)
{
    m_probabilities.fill(kProbabilityOne / 2);
}

Result<void> Bcj2Decoder::startRangeDecoder()
{
    for (int i = 0; i < 5; ++i) {
        uint8_t byte = 0;
        if (!m_rangeCoded.next(byte))
            return Failure{m_rangeCoded.reasonOr(kDamaged)};
        // m_code holds 32 bits, so the first of the five bytes is shifted out again and the last
        // four remain.
        m_code = (m_code << 8) | byte;
    }
    m_started = true;
    return {};
}

bool Bcj2Decoder::decodeConverted(uint16_t probabilityIndex, bool& converted)
{
    uint16_t& probability = m_probabilities[probabilityIndex];
    // The range is split in proportion to the probability of "not converted". At the start that is
    // 1024 of 2048, so bound is 0x1FFFFF * 1024 = 0x7FFFFC00. A code below it means not converted
    // and moves the probability up to 1056; otherwise it drops to 992. The shift keeps it between
    // 31 and 2017, so neither outcome is left without a share of the range.
    const uint32_t bound = (m_range >> kProbabilityBits) * probability;
    if (m_code < bound) {
        m_range = bound;
        probability = uint16_t(probability + ((kProbabilityOne - probability) >> kAdaptShift));
        converted = false;
    } else {
        m_range -= bound;
        m_code -= bound;
        probability = uint16_t(probability - (probability >> kAdaptShift));
        converted = true;
    }
    // One byte is enough: the range was at least 2^24 before the split and the smaller share is at
    // least 31/2048 of that, so a single shift by 8 brings it back above 2^24.
    if (m_range < kTopValue) {
        uint8_t byte = 0;
        if (!m_rangeCoded.next(byte))
            return false;
        m_range <<= 8;
        m_code = (m_code << 8) | byte;
    }
    return true;
}

Result<void> Bcj2Decoder::takeTarget(PulledBytes& stream)
{
    uint32_t absolute = 0;
    for (int i = 0; i < 4; ++i) {
        uint8_t byte = 0;
        if (!stream.next(byte))
            return Failure{stream.reasonOr(kDamaged)};
        absolute = (absolute << 8) | byte;
    }
    // Relative to the end of the 4 bytes, in the 32-bit address space the encoder counted in.
    const uint32_t relative = absolute - uint32_t(m_position + 4);
    // With m_position at 0x100 and an absolute target of 0x1234, relative is 0x1234 - 0x104 =
    // 0x1130, given out as 30 11 00 00.
    for (unsigned i = 0; i < 4; ++i)
        m_pending[i] = uint8_t(relative >> (8 * i));
    m_pendingFrom = 0;
    // The output may end inside a target; only the bytes that still belong to it are given out.
    m_pendingTo = unsigned(std::min<uint64_t>(4, m_outputSize - m_position));
    m_previous = uint8_t(relative >> 24);
    return {};
}

Result<size_t> Bcj2Decoder::read(uint8_t* buffer, size_t capacity)
{
    if (!m_started && m_outputSize > 0)
        if (Result<void> started = startRangeDecoder(); !started)
            return Failure{started.reason()};
    size_t given = 0;
    while (given < capacity) {
        if (m_pendingFrom < m_pendingTo) {
            const size_t count = std::min<size_t>(m_pendingTo - m_pendingFrom, capacity - given);
            std::copy_n(m_pending.data() + m_pendingFrom, count, buffer + given);
            m_pendingFrom += unsigned(count);
            m_position += count;
            given += count;
            continue;
        }
        if (m_position == m_outputSize)
            break;
        if (!m_main.fill())
            return Failure{m_main.reasonOr(kDamaged)};
        // Plain bytes up to and including the next branch opcode, straight from the buffer.
        const uint8_t* in = m_main.ready();
        const size_t span =
            std::min<uint64_t>({m_main.readyCount(), capacity - given, m_outputSize - m_position});
        size_t taken = 0;
        bool branch = false;
        uint8_t previous = m_previous;
        while (taken < span) {
            const uint8_t byte = in[taken++];
            branch = isBranch(previous, byte);
            if (branch) {
                // Keeps the byte before the opcode, not the opcode itself, because it chooses the
                // probability for an E8 below. It may come from an earlier buffer or an earlier
                // call.
                m_previous = previous;
                previous = byte;
                break;
            }
            previous = byte;
        }
        std::copy_n(in, taken, buffer + given);
        m_main.consume(taken);
        given += taken;
        m_position += taken;
        const uint8_t opcode = previous;
        if (!branch) {
            m_previous = previous;
            continue;
        }
        // The opcode that ends the output has no decision coded after it.
        if (m_position == m_outputSize) {
            m_previous = opcode;
            break;
        }
        const uint16_t probability = opcode == 0xE8   ? m_previous
                                     : opcode == 0xE9 ? kE9Probability
                                                      : kJccProbability;
        bool converted = false;
        // Decided in the same round as the opcode, even when the caller's buffer is now full;
        // otherwise the next call would take the byte after the opcode for plain code and lose
        // step with the coded decisions.
        if (!decodeConverted(probability, converted))
            return Failure{m_rangeCoded.reasonOr(kDamaged)};
        if (!converted) {
            m_previous = opcode;
            continue;
        }
        if (Result<void> taken4 = takeTarget(opcode == 0xE8 ? m_call : m_jump); !taken4)
            return Failure{taken4.reason()};
    }
    return given;
}

} // namespace corvanta::extractor
