#pragma once

#include "littleendian.h"

#include <cstddef>
#include <cstdint>

namespace corvanta::extractor {

// What the extractor needs to know of a 7z archive before libarchive reads it (those our own
// reader hands over: the ones using BCJ2 or PPMd), from its header
// (decoded first when the header itself is packed with LZMA or LZMA2).
struct SevenZipFacts
{
    // The largest PPMd model any folder asks for: libarchive allocates a PPMd model whole, at
    // whatever size the archive names, so this is looked at before it reads anything. 0 when
    // no folder uses PPMd.
    uint64_t ppmdMemory = 0;
    // Folders (runs of data packed together) and the most files one of them holds. Every file
    // in a folder of its own (a non-solid archive) can be decoded apart from the others.
    uint64_t folders = 0;
    uint64_t mostFilesInAFolder = 0;
    // The largest LZMA or LZMA2 dictionary or PPMd model of the files' folders: about what one
    // reader needs to decode any of them.
    uint64_t largestDecoder = 0;
    // The most bytes any coder of the archive (of its files' folders or its packed header)
    // gives out. An LZMA decoder never reaches back further than what it has given out, so no
    // dictionary needs to be larger than this, whatever size the coder declares.
    uint64_t largestOutput = 0;
};

// All zero when the archive is no 7z, or its header is not one this can read (libarchive then
// reports the damage itself).
SevenZipFacts sevenZipFacts(const base::ReadAt& read, uint64_t archiveSize);

} // namespace corvanta::extractor
