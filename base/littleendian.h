#pragma once

// Numbers as archive formats store them, least significant byte first, and the one way the
// readers of archive headers are handed an archive's bytes. Plain C++ (no Qt).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace corvanta::base {

// The unsigned number in the width bytes at p (at most 8), least significant byte first.
constexpr std::uint64_t littleEndian(const std::uint8_t* p, std::size_t width)
{
    std::uint64_t value = 0;
    for (std::size_t i = width; i-- > 0;)
        value = value << 8 | p[i];
    return value;
}

constexpr std::uint16_t littleEndian16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(littleEndian(p, 2));
}

constexpr std::uint32_t littleEndian32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(littleEndian(p, 4));
}

constexpr std::uint64_t littleEndian64(const std::uint8_t* p)
{
    return littleEndian(p, 8);
}

// Fills buffer with the archive's bytes from offset on; false when they are not all there.
using ReadAt = std::function<bool(std::uint64_t offset, std::span<std::uint8_t> buffer)>;

} // namespace corvanta::base
