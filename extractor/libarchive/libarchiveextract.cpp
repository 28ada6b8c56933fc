// 7z, RAR and tar archives: libarchive reads and decodes them one entry after the other (solid
// archives allow nothing else); our writer puts each entry on disk under the same rules as ZIP
// entries. Small files are handed to writer threads, so the decoder keeps decoding while the
// file system works; large ones are written as they are decoded. A compressed tar's outer
// gzip, zstd or xz is decoded by a thread of its own (outerdecoder.h), and a non-solid 7z by
// several libarchive readers at once, each over a run of its files.

#include "archivenames.h"
#include "common/destination.h"
#include "common/entry.h"
#include "common/entryname.h"
#include "common/finishedfiles.h"
#include "common/progress.h"
#include "formats.h"
#include "libarchive/libarchiveapi.h"
#include "libarchive/outerdecoder.h"
#include "libarchive/rarheader.h"
#include "reader.h"
#include "sevenzip/sevenzipheader.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <iomanip>
#include <langinfo.h>
#include <linux/openat2.h>
#include <lzma.h>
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

// Memory a 7z LZMA, LZMA2 or PPMd coder or an xz stream may take: with the writer's queue
// below, the whole process stays under 200 MB. libarchive asks liblzma for its decoders without
// a limit, so the requests are looked at here, in this program's own lzma_raw_decoder and
// lzma_stream_decoder, which come before liblzma's (the program exports them, see
// CMakeLists.txt); PPMd models are read from the 7z header before libarchive starts.
namespace {
constexpr uint64_t kDecoderMemoryLimit = uint64_t(150) << 20;
std::atomic<uint64_t> g_refusedDecoderMemory{0};
// The most bytes a coder of the 7z archive being read gives out (0: not known): no LZMA
// dictionary needs to hold more, and decoders get no more, whatever the coder declares.
std::atomic<uint64_t> g_largestCoderOutput{0};
} // namespace

extern "C" lzma_ret lzma_raw_decoder(lzma_stream* stream, const lzma_filter* filters) noexcept
{
    using RawDecoder = lzma_ret (*)(lzma_stream*, const lzma_filter*);
    static const auto real = reinterpret_cast<RawDecoder>(dlsym(RTLD_NEXT, "lzma_raw_decoder"));
    if (real == nullptr)
        return LZMA_PROG_ERROR;
    // The dictionaries cut to what the data can fill (the decoders read the options when they
    // start, so copies on this stack do).
    lzma_filter fitted[LZMA_FILTERS_MAX + 1];
    lzma_options_lzma options[LZMA_FILTERS_MAX];
    const uint64_t output = g_largestCoderOutput.load();
    size_t count = 0;
    for (; count < LZMA_FILTERS_MAX && filters[count].id != LZMA_VLI_UNKNOWN; ++count) {
        fitted[count] = filters[count];
        const bool lzma =
            filters[count].id == LZMA_FILTER_LZMA1 || filters[count].id == LZMA_FILTER_LZMA2;
        if (lzma && output > 0 && filters[count].options != nullptr) {
            options[count] = *static_cast<const lzma_options_lzma*>(filters[count].options);
            options[count].dict_size = static_cast<uint32_t>(std::min<uint64_t>(
                options[count].dict_size, std::max<uint64_t>(output, LZMA_DICT_SIZE_MIN)));
            fitted[count].options = &options[count];
        }
    }
    fitted[count] = {LZMA_VLI_UNKNOWN, nullptr};
    const uint64_t needed = lzma_raw_decoder_memusage(fitted);
    if (needed != UINT64_MAX && needed > kDecoderMemoryLimit) {
        g_refusedDecoderMemory.store(needed);
        return LZMA_MEMLIMIT_ERROR;
    }
    return real(stream, fitted);
}

// libarchive's xz filter asks for a stream decoder without a limit: it gets ours. What the
// refused stream needed is known once the decoder has read its block header, from lzma_code.
extern "C" lzma_ret lzma_stream_decoder(lzma_stream* stream, uint64_t memlimit,
                                        uint32_t flags) noexcept
{
    using StreamDecoder = lzma_ret (*)(lzma_stream*, uint64_t, uint32_t);
    static const auto real =
        reinterpret_cast<StreamDecoder>(dlsym(RTLD_NEXT, "lzma_stream_decoder"));
    return real != nullptr ? real(stream, std::min(memlimit, kDecoderMemoryLimit), flags)
                           : LZMA_PROG_ERROR;
}

extern "C" lzma_ret lzma_code(lzma_stream* stream, lzma_action action) noexcept
{
    using Code = lzma_ret (*)(lzma_stream*, lzma_action);
    static const auto real = reinterpret_cast<Code>(dlsym(RTLD_NEXT, "lzma_code"));
    if (real == nullptr)
        return LZMA_PROG_ERROR;
    const lzma_ret result = real(stream, action);
    if (result == LZMA_MEMLIMIT_ERROR)
        g_refusedDecoderMemory.store(lzma_memusage(stream));
    return result;
}

namespace corvanta::extractor {

namespace {

// Files up to this size are read whole and handed to a writer thread; larger ones are written
// by the reading thread as they are decoded.
constexpr uint64_t kSmallFile = uint64_t(1) << 20;
// Bytes waiting for the writer threads at most: the writers are the slower side, so a small
// queue keeps them busy, and every page it uses is touched fresh once.
constexpr uint64_t kQueueBudget = uint64_t(4) << 20;
// Buffers of written small files kept for reuse at most.
constexpr uint64_t kSpareBudget = uint64_t(4) << 20;
// Small files' buffers: 4 KB, 8 KB, ... up to the largest small file.
constexpr size_t kSmallestBuffer = size_t(4) << 10;
constexpr size_t kSizeClasses = 9;
constexpr size_t kReadChunk = size_t(1) << 20;
// What a queued file costs beyond its bytes, counted against the queue's budget.
constexpr uint64_t kTaskOverhead = 256;
// Fresh readers a run of a non-solid 7z gets after damage at most.
constexpr unsigned kMostReopens = 8;
// Layers of compression around a tar at most: a compressed tar, compressed once more on its way.
constexpr int kMostCompressionLayers = 2;

std::string megabytes(uint64_t bytes)
{
    return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MB";
}

std::string systemWords(int error)
{
    char buffer[128];
    return strerror_r(error, buffer, sizeof buffer);
}

// One opened part of the archive.
struct Part
{
    corvanta::base::FileDescriptor fd;
    uint64_t size = 0;
    std::string path;
};

// What libarchive reads through the callbacks: all parts as one stream (7z), or one part per
// client (RAR volumes, which libarchive switches between itself).
struct Client
{
    std::vector<Part>* parts = nullptr;
    size_t first = 0; // parts[first, last) make this client's bytes
    size_t last = 0;
    uint64_t size = 0;
    uint64_t position = 0;
    // Zero bytes read after the client's own: libarchive's RAR 5 reader looks for the next
    // volume's signature 512 bytes at a time, and a last volume shorter than that would end the
    // look before the signature is found, breaking a file that continues into it.
    uint64_t zeroTail = 0;
    uint8_t* buffer = nullptr;
    Progress* progress = nullptr;
};

constexpr uint64_t kRarSignatureLook = 512;

la_ssize_t readPart(archive*, void* data, const void** out)
{
    Client& c = *static_cast<Client*>(data);
    uint64_t offset = c.position;
    for (size_t i = c.first; i < c.last; ++i) {
        const Part& part = (*c.parts)[i];
        if (offset >= part.size) {
            offset -= part.size;
            continue;
        }
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kReadChunk, part.size - offset));
        ssize_t n;
        do {
            n = pread(part.fd.get(), c.buffer, want, static_cast<off_t>(offset));
        } while (n < 0 && errno == EINTR);
        if (n < 0)
            return -1;
        c.position += static_cast<uint64_t>(n);
        if (c.progress != nullptr)
            c.progress->add(static_cast<uint64_t>(n));
        *out = c.buffer;
        return n;
    }
    if (offset < c.zeroTail) {
        const size_t zeros =
            static_cast<size_t>(std::min<uint64_t>(kReadChunk, c.zeroTail - offset));
        std::memset(c.buffer, 0, zeros);
        c.position += zeros;
        *out = c.buffer;
        return static_cast<la_ssize_t>(zeros);
    }
    *out = c.buffer;
    return 0;
}

la_int64_t seekPart(archive*, void* data, la_int64_t offset, int whence)
{
    Client& c = *static_cast<Client*>(data);
    int64_t base = 0;
    if (whence == SEEK_CUR)
        base = static_cast<int64_t>(c.position);
    else if (whence == SEEK_END)
        base = static_cast<int64_t>(c.size);
    const int64_t target = base + offset;
    if (target < 0)
        return ARCHIVE_FATAL;
    c.position = static_cast<uint64_t>(target);
    return target;
}

la_int64_t skipPart(archive*, void* data, la_int64_t request)
{
    Client& c = *static_cast<Client*>(data);
    const uint64_t left = c.size > c.position ? c.size - c.position : 0;
    const uint64_t step =
        std::min<uint64_t>(left, static_cast<uint64_t>(std::max<int64_t>(0, request)));
    c.position += step;
    if (c.progress != nullptr)
        c.progress->add(step);
    return static_cast<la_int64_t>(step);
}

int switchPart(archive*, void*, void* next)
{
    if (next != nullptr)
        static_cast<Client*>(next)->position = 0;
    return ARCHIVE_OK;
}

int openPart(archive*, void*)
{
    return ARCHIVE_OK;
}

struct ArchiveFree
{
    const LibarchiveApi* api;
    void operator()(archive* a) const { api->archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveFree>;

// The archive's parts, opened without following a link and only when regular files.
Result<std::vector<Part>> openParts(const std::string& first)
{
    const ArchiveParts set = archiveParts(first);
    if (!set.missing.empty())
        return Failure{set.missing};
    std::vector<Part> parts;
    for (const std::string& path : set.paths) {
        Part part;
        part.path = path;
        part.fd.reset(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!part.fd.valid()) {
            if (errno == ENOENT)
                return Failure{"archive not found"};
            if (errno == ELOOP)
                return Failure{"the archive is a symbolic link, not read"};
            return Failure{"cannot open the archive: " + systemWords(errno)};
        }
        struct stat st
        {
        };
        if (fstat(part.fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
            return Failure{"not a regular file, not read"};
        part.size = static_cast<uint64_t>(st.st_size);
        parts.push_back(std::move(part));
    }
    return parts;
}

// A 7z archive is whole when it reaches as far as its start header says its header lies; a
// set cut into parts, when the parts add up to that.
Result<void> wholeSet(const std::vector<Part>& parts, const std::string& first, bool joined)
{
    uint8_t start[32];
    if (pread(parts[0].fd.get(), start, sizeof start, 0) != sizeof start ||
        std::memcmp(start, "7z\xBC\xAF\x27\x1C", 6) != 0)
        return {};
    uint64_t offset = 0, size = 0;
    for (int i = 7; i >= 0; --i) {
        offset = offset << 8 | start[12 + i];
        size = size << 8 | start[20 + i];
    }
    uint64_t have = 0;
    for (const Part& part : parts)
        have += part.size;
    const bool sane = offset <= UINT64_MAX / 4 && size <= UINT64_MAX / 4;
    if (sane && have >= 32 + offset + size)
        return {};
    // libarchive would take the header's size as stated (any number of GB) before it finds
    // the bytes missing.
    if (!joined || !sane)
        return Failure{"incomplete or damaged: it ends before its header"};
    const std::string digits = std::to_string(parts.size() + 1);
    std::string next = first.substr(0, first.size() - std::min(first.size(), size_t(3)));
    next += std::string(3 - std::min<size_t>(3, digits.size()), '0') + digits;
    return Failure{"part " + digits + " of the set is missing (" +
                   next.substr(next.rfind('/') + 1) + ")"};
}

std::string baseName(const std::string& path)
{
    return path.substr(path.rfind('/') + 1);
}

// A RAR archive is read from its first part to its last, each whole: libarchive takes a file
// cut short for one that ends there, and a later part given alone for an archive of nothing.
Result<void> wholeRarSet(const std::vector<Part>& parts)
{
    for (size_t i = 0; i < parts.size(); ++i) {
        const Part& part = parts[i];
        const ArchiveBytes read = [&](uint64_t offset, uint8_t* out, size_t size) {
            return offset <= part.size && size <= part.size - offset &&
                   pread(part.fd.get(), out, size, static_cast<off_t>(offset)) ==
                       static_cast<ssize_t>(size);
        };
        const RarVolume volume = rarVolume(read, part.size);
        if (!volume.isRar)
            return {};
        const std::string name = baseName(part.path);
        if (i == 0 && volume.laterPart) {
            const std::optional<std::string> first = corvanta::base::firstPartName(name);
            return Failure{"a later part of a set; the set is extracted from its first part" +
                           (first ? " (" + printableName(*first) + ")" : std::string())};
        }
        if (!volume.cutShort.empty()) {
            return Failure{"incomplete or damaged: " +
                           (i == 0 ? std::string("it") : "its part " + printableName(name)) + ' ' +
                           printableName(volume.cutShort)};
        }
        if (i + 1 == parts.size() && volume.continues) {
            const auto parsed = corvanta::base::parseArchiveName(name);
            const uint32_t next = parsed ? parsed->part + 1 : 0;
            const std::optional<std::string> nextName =
                parsed ? corvanta::base::splitPartName(name, next) : std::nullopt;
            if (nextName) {
                return Failure{"part " + std::to_string(next) + " of the set is missing (" +
                               printableName(*nextName) + ")"};
            }
            return Failure{"incomplete: the set goes on in a part that is not there"};
        }
    }
    return {};
}

// What libarchive reads when we decode the archive's gzip, zstd or xz ourselves: the plain
// stream.
struct DecodedClient
{
    const LibarchiveApi* api = nullptr;
    std::unique_ptr<OuterDecoder> decoder;
};

la_ssize_t readDecoded(archive* a, void* data, const void** out)
{
    DecodedClient& c = *static_cast<DecodedClient*>(data);
    size_t size = 0;
    *out = c.decoder->next(size);
    if (size == 0) {
        if (const std::string failure = c.decoder->failure(); !failure.empty()) {
            c.api->archive_set_error(a, -1 /* ARCHIVE_ERRNO_MISC */, "%s", failure.c_str());
            return ARCHIVE_FATAL;
        }
    }
    return static_cast<la_ssize_t>(size);
}

// An open libarchive reader over the parts.
struct OpenedArchive
{
    std::vector<Part> parts;
    std::vector<Client> clients;
    std::unique_ptr<uint8_t[]> buffer{new uint8_t[kReadChunk]};
    DecodedClient decoded; // outlives the handle, which reads from it
    ArchivePtr handle{nullptr, {nullptr}};
    uint64_t size = 0;
    // A split ZIP's entries' Unix modes (type and permission bits) by stored name, from its
    // central directory: the streaming reader sees only the local headers, which carry none.
    std::unordered_map<std::string, uint32_t> zipModes;
    SevenZipFacts sevenZip;
    int compressionLayers = 0; // around the archive, ours and libarchive's filters
    // The first reader of an archive sets the bound on its coders' dictionaries (the other
    // readers of a 7z share it); it lifts it when done, before any other archive is read.
    bool setsCoderBound = false;

    OpenedArchive() = default;
    OpenedArchive(const OpenedArchive&) = delete;
    OpenedArchive& operator=(const OpenedArchive&) = delete;
    ~OpenedArchive()
    {
        if (setsCoderBound)
            g_largestCoderOutput.store(0);
    }
};

uint32_t littleEndian(const uint8_t* p, size_t bytes)
{
    uint32_t value = 0;
    for (size_t i = bytes; i-- > 0;)
        value = value << 8 | p[i];
    return value;
}

uint64_t littleEndian64(const uint8_t* p)
{
    return uint64_t(littleEndian(p + 4, 4)) << 32 | littleEndian(p, 4);
}

// Bytes of the parts read as one stream; false when they are not all there.
bool readJoined(const std::vector<Part>& parts, uint64_t offset, uint8_t* out, size_t size)
{
    for (const Part& part : parts) {
        if (size == 0)
            break;
        if (offset >= part.size) {
            offset -= part.size;
            continue;
        }
        const size_t take = static_cast<size_t>(std::min<uint64_t>(size, part.size - offset));
        if (pread(part.fd.get(), out, take, static_cast<off_t>(offset)) !=
            static_cast<ssize_t>(take))
            return false;
        out += take;
        size -= take;
        offset = 0;
    }
    return size == 0;
}

// The Unix modes a split ZIP's central directory records. Its place is given per disk; disk n
// is part n + 1 (in a ZIP64 set, as its ZIP64 record gives). Left empty for damaged
// directories: the entries then get the default permissions, and the streaming reader reports
// any damage in the data itself.
std::unordered_map<std::string, uint32_t> splitZipModes(const std::vector<Part>& parts)
{
    std::unordered_map<std::string, uint32_t> modes;
    const Part& last = parts.back();
    const size_t tailSize = static_cast<size_t>(std::min<uint64_t>(last.size, 22 + 65535));
    std::vector<uint8_t> tail(tailSize);
    if (tailSize < 22 ||
        pread(last.fd.get(), tail.data(), tailSize, static_cast<off_t>(last.size - tailSize)) !=
            static_cast<ssize_t>(tailSize))
        return modes;
    const uint8_t* record = nullptr;
    for (size_t at = tailSize - 22 + 1; at-- > 0 && record == nullptr;) {
        if (std::memcmp(tail.data() + at, "PK\x05\x06", 4) == 0 &&
            at + 22 + littleEndian(tail.data() + at + 20, 2) == tailSize)
            record = tail.data() + at;
    }
    if (record == nullptr)
        return modes;
    uint64_t disk = littleEndian(record + 6, 2);
    uint64_t size = littleEndian(record + 12, 4);
    uint64_t offset = littleEndian(record + 16, 4);
    if (disk == 0xFFFF || size == 0xFFFFFFFF || offset == 0xFFFFFFFF) {
        // ZIP64: the locator just before the record names the disk and place of the ZIP64
        // record, which holds the directory's true place.
        const uint8_t* locator = record - std::min<size_t>(record - tail.data(), 20);
        if (record - locator != 20 || std::memcmp(locator, "PK\x06\x07", 4) != 0)
            return modes;
        const uint64_t recordDisk = littleEndian(locator + 4, 4);
        if (recordDisk >= parts.size())
            return modes;
        uint64_t at = littleEndian64(locator + 8);
        for (uint64_t i = 0; i < recordDisk; ++i)
            at += parts[i].size;
        uint8_t zip64[56];
        if (!readJoined(parts, at, zip64, sizeof zip64) || std::memcmp(zip64, "PK\x06\x06", 4) != 0)
            return modes;
        disk = littleEndian(zip64 + 20, 4);
        size = littleEndian64(zip64 + 40);
        offset = littleEndian64(zip64 + 48);
    }
    if (disk >= parts.size() || size > (uint64_t(64) << 20))
        return modes;
    uint64_t start = offset;
    for (uint32_t i = 0; i < disk; ++i)
        start += parts[i].size;
    std::vector<uint8_t> directory(size);
    if (!readJoined(parts, start, directory.data(), directory.size()))
        return modes;
    for (size_t at = 0; at + 46 <= directory.size();) {
        const uint8_t* p = directory.data() + at;
        if (std::memcmp(p, "PK\x01\x02", 4) != 0)
            break;
        const size_t nameSize = littleEndian(p + 28, 2);
        const size_t next = at + 46 + nameSize + littleEndian(p + 30, 2) + littleEndian(p + 32, 2);
        if (next > directory.size())
            break;
        // Made on Unix: the mode is the attributes' high half.
        if (p[5] == 3)
            modes[std::string(reinterpret_cast<const char*>(p + 46), nameSize)] =
                littleEndian(p + 38, 4) >> 16;
        at = next;
    }
    return modes;
}

std::string libarchiveReason(const LibarchiveApi& api, archive* a)
{
    if (const uint64_t needed = g_refusedDecoderMemory.load())
        return "needs " + megabytes(needed) + " of memory to decode";
    const char* text = api.archive_error_string(a);
    if (text == nullptr)
        return "damaged archive, or incomplete";
    std::string reason = text;
    if (reason.find("ncrypt") != std::string::npos ||
        reason.find("passphrase") != std::string::npos)
        return "encrypted; no password given";
    return "damaged archive (" + reason + ")";
}

struct OpenedArchive;
Result<void> openHandle(const LibarchiveApi& api, archive* a, const std::string& path);
Result<void> openLayers(const LibarchiveApi& api, OpenedArchive& opened, const std::string& path);

Result<void> openLibarchive(const LibarchiveApi& api, const std::string& path,
                            OpenedArchive& opened, Progress* progress)
{
    // libarchive converts names through the C library's character type: in the "C" locale a
    // name beyond ASCII would come out empty.
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr)
        std::setlocale(LC_CTYPE, "");
    Result<std::vector<Part>> parts = openParts(path);
    if (!parts)
        return Failure{parts.reason()};
    opened.parts = std::move(parts.value());
    const ArchiveParts set = archiveParts(path);
    const bool joined = set.joined;
    for (const Part& part : opened.parts)
        opened.size += part.size;
    if (set.zipSet)
        opened.zipModes = splitZipModes(opened.parts);
    if (!set.zipSet) {
        if (Result<void> whole = wholeSet(opened.parts, path, joined); !whole)
            return whole;
    }
    if (!joined && !set.zipSet) {
        if (Result<void> whole = wholeRarSet(opened.parts); !whole)
            return whole;
    }
    if (!set.zipSet) {
        const ArchiveBytes read = [&](uint64_t offset, uint8_t* out, size_t size) {
            return readJoined(opened.parts, offset, out, size);
        };
        opened.sevenZip = sevenZipFacts(read, opened.size);
        g_largestCoderOutput.store(opened.sevenZip.largestOutput);
        opened.setsCoderBound = true;
        const uint64_t model =
            std::max(opened.sevenZip.ppmdMemory, rar4PpmdMemory(read, opened.size));
        if (model > kDecoderMemoryLimit)
            return Failure{"needs " + megabytes(model) + " of memory to decode"};
    }
    // A single gzip, zstd or xz file is decoded by a thread of ours (libarchive would decode it
    // on its one reading thread): the tar reader gets the plain stream.
    OuterCompression outer = OuterCompression::None;
    if (!joined && !set.zipSet && opened.parts.size() == 1) {
        uint8_t start[4096] = {};
        const ssize_t n = pread(opened.parts[0].fd.get(), start, sizeof start, 0);
        outer = outerCompression(start, n > 0 ? static_cast<size_t>(n) : 0);
    }
    const size_t clients = outer != OuterCompression::None ? 0 : joined ? 1 : opened.parts.size();
    opened.clients.resize(clients);
    for (size_t i = 0; i < clients; ++i) {
        Client& c = opened.clients[i];
        c.parts = &opened.parts;
        c.first = joined ? 0 : i;
        c.last = joined ? opened.parts.size() : i + 1;
        for (size_t p = c.first; p < c.last; ++p)
            c.size += opened.parts[p].size;
        c.buffer = opened.buffer.get();
        c.progress = progress;
    }
    if (clients > 1)
        opened.clients.back().zeroTail = kRarSignatureLook;
    opened.handle = ArchivePtr(api.archive_read_new(), ArchiveFree{&api});
    archive* a = opened.handle.get();
    if (a == nullptr)
        return Failure{"out of memory"};
    // A split ZIP's directory gives offsets within each disk, which the seekable reader does
    // not take; the streaming reader follows the local headers through the joined parts.
    if (set.zipSet) {
        api.archive_read_support_format_zip_streamable(a);
    } else {
        // Named one by one: "all" would include filters that start outside programs.
        api.archive_read_support_format_7zip(a);
        api.archive_read_support_format_rar(a);
        api.archive_read_support_format_rar5(a);
        api.archive_read_support_format_tar(a);
        api.archive_read_support_filter_gzip(a);
        api.archive_read_support_filter_bzip2(a);
        api.archive_read_support_filter_xz(a);
        api.archive_read_support_filter_zstd(a);
        api.archive_read_support_filter_lz4(a);
    }
    if (outer != OuterCompression::None) {
        opened.decoded.api = &api;
        opened.decoded.decoder = std::make_unique<OuterDecoder>(
            opened.parts[0].fd.get(), opened.parts[0].size, outer, progress);
        // The formats and filters above bid on the plain stream, so whatever it holds is read
        // as before; no seek callback, as through libarchive's own filters.
        api.archive_read_set_open_callback(a, openPart);
        api.archive_read_set_read_callback(a, readDecoded);
        api.archive_read_append_callback_data(a, &opened.decoded);
        return openLayers(api, opened, path);
    }
    api.archive_read_set_open_callback(a, openPart);
    api.archive_read_set_read_callback(a, readPart);
    api.archive_read_set_seek_callback(a, seekPart);
    api.archive_read_set_skip_callback(a, skipPart);
    api.archive_read_set_switch_callback(a, switchPart);
    for (Client& c : opened.clients)
        api.archive_read_append_callback_data(a, &c);
    return openLayers(api, opened, path);
}

Result<void> openHandle(const LibarchiveApi& api, archive* a, const std::string& path)
{
    if (api.archive_read_open1(a) != ARCHIVE_OK) {
        const std::string reason = libarchiveReason(api, a);
        if (reason.find("Unrecognized archive format") != std::string::npos)
            return Failure{unrecognisedReason(path)};
        return Failure{reason};
    }
    return {};
}

// Opens the handle and counts the compression around the archive: ours and libarchive's
// filters (its count includes the reading of the raw bytes). Real archives have one layer, or
// two where a web server gzipped a download that was gzipped already; more are refused at
// once, so that a stream that decodes to itself is not unwrapped again and again.
Result<void> openLayers(const LibarchiveApi& api, OpenedArchive& opened, const std::string& path)
{
    archive* a = opened.handle.get();
    if (Result<void> ok = openHandle(api, a, path); !ok) {
        // libarchive gives up after 25 layers (a stream that decodes to itself has no end).
        if (ok.reason().find("too many filters") != std::string::npos)
            return Failure{"compressed over and over; more than two layers of compression are "
                           "refused"};
        return ok;
    }
    opened.compressionLayers =
        (opened.decoded.decoder ? 1 : 0) + std::max(0, api.archive_filter_count(a) - 1);
    if (opened.compressionLayers > kMostCompressionLayers)
        return Failure{"compressed " + std::to_string(opened.compressionLayers) +
                       " times over; more than two layers of compression are refused"};
    return {};
}

// Inside compression only a tar archive is read; empty when the archive is one, or is not
// compressed. Told once the first header is read, when libarchive has chosen the format.
std::string compressedNonTar(const LibarchiveApi& api, archive* a, int compressionLayers)
{
    constexpr int kFormatBaseMask = 0xff0000; // ARCHIVE_FORMAT_BASE_MASK
    constexpr int kFormatTar = 0x30000;       // ARCHIVE_FORMAT_TAR
    if (compressionLayers == 0 || (api.archive_format(a) & kFormatBaseMask) == kFormatTar)
        return {};
    return "compressed, but what the compression holds is not a tar archive";
}

// Another reader of an opened 7z archive, over the same open files (so it reads the archive the
// first one reads, even if its name now leads elsewhere).
Result<void> openAgain(const LibarchiveApi& api, const OpenedArchive& first, OpenedArchive& other,
                       Progress* progress)
{
    other.size = first.size;
    other.sevenZip = first.sevenZip;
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

// How many readers decode the archive at once: several for a 7z whose files each have a folder
// of their own (nothing is decoded twice), one for anything else.
unsigned decodingHandles(const OpenedArchive& opened, const Options& options)
{
    if (opened.sevenZip.folders < 2 || opened.sevenZip.mostFilesInAFolder != 1 ||
        options.threads == 1)
        return 1;
    const unsigned cores = options.threads ? options.threads : std::thread::hardware_concurrency();
    // Each reader holds its own decoder: together they stay within the decoders' budget.
    const uint64_t fit =
        kDecoderMemoryLimit / std::max<uint64_t>(1, opened.sevenZip.largestDecoder);
    return static_cast<unsigned>(
        std::min<uint64_t>(std::clamp(cores, 2u, 4u), std::max<uint64_t>(1, fit)));
}

// The entry's name as UTF-8 where libarchive can give it, else its bytes as stored. In a UTF-8
// locale (which openLibarchive sets) names that are valid UTF-8 are taken as they are: asking
// libarchive for UTF-8 converts each name character by character, a tenth of the reading
// thread's work on an archive of many small files.
std::string entryName(const LibarchiveApi& api, archive_entry* entry)
{
    static const bool utf8Locale = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    if (const char* stored = api.archive_entry_pathname(entry);
        stored != nullptr && utf8Locale && isValidUtf8(stored))
        return stored;
    if (const char* utf8 = api.archive_entry_pathname_utf8(entry))
        return utf8;
    const char* raw = api.archive_entry_pathname(entry);
    return raw != nullptr ? raw : std::string();
}

std::string linkText(const char* utf8, const char* raw)
{
    return utf8 != nullptr ? utf8 : raw != nullptr ? raw : std::string();
}

std::pair<std::string, std::string> splitPath(const std::string& path)
{
    const size_t cut = path.rfind('/');
    if (cut == std::string::npos)
        return {std::string(), path};
    return {path.substr(0, cut), path.substr(cut + 1)};
}

// Why a symbolic link at linkPath (below the destination) pointing at target may not be made,
// or empty. The target is followed from the link's own folder, one component at a time: it must
// never climb above the destination, and ".." may not follow a component that is (or will be)
// a link, where the kernel would climb from wherever that link leads.
std::string symlinkRefusal(int root, const std::string& linkPath, const std::string& target,
                           const std::set<std::string>& links)
{
    if (target.empty())
        return "symbolic link without a target, not created";
    if (target[0] == '/')
        return "symbolic link to an absolute path, not created";
    std::vector<std::string> stack;
    const std::string folder = splitPath(linkPath).first;
    for (size_t start = 0; !folder.empty() && start <= folder.size();) {
        const size_t cut = std::min(folder.find('/', start), folder.size());
        stack.push_back(folder.substr(start, cut - start));
        start = cut + 1;
    }
    bool throughLink = false;
    for (size_t start = 0; start <= target.size();) {
        const size_t cut = std::min(target.find('/', start), target.size());
        const std::string part = target.substr(start, cut - start);
        start = cut + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (throughLink)
                return "symbolic link through another link, not created";
            if (stack.empty())
                return "symbolic link pointing outside the folder, not created";
            stack.pop_back();
            continue;
        }
        stack.push_back(part);
        std::string sofar;
        for (const std::string& s : stack)
            sofar += (sofar.empty() ? "" : "/") + s;
        struct stat st
        {
        };
        if (links.count(sofar) != 0 ||
            (fstatat(root, sofar.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)))
            throughLink = true;
    }
    return {};
}

// A large file's bytes written by a thread of its own while the reading thread decodes the next
// ones: decoding and writing each take about as long on a large entry, and libarchive does one
// after the other. The bytes are handed over in pieces, a few at most in flight.
class PipedOutput
{
public:
    explicit PipedOutput(OutputFile& out) : m_out(out) {}
    ~PipedOutput() { static_cast<void>(finish()); }
    PipedOutput(const PipedOutput&) = delete;
    PipedOutput& operator=(const PipedOutput&) = delete;

    Result<void> write(const void* data, size_t size)
    {
        const auto* p = static_cast<const uint8_t*>(data);
        while (size > 0) {
            m_filling.reserve(kPiece);
            const size_t take = std::min(size, kPiece - m_filling.size());
            m_filling.insert(m_filling.end(), p, p + take);
            p += take;
            size -= take;
            if (m_filling.size() == kPiece && !handOver())
                return Failure{m_failure};
        }
        return {};
    }

    // size bytes of zeros, written as a hole in their turn.
    Result<void> hole(uint64_t size)
    {
        if (!handOver(size))
            return Failure{m_failure};
        return {};
    }

    // Waits until every byte is written; the first write error, if any.
    Result<void> finish()
    {
        if (!m_filling.empty())
            handOver();
        if (m_thread.joinable()) {
            {
                std::lock_guard lock(m_mutex);
                m_done = true;
            }
            m_changed.notify_all();
            m_thread.join();
        }
        if (m_failed)
            return Failure{m_failure};
        return {};
    }

private:
    static constexpr size_t kPiece = size_t(1) << 20;
    static constexpr size_t kInFlight = 3;

    // The bytes being filled, then a hole of that size (0: none).
    bool handOver(uint64_t hole = 0)
    {
        if (!m_thread.joinable() && !m_threadless) {
            try {
                m_thread = std::thread([this] { run(); });
            } catch (const std::system_error&) {
                m_threadless = true; // no thread to be had: written here
            }
        }
        if (m_threadless) {
            Result<void> w = m_out.write(m_filling.data(), m_filling.size());
            if (w && hole > 0)
                w = m_out.hole(hole);
            m_filling.clear();
            if (!w) {
                m_failed = true;
                m_failure = w.reason();
            }
            return !m_failed;
        }
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_pieces.size() < kInFlight || m_failed; });
        if (m_failed)
            return false;
        m_pieces.push_back({std::move(m_filling), hole});
        m_filling.clear();
        if (!m_spare.empty()) {
            m_filling = std::move(m_spare.back());
            m_spare.pop_back();
        }
        m_changed.notify_all();
        return true;
    }

    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [&] { return m_done || !m_pieces.empty(); });
            if (m_pieces.empty())
                return;
            Piece piece = std::move(m_pieces.front());
            m_pieces.pop_front();
            const bool failedBefore = m_failed;
            lock.unlock();
            Result<void> w;
            if (!failedBefore)
                w = m_out.write(piece.bytes.data(), piece.bytes.size());
            if (!failedBefore && w && piece.hole > 0)
                w = m_out.hole(piece.hole);
            piece.bytes.clear();
            lock.lock();
            if (!w && !m_failed) {
                m_failed = true;
                m_failure = w.reason();
            }
            m_spare.push_back(std::move(piece.bytes));
            m_changed.notify_all();
        }
    }

    struct Piece
    {
        std::vector<uint8_t> bytes;
        uint64_t hole = 0; // zeros after the bytes
    };

    OutputFile& m_out;
    std::vector<uint8_t> m_filling;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Piece> m_pieces;
    std::vector<std::vector<uint8_t>> m_spare;
    bool m_done = false;
    bool m_failed = false;
    bool m_threadless = false;
    std::string m_failure;
    std::thread m_thread;
};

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

// One small file, decoded, waiting for a writer thread.
struct WriteTask
{
    Entry* entry;
    std::vector<uint8_t> data;
    bool replace = false; // a later copy of a file this extraction wrote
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
        startWriters();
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
        stopWriters();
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
            waitForWriters();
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
        std::vector<uint8_t> data = bufferFor(static_cast<size_t>(e.size));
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
        queue(e, std::move(data), replace);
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

    void startWriters()
    {
        unsigned threads = m_options.threads ? m_options.threads
                                             : std::max(2u, std::thread::hardware_concurrency());
        for (unsigned t = 0; t < threads; ++t) {
            try {
                m_writers.emplace_back([this] { writeQueued(); });
            } catch (const std::system_error&) {
                break; // the reading thread writes what no writer takes
            }
        }
    }

    // The queue's locking is kept to one hand-over per file on each side: with thousands of
    // small files, waking a thread for every file cost more than writing some of them.
    void queue(Entry& e, std::vector<uint8_t> data, bool replace)
    {
        if (m_writers.empty())
            return writeNow(e, data, replace);
        std::unique_lock lock(m_queueMutex);
        if (m_queuedBytes >= kQueueBudget) {
            // Full: the writers are behind; wait until they have written half of it rather
            // than being woken for each file they finish.
            ++m_readersWaiting;
            m_queueSpace.wait(lock, [&] { return m_queuedBytes <= kQueueBudget / 2; });
            --m_readersWaiting;
        }
        m_queuedBytes += data.size() + kTaskOverhead;
        m_tasks.push_back({&e, std::move(data), replace});
        if (m_idleWriters > 0)
            m_queueReady.notify_one();
    }

    void writeQueued()
    {
        WriteTask task;
        for (bool written = false;; written = true) {
            {
                std::unique_lock lock(m_queueMutex);
                if (written)
                    returnTask(std::move(task));
                if (m_tasks.empty() && !m_done) {
                    ++m_idleWriters;
                    m_queueReady.wait(lock, [&] { return m_done || !m_tasks.empty(); });
                    --m_idleWriters;
                }
                if (m_tasks.empty())
                    return;
                task = std::move(m_tasks.front());
                m_tasks.pop_front();
            }
            writeNow(*task.entry, task.data, task.replace);
        }
    }

    // A written task's bytes leave the queue, its buffer kept for a later file; the queue's
    // lock is held.
    void returnTask(WriteTask task)
    {
        m_queuedBytes -= task.data.size() + kTaskOverhead;
        const size_t capacity = task.data.capacity();
        if (capacity > 0 && m_spareBytes + capacity <= kSpareBudget) {
            m_spareBytes += capacity;
            m_spare[sizeClass(capacity)].push_back(std::move(task.data));
        }
        if (m_readersWaiting > 0 && m_queuedBytes <= kQueueBudget / 2)
            m_queueSpace.notify_all();
    }

    // Buffers come in powers of two from 4 KB, so that a written file's buffer fits a later
    // file of about its size: fresh memory costs a page fault per page on first touch, and the
    // many small files of a software archive add up.
    static size_t sizeClass(size_t capacity)
    {
        size_t k = 0;
        while (k + 1 < kSizeClasses && (kSmallestBuffer << k) < capacity)
            ++k;
        return k;
    }

    // An empty buffer with room for size bytes, a written file's where there is one.
    std::vector<uint8_t> bufferFor(size_t size)
    {
        const size_t k = sizeClass(size);
        {
            std::lock_guard lock(m_queueMutex);
            if (!m_spare[k].empty()) {
                std::vector<uint8_t> data = std::move(m_spare[k].back());
                m_spare[k].pop_back();
                m_spareBytes -= data.capacity();
                data.clear();
                return data;
            }
        }
        std::vector<uint8_t> data;
        data.reserve(std::max(size, kSmallestBuffer << k));
        return data;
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

    // Until every queued file is written.
    void waitForWriters()
    {
        std::unique_lock lock(m_queueMutex);
        ++m_readersWaiting;
        m_queueSpace.wait(lock, [&] { return m_queuedBytes == 0; });
        --m_readersWaiting;
    }

    void stopWriters()
    {
        {
            std::lock_guard lock(m_queueMutex);
            m_done = true;
        }
        m_queueReady.notify_all();
        for (std::thread& t : m_writers)
            t.join();
        m_writers.clear();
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

    std::mutex m_queueMutex;
    std::condition_variable m_queueReady;
    std::condition_variable m_queueSpace;
    std::deque<WriteTask> m_tasks;
    uint64_t m_queuedBytes = 0;
    std::array<std::vector<std::vector<uint8_t>>, kSizeClasses> m_spare;
    uint64_t m_spareBytes = 0;
    unsigned m_idleWriters = 0;
    unsigned m_readersWaiting = 0;
    bool m_done = false;
    std::vector<std::thread> m_writers;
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
    g_refusedDecoderMemory.store(0);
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
