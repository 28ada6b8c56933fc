#include "zip/zipencrypted.h"

#include "common/progress.h"
#include "zip/zipmethods.h"
#include "zip/zipwriter.h"

#include <algorithm>
#include <libdeflate.h>
#include <memory>
#include <optional>

namespace corvanta::extractor {

namespace {

constexpr size_t kChunk = size_t(1) << 20;
constexpr uint16_t kWinZipAes = EntryRecord::kWinZipAes;
// Resident memory stays bounded: the archive's pages read so far are dropped this often.
constexpr uint64_t kDropEvery = uint64_t(16) << 20;

struct ZipFileClose
{
    const LibzipApi* api = nullptr;
    void operator()(zip_file_t* file) const { api->zip_fclose(file); }
};
using ZipFilePtr = std::unique_ptr<zip_file_t, ZipFileClose>;

// One entry of the archive opened by libzip, decrypted with password; null when it does not open.
ZipFilePtr openEncrypted(const OpenArchive& archive, zip_uint64_t index, zip_flags_t flags,
                         const std::string& password)
{
    const LibzipApi& api = *archive.libzip;
    return ZipFilePtr(
        api.zip_fopen_index_encrypted(archive.zip.get(), index, flags, password.c_str()),
        ZipFileClose{&api});
}

// Drops the entry's pages of the mapped archive from this process's resident memory: libzip
// reads them through, and the file holds them still. Whole pages inside the data alone, so the
// headers before and after (which this process may have mended in memory) are never touched.
// Only entries this large: a copy in anonymous memory (the fuzz target's) is never one.
void dropReadPages(const OpenArchive& archive, const EntryRecord& record)
{
    if (record.compressedSize < kDropEvery)
        return;
    dropResidentPages(archive.image->data() + record.dataOffset,
                      static_cast<size_t>(record.compressedSize));
}

bool isEncryptedFile(const Entry& e)
{
    return e.status == EntryStatus::Pending && e.kind == EntryKind::File &&
           (e.record->flags & EntryRecord::kEncrypted) != 0;
}

enum class Outcome
{
    Refused,    // the password failed the entry's check: try the next one
    Written,    // the entry is done (written, kept, or failed while being put in place)
    Unverified, // the password passed the check, but the data did not verify with it
    Failed,     // failed whatever the password (unsupported method, unwritable folder)
};

struct Attempt
{
    Outcome outcome;
    std::string reason;
};

// WinZip AE-2 stores no CRC: its authentication code is the only check. libzip 1.7 still
// compares the CRC of the decoded bytes with the zero recorded, so a correct entry ends in a
// CRC error there; the code is checked instead by reading the decrypted, still compressed data,
// at whose end libzip compares it.
bool authenticatedWithoutCrc(const OpenArchive& archive, zip_uint64_t index,
                             const EntryRecord& record, const std::string& password, uint8_t* chunk)
{
    if (record.method != kWinZipAes || record.crc != 0)
        return false;
    const ZipFilePtr raw = openEncrypted(archive, index, ZIP_FL_COMPRESSED, password);
    if (!raw)
        return false;
    uint64_t read = 0;
    for (;;) {
        const zip_int64_t n = archive.libzip->zip_fread(raw.get(), chunk, kChunk);
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if ((read += static_cast<uint64_t>(n)) % kDropEvery < static_cast<uint64_t>(n))
            dropReadPages(archive, record);
    }
}

// A wrong AES password passes the two-byte check once in 65,536 tries, so data that fails its
// authentication after it is damaged; a ZipCrypto check of one byte tells far less.
std::string unverifiedReason(const EntryRecord& record)
{
    return record.method == kWinZipAes ? "damaged data" : kWrongPasswordOrDamaged;
}

// bzip2 is decoded by libzip, encrypted or not; every other method is decrypted by libzip and
// decoded by the decoders of plain entries.
bool decodedByLibzip(const EntryRecord& record)
{
    return record.dataMethod() == kBzip2;
}

zip_flags_t openFlags(const EntryRecord& record)
{
    return decodedByLibzip(record) ? 0 : ZIP_FL_COMPRESSED;
}

Attempt attempt(const OpenArchive& archive, const Destination& destination, Entry& e,
                const std::string& password, bool overwrite, bool resume, Progress* progress,
                uint64_t& reported, uint8_t* chunk, StreamDecoder& decoder)
{
    const EntryRecord& record = *e.record;
    const zip_uint64_t index = static_cast<zip_uint64_t>(e.record - archive.records.data());
    const LibzipApi& api = *archive.libzip;
    const ZipFilePtr file = openEncrypted(archive, index, openFlags(record), password);
    if (!file) {
        const int code = api.zip_error_code_zip(api.zip_get_error(archive.zip.get()));
        api.zip_error_clear(archive.zip.get());
        if (code == ZIP_ER_WRONGPASSWD)
            return {Outcome::Refused, {}};
        return {Outcome::Failed, zipReason(api, code)};
    }
    OutputFile out(destination, e.folder);
    if (Result<void> created = out.create(e.mode); !created)
        return {Outcome::Failed, created.reason()};
    uint64_t total = 0;
    uint32_t crc = 0;
    std::optional<std::string> writeFailure;
    const auto sink = [&](const uint8_t* data, size_t size) -> Result<void> {
        total += size;
        crc = libdeflate_crc32(crc, data, size);
        if (Result<void> written = out.write(data, size); !written) {
            writeFailure = written.reason();
            return written;
        }
        // A second password's bytes are not counted again.
        if (progress != nullptr && total > reported) {
            progress->add(total - reported);
            reported = total;
        }
        return {};
    };
    const Attempt unverified{Outcome::Unverified, unverifiedReason(record)};
    // Reads the decrypted data; libzip checks an AES entry's authentication code at their end.
    uint64_t read = 0;
    const auto readDecrypted = [&](uint8_t* buffer, size_t capacity) -> Result<size_t> {
        const zip_int64_t n = api.zip_fread(file.get(), buffer, capacity);
        if (n < 0)
            return Failure{unverified.reason};
        if ((read += static_cast<uint64_t>(n)) % kDropEvery < static_cast<uint64_t>(n))
            dropReadPages(archive, record);
        return static_cast<size_t>(n);
    };

    if (decodedByLibzip(record)) {
        for (;;) {
            const Result<size_t> n = readDecrypted(chunk, kChunk);
            if (!n) {
                const int code = api.zip_error_code_zip(api.zip_file_get_error(file.get()));
                if (code == ZIP_ER_CRC && total == e.size &&
                    authenticatedWithoutCrc(archive, index, record, password, chunk))
                    break;
                return unverified;
            }
            if (n.value() == 0)
                break;
            if (total + n.value() > e.size)
                return unverified;
            if (Result<void> written = sink(chunk, n.value()); !written)
                return {Outcome::Failed, written.reason()};
        }
        if (total != e.size)
            return unverified;
    } else {
        const Result<void> decoded = decoder.decode(record, readDecrypted, sink);
        if (writeFailure)
            return {Outcome::Failed, *writeFailure};
        // Read to the end, where the authentication code is checked: a decoder may stop short
        // of the last bytes (an LZMA end marker after the declared size).
        bool authentic = true;
        for (Result<size_t> n = 1; authentic && n.value() != 0;) {
            n = readDecrypted(chunk, kChunk);
            authentic = n.ok();
        }
        if (!authentic)
            return unverified;
        // Data whose authentication code holds were decrypted with the right password: what
        // the decoder says of them is the reason (too much memory, an unknown option...).
        if (!decoded)
            return record.method == kWinZipAes ? Attempt{Outcome::Failed, decoded.reason()}
                                               : unverified;
        // AE-2 records no CRC: its authentication code is the check.
        const bool hasCrc = record.method != kWinZipAes || record.aesVersion != 2;
        if (hasCrc && crc != record.crc)
            return unverified;
    }
    commitEntry(e, out, overwrite, resume);
    return {Outcome::Written, {}};
}

} // namespace

void screenEncryptedEntries(const OpenArchive& archive, std::vector<Entry>& entries,
                            const std::vector<std::string>& passwords)
{
    for (Entry& e : entries) {
        if (!isEncryptedFile(e))
            continue;
        if (passwords.empty()) {
            e.fail(kNoPasswordGiven);
            continue;
        }
        const zip_uint64_t index = static_cast<zip_uint64_t>(e.record - archive.records.data());
        const LibzipApi& api = *archive.libzip;
        std::string reason = kWrongPassword;
        for (const std::string& password : passwords) {
            if (openEncrypted(archive, index, openFlags(*e.record), password)) {
                reason.clear();
                break;
            }
            const int code = api.zip_error_code_zip(api.zip_get_error(archive.zip.get()));
            api.zip_error_clear(archive.zip.get());
            if (code != ZIP_ER_WRONGPASSWD) {
                reason = zipReason(api, code);
                break;
            }
        }
        if (!reason.empty())
            e.fail(reason);
    }
}

void writeEncryptedEntries(const OpenArchive& archive, const Destination& destination,
                           std::vector<Entry>& entries, const std::vector<std::string>& passwords,
                           bool overwrite, bool resume, Progress* progress)
{
    std::unique_ptr<uint8_t[]> chunk;
    StreamDecoder decoder(*archive.image);
    // The order the passwords are tried in: the one that opened the last entry moves to the
    // front, since an archive's entries mostly share one.
    std::vector<const std::string*> order;
    for (const std::string& password : passwords)
        order.push_back(&password);
    for (Entry& e : entries) {
        if (!isEncryptedFile(e))
            continue;
        if (order.empty()) {
            e.fail(kNoPasswordGiven);
            continue;
        }
        if (!chunk)
            chunk = std::make_unique<uint8_t[]>(kChunk);
        uint64_t reported = 0;
        std::string reason = kWrongPassword;
        bool done = false;
        for (auto it = order.begin(); it != order.end() && !done; ++it) {
            const Attempt result = attempt(archive, destination, e, **it, overwrite, resume,
                                           progress, reported, chunk.get(), decoder);
            switch (result.outcome) {
            case Outcome::Refused:
                break;
            case Outcome::Unverified:
                reason = result.reason;
                break;
            case Outcome::Written:
                std::rotate(order.begin(), it, it + 1);
                done = true;
                break;
            case Outcome::Failed:
                e.fail(result.reason);
                done = true;
                break;
            }
        }
        if (!done)
            e.fail(reason);
        if (progress != nullptr && e.size > reported)
            progress->add(e.size - reported);
    }
}

} // namespace corvanta::extractor
