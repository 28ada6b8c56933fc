#include "archiveformats.h"

#include "littleendian.h"

namespace corvanta::base {

std::string missingPartReason(std::uint32_t part, std::string_view partName)
{
    return "part " + std::to_string(part) + " of the set is missing (" + std::string(partName) +
           ")";
}

std::optional<std::size_t> zipEndRecordIn(std::span<const std::uint8_t> tail)
{
    constexpr std::uint32_t kSignature = 0x06054b50; // "PK\5\6"
    if (tail.size() < kZipEndRecordSize)
        return std::nullopt;
    for (std::size_t at = tail.size() - kZipEndRecordSize + 1; at-- > 0;) {
        if (littleEndian32(tail.data() + at) == kSignature &&
            littleEndian16(tail.data() + at + 20) == tail.size() - at - kZipEndRecordSize)
            return at;
    }
    return std::nullopt;
}

} // namespace corvanta::base
