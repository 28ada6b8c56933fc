#pragma once

#include "sevenzipheader.h"

#include <cstdint>

namespace corvanta::extractor {

// The largest PPMd model the files of a RAR 4 archive (or of the volumes of a set, read joined)
// ask for where their data starts. libarchive allocates a RAR PPMd model whole, up to 256 MB,
// at whatever size the data names, so this is looked at before it reads anything. Only files
// that start a stream are looked at (a solid file or a continued part goes on with the model
// already made). 0 when no file starts with a PPMd block, when the file is not RAR 4, or when
// its headers are encrypted.
uint64_t rar4PpmdMemory(const ArchiveBytes& read, uint64_t archiveSize);

} // namespace corvanta::extractor
