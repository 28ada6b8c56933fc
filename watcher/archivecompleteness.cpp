#include "archivecompleteness.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <unistd.h>
#include <vector>

namespace corvanta::watcher {
namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::uint64_t kEndSize = 22;
constexpr std::uint64_t kZip64LocatorSize = 20;
constexpr std::uint64_t kZip64EndSize = 56;
constexpr std::uint64_t kMaxCommentSize = 0xffff;

std::uint64_t little(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t width)
{
    std::uint64_t value = 0;
    for (std::size_t i = width; i-- > 0;)
        value = value << 8 | bytes[at + i];
    return value;
}

// The offset of the end record whose comment reaches exactly to the end of the file.
std::optional<std::uint64_t> findEndRecord(std::uint64_t size, const ReadAt& read)
{
    const std::uint64_t tailSize = std::min(size, kEndSize + kMaxCommentSize);
    std::vector<std::uint8_t> tail(tailSize);
    if (!read(size - tailSize, tail))
        return std::nullopt;
    for (std::uint64_t at = tailSize - kEndSize + 1; at-- > 0;) {
        if (little(tail, at, 4) == kEndSignature &&
            little(tail, at + 20, 2) == tailSize - at - kEndSize)
            return size - tailSize + at;
    }
    return std::nullopt;
}

} // namespace

bool isCompleteArchive(std::uint64_t size, const ReadAt& read)
{
    if (size < kEndSize)
        return false;
    const auto endAt = findEndRecord(size, read);
    if (!endAt)
        return false;
    std::uint8_t end[kEndSize];
    if (!read(*endAt, end))
        return false;
    std::uint64_t directorySize = little(end, 12, 4);
    std::uint64_t directoryOffset = little(end, 16, 4);
    std::uint64_t directoryEnd = *endAt; // where the directory must stop

    std::uint8_t locator[kZip64LocatorSize];
    const bool zip64 = *endAt >= kZip64LocatorSize && read(*endAt - kZip64LocatorSize, locator) &&
                       little(locator, 0, 4) == kZip64LocatorSignature;
    if (zip64) {
        const std::uint64_t recordAt = little(locator, 8, 8);
        const std::uint64_t locatorAt = *endAt - kZip64LocatorSize;
        std::uint8_t record[kZip64EndSize];
        if (recordAt > locatorAt || locatorAt - recordAt < kZip64EndSize ||
            !read(recordAt, record) || little(record, 0, 4) != kZip64EndSignature)
            return false;
        directorySize = little(record, 40, 8);
        directoryOffset = little(record, 48, 8);
        directoryEnd = recordAt;
    } else if (directorySize == 0xffffffff || directoryOffset == 0xffffffff) {
        return false; // needs the ZIP64 record, which has not arrived
    }

    if (directoryOffset > directoryEnd || directorySize > directoryEnd - directoryOffset)
        return false;
    if (directorySize == 0)
        return true;
    // Data put before the archive (a self-extractor) shifts the offsets, never the place of
    // the directory right before its end record.
    std::uint8_t header[4];
    return read(directoryEnd - directorySize, header) &&
           little(header, 0, 4) == kCentralHeaderSignature;
}

bool isCompleteArchive(int fd, std::uint64_t size)
{
    return isCompleteArchive(size, [fd](std::uint64_t offset, std::span<std::uint8_t> buffer) {
        std::size_t done = 0;
        while (done < buffer.size()) {
            const ssize_t n = ::pread(fd, buffer.data() + done, buffer.size() - done,
                                      static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    });
}

} // namespace corvanta::watcher
