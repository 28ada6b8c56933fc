#include "common/entry.h"

namespace corvanta::extractor {

void commitEntry(Entry& e, OutputFile& out, bool overwrite, bool resume)
{
    const Result<Committed> committed = out.commit(e.leaf, e.mtime, overwrite, resume);
    if (!committed)
        e.fail(committed.reason());
    else if (committed.value() == Committed::AlreadyPresent)
        e.status = EntryStatus::AlreadyPresent;
    else
        e.status = EntryStatus::Done;
}

} // namespace corvanta::extractor
