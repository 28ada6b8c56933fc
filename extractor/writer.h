#pragma once

#include "archive.h"
#include "destination.h"
#include "plan.h"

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

// Gives a written file its final name (or finds the name taken) and records the outcome in the
// entry's status: shared by every reader's writer.
// With resume, a file of that name already finished by a run that was cut off counts as done.
void commitEntry(Entry& e, OutputFile& out, bool overwrite, bool resume);

} // namespace corvanta::extractor
