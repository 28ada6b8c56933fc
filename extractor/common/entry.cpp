#include "common/entry.h"

#include "common/filemodes.h"

namespace corvanta::extractor {

const char* specialFileRefusal(unsigned type)
{
    return type == S_IFCHR || type == S_IFBLK ? "device file, not created"
           : type == S_IFIFO                  ? "FIFO, not created"
           : type == S_IFSOCK                 ? "socket, not created"
                                              : "special file, not created";
}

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
