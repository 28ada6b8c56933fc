#pragma once

#include "archive.h"
#include "destination.h"
#include "plan.h"

#include <vector>

namespace extractor {

class Progress;

struct WriteOptions
{
    bool overwrite = false;
    unsigned threads = 0; // 0: one per core
};

// Writes every pending file entry, one worker per core, each file appearing under its name only
// when verified; sets each entry's status. Resident memory stays bounded whatever the sizes.
void writeEntries(const OpenArchive& archive, const Destination& destination,
                  std::vector<Entry>& entries, const WriteOptions& options, Progress* progress);

} // namespace extractor
