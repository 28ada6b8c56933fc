#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace extractor {

// Where one entry's bytes lie in the archive image. libzip reads the structure; it does not
// tell where an entry's data starts, which the in-memory inflate needs.
struct EntryLocation
{
    uint64_t headerOffset = 0; // local header
    uint64_t dataOffset = 0;   // first byte of the stored or compressed data
    uint64_t compressedSize = 0;
    uint64_t size = 0;
    uint32_t crc = 0;
};

// Walks the central directory (zip64 included) in order, so index i matches libzip's index i.
// Fails with a plain reason on anything that does not fit inside the image.
bool locateEntries(std::span<const uint8_t> image, std::vector<EntryLocation>& entries,
                   std::string& reason);

// True when the byte ranges of two entries (local header through data) overlap: the trick of
// the overlapping-file zip bomb, where one small kernel is inflated again and again.
bool entriesOverlap(std::vector<EntryLocation> entries);

} // namespace extractor
