// 7z, RAR and tar archives: libarchive reads and decodes them one entry after the other (solid
// archives allow nothing else); our writer puts each entry on disk under the same rules as ZIP
// entries. Small files are handed to writer threads, so the decoder keeps decoding while the
// file system works; large ones are written as they are decoded. A compressed tar's outer
// gzip, zstd or xz is decoded by a thread of its own (outerdecoder.h), and a non-solid 7z by
// several libarchive readers at once, each over a run of its files.

#include "common/destination.h"
#include "common/entry.h"
#include "common/entryname.h"
#include "common/finishedfiles.h"
#include "common/progress.h"
#include "common/words.h"
#include "libarchive/decodermemory.h"
#include "libarchive/libarchiveapi.h"
#include "libarchive/linksafety.h"
#include "libarchive/openedarchive.h"
#include "libarchive/parts.h"
#include "libarchive/pipedoutput.h"
#include "libarchive/smallfilewriters.h"
#include "reader.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <iomanip>
#include <linux/openat2.h>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace corvanta::extractor {

namespace {

// Files up to this size are read whole and handed to a writer thread; larger ones are written
// by the reading thread as they are decoded.
constexpr uint64_t kSmallFile = uint64_t(1) << 20;
// Fresh readers a run of a non-solid 7z gets after damage at most.
constexpr unsigned kMostReopens = 8;

// Another reader of the same archive, for an archive decoded by several at once; null with
// the reason when it cannot be had.
using HandleOpener = std::function<std::unique_ptr<OpenedArchive>(std::string& reason)>;

// A file entry whose data is decoded once all headers are read: the header it is under (0 for
// the first) and whether its size is known.
struct DeferredData
{
    Entry* entry;
    uint64_t ordinal;
    bool sized;
};

class LibarchiveExtraction
{
public:
    LibarchiveExtraction(const LibarchiveApi& api, const Options& options, Destination& destination,
                         int root, uint64_t outputLimit, const OpenedArchive& opened)
        : m_api(api), m_options(options), m_destination(destination), m_root(root),
          m_outputLimit(outputLimit), m_zipModes(opened.zipModes),
          m_compressionLayers(opened.compressionLayers)
    {
    }

    // Reads every entry; returns the reason when the archive broke off partway. With more than
    // one handle, the headers are read first (names claimed, folders made, links noted, in the
    // archive's order) and the files' data decoded afterwards by that many handles at once.
    std::string run(archive* a, std::deque<Entry>& entries, unsigned handles = 1,
                    const HandleOpener& another = {})
    {
        m_smallFiles.start(m_options.threads ? m_options.threads
                                             : std::max(2u, std::thread::hardware_concurrency()));
        m_deferData = handles > 1 && another;
        std::string brokeOff;
        for (m_headerOrdinal = 0;; ++m_headerOrdinal) {
            archive_entry* header = nullptr;
            const int r = m_api.archive_read_next_header(a, &header);
            if (r == ARCHIVE_EOF)
                break;
            // The format is chosen by then, whether its first header is whole or not.
            if (m_headerOrdinal == 0) {
                brokeOff = compressedNonTar(m_api, a, m_compressionLayers);
                if (!brokeOff.empty())
                    break;
            }
            if (r < ARCHIVE_WARN) {
                brokeOff = libarchiveReason(m_api, a);
                break;
            }
            entries.emplace_back();
            Entry& e = entries.back();
            if (!readEntry(a, header, e)) {
                // The entry's data is damaged: it fails alone, unless the reader cannot go on.
                const std::string reason = libarchiveReason(m_api, a);
                if (e.status == EntryStatus::Pending)
                    e.fail(reason);
                if (m_fatal)
                    break;
            }
            if (m_outputExceeded)
                break;
        }
        if (m_deferData) {
            m_deferData = false;
            decodeDeferred(handles, another);
        }
        m_smallFiles.stop();
        makeLinks();
        return brokeOff;
    }

    bool outputExceeded() const { return m_outputExceeded; }
    size_t foldersMade() const { return m_foldersMade; }
    // Files written and then replaced by a later copy of the same name.
    size_t replacedFiles() const { return m_replacedFiles; }

private:
    struct PendingLink
    {
        Entry* entry;
        std::string path;   // cleaned, below the destination
        std::string target; // as stored
        bool hard;
    };

    // False when the archive's data broke off inside this entry.
    bool readEntry(archive* a, archive_entry* header, Entry& e)
    {
        const std::string name = entryName(m_api, header);
        e.name = printableName(name);
        e.mtime = m_api.archive_entry_mtime_is_set(header) ? m_api.archive_entry_mtime(header) : 0;
        // Permission bits only: setuid, setgid and sticky are dropped.
        e.mode = static_cast<unsigned>(m_api.archive_entry_perm(header)) & 0777;
        const auto zip = m_zipModes.find(name);
        if (zip != m_zipModes.end()) {
            // A split ZIP's entries follow the rules of any ZIP archive.
            if ((zip->second & S_IFMT) == S_IFLNK) {
                e.fail("symbolic link, not created");
                return true;
            }
            if ((zip->second & 0777) != 0)
                e.mode = zip->second & 0777;
        }
        const CleanedName cleaned = cleanEntryName(name);
        if (!cleaned.refusal.empty()) {
            e.fail(cleaned.refusal);
            return true;
        }
        e.madeRelative = cleaned.wasAbsolute;
        if (m_api.archive_entry_is_encrypted(header)) {
            e.fail("encrypted; no password given");
            return true;
        }
        unsigned type = m_api.archive_entry_filetype(header);
        // A mode without a type (7z writers store permission bits alone), or in a ZIP a type
        // it cannot hold (a FIFO that zip read from), is plain data: a regular file.
        if (type == 0 || (zip != m_zipModes.end() && type != AE_IFLNK && type != AE_IFDIR))
            type = AE_IFREG;
        const char* hardTarget = m_api.archive_entry_hardlink(header);
        if (hardTarget != nullptr || type == AE_IFLNK) {
            const bool hard = hardTarget != nullptr;
            const std::string target =
                hard ? linkText(m_api.archive_entry_hardlink_utf8(header), hardTarget)
                     : linkText(m_api.archive_entry_symlink_utf8(header),
                                m_api.archive_entry_symlink(header));
            if (!claimName(cleaned.path, e))
                return true;
            m_linkPaths.insert(cleaned.path);
            m_links.push_back({&e, cleaned.path, target, hard});
            return true;
        }
        if (type == AE_IFDIR || (cleaned.isFolder && type == AE_IFREG)) {
            e.kind = EntryKind::Folder;
            e.folderPath = cleaned.path;
            if (const Result<int> folder = folderId(cleaned.path); !folder) {
                e.fail(folder.reason());
            } else {
                e.status = EntryStatus::Done;
                if (!cleaned.path.empty()) // "./" names the destination itself
                    ++m_foldersMade;
            }
            return true;
        }
        if (type != AE_IFREG) {
            e.fail(type == AE_IFCHR || type == AE_IFBLK ? "device file, not created"
                   : type == AE_IFIFO                   ? "FIFO, not created"
                   : type == AE_IFSOCK                  ? "socket, not created"
                                                        : "special file, not created");
            return true;
        }
        std::tie(e.folderPath, e.leaf) = splitPath(cleaned.path);
        bool replace = false;
        if (!claimName(cleaned.path, e, isTar(a) ? &replace : nullptr))
            return true;
        const Result<int> folder = folderId(e.folderPath);
        if (!folder) {
            e.fail(folder.reason());
            return true;
        }
        e.folder = folder.value();
        const bool sized = m_api.archive_entry_size_is_set(header) != 0;
        const int64_t declared = m_api.archive_entry_size(header);
        e.size = sized && declared > 0 ? static_cast<uint64_t>(declared) : 0;
        if (m_deferData && (e.size > 0 || !sized)) {
            m_deferred.push_back({&e, m_headerOrdinal, sized});
            return true;
        }
        const bool sparse = m_api.archive_entry_sparse_count(header) > 0;
        return readData(a, e, sized, sparse, replace);
    }

    // sparse: the entry is a sparse file, whose data may end before its size (in a hole).
    // replace: the entry is a later copy of a file this extraction wrote, which it replaces.
    bool readData(archive* a, Entry& e, bool sized, bool sparse = false, bool replace = false)
    {
        // A sparse file of any size is written as it is read, so its holes stay holes.
        if (sized && e.size <= kSmallFile && !sparse)
            return readSmall(a, e, sized, sparse, replace);
        return writeStreamed(a, e, sized, sparse, replace);
    }

    // The deferred entries' data, cut into runs of about equal size, each run decoded by a
    // handle (and a thread) of its own: libarchive seeks over the folders before the first one a
    // handle decodes, but decodes every folder after it, skipped or not.
    void decodeDeferred(unsigned handles, const HandleOpener& another)
    {
        double total = 0;
        for (const DeferredData& d : m_deferred)
            total += static_cast<double>(d.entry->size);
        std::vector<std::pair<size_t, size_t>> runs;
        double sum = 0;
        size_t begin = 0;
        for (size_t i = 0; i < m_deferred.size(); ++i) {
            sum += static_cast<double>(m_deferred[i].entry->size);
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

    void decodeRun(size_t begin, size_t end, const HandleOpener& another)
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
            while (ordinal <= d.ordinal && r == ARCHIVE_OK) {
                archive_entry* header = nullptr;
                r = m_api.archive_read_next_header(a, &header);
                r = r == ARCHIVE_WARN ? ARCHIVE_OK : r;
                ++ordinal;
            }
            if (r != ARCHIVE_OK || !readData(a, e, d.sized)) {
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

    bool isTar(archive* a) const
    {
        constexpr int kFormatBaseMask = 0xff0000; // ARCHIVE_FORMAT_BASE_MASK
        constexpr int kFormatTar = 0x30000;       // ARCHIVE_FORMAT_TAR
        return (m_api.archive_format(a) & kFormatBaseMask) == kFormatTar;
    }

    // The first entry of a name is the one extracted; later ones fail, as in a ZIP archive.
    // With replace given (a file in a tar), tar's rule holds instead: the last copy stands
    // (tar -r and -u append newer copies). It replaces the copy this extraction wrote (replace
    // set), takes the place of one that failed, and is kept with a file that was there before.
    bool claimName(const std::string& path, Entry& e, bool* replace = nullptr)
    {
        const auto [claimed, fresh] = m_byPath.try_emplace(path, &e);
        if (fresh)
            return true;
        Entry& earlier = *claimed->second;
        if (replace != nullptr && earlier.kind == EntryKind::File) {
            // The earlier copy is on disk, or has failed, before this one goes.
            m_smallFiles.waitUntilWritten();
            if (earlier.status == EntryStatus::AlreadyPresent) {
                e.status = EntryStatus::AlreadyPresent;
                return false;
            }
            if (earlier.status == EntryStatus::Done || earlier.status == EntryStatus::Failed) {
                *replace = earlier.status == EntryStatus::Done;
                m_replacedFiles += *replace ? 1 : 0;
                claimed->second = &e;
                return true;
            }
        }
        e.fail("duplicate name in the archive");
        return false;
    }

    // The folder's id in the destination, made (with its parents) on first use.
    Result<int> folderId(const std::string& path)
    {
        if (path.empty())
            return Destination::kRoot;
        if (const auto known = m_folders.find(path); known != m_folders.end()) {
            if (known->second.first < 0)
                return Failure{known->second.second};
            return known->second.first;
        }
        const auto [parentPath, leaf] = splitPath(path);
        const Result<int> parent = folderId(parentPath);
        if (!parent) {
            m_folders[path] = {-1, parent.reason()};
            return parent;
        }
        Result<int> made = Failure{std::string()};
        {
            // The writers look up folders while new ones are added.
            std::unique_lock lock(m_folderMutex);
            made = m_destination.openFolder(parent.value(), leaf);
        }
        m_folders[path] =
            made ? std::make_pair(made.value(), std::string()) : std::make_pair(-1, made.reason());
        return made;
    }

    // Counts bytes against the output bound; false once it is passed.
    bool account(uint64_t bytes)
    {
        if (m_output.fetch_add(bytes) + bytes > m_outputLimit)
            m_outputExceeded = true;
        return !m_outputExceeded;
    }

    // Reads a small file whole, then queues it for a writer.
    bool readSmall(archive* a, Entry& e, bool sized, bool sparse, bool replace)
    {
        std::vector<uint8_t> data = m_smallFiles.bufferFor(static_cast<size_t>(e.size));
        bool tooLong = false;
        const bool ok = readData(
            a,
            [&](const void* block, uint64_t size) {
                if (data.size() + size > e.size) {
                    tooLong = true;
                    return false;
                }
                if (block == nullptr)
                    data.resize(data.size() + static_cast<size_t>(size));
                else
                    data.insert(data.end(), static_cast<const uint8_t*>(block),
                                static_cast<const uint8_t*>(block) + size);
                return true;
            },
            sparse ? e.size : 0);
        if (tooLong) {
            e.fail("more bytes than declared");
            return true;
        }
        if (!ok)
            return false;
        if (sized && data.size() != e.size) {
            e.fail("fewer bytes than declared");
            return true;
        }
        if (!account(data.size())) {
            e.fail("not written: the archive holds more than the free space");
            return true;
        }
        m_smallFiles.queue(e, std::move(data), replace);
        return true;
    }

    // Writes a large file (or one of unknown size) as it is decoded.
    bool writeStreamed(archive* a, Entry& e, bool sized, bool sparse, bool replace)
    {
        OutputFile out(m_destination, e.folder);
        {
            std::shared_lock lock(m_folderMutex);
            if (Result<void> created = out.create(e.mode); !created) {
                e.fail(created.reason());
                return skipData(a);
            }
        }
        uint64_t written = 0;
        std::string failure;
        PipedOutput piped(out);
        const bool ok = readData(
            a,
            [&](const void* block, uint64_t size) {
                if (sized && written + size > e.size) {
                    failure = "more bytes than declared";
                    return false;
                }
                if (!account(size)) {
                    failure = "not written: the archive holds more than the free space";
                    return false;
                }
                if (Result<void> w = block == nullptr
                                         ? piped.hole(size)
                                         : piped.write(block, static_cast<size_t>(size));
                    !w) {
                    failure = w.reason();
                    return false;
                }
                written += size;
                return true;
            },
            sparse ? e.size : 0);
        if (Result<void> flushed = piped.finish(); !flushed && failure.empty())
            failure = flushed.reason();
        if (!failure.empty()) {
            e.fail(failure);
            return true;
        }
        if (!ok)
            return false;
        if (sized && written != e.size) {
            e.fail("fewer bytes than declared");
            return true;
        }
        e.size = written;
        finish(e, out, replace);
        return true;
    }

    bool skipData(archive* a)
    {
        return readData(a, [](const void*, uint64_t) { return true; });
    }

    // Hands the entry's data block by block to sink, a hole of a sparse entry as a null block
    // of its size; false when the data is damaged. A sink that refuses stops reading; the rest
    // is skipped by the next header. A sparse file's data ends at its last data block: a hole
    // up to sparseEnd (its size) follows.
    template <typename Sink> bool readData(archive* a, Sink&& sink, uint64_t sparseEnd = 0)
    {
        int64_t expected = 0;
        for (;;) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            const int r = m_api.archive_read_data_block(a, &block, &size, &offset);
            if (r == ARCHIVE_EOF) {
                if (static_cast<uint64_t>(expected) < sparseEnd)
                    sink(nullptr, sparseEnd - static_cast<uint64_t>(expected));
                return true;
            }
            // A warning on data is a checksum that does not match (7z, a split ZIP): the
            // bytes are not the ones packed, and the file is not kept.
            if (r <= ARCHIVE_WARN) {
                m_fatal = r == ARCHIVE_FATAL;
                return false;
            }
            if (offset > expected && !sink(nullptr, static_cast<uint64_t>(offset - expected)))
                return true;
            if (size > 0 && !sink(block, size))
                return true;
            expected = offset + static_cast<int64_t>(size);
        }
    }

    void finish(Entry& e, OutputFile& out, bool replace)
    {
        commitEntry(e, out, m_options.overwrite || replace, m_options.resume && !replace);
    }

    void writeNow(Entry& e, const std::vector<uint8_t>& data, bool replace)
    {
        OutputFile out(m_destination, e.folder);
        {
            std::shared_lock lock(m_folderMutex);
            if (Result<void> created = out.create(e.mode); !created)
                return e.fail(created.reason());
        }
        if (Result<void> written = out.write(data.data(), data.size()); !written)
            return e.fail(written.reason());
        finish(e, out, replace);
    }

    // With --resume: the link a cut-off run made is there as this entry would make it.
    bool linkAlreadyMade(const PendingLink& link, const std::string& targetPath, int folder,
                         const std::string& leaf) const
    {
        if (!link.hard)
            return isSymbolicLinkTo(folder, leaf, link.target);
        const auto [targetFolder, targetLeaf] = splitPath(targetPath);
        const corvanta::base::FileDescriptor from(openFolderBeneath(m_root, targetFolder));
        return from.valid() && isSameFile(folder, leaf, from.get(), targetLeaf);
    }

    // Links come last, when every file they may name is in place: a hard link only to a file
    // this archive wrote, a symbolic link only when it leads to a place inside the destination.
    void makeLinks()
    {
        for (PendingLink& link : m_links) {
            Entry& e = *link.entry;
            const auto [folderPath, leaf] = splitPath(link.path);
            e.folderPath = folderPath;
            e.leaf = leaf;
            std::string refusal;
            CleanedName target;
            if (link.hard) {
                target = cleanEntryName(link.target);
                const auto written = m_byPath.find(target.path);
                // Its target already existed and was kept: so is the link, as it stood.
                if (target.refusal.empty() && written != m_byPath.end() && written->second != &e &&
                    written->second->status == EntryStatus::AlreadyPresent &&
                    written->second->kind == EntryKind::File) {
                    e.status = EntryStatus::AlreadyPresent;
                    continue;
                }
                if (!target.refusal.empty() || written == m_byPath.end() || written->second == &e ||
                    written->second->status != EntryStatus::Done ||
                    written->second->kind != EntryKind::File)
                    refusal = "hard link to a file this archive did not write, not created";
            } else {
                refusal = symlinkRefusal(m_root, link.path, link.target, m_linkPaths);
            }
            if (!refusal.empty()) {
                e.fail(refusal);
                continue;
            }
            if (const Result<int> folder = folderId(folderPath); !folder) {
                e.fail(folder.reason());
                continue;
            }
            const corvanta::base::FileDescriptor at(openFolderBeneath(m_root, folderPath));
            if (!at.valid()) {
                e.fail(errno == ELOOP || errno == EXDEV ? "a symbolic link is in the way"
                                                        : systemWords(errno));
                continue;
            }
            int result;
            if (link.hard) {
                const auto [targetFolder, targetLeaf] = splitPath(target.path);
                const corvanta::base::FileDescriptor from(openFolderBeneath(m_root, targetFolder));
                result = from.valid()
                             ? linkat(from.get(), targetLeaf.c_str(), at.get(), leaf.c_str(), 0)
                             : -1;
            } else {
                result = symlinkat(link.target.c_str(), at.get(), leaf.c_str());
            }
            if (result != 0 && errno == EEXIST) {
                struct stat st
                {
                };
                const bool replaceable =
                    fstatat(at.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                    (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode));
                if (replaceable && !m_options.overwrite) {
                    e.status =
                        m_options.resume && linkAlreadyMade(link, target.path, at.get(), leaf)
                            ? EntryStatus::Done
                            : EntryStatus::AlreadyPresent;
                    continue;
                }
                if (replaceable && unlinkat(at.get(), leaf.c_str(), 0) == 0) {
                    result =
                        link.hard ? -1 : symlinkat(link.target.c_str(), at.get(), leaf.c_str());
                    if (link.hard) {
                        const auto [targetFolder, targetLeaf] = splitPath(target.path);
                        const corvanta::base::FileDescriptor from(
                            openFolderBeneath(m_root, targetFolder));
                        result = from.valid() ? linkat(from.get(), targetLeaf.c_str(), at.get(),
                                                       leaf.c_str(), 0)
                                              : -1;
                    }
                } else if (!replaceable) {
                    e.fail(S_ISDIR(st.st_mode) ? "a folder is in the way"
                                               : "a special file is in the way");
                    continue;
                }
            }
            if (result != 0) {
                e.fail(systemWords(errno));
                continue;
            }
            if (!link.hard) {
                const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(e.mtime), 0}};
                utimensat(at.get(), leaf.c_str(), times, AT_SYMLINK_NOFOLLOW);
            }
            e.status = EntryStatus::Done;
        }
    }

    const LibarchiveApi& m_api;
    const Options& m_options;
    Destination& m_destination;
    const int m_root;
    const uint64_t m_outputLimit;
    const std::unordered_map<std::string, uint32_t>& m_zipModes;
    const int m_compressionLayers;
    std::atomic<uint64_t> m_output{0};
    std::atomic<bool> m_outputExceeded{false};
    std::atomic<bool> m_fatal{false};
    // While the headers of an archive decoded by several handles are read: the entries whose
    // data is decoded afterwards, and the header being read.
    bool m_deferData = false;
    uint64_t m_headerOrdinal = 0;
    std::vector<DeferredData> m_deferred;
    size_t m_foldersMade = 0;
    size_t m_replacedFiles = 0;

    std::unordered_map<std::string, Entry*> m_byPath;
    std::map<std::string, std::pair<int, std::string>> m_folders;
    std::shared_mutex m_folderMutex;
    std::vector<PendingLink> m_links;
    std::set<std::string> m_linkPaths;

    // Last: its threads, which write through this object, end before anything else goes.
    SmallFileWriters m_smallFiles{[this](Entry& e, const std::vector<uint8_t>& data, bool replace) {
        writeNow(e, data, replace);
    }};
};

// Lifts the soft handle limit: folder handles stay open while the archive is read.
void raiseHandleLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace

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
    if (Result<void> ok = openLibarchive(*api, options.archive, opened, progress.get()); !ok) {
        report.code = ExitCode::ArchiveUnreadable;
        report.archiveReason = ok.reason();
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
    const corvanta::base::FileDescriptor root(
        ::open(options.destination.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    raiseHandleLimit();

    std::deque<Entry> entries;
    LibarchiveExtraction extraction(*api, options, destination, root.get(),
                                    available.value_or(UINT64_MAX), opened);
    const HandleOpener another = [&](std::string& why) {
        auto other = std::make_unique<OpenedArchive>();
        if (Result<void> ok = openAgain(*api, opened, *other, progress.get()); !ok) {
            why = ok.reason();
            other.reset();
        }
        return other;
    };
    std::string brokeOff =
        extraction.run(opened.handle.get(), entries, decodingHandles(opened, options), another);
    // The tar reader stops at the archive's end marker; the compressed stream's own end (and a
    // gzip member's checksum) comes after it.
    if (brokeOff.empty() && !extraction.outputExceeded() && opened.decoded.decoder) {
        if (const std::string failure = opened.decoded.decoder->finish(); !failure.empty())
            brokeOff = "damaged archive (" + failure + ")";
    }
    progress.reset();

    report.entries = entries.size();
    report.folders = extraction.foldersMade();
    for (const Entry& e : entries) {
        if (e.status == EntryStatus::Failed)
            report.problems.push_back({e.name, e.reason});
        else if (e.status == EntryStatus::AlreadyPresent)
            report.kept.push_back(e.name);
        else if (e.kind == EntryKind::File && e.status == EntryStatus::Done)
            ++report.files;
        if (e.madeRelative && e.status == EntryStatus::Done)
            report.madeRelative.push_back({e.name, e.path()});
    }
    report.files -= std::min(report.files, extraction.replacedFiles());
    if (extraction.outputExceeded()) {
        report.code = ExitCode::DestinationUnusable;
        report.archiveReason =
            "not enough free space: the archive holds more than the " + megabytes(*available) +
            (limited ? " that may be written" : " free") + "; extraction stopped";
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
        localtime_r(&when, &local);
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
