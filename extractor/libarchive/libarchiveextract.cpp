// The libarchive reader's entries: extraction (the report made of what each entry became),
// listing, and decoding without writing (the fuzz target's). The reader itself: a libarchive
// handle over the archive's parts (openedarchive.h), one extraction (libarchiveextraction.h).

#include "common/destination.h"
#include "common/entry.h"
#include "common/entryname.h"
#include "common/filebytes.h"
#include "common/process.h"
#include "common/progress.h"
#include "common/words.h"
#include "extractorprotocol.h"
#include "libarchive/decodermemory.h"
#include "libarchive/libarchiveextraction.h"
#include "libarchive/openedarchive.h"
#include "libarchive/parts.h"
#include "libarchive/rar5crypt.h"
#include "libarchive/rarheader.h"
#include "reader.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <iomanip>
#include <map>
#include <optional>
#include <span>
#include <unistd.h>

namespace corvanta::extractor {

Report extractLibarchiveArchive(const Options& options, std::ostream& progressOut)
{
    Report report;
    std::string reason;
    const LibarchiveApi* api = libarchive(reason);
    if (api == nullptr) {
        report.code = ExitCode::ArchiveUnreadable;
        report.archiveReason = reason;
        return report;
    }
    // The archive's size is known before its contents: progress counts archive bytes read.
    std::unique_ptr<Progress> progress;
    OpenedArchive opened;
    {
        Result<std::vector<Part>> probe = openParts(options.archive);
        if (!probe) {
            report.code = ExitCode::ArchiveUnreadable;
            report.archiveReason = probe.reason();
            return report;
        }
        uint64_t total = 0;
        for (const Part& part : probe.value())
            total += part.size;
        if (options.progress)
            progress = std::make_unique<Progress>(progressOut, total);
    }
    opened.passwords = &options.passwords;
    opened.decoderThreads = options.threads;
    if (Result<void> ok = openLibarchive(*api, options.archive, opened, progress.get()); !ok) {
        report.code = ExitCode::ArchiveUnreadable;
        report.archiveReason = ok.reason();
        return report;
    }
    if (!opened.rarRefusal.empty()) {
        report.code = ExitCode::ArchiveUnreadable;
        report.archiveReason = opened.rarRefusal;
        return report;
    }

    // What a streamed archive will hold is known only once it is read: the output is bounded
    // by the free space instead, checked as it is written. The test switch stands in for a
    // small disk.
    std::optional<uint64_t> available = Destination::freeBytes(options.destination);
    if (const char* limit = std::getenv("CORVANTA_UNZIP_TEST_FREE_BYTES"))
        available = std::strtoull(limit, nullptr, 10);
    const bool limited = options.maxBytes && (!available || *options.maxBytes < *available);
    if (limited)
        available = options.maxBytes;
    Destination destination;
    if (Result<void> usable = destination.open(options.destination); !usable) {
        report.code = ExitCode::DestinationUnusable;
        report.archiveReason = usable.reason();
        return report;
    }
    const corvanta::base::FileDescriptor root(openFolderHandle(options.destination));
    raiseHandleLimit();

    std::deque<Entry> entries;
    LibarchiveExtraction extraction(*api, options, destination, root.get(),
                                    available.value_or(UINT64_MAX), opened);
    // RAR 5 files encrypted beneath their headers: libarchive reads their names, and the data
    // of those the views decrypt; we read the others' data. The files no password opened fail
    // with the reason found when the views were made.
    if (!opened.rar5Sealed.empty() || !opened.rarLocked.empty()) {
        extraction.setUnsealer([&opened, &options](const std::string& name, size_t entry)
                                   -> std::optional<Result<std::vector<uint8_t>>> {
            if (const auto locked = opened.rarLocked.find(entry); locked != opened.rarLocked.end())
                return Failure{locked->second};
            const auto found = opened.rar5Sealed.find(name);
            if (found == opened.rar5Sealed.end())
                return std::nullopt;
            const OpenedArchive::Rar5Sealed& sealed = found->second;
            if (sealed.view != nullptr && sealed.view->opens(name))
                return std::nullopt;
            if (sealed.file.split)
                return Failure{std::string(options.passwords.empty()
                                               ? exchange::kNoPasswordGivenPhrase
                                               : exchange::kWrongPasswordPhrase)};
            return unsealRar5(sealed.part, sealed.file, options.passwords);
        });
    }
    std::string brokeOff = extraction.run(opened.handle.get(), entries);
    // The tar reader stops at the archive's end marker; the compressed stream's own end (and a
    // gzip member's checksum) comes after it.
    if (brokeOff.empty() && !extraction.outputExceeded() && opened.decoded.decoder) {
        if (const std::string failure = opened.decoded.decoder->finish(); !failure.empty())
            brokeOff = "damaged archive (" + failure + ")";
    }
    // libarchive's RAR 5 reader may end a set early without a word (a solid set one of whose
    // parts ends with a whole file, after a file continued from the part before): files its
    // headers name that it did not give are told, not lost in silence.
    if (brokeOff.empty() && !extraction.outputExceeded() && opened.rarFiles > 0) {
        const auto given =
            static_cast<size_t>(std::count_if(entries.begin(), entries.end(), [](const Entry& e) {
                return e.kind != EntryKind::Folder;
            }));
        if (given < opened.rarFiles)
            brokeOff = "damaged archive, or a set libarchive cannot read whole: " +
                       std::to_string(opened.rarFiles - given) + " of its " +
                       std::to_string(opened.rarFiles) + " files not read";
    }
    progress.reset();

    report.entries = entries.size();
    report.folders = extraction.foldersMade();
    for (const Entry& e : entries)
        tellEntry(e, report);
    report.files -= std::min(report.files, extraction.replacedFiles());
    if (extraction.outputExceeded()) {
        report.code = ExitCode::DestinationUnusable;
        report.archiveReason = std::string(exchange::kNotEnoughFreeSpacePhrase) +
                               ": the archive holds more than the " + megabytes(*available) +
                               (limited ? " that may be written" : " free") +
                               "; extraction stopped";
        return report;
    }
    if (!brokeOff.empty() && report.files == 0 && report.folders == 0 && report.problems.empty()) {
        report.code = ExitCode::ArchiveUnreadable;
        report.archiveReason = brokeOff;
        return report;
    }
    if (!brokeOff.empty()) {
        // Counted as an entry of its own: what follows the break is not known.
        ++report.entries;
        report.problems.push_back({printableName(options.archive), brokeOff});
    }
    if (!report.problems.empty())
        report.code = ExitCode::EntriesFailed;
    else if (!report.kept.empty())
        report.code = ExitCode::FilesKept;
    return report;
}

Result<void> listLibarchiveArchive(const std::string& path, std::ostream& out)
{
    std::string reason;
    const LibarchiveApi* api = libarchive(reason);
    if (api == nullptr)
        return Failure{reason};
    OpenedArchive opened;
    if (Result<void> ok = openLibarchive(*api, path, opened, nullptr); !ok)
        return ok;
    out << "  Length      Date    Time    Name\n---------  ---------- -----   ----\n";
    uint64_t total = 0;
    size_t count = 0;
    for (;;) {
        archive_entry* header = nullptr;
        const int r = api->archive_read_next_header(opened.handle.get(), &header);
        if (r == ARCHIVE_EOF)
            break;
        if (count == 0) {
            if (std::string refusal =
                    compressedNonTar(*api, opened.handle.get(), opened.compressionLayers);
                !refusal.empty())
                return Failure{std::move(refusal)};
        }
        if (r < ARCHIVE_WARN)
            return Failure{libarchiveReason(*api, opened.handle.get())};
        const time_t when = api->archive_entry_mtime(header);
        tm local{};
        localTime(when, local);
        char date[32];
        std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", &local);
        const uint64_t size =
            static_cast<uint64_t>(std::max<int64_t>(0, api->archive_entry_size(header)));
        out << std::setw(9) << size << "  " << date << "   "
            << printableName(entryName(*api, header)) << '\n';
        total += size;
        ++count;
    }
    out << "---------                     -------\n"
        << std::setw(9) << total << "                     " << count
        << (count == 1 ? " file\n" : " files\n");
    return {};
}

Result<void> decodeLibarchiveArchive(const std::string& path, uint64_t limit)
{
    std::string reason;
    const LibarchiveApi* api = libarchive(reason);
    if (api == nullptr)
        return Failure{reason};
    forgetRefusedDecoderMemory();
    OpenedArchive opened;
    if (Result<void> ok = openLibarchive(*api, path, opened, nullptr); !ok)
        return ok;
    archive* a = opened.handle.get();
    uint64_t decoded = 0;
    for (bool first = true;; first = false) {
        archive_entry* header = nullptr;
        const int r = api->archive_read_next_header(a, &header);
        if (r == ARCHIVE_EOF)
            break;
        if (first) {
            if (std::string refusal = compressedNonTar(*api, a, opened.compressionLayers);
                !refusal.empty())
                return Failure{std::move(refusal)};
        }
        if (r < ARCHIVE_WARN)
            return Failure{libarchiveReason(*api, a)};
        (void)printableName(entryName(*api, header));
        for (;;) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            const int data = api->archive_read_data_block(a, &block, &size, &offset);
            if (data == ARCHIVE_EOF)
                break;
            if (data < ARCHIVE_WARN)
                return Failure{libarchiveReason(*api, a)};
            decoded += size;
            if (decoded > limit)
                return {};
        }
    }
    if (opened.decoded.decoder) {
        if (const std::string failure = opened.decoded.decoder->finish(); !failure.empty())
            return Failure{failure};
    }
    return {};
}

} // namespace corvanta::extractor
