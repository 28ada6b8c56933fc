/*
 * Carries an entry's outcome from its final naming to the report, and checks whether an archive's
 * files fit. commitEntry sets the status that tellEntry reads, so an entry must be committed or
 * failed before it is told: one still Pending adds nothing. lackOfRoom touches no entry and only
 * turns sizes into a refusal text.
 */
#include "common/entry.h"

#include "common/filemodes.h"
#include "common/words.h"
#include "extractor.h"

#include <cstdlib>
#include <optional>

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

void tellEntry(const Entry& e, Report& report)
{
    if (e.status == EntryStatus::Failed)
        report.problems.push_back({e.name, e.reason});
    else if (e.status == EntryStatus::AlreadyPresent)
        report.kept.push_back(e.name);
    else if (e.kind == EntryKind::File && e.status == EntryStatus::Done)
        ++report.files;
    // Not part of the chain above: a finished file is counted and can be listed here too, and a
    // finished folder is listed without being counted.
    if (e.madeRelative && e.status == EntryStatus::Done)
        report.madeRelative.push_back({e.name, e.path()});
    if (e.madeHoldable && e.status == EntryStatus::Done)
        report.madeHoldable.push_back({e.name, e.path()});
}

std::string lackOfRoom(uint64_t needed, const Options& options)
{
    std::optional<uint64_t> available = Destination::freeBytes(options.destination);
    // Tests stand in a small disk.
    if (const char* limit = std::getenv("CORVANTA_UNZIP_TEST_FREE_BYTES"))
        available = std::strtoull(limit, nullptr, 10);
    // The cap counts only when it is below the free space or that is unknown: with 500 bytes free
    // and a cap of 300, needing 400 is refused as "may be written", while needing exactly 300
    // passes.
    const bool limited = options.maxBytes && (!available || *options.maxBytes < *available);
    if (limited)
        available = options.maxBytes;
    if (!available || needed <= *available)
        return {};
    return std::string(exchange::kNotEnoughFreeSpacePhrase) + ": the archive needs " +
           sizeWords(needed) + ", only " + sizeWords(*available) +
           (limited ? " may be written" : " free");
}

} // namespace corvanta::extractor
