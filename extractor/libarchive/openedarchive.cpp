#include "libarchive/openedarchive.h"

#include "common/entryname.h"
#include "common/words.h"
#include "extractorprotocol.h"
#include "formats.h"
#include "libarchive/decodermemory.h"
#include "libarchive/rarheader.h"
#include "libarchive/splitzip.h"

#include <algorithm>
#include <clocale>
#include <cstring>
#include <span>
#include <thread>
#include <unistd.h>

namespace corvanta::extractor {

namespace {

// Layers of compression around a tar at most: a compressed tar, compressed once more on its way.
constexpr int kMostCompressionLayers = 2;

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

} // namespace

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

std::string libarchiveReason(const LibarchiveApi& api, archive* a)
{
    if (const uint64_t needed = refusedDecoderMemory())
        return "needs " + megabytes(needed) + " of memory to decode";
    const char* text = api.archive_error_string(a);
    if (text == nullptr)
        return "damaged archive, or incomplete";
    std::string reason = text;
    if (reason.find("ncrypt") != std::string::npos ||
        reason.find("passphrase") != std::string::npos) {
        // RAR's encryption is ours to undo, for RAR 5 files alone: a password cannot help the
        // rest, so the failure must not ask for one.
        const int format = api.archive_format(a);
        if (format == ARCHIVE_FORMAT_RAR || format == ARCHIVE_FORMAT_RAR_V5)
            return std::string(kRarEncryptionNotSupported);
        return std::string(exchange::kNoPasswordGivenPhrase);
    }
    return "damaged archive (" + reason + ")";
}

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
        const base::ReadAt read = [&](uint64_t offset, std::span<uint8_t> buffer) {
            return readJoined(opened.parts, offset, buffer.data(), buffer.size());
        };
        opened.sevenZip = sevenZipFacts(read, opened.size);
        boundCoderOutput(opened.sevenZip.largestOutput);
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
    if (clients == 1 && opened.parts.size() == 1) {
        const Part& part = opened.parts.front();
        const base::ReadAt read = [&part](uint64_t offset, std::span<uint8_t> buffer) {
            return offset <= part.size && buffer.size() <= part.size - offset &&
                   pread(part.fd.get(), buffer.data(), buffer.size(), static_cast<off_t>(offset)) ==
                       static_cast<ssize_t>(buffer.size());
        };
        opened.rar5Sealed = rar5SealedFiles(read, part.size);
        if (!opened.rar5Sealed.empty() && opened.passwords != nullptr)
            opened.rar5View =
                Rar5DecryptedView::make(read, part.size, opened.rar5Sealed, *opened.passwords);
        if (opened.rar5View) {
            opened.clients[0].view = opened.rar5View.get();
            opened.clients[0].size = opened.rar5View->size();
        }
    }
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

std::string compressedNonTar(const LibarchiveApi& api, archive* a, int compressionLayers)
{
    constexpr int kFormatBaseMask = 0xff0000; // ARCHIVE_FORMAT_BASE_MASK
    constexpr int kFormatTar = 0x30000;       // ARCHIVE_FORMAT_TAR
    if (compressionLayers == 0 || (api.archive_format(a) & kFormatBaseMask) == kFormatTar)
        return {};
    return "compressed, but what the compression holds is not a tar archive";
}

} // namespace corvanta::extractor
