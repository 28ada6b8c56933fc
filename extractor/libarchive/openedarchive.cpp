#include "libarchive/openedarchive.h"

#include "common/cryptography.h"
#include "common/entryname.h"
#include "common/filebytes.h"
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

// Decodes the entry'th file of the RAR 4 archive the view shows, at most `limit` bytes.
DecodeCheck decodeInView(const LibarchiveApi& api, const DecryptedView& view, size_t entry,
                         uint64_t limit)
{
    std::vector<uint8_t> buffer(kReadChunk);
    Client c;
    c.size = view.size();
    c.view = &view;
    c.buffer = buffer.data();
    ArchivePtr handle(api.archive_read_new(), ArchiveFree{&api});
    archive* a = handle.get();
    if (a == nullptr)
        return DecodeCheck::Fails;
    api.archive_read_support_format_rar(a);
    api.archive_read_set_open_callback(a, openPart);
    api.archive_read_set_read_callback(a, readPart);
    api.archive_read_set_seek_callback(a, seekPart);
    api.archive_read_set_skip_callback(a, skipPart);
    api.archive_read_append_callback_data(a, &c);
    if (api.archive_read_open1(a) != ARCHIVE_OK)
        return DecodeCheck::NotReached;
    archive_entry* header = nullptr;
    for (size_t i = 0; i <= entry; ++i) {
        if (api.archive_read_next_header(a, &header) < ARCHIVE_WARN)
            return DecodeCheck::NotReached;
    }
    uint64_t decoded = 0;
    while (decoded < limit) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int status = api.archive_read_data_block(a, &block, &size, &offset);
        if (status == ARCHIVE_EOF)
            return DecodeCheck::Passes;
        if (status != ARCHIVE_OK)
            return DecodeCheck::Fails;
        decoded += size;
    }
    return DecodeCheck::BeginningDecodes;
}

// Each RAR part read through views that decrypt what the passwords open: its headers, then
// its files' data. An archive whose headers are encrypted fails here when no password opens
// them.
Result<void> decryptRarParts(const LibarchiveApi& api, OpenedArchive& opened)
{
    static const std::vector<std::string> none;
    const std::vector<std::string>& passwords =
        opened.passwords != nullptr ? *opened.passwords : none;
    RarCounts counts;
    for (size_t i = 0; i < opened.clients.size(); ++i) {
        const Part& part = opened.parts[i];
        base::ReadAt read = [&part](uint64_t offset, std::span<uint8_t> buffer) {
            return offset <= part.size && buffer.size() <= part.size - offset &&
                   readAt(part.fd.get(), buffer.data(), buffer.size(), offset) ==
                       static_cast<ssize_t>(buffer.size());
        };
        uint64_t size = part.size;
        const auto layer = [&](std::unique_ptr<DecryptedView> view) {
            read = view->reader();
            size = view->size();
            opened.rarViews.push_back(std::move(view));
        };
        uint8_t signature[8] = {};
        if (!read(0, {signature, std::min<size_t>(sizeof signature, size)}))
            continue;
        const bool rar5 =
            std::equal(base::kRar5Signature.begin(), base::kRar5Signature.end(), signature);
        const bool rar4 =
            std::equal(base::kRar4Signature.begin(), base::kRar4Signature.end(), signature);
        if (!rar4 && !rar5)
            return {};
        Result<std::unique_ptr<DecryptedView>> headers =
            rar5 ? rar5PlainHeaders(read, size, passwords)
                 : rar4PlainHeaders(read, size, passwords);
        if (!headers) {
            // No password passes without the library: say that, not that they are wrong.
            if (headers.reason() == exchange::kWrongPasswordPhrase)
                if (std::string missing = crypto::unavailableReason(); !missing.empty())
                    return Failure{std::move(missing)};
            return Failure{headers.reason()};
        }
        const bool headersDecrypted = headers.value() != nullptr;
        if (headersDecrypted)
            layer(std::move(headers.value()));
        const RarCounts inPart = rarCounts(read, size);
        std::unique_ptr<DecryptedView> data;
        if (rar5) {
            std::map<std::string, Rar5SealedFile> sealed = rar5SealedFiles(read, size);
            if (!sealed.empty())
                data = rar5DataView(read, size, sealed, passwords, opened.rar5Pieces);
            for (auto& [name, file] : sealed)
                opened.rar5Sealed.emplace(name, OpenedArchive::Rar5Sealed{file, read, data.get()});
        } else {
            const DecodeProbe probe = [&api](const DecryptedView& view, size_t entry,
                                             uint64_t limit) {
                return decodeInView(api, view, entry, limit);
            };
            data = rar4DataView(read, size, passwords, probe, counts.entries, opened.rarLocked);
        }
        counts.entries += inPart.entries;
        counts.files += inPart.files;
        const bool dataDecrypted = data != nullptr;
        if (dataDecrypted)
            layer(std::move(data));
        if (headersDecrypted || dataDecrypted) {
            opened.clients[i].view = opened.rarViews.back().get();
            opened.clients[i].size = size;
        }
        // What the decrypted files and headers ask of the decoder's memory is known only now.
        if (rar4 && (headersDecrypted || dataDecrypted)) {
            if (const uint64_t model = rar4PpmdMemory(read, size); model > kDecoderMemoryLimit)
                return Failure{"needs " + megabytes(model) + " of memory to decode"};
        }
    }
    // As for ZIP: an archive none of whose files opens without the right password is refused
    // whole.
    const auto lockedByPassword = [](const std::string& reason) {
        return reason == exchange::kNoPasswordGivenPhrase ||
               reason == exchange::kWrongPasswordPhrase;
    };
    size_t locked = 0;
    for (const auto& [entry, reason] : opened.rarLocked)
        locked += lockedByPassword(reason) ? 1 : 0;
    for (const auto& [name, sealed] : opened.rar5Sealed) {
        const bool opens = sealed.view != nullptr && sealed.view->opens(name);
        locked += !opens && rar5PasswordsFail(sealed.file, passwords) ? 1 : 0;
    }
    opened.rarFiles = counts.files;
    // Without the library no password could pass: each file then says why it cannot be
    // decrypted, rather than the archive blaming the passwords.
    const std::string missing = passwords.empty() ? std::string() : crypto::unavailableReason();
    const bool cannotDecrypt = !missing.empty();
    if (cannotDecrypt)
        for (auto& [entry, reason] : opened.rarLocked)
            if (reason == exchange::kWrongPasswordPhrase)
                reason = missing;
    if (counts.files > 0 && locked == counts.files && !cannotDecrypt)
        opened.rarRefusal = std::string(passwords.empty() ? exchange::kNoPasswordGivenPhrase
                                                          : exchange::kWrongPasswordPhrase);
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
        // RAR's encryption is ours to undo, through the decrypted views: what libarchive still
        // finds encrypted is what they cannot decrypt, which a password cannot help, so the
        // failure must not ask for one.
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
        const uint64_t model = rar4PpmdMemory(read, opened.size);
        if (model > kDecoderMemoryLimit)
            return Failure{"needs " + megabytes(model) + " of memory to decode"};
    }
    // A single gzip, zstd or xz file is decoded by a thread of ours (libarchive would decode it
    // on its one reading thread): the tar reader gets the plain stream.
    OuterCompression outer = OuterCompression::None;
    if (!joined && !set.zipSet && opened.parts.size() == 1) {
        uint8_t start[4096] = {};
        const ssize_t n = readAt(opened.parts[0].fd.get(), start, sizeof start, 0);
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
    if (!joined && !set.zipSet && outer == OuterCompression::None) {
        if (Result<void> ok = decryptRarParts(api, opened); !ok)
            return ok;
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
        api.archive_read_support_format_rar(a);
        api.archive_read_support_format_rar5(a);
        api.archive_read_support_format_tar(a);
        // 7z archives go to our own reader; libarchive knows the format only to tell a
        // compressed 7z for what it is.
        api.archive_read_support_format_7zip(a);
        api.archive_read_support_filter_gzip(a);
        api.archive_read_support_filter_bzip2(a);
        api.archive_read_support_filter_xz(a);
        api.archive_read_support_filter_zstd(a);
        api.archive_read_support_filter_lz4(a);
    }
    if (outer != OuterCompression::None) {
        opened.decoded.api = &api;
        opened.decoded.decoder = std::make_unique<OuterDecoder>(
            opened.parts[0].fd.get(), opened.parts[0].size, outer, progress, opened.decoderThreads);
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
