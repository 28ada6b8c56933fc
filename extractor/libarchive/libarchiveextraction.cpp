/*
 * Turns the archive's run of entries into files, folders and links below the destination. Headers
 * are read in order; each entry's name, mode, encryption and kind are settled first, then its data
 * goes one of two ways: small or already decrypted files are queued whole, while large, sparse or
 * unsized ones are written as they are decoded. Both ways end in the same commit step. Paths
 * already claimed and folders already opened are remembered for the whole run, and the folder
 * mutex keeps the creation of files apart from the adding of folders.
 */
#include "libarchive/libarchiveextraction.h"

#include "common/cores.h"
#include "common/entryname.h"
#include "common/filemodes.h"
#include "common/finishedfiles.h"
#include "common/words.h"
#include "extractorprotocol.h"
#include "libarchive/linksafety.h"
#include "libarchive/pipedoutput.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace corvanta::extractor {

namespace {

// Files up to this size are read whole and handed to a writer thread; larger ones are written
// by the reading thread as they are decoded.
constexpr uint64_t kSmallFile = uint64_t(1) << 20;

} // namespace

// Returns why reading broke off, or an empty string. It is also empty when the output limit
// stopped the run, which the caller asks about separately, and after a fatal data error, where the
// failed entry carries the reason.
std::string LibarchiveExtraction::run(archive* a, std::deque<Entry>& entries)
{
    m_smallFiles.start(m_options.threads ? m_options.threads : smallFileWriterThreads());
    std::string brokeOff;
    // The ordinal counts each header, refused entries too, because m_unseal finds some files by
    // it.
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
        // A deque does not move its elements when it grows at the end, so the Entry pointers kept
        // in m_byPath and m_links stay valid.
        entries.emplace_back();
        Entry& e = entries.back();
        if (!readEntry(a, header, e)) {
            // The entry's data is damaged: it fails alone, unless the reader cannot go on.
            const std::string reason = libarchiveReason(m_api, a);
            // An entry may have failed already, when its file could not be created and skipping
            // its data failed as well; the first reason stays.
            if (e.status == EntryStatus::Pending)
                e.fail(reason);
            if (m_fatal)
                break;
        }
        if (m_outputExceeded)
            break;
    }
    // Links come after the writers are stopped: a hard link needs its target on disk, and a
    // symbolic link made sooner could redirect later writes.
    m_smallFiles.stop();
    makeLinks();
    return brokeOff;
}

// False means only that the data could not be read, and run then asks libarchive why. An entry
// refused for its name, kind or space is failed here and gives true, so the next header is read.
bool LibarchiveExtraction::readEntry(archive* a, archive_entry* header, Entry& e)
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
        // A mode of 0100644 gives 0644; one without permission bits leaves libarchive's mode in
        // place.
        if ((zip->second & 0777) != 0)
            e.mode = zip->second & 0777;
    }
    const CleanedName cleaned = cleanEntryName(name);
    if (!cleaned.refusal.empty()) {
        e.fail(cleaned.refusal);
        return true;
    }
    e.madeRelative = cleaned.wasAbsolute;
    e.madeHoldable = cleaned.madeHoldable;
    // libarchive marks some encrypted files (RAR 4, ZIP) and reads the data of others as if it
    // were plain (RAR 5): the headers the unsealer knows of say which are which.
    std::optional<std::vector<uint8_t>> unsealed;
    // Three answers are possible: none, and libarchive's own data is read unless it is marked
    // encrypted; a failure, which the entry takes over; or the decrypted bytes, written in place
    // of libarchive's.
    std::optional<Result<std::vector<uint8_t>>> opened;
    if (m_unseal)
        opened = m_unseal(name, m_headerOrdinal);
    if (opened || m_api.archive_entry_is_encrypted(header)) {
        if (!opened) {
            const int format = m_api.archive_format(a);
            e.fail(format == ARCHIVE_FORMAT_RAR || format == ARCHIVE_FORMAT_RAR_V5
                       ? std::string(kRarEncryptionNotSupported)
                       : std::string(exchange::kNoPasswordGivenPhrase));
            return true;
        }
        if (!*opened) {
            e.fail(opened->reason());
            return true;
        }
        unsealed = std::move(opened->value());
    }
    unsigned type = m_api.archive_entry_filetype(header);
    // A mode without a type (7z writers store permission bits alone), or in a ZIP a type
    // it cannot hold (a FIFO that zip read from), is plain data: a regular file.
    if (type == 0 || (zip != m_zipModes.end() && type != AE_IFLNK && type != AE_IFDIR))
        type = AE_IFREG;
    // A hard link is known by its target, since its type may be that of a regular file.
    const char* hardTarget = m_api.archive_entry_hardlink(header);
    if (hardTarget != nullptr || type == AE_IFLNK) {
        const bool hard = hardTarget != nullptr;
        const std::string target =
            hard ? linkText(m_api.archive_entry_hardlink_utf8(header), hardTarget)
                 : linkText(m_api.archive_entry_symlink_utf8(header),
                            m_api.archive_entry_symlink(header));
        // No replace is passed, so a link never takes over a name claimed earlier, even in a tar.
        if (!claimName(cleaned.path, e))
            return true;
        m_linkPaths.insert(cleaned.path);
        m_links.push_back({&e, cleaned.path, target, hard});
        return true;
    }
    // Folders claim no name: one listed twice is no duplicate, and the second finds the id already
    // known.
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
        e.fail(specialFileRefusal(type));
        return true;
    }
    std::tie(e.folderPath, e.leaf) = splitPath(cleaned.path);
    bool replace = false;
    // In a tar a later copy of a file takes the place of the earlier one; in other formats it
    // fails as a duplicate.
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
    // An unset size becomes 0 here, and sized tells it from a file that is really empty.
    e.size = sized && declared > 0 ? static_cast<uint64_t>(declared) : 0;
    // These bytes are whole in memory already, so they are queued whatever their size.
    if (unsealed) {
        e.size = unsealed->size();
        if (!account(e.size)) {
            e.fail("not written: the archive holds more than the free space");
            return true;
        }
        m_smallFiles.queue(e, std::move(*unsealed), replace);
        return true;
    }
    const bool sparse = m_api.archive_entry_sparse_count(header) > 0;
    return readData(a, e, sized, sparse, replace);
}

bool LibarchiveExtraction::readData(archive* a, Entry& e, bool sized, bool sparse, bool replace)
{
    // A sparse file of any size is written as it is read, so its holes stay holes.
    if (sized && e.size <= kSmallFile && !sparse)
        return readSmall(a, e, sized, sparse, replace);
    // 1048576 declared bytes are still read whole, 1048577 are streamed. An unknown size is
    // streamed too, as nothing would bound the buffer.
    return writeStreamed(a, e, sized, sparse, replace);
}

bool LibarchiveExtraction::isTar(archive* a) const
{
    // The low bits tell tar's variants apart: ustar's 0x30001 masks to 0x30000.
    constexpr int kFormatBaseMask = 0xff0000; // ARCHIVE_FORMAT_BASE_MASK
    constexpr int kFormatTar = 0x30000;       // ARCHIVE_FORMAT_TAR
    return (m_api.archive_format(a) & kFormatBaseMask) == kFormatTar;
}

bool LibarchiveExtraction::claimName(const std::string& path, Entry& e, bool* replace)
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
        // A failed copy left nothing to replace, so the later one is written as a new file. The
        // caller takes m_replacedFiles off its file count, so a path written twice counts once.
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

// Opens missing parents first: "a/b/c" asks for "a/b", then "a", then the root. Failures are
// remembered as -1 with their reason, so everything below a failed folder fails alike without
// another try.
Result<int> LibarchiveExtraction::folderId(const std::string& path)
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

// Bytes are added before the test, so refused ones stay counted and later calls are refused too.
// With a limit of 100, 60 passes, and 50 more makes 110 and is refused; exactly 100 passes.
bool LibarchiveExtraction::account(uint64_t bytes)
{
    if (m_output.fetch_add(bytes) + bytes > m_outputLimit)
        m_outputExceeded = true;
    return !m_outputExceeded;
}

bool LibarchiveExtraction::readSmall(archive* a, Entry& e, bool sized, bool sparse, bool replace)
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
    // readData gives true when the sink stops it, so this must be looked at before the result.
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

bool LibarchiveExtraction::writeStreamed(archive* a, Entry& e, bool sized, bool sparse,
                                         bool replace)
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
            // Holes count at their full length, like written bytes.
            if (!account(size)) {
                failure = "not written: the archive holds more than the free space";
                return false;
            }
            if (Result<void> w = block == nullptr ? piped.hole(size)
                                                  : piped.write(block, static_cast<size_t>(size));
                !w) {
                failure = w.reason();
                return false;
            }
            written += size;
            return true;
        },
        sparse ? e.size : 0);
    // Called whatever readData returned, as it can still bring a write failure; an earlier reason
    // is kept. Failed files return before finish below, so they are never committed.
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

bool LibarchiveExtraction::skipData(archive* a)
{
    return readData(a, [](const void*, uint64_t) { return true; });
}

// Hands the sink data in order, and holes as a null block with a length, found from gaps between
// offsets. After 4096 bytes at offset 0, a block at 12288 first gives a hole of 8192. If the last
// block ends at 16384 and sparseEnd is 20480, a closing hole of 4096 follows. True means the end
// was reached or the sink stopped; false means libarchive failed.
template <typename Sink>
bool LibarchiveExtraction::readData(archive* a, Sink&& sink, uint64_t sparseEnd)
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
            // Tells an error that ends the archive from one confined to this entry; run stops only
            // for the first.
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

// A replacement overwrites even when the options do not ask for it, and turns resume off, so that
// the earlier copy from this same archive is not taken for finished work.
void LibarchiveExtraction::finish(Entry& e, OutputFile& out, bool replace)
{
    commitEntry(e, out, m_options.overwrite || replace, m_options.resume && !replace);
}

// The bytes were counted against the limit before they were queued, so they are not counted again
// here.
void LibarchiveExtraction::writeNow(Entry& e, const std::vector<uint8_t>& data, bool replace)
{
    OutputFile out(m_destination, e.folder);
    {
        // Shared, so several files can be created at once while folderId waits to add a folder; it
        // is released before the data is written.
        std::shared_lock lock(m_folderMutex);
        if (Result<void> created = out.create(e.mode); !created)
            return e.fail(created.reason());
    }
    if (Result<void> written = out.write(data.data(), data.size()); !written)
        return e.fail(written.reason());
    finish(e, out, replace);
}

} // namespace corvanta::extractor
