#pragma once

#include "common/filebytes.h"
#include "common/result.h"
#include "zip/libzipapi.h"
#include "zip/zipcentraldirectory.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace corvanta::extractor {

// The archive file mapped into memory: libzip, the central directory walk and the decoders all
// read it from there.
class ArchiveImage
{
public:
    ArchiveImage() = default;
    ~ArchiveImage() = default;
    ArchiveImage(const ArchiveImage&) = delete;
    ArchiveImage& operator=(const ArchiveImage&) = delete;

    Result<void> map(const std::string& path);
    // A copy of bytes already in memory (the fuzz target's input).
    Result<void> load(const uint8_t* data, size_t size);
    const uint8_t* data() const { return m_data; }
    size_t size() const { return m_size; }
    // Clears the UTF-8 flag of one entry in this process's private view, so that libzip opens an
    // archive with a badly encoded name and the entry can fail alone. The file is not touched.
    void clearUtf8Flag(const EntryRecord& entry);
    // Hides the entry's Info-ZIP Unicode Path fields from libzip in this private view. The
    // records have read the central one already; libzip would rename the entry by them, and a
    // field that only one of the two headers carries (as some writers make them) then makes the
    // headers disagree and the whole archive refused.
    void hideUnicodePaths(const EntryRecord& entry);
    // Tells libzip, in this private view, that the data beneath a WinZip AES entry stored without
    // compression are deflated. libzip 1.7 counts the encryption's overhead into a stored
    // entry's size and fails every one at its end; for a compressed one it hands the data over
    // decrypted (ZIP_FL_COMPRESSED), checks their authentication code, and leaves the decoding
    // and its checks to us, as for any other method.
    void markStoredBeneathAes(const EntryRecord& entry);
    // Sets a 32-bit field of this private view (little-endian).
    void setField32(uint64_t at, uint32_t value);

private:
    // Calls change(id, field, length) for each extra field of the entry's two headers.
    template <typename Change> void changeExtraFields(const EntryRecord& entry, Change change);

    MappedBytes m_memory;
    uint8_t* m_data = nullptr; // m_memory's
    size_t m_size = 0;
};

struct ZipDiscard
{
    const LibzipApi* api = nullptr;
    void operator()(zip_t* archive) const { api->zip_discard(archive); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipDiscard>;

// An archive that passed the checks made on the whole: complete, consistent, no overlapping
// entries.
struct OpenArchive
{
    std::unique_ptr<ArchiveImage> image;
    // libzip and its view, index i being records[i], only where an entry needs it (encrypted, or
    // bzip2): plain entries are read from the records alone, and both are null then.
    const LibzipApi* libzip = nullptr;
    ZipPtr zip;
    std::vector<EntryRecord> records;
};

Result<OpenArchive> openArchive(const std::string& path);
Result<OpenArchive> openArchive(std::unique_ptr<ArchiveImage> image);

// The method libzip is given for an entry: the one beneath the encryption, with the stored data
// of WinZip AES entries marked as deflated (ArchiveImage::markStoredBeneathAes).
uint16_t methodForLibzip(const EntryRecord& entry);

// A libzip error code as the user reads it.
std::string zipReason(const LibzipApi& api, int code);

// Seconds since the epoch of the entry's modification: the extended timestamp (UTC) when
// there is one, else the DOS date and time (local time, two-second steps).
int64_t modificationTime(const EntryRecord& entry);

} // namespace corvanta::extractor
