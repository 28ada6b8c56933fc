#pragma once

// A libarchive reader over an archive's parts, and what is asked of it by everyone who reads
// through it (extraction, listing, decoding).

#include "extractor.h"
#include "libarchive/decodermemory.h"
#include "libarchive/libarchiveapi.h"
#include "libarchive/outerdecoder.h"
#include "libarchive/parts.h"
#include "libarchive/rar5crypt.h"
#include "libarchive/rarheader.h"
#include "sevenzip/sevenzipheader.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvanta::extractor {

struct ArchiveFree
{
    const LibarchiveApi* api;
    void operator()(archive* a) const { api->archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveFree>;

// What libarchive reads when we decode the archive's gzip, zstd or xz ourselves: the plain
// stream.
struct DecodedClient
{
    const LibarchiveApi* api = nullptr;
    std::unique_ptr<OuterDecoder> decoder;
};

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
    // Tried on a RAR 5 archive's encrypted files (set before it is opened), the files, and
    // what libarchive reads instead of the archive when a password opens a compressed one.
    const std::vector<std::string>* passwords = nullptr;
    std::map<std::string, Rar5SealedFile> rar5Sealed;
    std::unique_ptr<Rar5DecryptedView> rar5View;
    int compressionLayers = 0; // around the archive, ours and libarchive's filters
    // The most threads our own decoder of the outer compression uses (0: one per usable core).
    unsigned decoderThreads = 0;
    // The first reader of an archive sets the bound on its coders' dictionaries (the other
    // readers of a 7z share it); it lifts it when done, before any other archive is read.
    bool setsCoderBound = false;

    OpenedArchive() = default;
    OpenedArchive(const OpenedArchive&) = delete;
    OpenedArchive& operator=(const OpenedArchive&) = delete;
    ~OpenedArchive()
    {
        if (setsCoderBound)
            boundCoderOutput(0);
    }
};

// Why libarchive stopped, in the words the user reads.
std::string libarchiveReason(const LibarchiveApi& api, archive* a);

// Why an encrypted RAR file or archive that this program cannot decrypt fails: not a password
// failure, so nobody is asked for one that could not help.
inline constexpr std::string_view kRarEncryptionNotSupported =
    "encrypted in a way not supported yet (RAR 4, or RAR 5 with encrypted file names or in a set "
    "of parts)";

// Opens a libarchive reader over the archive's parts, once they are found whole, with our own
// decoder for a single compressed file's outer gzip, zstd or xz.
Result<void> openLibarchive(const LibarchiveApi& api, const std::string& path,
                            OpenedArchive& opened, Progress* progress);

// Opens the reader's handle; an archive libarchive does not recognise gets our words for what
// it is instead.
Result<void> openHandle(const LibarchiveApi& api, archive* a, const std::string& path);

// Inside compression only a tar archive is read; empty when the archive is one, or is not
// compressed. Told once the first header is read, when libarchive has chosen the format.
std::string compressedNonTar(const LibarchiveApi& api, archive* a, int compressionLayers);

// The entry's name as UTF-8 where libarchive can give it, else its bytes as stored. In a UTF-8
// locale (which openLibarchive sets) names that are valid UTF-8 are taken as they are: asking
// libarchive for UTF-8 converts each name character by character, a tenth of the reading
// thread's work on an archive of many small files.
std::string entryName(const LibarchiveApi& api, archive_entry* entry);

} // namespace corvanta::extractor
