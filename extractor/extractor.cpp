/*
 * Extracts or lists a ZIP archive that is read through a read-only mapping. openArchive maps the
 * file, opens it with libzip and also reads the entry locations separately; the two views must
 * agree before anything else is done. extractArchive then turns each entry into an Entry record,
 * whose status carries it through duplicate handling, the free-space check, folder creation and
 * the worker threads into the final report. Workers draw files from a shared counter, and use the
 * libzip handle only under a mutex, for methods other than stored and deflate.
 */
#include "extractor.h"

#include "centraldirectory.h"
#include "destination.h"
#include "entryname.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iomanip>
#include <libdeflate.h>
#include <map>
#include <memory>
#include <mutex>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <unordered_set>
#include <zip.h>

namespace extractor {

namespace {

constexpr size_t kHugePage = size_t(2) << 20;
constexpr size_t kStreamChunk = size_t(1) << 20;
// Deflate entries from this size on are inflated straight into the mapped output file; smaller
// ones go through the worker's buffer, which so never grows beyond this.
constexpr uint64_t kMapThreshold = uint64_t(8) << 20;
// Only affects scheduling: run puts entries from 1 MiB up ahead of the others.
constexpr uint64_t kLargeEntry = uint64_t(1) << 20;
constexpr zip_uint16_t kExtendedTimestamp = 0x5455;
constexpr zip_uint8_t kOpsysOsX = 19;

// The archive, read-only and mapped: libzip and the inflater both read it from memory.
class MappedArchive
{
public:
    ~MappedArchive()
    {
        // A failed mmap leaves MAP_FAILED in m_data, which is not null and must not be unmapped.
        if (m_data != nullptr && m_data != MAP_FAILED)
            munmap(m_data, m_size);
    }

    bool open(const std::string& path, std::string& reason)
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            reason = errno == ENOENT
                         ? "archive not found"
                         : std::string("cannot open the archive: ") + std::strerror(errno);
            return false;
        }
        struct stat st
        {
        };
        // Pipes and devices have no usable size, and mmap refuses a length of 0, so only a
        // non-empty regular file goes on.
        bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
        if (ok) {
            m_size = static_cast<size_t>(st.st_size);
            m_data = mmap(nullptr, m_size, PROT_READ, MAP_PRIVATE, fd, 0);
            ok = m_data != MAP_FAILED;
        }
        // The mapping stays valid after the descriptor is closed.
        close(fd);
        if (!ok)
            reason = "not a ZIP archive, or incomplete";
        return ok;
    }

    // The pointer lasts as long as this object. The libzip source reads through it too, so the
    // callers declare the MappedArchive before the ZipPtr, which makes it the later one to be
    // destroyed.
    const uint8_t* data() const { return static_cast<const uint8_t*>(m_data); }
    size_t size() const { return m_size; }

private:
    void* m_data = nullptr;
    size_t m_size = 0;
};

struct ZipDiscard
{
    // zip_discard closes the archive without trying to write anything back.
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipDiscard>;

std::string zipReason(int code)
{
    switch (code) {
    case ZIP_ER_NOZIP:
        return "not a ZIP archive, or incomplete";
    case ZIP_ER_INCONS:
        return "damaged archive (inconsistent structure)";
    case ZIP_ER_CRC:
        return "bad CRC";
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
    case ZIP_ER_ENCRNOTSUPP:
        return "encrypted";
    case ZIP_ER_COMPNOTSUPP:
        return "unsupported compression method";
    case ZIP_ER_MULTIDISK:
        return "multi-part archives are not supported";
    case ZIP_ER_MEMORY:
        return "out of memory";
    default: {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        // The text lives inside error, so it is copied before zip_error_fini frees it.
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        return "damaged archive (" + text + ")";
    }
    }
}

// Opens the mapped archive with libzip's consistency checks.
ZipPtr openZip(const MappedArchive& image, std::string& reason)
{
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer, which belongs to the mapping.
    zip_source_t* source = zip_source_buffer_create(image.data(), image.size(), 0, &error);
    zip_t* archive =
        source ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
    if (archive == nullptr) {
        reason = zipReason(zip_error_code_zip(&error));
        // An opened archive takes over the source; when opening fails it is still ours and has to
        // be freed. If the source itself could not be made, error holds that reason instead.
        if (source)
            zip_source_free(source);
    }
    zip_error_fini(&error);
    return ZipPtr(archive);
}

// Reused output memory. Fresh memory is slow to touch the first time, so one buffer per
// worker grows to the largest entry and serves every later one; huge pages cut the faults.
class ScratchBuffer
{
public:
    ~ScratchBuffer() { release(); }

    // Returns at least size writable bytes, or null. Earlier contents are not kept when the buffer
    // grows, and older pointers become invalid. A request for 0 bytes still yields a real buffer,
    // so null always means that memory ran out.
    uint8_t* reserve(size_t size)
    {
        if (size <= m_size && m_data != nullptr)
            return m_data;
        // The old block is released before the new one is mapped, so both are never held together.
        // If the mapping fails, the object is empty and the next call can start afresh.
        release();
        // Rounds up to whole huge pages, at least one: 1 byte reserves 2 MiB and 3 MiB reserves 4
        // MiB.
        const size_t rounded = std::max(kHugePage, (size + kHugePage - 1) / kHugePage * kHugePage);
        void* p =
            mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            return nullptr;
        madvise(p, rounded, MADV_HUGEPAGE);
        m_data = static_cast<uint8_t*>(p);
        m_size = rounded;
        return m_data;
    }

private:
    void release()
    {
        if (m_data != nullptr)
            munmap(m_data, m_size);
        m_data = nullptr;
        m_size = 0;
    }

    uint8_t* m_data = nullptr;
    size_t m_size = 0;
};

struct DecompressorFree
{
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

enum class Kind
{
    File,
    Folder,
    Refused,
};

// describeEntries leaves usable entries Pending and marks the others Failed. Duplicates become
// AlreadyPresent, makeFolders settles folder entries, and the workers settle the files that are
// still Pending.
enum class Status
{
    Pending,
    Done,
    AlreadyPresent,
    Failed,
};

// The working record of one archive entry. While the workers run, each record is touched by a
// single thread, so it needs no lock.
struct Entry
{
    // Position in the central directory, used both for libzip calls and for the list of locations.
    zip_uint64_t index = 0;
    std::string name; // printable
    Kind kind = Kind::Refused;
    std::string leaf; // file name within its folder
    // The folder id from makeFolders; -1 until then, and for entries that are not files to be
    // written.
    int folder = -1;
    // Relative to the destination, empty for the destination itself. For a folder entry it is the
    // folder's own path.
    std::string folderPath;
    uint64_t size = 0;
    uint16_t method = 0;
    bool encrypted = false;
    int64_t mtime = 0;
    unsigned mode = 0666;
    Status status = Status::Pending;
    std::string reason;
};

int64_t entryTime(zip_t* archive, zip_uint64_t index, const zip_stat_t& st)
{
    // Info-ZIP's extended timestamp holds UTC seconds; the DOS field is local time in
    // two-second steps.
    zip_uint16_t length = 0;
    const zip_uint8_t* field = zip_file_extra_field_get_by_id(archive, index, kExtendedTimestamp, 0,
                                                              &length, ZIP_FL_CENTRAL);
    // The field starts with a flag byte whose bit 0 says that a modification time follows, as four
    // bytes with the lowest first; hence the minimum length of 5.
    if (field != nullptr && length >= 5 && (field[0] & 1) != 0) {
        // The top byte is cast before shifting, since a value of 128 or more would otherwise reach
        // the sign bit of an int.
        const uint32_t raw =
            field[1] | (field[2] << 8) | (field[3] << 16) | (static_cast<uint32_t>(field[4]) << 24);
        // The time is signed: 0xFFFFFFFF becomes -1, one second before the epoch.
        return static_cast<int32_t>(raw);
    }
    return (st.valid & ZIP_STAT_MTIME) != 0 ? static_cast<int64_t>(st.mtime) : 0;
}

// Reads what the central directory says about every entry and sorts out what can be made.
std::vector<Entry> describeEntries(zip_t* archive, const std::vector<EntryLocation>& locations)
{
    std::vector<Entry> entries(locations.size());
    for (zip_uint64_t i = 0; i < locations.size(); ++i) {
        Entry& e = entries[i];
        e.index = i;
        // ZIP_FL_ENC_STRICT makes libzip decode the name by the entry's own encoding flag instead
        // of guessing, and return it as UTF-8. A null result becomes an empty name, which goes
        // through cleanEntryName like the others.
        const char* rawName = zip_get_name(archive, i, ZIP_FL_ENC_STRICT);
        const std::string name = rawName ? rawName : "";
        e.name = printableName(name);
        zip_stat_t st;
        zip_stat_init(&st);
        zip_stat_index(archive, i, 0, &st);
        e.size = st.size;
        e.method = st.comp_method;
        e.encrypted = st.encryption_method != ZIP_EM_NONE;
        e.mtime = entryTime(archive, i, st);

        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(archive, i, 0, &opsys, &attributes);
        // Unix-like systems keep the file mode in the upper 16 bits: 0x81A40000 gives 0100644, a
        // regular file with rw-r--r--. For other systems the mode is 0, which leaves the type
        // unknown and the default permissions in place.
        const unsigned unixMode =
            (opsys == ZIP_OPSYS_UNIX || opsys == kOpsysOsX) ? attributes >> 16 : 0;
        const unsigned type = unixMode & S_IFMT;

        const CleanedName cleaned = cleanEntryName(name);
        // Failed is the starting assumption; only the last branch, after the name and type checks,
        // sets the entry back to Pending.
        e.status = Status::Failed;
        if (!cleaned.refusal.empty()) {
            e.reason = cleaned.refusal;
        } else if (type == S_IFLNK) {
            e.reason = "symbolic link, not created";
        } else if (type != 0 && type != S_IFREG && type != S_IFDIR) {
            e.reason = "special file, not created";
        } else {
            e.status = Status::Pending;
            // Permission bits only: setuid, setgid and sticky are dropped.
            if ((unixMode & 0777) != 0 || type == S_IFREG)
                e.mode = unixMode & 0777;
            // Either sign is enough, the cleaned name or the Unix type, because an archive need
            // not carry both.
            const bool folder = cleaned.isFolder || type == S_IFDIR;
            e.kind = folder ? Kind::Folder : Kind::File;
            if (folder) {
                e.folderPath = cleaned.path;
            } else {
                // "a/b/c.txt" splits into folder "a/b" and leaf "c.txt"; a name without '/' goes
                // into the destination itself.
                const size_t cut = cleaned.path.rfind('/');
                e.folderPath =
                    cut == std::string::npos ? std::string() : cleaned.path.substr(0, cut);
                e.leaf = cut == std::string::npos ? cleaned.path : cleaned.path.substr(cut + 1);
            }
        }
    }
    return entries;
}

// Lifts the soft handle limit so the folder handles can stay open; returns how many may be kept.
size_t folderHandleBudget()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 512;
    if (limit.rlim_cur < limit.rlim_max) {
        // A process may raise its soft limit up to the hard one without privilege. The limit is
        // read again afterwards, so the budget follows what is really in force even if the change
        // was refused.
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    const rlim_t reserve = 128;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > 1u << 20)
        return 1u << 20;
    // Leaves 128 handles for output files and everything else: a limit of 1024 allows 896 folder
    // handles. At 256 or below the budget is a flat 64.
    return limit.rlim_cur > reserve * 2 ? static_cast<size_t>(limit.rlim_cur - reserve) : 64;
}

// Creates every folder the entries need, parents first, each opened beneath its parent.
void makeFolders(Destination& destination, std::vector<Entry>& entries, size_t& createdFolders)
{
    struct FolderState
    {
        int id = -1;
        std::string reason;
    };
    std::map<std::string, FolderState> folders; // ordered: a parent sorts before its children
    // The root is entered as already open, so top-level folders find a parent and its failure
    // check passes.
    folders[std::string()] = {Destination::kRoot, {}};
    for (const Entry& e : entries) {
        if (e.status != Status::Pending)
            continue;
        // Adds every ancestor, as archives often omit entries for them: "a/b/c" adds "a" and "a/b"
        // here and the full path after the loop. try_emplace leaves a folder that is already
        // listed unchanged.
        for (size_t cut = e.folderPath.find('/'); cut != std::string::npos;
             cut = e.folderPath.find('/', cut + 1))
            folders.try_emplace(e.folderPath.substr(0, cut));
        folders.try_emplace(e.folderPath);
    }
    const size_t budget = folderHandleBudget();
    for (auto& [path, state] : folders) {
        if (path.empty())
            continue;
        const size_t cut = path.rfind('/');
        const std::string parentPath =
            cut == std::string::npos ? std::string() : path.substr(0, cut);
        // The parent was entered above and visited earlier, because a prefix sorts before any
        // longer string. The lookup therefore inserts nothing into the map being walked.
        const FolderState& parent = folders[parentPath];
        if (parent.id < 0) {
            // The parent's reason is passed down, so every entry below a folder that could not be
            // made reports the original cause.
            state.reason = parent.reason;
            continue;
        }
        const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
        state.id = destination.openFolder(parent.id, name, state.reason);
        // Far more folders than handles: keep the handles of the latest ones only.
        if (state.id >= 0 && destination.keptFolderHandles() > budget)
            destination.releaseFolder(parent.id);
    }
    for (Entry& e : entries) {
        if (e.status != Status::Pending)
            continue;
        const FolderState& state = folders[e.folderPath];
        if (state.id < 0) {
            e.status = Status::Failed;
            e.reason = state.reason;
        } else if (e.kind == Kind::Folder) {
            // Folder entries are finished here, which leaves only files Pending; run depends on
            // that when it collects its work. The count is of folder entries, not of parents
            // implied by file names.
            e.status = Status::Done;
            ++createdFolders;
        } else {
            e.folder = state.id;
        }
    }
}

// Writes the pending files with several threads. It holds references only, so the options,
// mapping, archive, locations and destination must outlive it, and the destination's folders must
// not change while run is active.
class Extraction
{
public:
    Extraction(const Options& options, const MappedArchive& image, zip_t* archive,
               const std::vector<EntryLocation>& locations, const Destination& destination)
        : m_options(options), m_image(image), m_archive(archive), m_locations(locations),
          m_destination(destination)
    {
    }

    void run(std::vector<Entry>& entries)
    {
        std::vector<Entry*> files;
        for (Entry& e : entries) {
            if (e.status == Status::Pending)
                files.push_back(&e);
        }
        // Large entries first, largest first, so that no big one is left for the end while the
        // other workers idle; the many small ones follow in archive order.
        const auto large = std::stable_partition(
            files.begin(), files.end(), [](const Entry* e) { return e->size >= kLargeEntry; });
        std::stable_sort(files.begin(), large,
                         [](const Entry* a, const Entry* b) { return a->size > b->size; });
        // hardware_concurrency may return 0 when the number is unknown, hence the minimum of 1.
        unsigned threads = m_options.threads ? m_options.threads
                                             : std::max(1u, std::thread::hardware_concurrency());
        // More threads than files would find nothing to do. With no files this gives 0: no helper
        // starts, and the call to work below returns at once.
        threads = static_cast<unsigned>(std::min<size_t>(threads, files.size()));
        std::atomic<size_t> next{0};
        auto work = [&] {
            Worker worker;
            // fetch_add hands each index to exactly one worker, which is what lets extract change
            // its Entry without a lock.
            for (size_t i = next.fetch_add(1); i < files.size(); i = next.fetch_add(1)) {
                Entry& e = *files[i];
                // An exception leaving a thread's function would end the whole program. Caught
                // here, it costs only this entry, and the worker goes on with the next.
                try {
                    extract(e, worker);
                } catch (const std::exception& ex) {
                    e.status = Status::Failed;
                    e.reason = ex.what();
                }
            }
        };
        std::vector<std::thread> helpers;
        try {
            for (unsigned t = 1; t < threads; ++t)
                helpers.emplace_back(work);
        } catch (const std::system_error&) {
            // No more threads to be had: the ones running share the work.
        }
        // The calling thread works as well, which is why the helpers are counted from 1 and why
        // extraction proceeds even if none could be started.
        work();
        // The helpers use files, next and work by reference, so they must finish before this
        // function returns.
        for (std::thread& t : helpers)
            t.join();
    }

private:
    // One per thread: a libdeflate decompressor cannot be used by two threads at once, and the
    // buffer is overwritten by each entry.
    struct Worker
    {
        std::unique_ptr<libdeflate_decompressor, DecompressorFree> inflater{
            libdeflate_alloc_decompressor()};
        ScratchBuffer buffer;
    };

    void fail(Entry& e, std::string reason)
    {
        e.status = Status::Failed;
        e.reason = std::move(reason);
    }

    // Picks the route by method and size. Stored data is checked and written straight from the
    // mapping; deflate goes through the worker's buffer below 8 MiB and into the mapped output
    // file from exactly 8 MiB up; other methods that libzip supports are streamed.
    void extract(Entry& e, Worker& worker)
    {
        if (!worker.inflater)
            return fail(e, "out of memory");
        if (e.encrypted)
            return fail(e, "encrypted");
        const EntryLocation& where = m_locations[e.index];
        const uint8_t* data = m_image.data() + where.dataOffset;
        if (e.method == ZIP_CM_STORE) {
            if (where.compressedSize != e.size)
                return fail(e, "stored size differs from its declared size");
            // The checksum is verified before store creates an output file, so a damaged stored
            // entry leaves nothing to clean up.
            if (libdeflate_crc32(0, data, e.size) != where.crc)
                return fail(e, "bad CRC");
            return store(e, data, e.size);
        }
        if (e.method == ZIP_CM_DEFLATE && e.size >= kMapThreshold)
            return inflateMapped(e, worker, data, where);
        if (e.method == ZIP_CM_DEFLATE) {
            uint8_t* out = worker.buffer.reserve(e.size);
            if (out == nullptr)
                return fail(e, "out of memory");
            if (const char* reason = inflateVerified(e, worker, data, where, out))
                return fail(e, reason);
            return store(e, out, e.size);
        }
        // The second argument 0 asks about decompression; 1 would ask about compression.
        if (zip_compression_method_supported(e.method, 0) == 0)
            return fail(e, "unsupported compression method " + std::to_string(e.method));
        stream(e, worker);
    }

    // Large entries inflate straight into the output file's pages: no buffer to touch first and
    // no copy. The file is only renamed into place once its CRC is right.
    void inflateMapped(Entry& e, Worker& worker, const uint8_t* data, const EntryLocation& where)
    {
        // On every early return below, the destructor of out unmaps and removes the unfinished
        // file.
        OutputFile out(m_destination, e.folder);
        std::string reason;
        if (!out.create(e.mode, reason))
            return fail(e, reason);
        uint8_t* target = out.map(e.size, reason);
        if (target == nullptr)
            return fail(e, reason);
        if (const char* reason = inflateVerified(e, worker, data, where, target))
            return fail(e, reason);
        finish(e, out);
    }

    // Inflates exactly the declared size into out and checks the CRC; the reason on failure.
    static const char* inflateVerified(const Entry& e, Worker& worker, const uint8_t* data,
                                       const EntryLocation& where, uint8_t* out)
    {
        // A null actual-size pointer makes libdeflate insist on exactly the declared size.
        switch (libdeflate_deflate_decompress(worker.inflater.get(), data, where.compressedSize,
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
        // The CRC covers the uncompressed bytes, so it can only be checked once the output is
        // complete.
        if (libdeflate_crc32(0, out, e.size) != where.crc)
            return "bad CRC";
        return nullptr;
    }

    // Writes verified bytes and puts the file in place.
    void store(Entry& e, const uint8_t* data, uint64_t size)
    {
        OutputFile out(m_destination, e.folder);
        std::string reason;
        // For an empty entry write has nothing to do, and an empty file is put in place.
        if (!out.create(e.mode, reason) || !out.write(data, size, reason))
            return fail(e, reason);
        finish(e, out);
    }

    // The last step of every route that writes a file: commit gives it its name, and the outcome
    // becomes the entry's status. A name already taken by a regular file is recorded separately
    // and is not a failure.
    void finish(Entry& e, OutputFile& out)
    {
        std::string reason;
        switch (out.commit(e.leaf, e.mtime, m_options.overwrite, reason)) {
        case CommitResult::Written:
            e.status = Status::Done;
            break;
        case CommitResult::AlreadyPresent:
            e.status = Status::AlreadyPresent;
            break;
        case CommitResult::Failed:
            fail(e, reason);
            break;
        }
    }

    // libzip's own decompression for the other methods, through the reused buffer. libzip is not
    // thread-safe, so one entry at a time.
    void stream(Entry& e, Worker& worker)
    {
        uint8_t* chunk = worker.buffer.reserve(kStreamChunk);
        if (chunk == nullptr)
            return fail(e, "out of memory");
        // Held for the whole entry, including the writes. Being declared before closer, it is
        // released after zip_fclose has run, so closing the entry is covered by the lock too.
        std::lock_guard lock(m_zipMutex);
        zip_file_t* file = zip_fopen_index(m_archive, e.index, 0);
        if (file == nullptr)
            return fail(e, zipReason(zip_error_code_zip(zip_get_error(m_archive))));
        std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> closer(file, zip_fclose);
        OutputFile out(m_destination, e.folder);
        std::string reason;
        if (!out.create(e.mode, reason))
            return fail(e, reason);
        uint64_t total = 0;
        for (;;) {
            // zip_fread returns 0 at the end of the entry and a negative value on error. libzip
            // checks the CRC when it reaches the end, so a mismatch also arrives as a read error.
            const zip_int64_t n = zip_fread(file, chunk, kStreamChunk);
            if (n < 0) {
                const int code = zip_error_code_zip(zip_file_get_error(file));
                return fail(e, code == ZIP_ER_CRC ? "bad CRC" : "damaged data");
            }
            if (n == 0)
                break;
            total += static_cast<uint64_t>(n);
            // Checked before the chunk is written, so an entry that unpacks to more than it
            // declared never puts more than the declared size on disk.
            if (total > e.size)
                return fail(e, "more bytes than declared");
            if (!out.write(chunk, static_cast<size_t>(n), reason))
                return fail(e, reason);
        }
        if (total != e.size)
            return fail(e, "fewer bytes than declared");
        finish(e, out);
    }

    const Options& m_options;
    const MappedArchive& m_image;
    // Used by the workers only in stream, with m_zipMutex held.
    zip_t* m_archive;
    const std::vector<EntryLocation>& m_locations;
    const Destination& m_destination;
    std::mutex m_zipMutex;
};

std::string sizeText(uint64_t bytes)
{
    const char* units[] = {"bytes", "KB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(bytes);
    size_t unit = 0;
    // Divides by 1000 until the value is below it: 999 stays "999 bytes" and 1500 becomes "1.5
    // KB". The check on unit keeps the index inside the table.
    while (value >= 1000 && unit + 1 < std::size(units)) {
        value /= 1000;
        ++unit;
    }
    char text[64];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", value, units[unit]);
    return text;
}

// Opens the archive and checks it as a whole: consistent, complete, without overlaps.
bool openArchive(const std::string& path, MappedArchive& image, ZipPtr& archive,
                 std::vector<EntryLocation>& locations, std::string& reason)
{
    if (!image.open(path, reason))
        return false;
    archive = openZip(image, reason);
    if (!archive)
        return false;
    if (!locateEntries({image.data(), image.size()}, locations, reason))
        return false;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    // Names and attributes come from libzip, but offsets, sizes and checksums for the direct
    // routes come from locations, matched by index alone. A differing count or entry would pair a
    // name with another entry's data, so it refuses the archive.
    bool agrees = count >= 0 && static_cast<uint64_t>(count) == locations.size();
    for (size_t i = 0; agrees && i < locations.size(); ++i) {
        zip_stat_t st;
        agrees = zip_stat_index(archive.get(), i, 0, &st) == 0 &&
                 st.comp_size == locations[i].compressedSize && st.size == locations[i].size &&
                 st.crc == locations[i].crc;
    }
    if (!agrees) {
        reason = "damaged archive (central directory)";
        return false;
    }
    if (entriesOverlap(locations)) {
        reason = "entries overlap (a zip bomb), refused";
        return false;
    }
    return true;
}

} // namespace

// Checks the archive and the free space before touching the destination, then makes all folders,
// and only then writes files. Problems with single entries are collected in the report and do not
// stop the rest; a bad archive or destination ends the run early.
Report extractArchive(const Options& options)
{
    Report report;
    MappedArchive image;
    ZipPtr archive;
    std::vector<EntryLocation> locations;
    if (!openArchive(options.archive, image, archive, locations, report.archiveReason)) {
        report.code = ExitCode::ArchiveUnreadable;
        return report;
    }
    std::vector<Entry> entries = describeEntries(archive.get(), locations);
    report.entries = entries.size();

    // Later copies of a name never replace the first, whatever the threads' order; with -o
    // the last copy wins, as it would when extracting one after the other.
    std::unordered_set<std::string> seen;
    for (size_t k = 0; k < entries.size(); ++k) {
        // With overwrite the walk runs backwards, so three entries are visited as 2, 1, 0 and the
        // last copy is the first one seen. The copies that lose are marked AlreadyPresent and
        // never reach a worker.
        Entry& e = entries[options.overwrite ? entries.size() - 1 - k : k];
        if (e.status != Status::Pending || e.kind != Kind::File)
            continue;
        if (!seen.insert(e.folderPath + '/' + e.leaf).second)
            e.status = Status::AlreadyPresent;
    }

    uint64_t needed = 0;
    for (const Entry& e : entries) {
        // The sum stops at UINT64_MAX instead of wrapping round to a small number that would pass
        // the check below.
        if (e.status == Status::Pending && e.kind == Kind::File)
            needed = e.size > UINT64_MAX - needed ? UINT64_MAX : needed + e.size;
    }
    const std::optional<uint64_t> available = Destination::freeBytes(options.destination);
    // If the free space cannot be determined, the check is skipped and a full disk shows up as a
    // failure of the entries concerned.
    if (available && needed > *available) {
        report.code = ExitCode::DestinationUnusable;
        report.archiveReason = "not enough free space: the archive needs " + sizeText(needed) +
                               ", only " + sizeText(*available) + " free";
        return report;
    }

    Destination destination;
    if (!destination.open(options.destination, report.archiveReason)) {
        report.code = ExitCode::DestinationUnusable;
        return report;
    }
    makeFolders(destination, entries, report.folders);
    // run returns only after its threads are joined, so the statuses read below are final.
    Extraction(options, image, archive.get(), locations, destination).run(entries);

    for (const Entry& e : entries) {
        if (e.status == Status::Failed)
            report.problems.push_back({e.name, e.reason});
        else if (e.status == Status::AlreadyPresent)
            report.alreadyPresent.push_back(e.name);
        else if (e.kind == Kind::File)
            ++report.files;
    }
    // Files that were already present do not affect the exit code; only failed entries do.
    report.code = report.problems.empty() ? ExitCode::Success : ExitCode::EntriesFailed;
    return report;
}

// Applies the same whole-archive checks as extraction, so an archive that extraction would refuse
// as unreadable is not listed either. Nothing is written to out before they pass.
ExitCode listArchive(const std::string& path, std::ostream& out, std::string& reason)
{
    MappedArchive image;
    ZipPtr archive;
    std::vector<EntryLocation> locations;
    if (!openArchive(path, image, archive, locations, reason))
        return ExitCode::ArchiveUnreadable;
    out << "  Length      Date    Time    Name\n---------  ---------- -----   ----\n";
    uint64_t total = 0;
    for (zip_uint64_t i = 0; i < locations.size(); ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        zip_stat_index(archive.get(), i, 0, &st);
        const char* name = zip_get_name(archive.get(), i, ZIP_FL_ENC_STRICT);
        // The time is in seconds since the epoch and is shown in the local time zone.
        const time_t when = static_cast<time_t>(entryTime(archive.get(), i, st));
        tm local{};
        localtime_r(&when, &local);
        char date[32];
        std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", &local);
        // setw applies only to the next value, so it is repeated for each size and for the total.
        // Names go through printableName so that control characters cannot break the table.
        out << std::setw(9) << st.size << "  " << date << "   " << printableName(name ? name : "")
            << '\n';
        total += st.size;
    }
    out << "---------                     -------\n"
        << std::setw(9) << total << "                     " << locations.size()
        << (locations.size() == 1 ? " file\n" : " files\n");
    return ExitCode::Success;
}

} // namespace extractor
