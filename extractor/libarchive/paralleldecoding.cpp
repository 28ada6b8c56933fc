/*
 * Spreads the decoding of deferred 7z files over several libarchive readers. decodingHandles
 * settles how many readers are worth having; decodeDeferred cuts m_deferred into consecutive runs
 * of roughly equal bytes and waits for them all. decodeRun works through one run with a reader
 * from the HandleOpener, skipping forward by header ordinal to each file it owns. openAgain sets
 * up a further reader over the parts of an archive that is already open.
 */
#include "libarchive/paralleldecoding.h"

#include "common/cores.h"
#include "libarchive/decodermemory.h"
#include "libarchive/libarchiveextraction.h"

#include <algorithm>
#include <system_error>
#include <thread>

namespace corvanta::extractor {

namespace {

// Fresh readers a run of a non-solid 7z gets after damage at most.
constexpr unsigned kMostReopens = 8;

} // namespace

Result<void> openAgain(const LibarchiveApi& api, const OpenedArchive& first, OpenedArchive& other,
                       Progress* progress)
{
    other.size = first.size;
    other.sevenZip = first.sevenZip;
    // libarchive keeps the address of this client and the client that of the buffer, so clients
    // must not be resized while the handle is in use. The part list is borrowed: first has to
    // outlive other.
    other.clients.resize(1);
    Client& c = other.clients[0];
    c.parts = const_cast<std::vector<Part>*>(&first.parts); // only read, with pread
    c.first = 0;
    c.last = first.parts.size();
    c.size = first.size;
    c.buffer = other.buffer.get();
    c.progress = progress;
    other.handle = ArchivePtr(api.archive_read_new(), ArchiveFree{&api});
    archive* a = other.handle.get();
    if (a == nullptr)
        return Failure{"out of memory"};
    api.archive_read_support_format_7zip(a);
    api.archive_read_set_open_callback(a, openPart);
    api.archive_read_set_read_callback(a, readPart);
    api.archive_read_set_seek_callback(a, seekPart);
    api.archive_read_set_skip_callback(a, skipPart);
    api.archive_read_set_switch_callback(a, switchPart);
    api.archive_read_append_callback_data(a, &c);
    return openHandle(api, a, first.parts.front().path);
}

unsigned decodingHandles(const OpenedArchive& opened, const Options& options)
{
    // With one file per folder at most, no two readers have to decode the same folder.
    if (opened.sevenZip.folders < 2 || opened.sevenZip.mostFilesInAFolder != 1 ||
        options.threads == 1)
        return 1;
    const unsigned cores = options.threads ? options.threads : usableCores();
    // Each reader holds its own decoder: together they stay within the decoders' budget.
    const uint64_t fit =
        kDecoderMemoryLimit / std::max<uint64_t>(1, opened.sevenZip.largestDecoder);
    // With 16 cores the clamp gives 4, and if only 3 decoders fit the budget the result is 3. A
    // decoder larger than the whole budget makes fit 0, which still yields one reader.
    return static_cast<unsigned>(
        std::min<uint64_t>(std::clamp(cores, 2u, 4u), std::max<uint64_t>(1, fit)));
}

void LibarchiveExtraction::decodeDeferred(unsigned handles, const HandleOpener& another)
{
    double total = 0;
    for (const DeferredData& d : m_deferred)
        total += static_cast<double>(d.entry->size);
    std::vector<std::pair<size_t, size_t>> runs;
    double sum = 0;
    size_t begin = 0;
    for (size_t i = 0; i < m_deferred.size(); ++i) {
        sum += static_cast<double>(m_deferred[i].entry->size);
        // The sum runs on across runs and is held against a growing share of the total: sizes 90,
        // 5, 5 for two handles give [0, 1) at 90 >= 50, then [1, 3) at the last entry.
        if (i + 1 == m_deferred.size() ||
            sum >= total * static_cast<double>(runs.size() + 1) / handles) {
            runs.emplace_back(begin, i + 1);
            begin = i + 1;
        }
    }
    std::vector<std::thread> threads;
    std::vector<size_t> leftOver;
    for (size_t k = 1; k < runs.size(); ++k) {
        try {
            // The opener is captured by reference and called from several threads at once; the
            // joins below keep it alive long enough.
            threads.emplace_back(
                [this, run = runs[k], &another] { decodeRun(run.first, run.second, another); });
        } catch (const std::system_error&) {
            leftOver.push_back(k); // no thread to be had: decoded here afterwards
        }
    }
    if (!runs.empty())
        decodeRun(runs[0].first, runs[0].second, another);
    for (const size_t k : leftOver)
        decodeRun(runs[k].first, runs[k].second, another);
    for (std::thread& t : threads)
        t.join();
}

void LibarchiveExtraction::decodeRun(size_t begin, size_t end, const HandleOpener& another)
{
    std::string reason;
    std::unique_ptr<OpenedArchive> opened = another(reason);
    uint64_t ordinal = 0; // of the header read next
    unsigned reopened = 0;
    for (size_t i = begin; i < end && !m_outputExceeded; ++i) {
        const DeferredData& d = m_deferred[i];
        Entry& e = *d.entry;
        if (!opened) {
            e.fail(reason);
            continue;
        }
        archive* a = opened->handle.get();
        int r = ARCHIVE_OK;
        // Reads up to and including the entry's own header: from a fresh reader, ordinal 5 takes
        // six reads. Entries must therefore come in ascending ordinal.
        while (ordinal <= d.ordinal && r == ARCHIVE_OK) {
            archive_entry* header = nullptr;
            r = m_api.archive_read_next_header(a, &header);
            r = r == ARCHIVE_WARN ? ARCHIVE_OK : r;
            ++ordinal;
        }
        if (r != ARCHIVE_OK || !readData(a, e, d.sized)) {
            // A reason already recorded stays; libarchive's is fetched before the handle is
            // replaced.
            if (e.status == EntryStatus::Pending)
                e.fail(libarchiveReason(m_api, a));
            // A handle may not go on after damage: a fresh one takes the next entry. Each
            // fresh one walks the headers again, so an archive damaged throughout gets a
            // few, not one per file.
            if (++reopened > kMostReopens) {
                opened.reset();
                reason = "not extracted: the archive is damaged before this file";
                continue;
            }
            opened = another(reason);
            ordinal = 0;
        }
    }
}

} // namespace corvanta::extractor
