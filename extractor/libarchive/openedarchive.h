#pragma once

// A libarchive reader over an archive's parts, and what is asked of it by everyone who reads
// through it (extraction, listing, decoding).

#include "extractor.h"
#include "libarchive/decodermemory.h"
#include "libarchive/libarchiveapi.h"
#include "libarchive/outerdecoder.h"
#include "libarchive/parts.h"
#include "libarchive/rar4crypt.h"
#include "libarchive/rar5crypt.h"
#include "libarchive/rarheader.h"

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
    // Tried on a RAR archive's encrypted headers and files (set before it is opened).
    const std::vector<std::string>* passwords = nullptr;
    // What libarchive reads instead of each RAR part where a password decrypts its headers or
    // files: the views over the part (headers, then data), the last one read.
    std::vector<std::unique_ptr<DecryptedView>> rarViews;
    // The RAR 5 files encrypted beneath their headers, by name, which we read the stored ones
    // of that are whole in a part; and why the RAR 4 files no password opened fail, by
    // libarchive's entry.
    struct Rar5Sealed
    {
        Rar5SealedFile file;
        base::ReadAt part; // with its headers decrypted
        const DecryptedView* view = nullptr;
    };
    std::map<std::string, Rar5Sealed> rar5Sealed;
    Rar5Pieces rar5Pieces;
    std::map<size_t, std::string> rarLocked;
    // Every file of the RAR archive is encrypted and no password given opens one: why, for the
    // extraction to refuse the archive whole before it makes a folder. Empty otherwise.
    std::string rarRefusal;
    // The files (not folders) the RAR archive's headers name, across its parts.
    size_t rarFiles = 0;
    int compressionLayers = 0; // around the archive, ours and libarchive's filters
    // The most threads our own decoder of the outer compression uses (0: one per usable core).
    unsigned decoderThreads = 0;

    OpenedArchive() = default;
    OpenedArchive(const OpenedArchive&) = delete;
    OpenedArchive& operator=(const OpenedArchive&) = delete;
};

// Why libarchive stopped, in the words the user reads.
std::string libarchiveReason(const LibarchiveApi& api, archive* a);

// Why an encrypted RAR file that this program cannot decrypt fails: not a password failure, so
// nobody is asked for one that could not help.
inline constexpr std::string_view kRarEncryptionNotSupported =
    "encrypted in a way not supported yet (RAR 2's encryption, or a file encrypted across the "
    "parts of a RAR 4 set)";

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
