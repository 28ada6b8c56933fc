#include "rarheader.h"

#include <algorithm>
#include <cstring>

namespace corvanta::extractor {

namespace {

constexpr uint8_t kMarker[7] = {'R', 'a', 'r', '!', 0x1a, 0x07, 0x00};
constexpr uint8_t kMainHeader = 0x73;
constexpr uint8_t kFileHeader = 0x74;
constexpr uint8_t kEndOfArchive = 0x7b;
constexpr unsigned kHeadersEncrypted = 0x0080; // in the main header
constexpr unsigned kLongBlock = 0x8000;        // a 4-byte data size follows the header's own
constexpr unsigned kContinuedFromBefore = 0x0001;
constexpr unsigned kPassword = 0x0004;
constexpr unsigned kSolid = 0x0010;
constexpr unsigned kDirectory = 0x00e0;
constexpr unsigned kLargeSizes = 0x0100;
constexpr uint8_t kStored = 0x30;
constexpr uint8_t kFirstVersionWithPpmd = 29;
// A hostile archive may name any number of tiny blocks; the look stays cheap.
constexpr int kMostBlocks = 1 << 20;

uint32_t littleEndian32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

uint64_t rar4PpmdMemory(const ArchiveBytes& read, uint64_t archiveSize)
{
    uint8_t start[sizeof kMarker];
    if (!read(0, start, sizeof start) || std::memcmp(start, kMarker, sizeof kMarker) != 0)
        return 0;
    uint64_t most = 0;
    uint64_t at = sizeof kMarker;
    for (int blocks = 0; blocks < kMostBlocks && at + 7 <= archiveSize; ++blocks) {
        uint8_t head[7];
        if (!read(at, head, sizeof head))
            break;
        // Each volume of a set read joined starts with its own marker.
        if (std::memcmp(head, kMarker, sizeof kMarker) == 0) {
            at += sizeof kMarker;
            continue;
        }
        const uint8_t type = head[2];
        const unsigned flags = head[3] | unsigned(head[4]) << 8;
        const unsigned headSize = head[5] | unsigned(head[6]) << 8;
        if (headSize < 7)
            break;
        if (type == kMainHeader && (flags & kHeadersEncrypted) != 0)
            break;
        uint64_t dataSize = 0;
        if (type == kFileHeader) {
            // Packed size, unpacked size, system, CRC, time, version, method, name size,
            // attributes.
            uint8_t fixed[25];
            if (headSize < 7 + sizeof fixed || !read(at + 7, fixed, sizeof fixed))
                break;
            dataSize = littleEndian32(fixed);
            if ((flags & kLargeSizes) != 0) {
                uint8_t high[4];
                if (headSize < 7 + sizeof fixed + 8 || !read(at + 7 + sizeof fixed, high, 4))
                    break;
                dataSize |= uint64_t(littleEndian32(high)) << 32;
            }
            const uint8_t version = fixed[17];
            const uint8_t method = fixed[18];
            const bool startsAStream = (flags & (kContinuedFromBefore | kPassword | kSolid)) == 0 &&
                                       (flags & kDirectory) != kDirectory;
            uint8_t first[2];
            // The first bit of a stream says PPMd; then its flags, and with 0x20 the model's
            // size in MB less one.
            if (startsAStream && version >= kFirstVersionWithPpmd && method != kStored &&
                dataSize >= 2 && read(at + headSize, first, sizeof first) &&
                (first[0] & 0x80) != 0 && (first[0] & 0x20) != 0)
                most = std::max(most, (uint64_t(first[1]) + 1) << 20);
        } else if ((flags & kLongBlock) != 0) {
            uint8_t size[4];
            if (headSize < 11 || !read(at + 7, size, sizeof size))
                break;
            dataSize = littleEndian32(size);
        }
        if (type == kEndOfArchive && at + headSize >= archiveSize)
            break;
        at += headSize + dataSize;
    }
    return most;
}

} // namespace corvanta::extractor
