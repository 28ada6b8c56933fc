#include "zip/zipwriter.h"

#include "common/filebytes.h"
#include "common/progress.h"
#include "filedescriptor.h"
#include "zip/zipmethods.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <libdeflate.h>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace corvanta::extractor {

using corvanta::base::FileDescriptor;

namespace {

constexpr size_t kHugePage = size_t(2) << 20;
constexpr size_t kPage = 4096;
// The least a buffer is made: a few small entries in a row do not each grow it.
constexpr size_t kSmallBuffer = size_t(64) << 10;
constexpr size_t kStreamChunk = size_t(1) << 20;
// Deflate entries from this size on are inflated chunk by chunk; smaller ones in one go into the
// worker's buffer, which so never grows beyond this. Entries from this size on are also read
// through a trimmed range of the mapped archive.
constexpr uint64_t kStreamThreshold = uint64_t(8) << 20;
constexpr uint64_t kLargeEntry = uint64_t(1) << 20;
constexpr std::chrono::milliseconds kTrimInterval{20};
// Resident memory above which the registered ranges are dropped. Dropping costs page faults
// afterwards, so it is done only when memory has grown, not on every look.
constexpr uint64_t kResidentBudget = uint64_t(96) << 20;

// Reused output memory. Fresh memory is slow to touch the first time, so one buffer per
// worker grows to the largest entry and serves every later one; huge pages cut the faults of a
// large one. A small one stays in ordinary pages: the first touch of a huge page zeroes 2 MiB
// and may wait for the kernel to compact memory, far more than a small archive's whole run.
class ScratchBuffer
{
public:
    uint8_t* reserve(size_t size)
    {
        if (size <= m_memory.size() && m_memory.data() != nullptr)
            return m_memory.data();
        const size_t grown = std::max({size, 2 * m_memory.size(), kSmallBuffer});
        m_memory.release();
        const bool huge = grown >= kHugePage;
        const size_t unit = huge ? kHugePage : kPage;
        const size_t rounded = (grown + unit - 1) / unit * unit;
        return m_memory.allocate(rounded, huge) ? m_memory.data() : nullptr;
    }

private:
    MappedBytes m_memory;
};

// Keeps the mapped archive from piling up in resident memory. A large entry is read from the
// mapped archive; every few milliseconds, when resident memory has passed its budget, the pages
// of such ranges are dropped from this process. Nothing is lost: the archive's pages are read
// again from the file when needed. Only whole pages of file mappings are ever registered, so no
// other data shares them.
class PageTrimmer
{
public:
    ~PageTrimmer()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_one();
        if (m_thread.joinable())
            m_thread.join();
    }

    // Registers the whole pages inside [data, data + size); gives the id to remove them by.
    int add(const void* data, uint64_t size)
    {
        const uintptr_t page = pageSize();
        const auto begin = reinterpret_cast<uintptr_t>(data);
        const uintptr_t first = (begin + page - 1) / page * page;
        const uintptr_t last = (begin + size) / page * page;
        std::lock_guard lock(m_mutex);
        if (!m_thread.joinable()) {
            try {
                m_thread = std::thread([this] { run(); });
            } catch (const std::system_error&) {
                return -1; // no thread to be had: the pages stay until the mapping goes
            }
        }
        const int id = m_next++;
        if (last > first)
            m_ranges.emplace(id, std::make_pair(first, last - first));
        return id;
    }

    // After this returns the range is never touched again, so it may be unmapped.
    void remove(int id)
    {
        std::lock_guard lock(m_mutex);
        m_ranges.erase(id);
    }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        while (!m_wake.wait_for(lock, kTrimInterval, [this] { return m_stop; })) {
            const uint64_t resident = residentBytes();
            if (resident != 0 && resident < kResidentBudget)
                continue;
            for (const auto& [id, range] : m_ranges)
                dropResidentPages(reinterpret_cast<void*>(range.first), range.second);
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    int m_next = 0;
    std::map<int, std::pair<uintptr_t, size_t>> m_ranges;
    std::thread m_thread;
};

// A range registered with the trimmer for as long as this lives.
class TrimmedRange
{
public:
    TrimmedRange(PageTrimmer& trimmer, const void* data, uint64_t size)
        : m_trimmer(trimmer), m_id(size >= kStreamThreshold ? trimmer.add(data, size) : -1)
    {
    }
    ~TrimmedRange()
    {
        if (m_id >= 0)
            m_trimmer.remove(m_id);
    }
    TrimmedRange(const TrimmedRange&) = delete;
    TrimmedRange& operator=(const TrimmedRange&) = delete;

private:
    PageTrimmer& m_trimmer;
    const int m_id;
};

struct DecompressorFree
{
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

class ParallelWriter
{
public:
    ParallelWriter(const OpenArchive& archive, const Destination& destination,
                   const WriteOptions& options, Progress* progress)
        : m_archive(archive), m_destination(destination), m_options(options), m_progress(progress)
    {
    }

    void run(std::vector<Entry>& entries)
    {
        std::vector<Entry*> files;
        for (Entry& e : entries) {
            if (e.status == EntryStatus::Pending && e.kind == EntryKind::File)
                files.push_back(&e);
        }
        // Large entries first, largest first, so that no big one is left for the end while the
        // other workers idle; the many small ones follow in archive order.
        const auto large = std::stable_partition(
            files.begin(), files.end(), [](const Entry* e) { return e->size >= kLargeEntry; });
        std::stable_sort(files.begin(), large,
                         [](const Entry* a, const Entry* b) { return a->size > b->size; });
        unsigned threads = m_options.threads ? m_options.threads
                                             : std::max(1u, std::thread::hardware_concurrency());
        if (m_options.threads == 0) {
            // Starting a helper costs about what writing a dozen small files does: a small
            // archive (most of what arrives) is written by one, larger ones get one helper per
            // MiB or per 16 files.
            uint64_t bytes = 0;
            for (const Entry* e : files)
                bytes += std::min<uint64_t>(e->size, uint64_t(1) << 40);
            const uint64_t worth = std::max<uint64_t>({1, files.size() / 16, bytes >> 20});
            threads = static_cast<unsigned>(std::min<uint64_t>(threads, worth));
        }
        threads = static_cast<unsigned>(std::min<size_t>(threads, files.size()));
        std::atomic<size_t> next{0};
        auto work = [&] {
            Worker worker(*m_archive.image);
            for (size_t i = next.fetch_add(1); i < files.size(); i = next.fetch_add(1)) {
                Entry& e = *files[i];
                uint64_t reported = 0;
                try {
                    extract(e, worker, reported);
                } catch (const std::exception& ex) {
                    e.fail(ex.what());
                }
                if (m_progress != nullptr)
                    m_progress->add(e.size - std::min(reported, e.size));
            }
        };
        std::vector<std::thread> helpers;
        try {
            for (unsigned t = 1; t < threads; ++t)
                helpers.emplace_back(work);
        } catch (const std::system_error&) {
            // No more threads to be had: the ones running share the work.
        }
        work();
        for (std::thread& t : helpers)
            t.join();
    }

private:
    struct Worker
    {
        explicit Worker(const ArchiveImage& image) : streams(image) {}
        std::unique_ptr<libdeflate_decompressor, DecompressorFree> inflater{
            libdeflate_alloc_decompressor()};
        ScratchBuffer buffer;
        StreamDecoder streams;
    };

    void extract(Entry& e, Worker& worker, uint64_t& reported)
    {
        const EntryRecord& record = *e.record;
        const uint8_t* data = m_archive.image->data() + record.dataOffset;
        TrimmedRange input(m_trimmer, data, record.compressedSize);
        switch (record.method) {
        case kStored:
            if (record.compressedSize != e.size)
                return e.fail("stored size differs from its declared size");
            if (libdeflate_crc32(0, data, e.size) != record.crc)
                return e.fail("bad CRC");
            return store(e, data, e.size);
        case kDeflate:
            if (e.size >= kStreamThreshold)
                return decodeStream(e, worker, reported);
            if (!worker.inflater)
                return e.fail("out of memory");
            if (uint8_t* out = worker.buffer.reserve(e.size)) {
                if (const char* reason = inflateVerified(e, worker, data, out))
                    return e.fail(reason);
                return store(e, out, e.size);
            }
            return e.fail("out of memory");
        case kBzip2:
            return readThroughLibzip(e, worker, reported);
        default:
            return decodeStream(e, worker, reported);
        }
    }

    // Inflates exactly the declared size into out and checks the CRC; the reason on failure.
    static const char* inflateVerified(const Entry& e, Worker& worker, const uint8_t* data,
                                       uint8_t* out)
    {
        // A null actual-size pointer makes libdeflate insist on exactly the declared size.
        switch (libdeflate_deflate_decompress(worker.inflater.get(), data, e.record->compressedSize,
                                              out, e.size, nullptr)) {
        case LIBDEFLATE_SUCCESS:
            break;
        case LIBDEFLATE_SHORT_OUTPUT:
            return "fewer bytes than declared";
        case LIBDEFLATE_INSUFFICIENT_SPACE:
            return "more bytes than declared";
        default:
            return "damaged data";
        }
        if (libdeflate_crc32(0, out, e.size) != e.record->crc)
            return "bad CRC";
        return nullptr;
    }

    // Writes verified bytes and puts the file in place.
    void store(Entry& e, const uint8_t* data, uint64_t size)
    {
        OutputFile out(m_destination, e.folder);
        if (Result<void> created = out.create(e.mode); !created)
            return e.fail(created.reason());
        if (Result<void> written = out.write(data, size); !written)
            return e.fail(written.reason());
        finish(e, out);
    }

    void finish(Entry& e, OutputFile& out)
    {
        commitEntry(e, out, m_options.overwrite, m_options.resume);
    }

    // Large Deflate, Deflate64, LZMA, XZ and Zstandard: decoded chunk by chunk, written as they
    // come, the CRC checked before the file gets its name.
    void decodeStream(Entry& e, Worker& worker, uint64_t& reported)
    {
        OutputFile out(m_destination, e.folder);
        if (Result<void> created = out.create(e.mode); !created)
            return e.fail(created.reason());
        uint32_t crc = 0;
        const Result<void> decoded =
            worker.streams.decode(*e.record, [&](const uint8_t* data, size_t size) {
                crc = libdeflate_crc32(crc, data, size);
                if (m_progress != nullptr) {
                    m_progress->add(size);
                    reported += size;
                }
                return out.write(data, size);
            });
        if (!decoded)
            return e.fail(decoded.reason());
        if (crc != e.record->crc)
            return e.fail("bad CRC");
        finish(e, out);
    }

    // bzip2 through libzip's own decompression. libzip is not thread-safe, so one entry at a
    // time.
    void readThroughLibzip(Entry& e, Worker& worker, uint64_t& reported)
    {
        uint8_t* chunk = worker.buffer.reserve(kStreamChunk);
        if (chunk == nullptr)
            return e.fail("out of memory");
        const zip_uint64_t index = static_cast<zip_uint64_t>(e.record - m_archive.records.data());
        std::lock_guard lock(m_zipMutex);
        const LibzipApi& api = *m_archive.libzip;
        zip_file_t* file = api.zip_fopen_index(m_archive.zip.get(), index, 0);
        if (file == nullptr)
            return e.fail(
                zipReason(api, api.zip_error_code_zip(api.zip_get_error(m_archive.zip.get()))));
        std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> closer(file, api.zip_fclose);
        OutputFile out(m_destination, e.folder);
        if (Result<void> created = out.create(e.mode); !created)
            return e.fail(created.reason());
        uint64_t total = 0;
        for (;;) {
            const zip_int64_t n = api.zip_fread(file, chunk, kStreamChunk);
            if (n < 0) {
                const int code = api.zip_error_code_zip(api.zip_file_get_error(file));
                return e.fail(code == ZIP_ER_CRC ? "bad CRC" : "damaged data");
            }
            if (n == 0)
                break;
            total += static_cast<uint64_t>(n);
            if (total > e.size)
                return e.fail("more bytes than declared");
            if (Result<void> written = out.write(chunk, static_cast<size_t>(n)); !written)
                return e.fail(written.reason());
            if (m_progress != nullptr) {
                m_progress->add(static_cast<uint64_t>(n));
                reported += static_cast<uint64_t>(n);
            }
        }
        if (total != e.size)
            return e.fail("fewer bytes than declared");
        finish(e, out);
    }

    const OpenArchive& m_archive;
    const Destination& m_destination;
    const WriteOptions& m_options;
    Progress* m_progress;
    std::mutex m_zipMutex;
    PageTrimmer m_trimmer;
};

} // namespace

void writeEntries(const OpenArchive& archive, const Destination& destination,
                  std::vector<Entry>& entries, const WriteOptions& options, Progress* progress)
{
    ParallelWriter(archive, destination, options, progress).run(entries);
}

} // namespace corvanta::extractor
