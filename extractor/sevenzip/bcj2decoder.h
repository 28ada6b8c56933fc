#pragma once

// 7-Zip's BCJ2 filter undone: x86 code whose CALL (E8) and JMP/Jcc (E9, 0F 8x) targets were
// moved out of the main stream into streams of their own, absolute and big-endian, and a range
// coded stream saying which opcodes were converted. Four streams in, the code out.

#include "common/chunks.h"
#include "sevenzip/pulledbytes.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace corvanta::extractor {

class Bcj2Decoder
{
public:
    Bcj2Decoder(ChunkSource main, ChunkSource call, ChunkSource jump, ChunkSource rangeCoded,
                uint64_t outputSize);

    // Up to capacity bytes of the code; 0 at its end. A stream that ends too soon is damaged
    // data.
    Result<size_t> read(uint8_t* buffer, size_t capacity);

private:
    Result<void> startRangeDecoder();
    // Whether the opcode just given out was converted; false with m_failure set on damage.
    bool decodeConverted(uint16_t probability, bool& converted);
    Result<void> takeTarget(PulledBytes& stream);

    PulledBytes m_main;
    PulledBytes m_call;
    PulledBytes m_jump;
    PulledBytes m_rangeCoded;
    uint64_t m_outputSize;
    uint64_t m_position = 0;
    uint8_t m_previous = 0;
    bool m_started = false;
    uint32_t m_range = 0xFFFFFFFF;
    uint32_t m_code = 0;
    // One for an E8 after each byte value, one for E9, one for the 0F 8x jumps.
    std::array<uint16_t, 258> m_probabilities{};
    // The converted target not yet given out, little-endian.
    std::array<uint8_t, 4> m_pending{};
    unsigned m_pendingFrom = 0;
    unsigned m_pendingTo = 0;
};

} // namespace corvanta::extractor
