#pragma once

#include "common/destination.h"
#include "zip/ziparchive.h"
#include "zip/zipplan.h"

#include <vector>

namespace corvanta::extractor {

class Progress;

struct WriteOptions
{
    bool overwrite = false;
    unsigned threads = 0; // 0: one per core
    bool resume = false;  // files a cut-off run finished are recognised
};

// Writes every pending file entry, one worker per core, each file appearing under its name only
// when verified; sets each entry's status. Resident memory stays bounded whatever the sizes.
void writeEntries(const OpenArchive& archive, const Destination& destination,
                  std::vector<Entry>& entries, const WriteOptions& options, Progress* progress);

} // namespace corvanta::extractor
