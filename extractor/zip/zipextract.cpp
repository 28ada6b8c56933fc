/*
 * Extracts a ZIP archive in stages that share one vector of entries: planned from the records,
 * screened against the passwords, written, then told to the report. The checks that can refuse the
 * whole run come before the call that makes folders, and each returns early with a code and a
 * reason. From then on a failure belongs to its entry, and the exit code is settled from the
 * report at the end.
 */
#include "common/destination.h"
#include "common/progress.h"
#include "common/words.h"
#include "extractor.h"
#include "reader.h"
#include "zip/ziparchive.h"
#include "zip/zipencrypted.h"
#include "zip/zipplan.h"
#include "zip/zipwriter.h"

#include <cstdio>
#include <iterator>
#include <memory>

namespace corvanta::extractor {

Report extractZipArchive(const Options& options, std::ostream& progressOut)
{
    Report report;
    Result<OpenArchive> opened = openArchive(options.archive);
    if (!opened) {
        report.code = ExitCode::ArchiveUnreadable;
        report.archiveReason = opened.reason();
        return report;
    }
    const OpenArchive& archive = opened.value();
    std::vector<Entry> entries = planEntries(archive.records, options.nameEncoding);
    screenEncryptedEntries(archive, entries, options.passwords);
    report.entries = entries.size();
    // An archive none of whose files opens without the right password is refused whole,
    // before any folder is made: there would be nothing in them. One that has plain files too
    // still gives those.
    const Entry* wantsPassword = nullptr;
    bool anyFileLeft = false;
    for (const Entry& e : entries) {
        // The first entry that fails for want of a password gives the reason for the whole
        // archive. Failures with another reason do not count here.
        if (e.status == EntryStatus::Failed && !wantsPassword &&
            (e.reason == kNoPasswordGiven || e.reason == kWrongPassword))
            wantsPassword = &e;
        anyFileLeft =
            anyFileLeft || (e.status == EntryStatus::Pending && e.kind == EntryKind::File);
    }
    if (wantsPassword && !anyFileLeft) {
        report.code = ExitCode::ArchiveUnreadable;
        report.archiveReason = wantsPassword->reason;
        return report;
    }

    uint64_t needed = 0;
    for (const Entry& e : entries) {
        // The sum stops at UINT64_MAX instead of wrapping: with 10 left below the limit, a size of
        // 11 sets the limit itself. A wrapped total would be small and pass the check for room.
        if (e.status == EntryStatus::Pending && e.kind == EntryKind::File)
            needed = e.size > UINT64_MAX - needed ? UINT64_MAX : needed + e.size;
    }
    if (std::string lacking = lackOfRoom(needed, options); !lacking.empty()) {
        report.code = ExitCode::DestinationUnusable;
        report.archiveReason = std::move(lacking);
        return report;
    }

    Destination destination;
    if (Result<void> usable = destination.open(options.destination, options.beneath); !usable) {
        report.code = ExitCode::DestinationUnusable;
        report.archiveReason = usable.reason();
        return report;
    }
    report.folders = makeFolders(destination, entries);
    {
        // Stays null unless progress is wanted. Both writers share it, as needed covers encrypted
        // and plain files alike.
        std::unique_ptr<Progress> progress;
        if (options.progress)
            progress = std::make_unique<Progress>(progressOut, needed);
        writeEncryptedEntries(archive, destination, entries, options.passwords, options.overwrite,
                              options.resume, progress.get());
        writeEntries(archive, destination, entries,
                     {options.overwrite, options.threads, options.resume}, progress.get());
    }

    for (const Entry& e : entries)
        tellEntry(e, report);
    // Problems outrank kept files: one failed entry and five kept ones give EntriesFailed.
    if (!report.problems.empty())
        report.code = ExitCode::EntriesFailed;
    else if (!report.kept.empty())
        report.code = ExitCode::FilesKept;
    return report;
}

} // namespace corvanta::extractor
