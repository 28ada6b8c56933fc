#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace extractor {

// Reads size bytes of the archive at offset; false when they are not all there.
using ArchiveBytes = std::function<bool(uint64_t offset, uint8_t* out, size_t size)>;

// The largest PPMd model any folder of a 7z archive asks for, read from its header (decoded
// first when the header itself is packed with LZMA or LZMA2). libarchive allocates a PPMd model
// whole, at whatever size the archive names, so this is looked at before it reads anything.
// 0 when no folder uses PPMd, or when the header is not one this can read (libarchive then
// reports the damage itself).
uint64_t sevenZipPpmdMemory(const ArchiveBytes& read, uint64_t archiveSize);

} // namespace extractor
