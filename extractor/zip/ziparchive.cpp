/*
 * Holds a ZIP archive in private memory, mends its headers there and opens it. An ArchiveImage is
 * filled by map or load; openArchive then reads the central directory into records and rewrites
 * some flags and extra fields in the image. Those changes must come before openZip, because libzip
 * reads the same bytes. libzip is brought in for encrypted or bzip2 entries, where its view of the
 * entries must match the records, and to name a fault when the directory cannot be read.
 */
#include "zip/ziparchive.h"

#include "common/entryname.h"
#include "common/filebytes.h"
#include "common/filemodes.h"
#include "extractorprotocol.h"
#include "filedescriptor.h"
#include "littleendian.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>

namespace corvanta::extractor {

using corvanta::base::FileDescriptor;

namespace {

// Offsets count from a header's first byte, signature included. The flags sit two bytes further on
// in the central header because it has an extra version field before them.
constexpr size_t kCentralFlags = 8;
constexpr size_t kLocalFlags = 6;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kCentralExtraLength = 30;
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kLocalNameLength = 26;
constexpr size_t kLocalExtraLength = 28;
constexpr uint16_t kUnicodePathField = 0x7075;
constexpr uint16_t kWinZipAesField = 0x9901;
constexpr uint16_t kStored = 0;
constexpr uint16_t kDeflated = 8;
constexpr uint16_t kBzip2 = 12;
// An id no writer uses and libzip does not read.
constexpr uint16_t kHiddenField = 0xc0de;

// A regular file would fall to the default and be called a device, so callers rule it out first.
std::string fileKind(unsigned mode)
{
    switch (mode & S_IFMT) {
    case S_IFLNK:
        return "a symbolic link";
    case S_IFDIR:
        return "a folder";
    case S_IFIFO:
        return "a named pipe";
    case S_IFSOCK:
        return "a socket";
    default:
        return "a device";
    }
}

// Opens the mapped archive without libzip's whole-archive consistency check: it refuses what
// libarchive, CMake and every streaming writer write (local headers that differ from the
// central ones in their version, extra fields or zeroed sizes). The checks that guard the
// user are our own: overlapping entries (openArchive), a local name that differs from the
// central one (planEntries), sizes and CRCs while decoding, an archive cut short
// (readCentralDirectory).
Result<ZipPtr> openZip(const LibzipApi& api, const ArchiveImage& image)
{
    zip_error_t error;
    api.zip_error_init(&error);
    // The 0 leaves the buffer ours: libzip neither copies nor frees it, so the image must outlive
    // the opened archive.
    zip_source_t* source = api.zip_source_buffer_create(image.data(), image.size(), 0, &error);
    zip_t* archive = source ? api.zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    // Taken before the error is released. When no source could be made, it holds the reason for
    // that instead.
    const int code = api.zip_error_code_zip(&error);
    api.zip_error_fini(&error);
    if (archive != nullptr)
        return ZipPtr(archive, ZipDiscard{&api});
    // A successful open takes over the source; after a failed one it is still ours to free.
    if (source)
        api.zip_source_free(source);
    return Failure{zipReason(api, code)};
}

// What only libzip reads: encrypted entries (it decrypts them) and bzip2 (it decodes).
bool needsLibzip(const EntryRecord& record)
{
    return (record.flags & EntryRecord::kEncrypted) != 0 || record.dataMethod() == kBzip2;
}

} // namespace

Result<void> ArchiveImage::map(const std::string& path)
{
    // Looked at before it is opened for reading: opening a FIFO would wait for a writer (and stall
    // every extraction queued behind this one), opening a device may act on it, and a final link
    // would let whoever placed it point us at any file.
    FileFacts st;
    if (!pathFacts(path, st)) {
        if (errno == ENOENT)
            return Failure{"archive not found"};
        return Failure{std::string("cannot open the archive: ") + std::strerror(errno)};
    }
    if (st.type != S_IFREG)
        return Failure{path + " is not a regular file (" + fileKind(st.type) + ")"};
    const corvanta::base::FileDescriptor fd(openForReading(path));
    // Kept aside because st is filled again from the open descriptor below, and the two must be
    // compared.
    const uint64_t device = st.device;
    const uint64_t inode = st.inode;
    if (!fd.valid()) {
        if (errno == ENOENT)
            return Failure{"archive not found"};
        // The path was a regular file a moment ago, so this can still come up when a link took its
        // place in between.
        if (errno == ELOOP)
            return Failure{path + " is not a regular file (a symbolic link)"};
        return Failure{std::string("cannot open the archive: ") + std::strerror(errno)};
    }
    // Replaced between the two opens: whatever sits there now was not looked at.
    if (!fileFacts(fd.get(), st) || st.device != device || st.inode != inode)
        return Failure{"the archive was replaced while it was being opened"};
    // Ruled out before mapping, as a mapping of zero length is an error.
    if (st.size == 0)
        return Failure{"not a ZIP archive, or incomplete"};
    // Private and writable: a flag may be mended in memory (clearUtf8Flag); pages never written
    // stay shared with the page cache.
    if (!m_memory.mapFile(fd.get(), static_cast<size_t>(st.size), true))
        return Failure{"not a ZIP archive, or incomplete"};
    m_data = m_memory.data();
    m_size = m_memory.size();
    return {};
}

// Copies the bytes, so the caller's buffer may go once this returns, and later mending never
// touches it.
Result<void> ArchiveImage::load(const uint8_t* data, size_t size)
{
    if (size == 0)
        return Failure{"not a ZIP archive, or incomplete"};
    if (!m_memory.allocate(size))
        return Failure{"out of memory"};
    m_data = m_memory.data();
    m_size = size;
    std::memcpy(m_data, data, size);
    return {};
}

// Calls change for each whole extra field of the entry, first in the central header, then in the
// local one. It is given the id, a pointer to the id's first byte (the contents start at +4) and
// the contents' length. The record's offsets must point at full headers within this image, since
// the lengths are read from there.
template <typename Change>
void ArchiveImage::changeExtraFields(const EntryRecord& entry, Change change)
{
    const auto le16 = [this](uint64_t at) { return base::littleEndian16(&m_data[at]); };
    const auto changeIn = [&](uint64_t extra, uint64_t length) {
        // Compared by subtraction so that a huge offset or length cannot wrap round; an area that
        // runs past the image is left as it is.
        if (extra > m_size || length > m_size - extra)
            return;
        for (uint64_t x = 0; x + 4 <= length;) {
            const uint64_t field = extra + x;
            // Read before change runs, so the step to the next field does not depend on what
            // change writes. A field claiming more than the area holds is not passed on and ends
            // the walk.
            const uint16_t fieldLength = le16(field + 2);
            if (x + 4 + fieldLength <= length)
                change(le16(field), m_data + field, fieldLength);
            x += 4 + fieldLength;
        }
    };
    changeIn(entry.centralOffset + kCentralHeaderSize + entry.rawName.size(),
             le16(entry.centralOffset + kCentralExtraLength));
    // The local header's own name length is used, as it may differ from the central one.
    changeIn(entry.headerOffset + kLocalHeaderSize + le16(entry.headerOffset + kLocalNameLength),
             le16(entry.headerOffset + kLocalExtraLength));
}

// Only the two id bytes change, low byte first: 75 70 becomes de c0. The length stays, so the
// fields after it are still found.
void ArchiveImage::hideUnicodePaths(const EntryRecord& entry)
{
    changeExtraFields(entry, [](uint16_t id, uint8_t* field, uint16_t) {
        if (id == kUnicodePathField) {
            field[0] = kHiddenField & 0xff;
            field[1] = kHiddenField >> 8;
        }
    });
}

// Makes libzip see a stored entry under AES as deflated, in both headers. The data and the record
// stay as they were, so the record still tells the real method. Offset 9 is 4 bytes of id and
// length, 2 of version, 2 of vendor and 1 of strength; only the method's low byte needs changing,
// from 0 to 8.
void ArchiveImage::markStoredBeneathAes(const EntryRecord& entry)
{
    changeExtraFields(entry, [](uint16_t id, uint8_t* field, uint16_t length) {
        // id, length, vendor version, vendor id, strength, method
        if (id == kWinZipAesField && length >= 7 && field[9] == kStored && field[10] == 0)
            field[9] = kDeflated;
    });
}

// Writes the value low byte first: 0x11223344 at offset 100 puts 44 33 22 11 at 100 to 103. A
// place with fewer than four bytes left before the end is silently ignored.
void ArchiveImage::setField32(uint64_t at, uint32_t value)
{
    if (at > m_size || m_size - at < 4)
        return;
    for (int i = 0; i < 4; ++i)
        m_data[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The method libzip will report once the image is mended. It must stay in step with
// markStoredBeneathAes: openArchive uses it both to decide on that change and to check libzip's
// answer.
uint16_t methodForLibzip(const EntryRecord& entry)
{
    if (entry.method == EntryRecord::kWinZipAes && entry.aesStrength != 0 &&
        entry.aesMethod == kStored)
        return kDeflated;
    return entry.dataMethod();
}

// Flags are stored low byte first and this one lies in the high byte, hence the + 1. Both headers
// change so that they go on agreeing; the record's own flags keep the bit.
void ArchiveImage::clearUtf8Flag(const EntryRecord& entry)
{
    m_data[entry.centralOffset + kCentralFlags + 1] &= ~(EntryRecord::kUtf8 >> 8);
    m_data[entry.headerOffset + kLocalFlags + 1] &= ~(EntryRecord::kUtf8 >> 8);
}

std::string zipReason(const LibzipApi& api, int code)
{
    switch (code) {
    case ZIP_ER_NOZIP:
        return "not a ZIP archive, or incomplete";
    case ZIP_ER_INCONS:
        return "damaged archive (inconsistent structure)";
    case ZIP_ER_CRC:
        return "bad CRC";
    // These share the protocol's own phrase, so a missing and a wrong password read alike here.
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
    case ZIP_ER_ENCRNOTSUPP:
        return std::string(exchange::kNoPasswordGivenPhrase);
    case ZIP_ER_COMPNOTSUPP:
        return "unsupported compression method";
    case ZIP_ER_MULTIDISK:
        return "multi-part archives are not supported";
    case ZIP_ER_MEMORY:
        return "out of memory";
    default: {
        zip_error_t error;
        api.zip_error_init_with_code(&error, code);
        // Copied into a string first, because the text belongs to the error and goes with it.
        std::string text = api.zip_error_strerror(&error);
        api.zip_error_fini(&error);
        return "damaged archive (" + text + ")";
    }
    }
}

Result<OpenArchive> openArchive(const std::string& path)
{
    auto image = std::make_unique<ArchiveImage>();
    if (Result<void> mapped = image->map(path); !mapped)
        return Failure{mapped.reason()};
    return openArchive(std::move(image));
}

Result<OpenArchive> openArchive(std::unique_ptr<ArchiveImage> mapped)
{
    OpenArchive archive;
    archive.image = std::move(mapped);
    const ArchiveImage& image = *archive.image;
    Result<std::vector<EntryRecord>> records = readCentralDirectory({image.data(), image.size()});
    if (!records) {
        // libzip names the fault better where it sees one.
        std::string missing;
        const LibzipApi* api = libzip(missing);
        // Without libzip an empty success stands in, so our reader's reason is given, as it is
        // when libzip opens the archive without complaint.
        Result<ZipPtr> zip = api ? openZip(*api, image) : Result<ZipPtr>(ZipPtr());
        return Failure{zip ? records.reason() : zip.reason()};
    }
    bool wantsLibzip = false;
    for (const EntryRecord& record : records.value()) {
        if ((record.flags & EntryRecord::kUtf8) != 0 && !isValidUtf8(record.rawName))
            archive.image->clearUtf8Flag(record);
        archive.image->hideUnicodePaths(record);
        if (methodForLibzip(record) != record.dataMethod())
            archive.image->markStoredBeneathAes(record);
        wantsLibzip = wantsLibzip || needsLibzip(record);
    }
    if (wantsLibzip) {
        std::string missing;
        archive.libzip = libzip(missing);
        if (archive.libzip == nullptr)
            return Failure{missing};
        const LibzipApi& api = *archive.libzip;
        Result<ZipPtr> zip = openZip(api, image);
        if (!zip)
            return Failure{zip.reason()};
        archive.zip = std::move(zip.value());
        // The count is negative on an error, so its sign is checked before the cast. Entries are
        // then compared by index, which holds only if both readers list them in the same order. A
        // failed stat ends the comparison before st is looked at.
        const zip_int64_t count = api.zip_get_num_entries(archive.zip.get(), 0);
        bool agrees = count >= 0 && static_cast<uint64_t>(count) == records.value().size();
        for (size_t i = 0; agrees && i < records.value().size(); ++i) {
            const EntryRecord& record = records.value()[i];
            zip_stat_t st;
            agrees = api.zip_stat_index(archive.zip.get(), i, ZIP_FL_UNCHANGED, &st) == 0 &&
                     st.comp_size == record.compressedSize && st.size == record.size &&
                     st.crc == record.crc && st.comp_method == methodForLibzip(record);
        }
        if (!agrees)
            return Failure{"damaged archive (central directory)"};
    }
    archive.records = std::move(records.value());
    // Done for every archive, whether or not libzip was needed.
    if (entriesOverlap(archive.records))
        return Failure{"entries overlap (a zip bomb), refused"};
    return archive;
}

// Prefers the time the record already carries and falls back on the DOS fields, which count years
// from 1980 and seconds in twos. Date 0x5821 gives 44, 1, 1 and time 0x6c25 gives 13, 33, 5: 1
// January 2024, 13:33:10.
int64_t modificationTime(const EntryRecord& entry)
{
    if (entry.modified)
        return *entry.modified;
    tm local{};
    local.tm_year = ((entry.dosDate >> 9) & 0x7f) + 80;
    // A zero month or day is not refused: mktime normalises it, so an all-zero date comes out as
    // 30 November 1979.
    local.tm_mon = ((entry.dosDate >> 5) & 0x0f) - 1;
    local.tm_mday = entry.dosDate & 0x1f;
    local.tm_hour = (entry.dosTime >> 11) & 0x1f;
    local.tm_min = (entry.dosTime >> 5) & 0x3f;
    local.tm_sec = (entry.dosTime & 0x1f) * 2;
    // DOS times are local and do not tell about summer time, so mktime works it out from the date.
    local.tm_isdst = -1;
    const time_t when = mktime(&local);
    return when == static_cast<time_t>(-1) ? 0 : static_cast<int64_t>(when);
}

} // namespace corvanta::extractor
