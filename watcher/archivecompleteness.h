#pragma once

// Whether a ZIP archive has fully arrived, told from its own structure: its end of central
// directory record (with the ZIP64 record where it has one) sits at the very end of the file,
// and the central directory it points to lies inside the file, right before that record. A
// copy that is still being written ends in the middle of some entry and fails this test.

#include <cstdint>
#include <functional>
#include <span>

namespace corvanta::watcher {

// Reads exactly buffer.size() bytes at offset; false when it cannot.
using ReadAt = std::function<bool(std::uint64_t offset, std::span<std::uint8_t> buffer)>;

bool isCompleteArchive(std::uint64_t size, const ReadAt& read);

// The same for an open file of the given size.
bool isCompleteArchive(int fd, std::uint64_t size);

} // namespace corvanta::watcher
