#pragma once

// A non-solid 7z whose files each have a folder of their own is decoded by several libarchive
// readers at once, each over a run of its files (LibarchiveExtraction::decodeDeferred).

#include "extractor.h"
#include "libarchive/openedarchive.h"

namespace corvanta::extractor {

// Another reader of an opened 7z archive, over the same open files (so it reads the archive the
// first one reads, even if its name now leads elsewhere).
Result<void> openAgain(const LibarchiveApi& api, const OpenedArchive& first, OpenedArchive& other,
                       Progress* progress);

// How many readers decode the archive at once: several for a 7z whose files each have a folder
// of their own (nothing is decoded twice), one for anything else.
unsigned decodingHandles(const OpenedArchive& opened, const Options& options);

} // namespace corvanta::extractor
