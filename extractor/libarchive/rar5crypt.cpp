#include "libarchive/rar5crypt.h"

#include "archiveformats.h"
#include "common/cryptography.h"
#include "extractorprotocol.h"
#include "libarchive/rarformat.h"

#include <algorithm>
#include <array>
#include <libdeflate.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace corvanta::extractor {

using namespace rarformat;

namespace {

// RAR 5 writers go no higher; a larger count would only make a damaged header slow.
constexpr unsigned kMostKdfLog2 = 24;
// The check value and the checksum key come from the same derivation run on a little further.
constexpr unsigned kHashKeyRounds = 16;
constexpr unsigned kCheckRounds = 32;

using Key = std::array<uint8_t, 32>;

// Each derivation costs thousands of rounds, and the files of one archive often share their
// salt: a derivation is made once per password, salt and count, however many files ask for it.
Key derive(const std::string& password, const std::array<uint8_t, 16>& salt, unsigned rounds)
{
    static std::mutex lock;
    static std::map<std::string, Key> made;
    std::string name(reinterpret_cast<const char*>(salt.data()), salt.size());
    name += std::to_string(rounds) + '\0' + password;
    const std::lock_guard<std::mutex> guard(lock);
    const auto found = made.find(name);
    if (found != made.end())
        return found->second;
    Key key{};
    crypto::pbkdf2HmacSha256(password, salt, rounds, key);
    made.emplace(std::move(name), key);
    return key;
}

// The password passes the check value (and the value its own checksum).
bool passesCheck(const std::string& password, const std::array<uint8_t, 16>& salt,
                 const std::array<uint8_t, 12>& check, unsigned rounds)
{
    const Key folded = derive(password, salt, rounds + kCheckRounds);
    std::array<uint8_t, 8> value{};
    for (size_t i = 0; i < folded.size(); ++i)
        value[i % value.size()] ^= folded[i];
    std::array<uint8_t, crypto::kSha256Size> digest{};
    return crypto::sha256(value, digest) && std::equal(value.begin(), value.end(), check.begin()) &&
           std::equal(digest.begin(), digest.begin() + 4, check.begin() + 8);
}

bool passesCheck(const std::string& password, const Rar5SealedFile& file, unsigned rounds)
{
    return passesCheck(password, file.salt, *file.check, rounds);
}

Key derive(const std::string& password, const Rar5SealedFile& file, unsigned rounds)
{
    return derive(password, file.salt, rounds);
}

// What the header stores for a CRC when its checksums are keyed by the password.
uint32_t keyedCrc(uint32_t crc, const Key& hashKey)
{
    uint8_t raw[4] = {uint8_t(crc), uint8_t(crc >> 8), uint8_t(crc >> 16), uint8_t(crc >> 24)};
    std::array<uint8_t, crypto::kSha256Size> digest{};
    crypto::hmacSha256(hashKey, raw, digest);
    uint32_t keyed = 0;
    for (size_t i = 0; i < digest.size(); ++i)
        keyed ^= uint32_t(digest[i]) << ((i & 3) * 8);
    return keyed;
}

bool decrypt(const Key& key, const std::array<uint8_t, 16>& iv, uint8_t* data, size_t size)
{
    return decryptBlocks(key, iv, data, size);
}

// The header of a sealed file as a plain one: no encryption record, and no CRC when it is
// keyed by the password.
std::vector<uint8_t> plainBlock(const Rar5SealedFile& file, uint64_t dataSize)
{
    constexpr uint64_t kHasExtra = 0x0001;
    constexpr uint64_t kHasCrc = 0x0004;
    const std::vector<uint8_t>& head = file.head;
    const uint64_t extraSize = (file.extraAt < head.size() ? head.size() - file.extraAt : 0) -
                               (file.recordEnd - file.recordAt);
    std::vector<uint8_t> fields;
    putVint(fields, file.type);
    putVint(fields, extraSize > 0 ? file.flags : file.flags & ~kHasExtra);
    if (extraSize > 0)
        putVint(fields, extraSize);
    putVint(fields, dataSize);
    // The file flags are one byte: the header's own bits are all below 0x80.
    const bool dropCrc = file.macChecksum && file.crcAt != 0;
    const uint8_t fileFlags = head[file.fileFieldsAt];
    fields.push_back(dropCrc ? uint8_t(fileFlags & ~kHasCrc) : fileFlags);
    const auto copy = [&](size_t from, size_t to) {
        fields.insert(fields.end(), head.begin() + static_cast<std::ptrdiff_t>(from),
                      head.begin() + static_cast<std::ptrdiff_t>(to));
    };
    if (dropCrc) {
        copy(file.fileFieldsAt + 1, file.crcAt);
        copy(file.crcAt + 4, file.recordAt);
    } else {
        copy(file.fileFieldsAt + 1, file.recordAt);
    }
    copy(file.recordEnd, head.size());
    std::vector<uint8_t> sized;
    putVint(sized, fields.size());
    sized.insert(sized.end(), fields.begin(), fields.end());
    const uint32_t crc = static_cast<uint32_t>(libdeflate_crc32(0, sized.data(), sized.size()));
    std::vector<uint8_t> block{uint8_t(crc), uint8_t(crc >> 8), uint8_t(crc >> 16),
                               uint8_t(crc >> 24)};
    block.insert(block.end(), sized.begin(), sized.end());
    return block;
}

// Where a compressed file's stream ends within its decrypted data (`length` bytes read through
// `data`), before the encryption's padding, which libarchive would take for another block.
uint64_t compressedLength(const base::ReadAt& data, uint64_t length)
{
    // Each block: flags (the last block's 0x40, the size's width in bits 3-4), a checksum, the
    // size, then that many bytes.
    constexpr uint8_t kLastBlock = 0x40;
    uint64_t at = 0;
    while (length - at >= 3) {
        uint8_t head[5] = {};
        const size_t have = static_cast<size_t>(std::min<uint64_t>(sizeof head, length - at));
        if (!data(at, {head, have}))
            break;
        const unsigned width = ((head[0] >> 3) & 3) + 1;
        if (2 + width > have)
            break;
        uint64_t size = 0;
        for (unsigned i = 0; i < width; ++i)
            size |= uint64_t(head[2 + i]) << (8 * i);
        at += 2 + width + size;
        if (at > length)
            break;
        if ((head[0] & kLastBlock) != 0)
            return at;
    }
    return length; // not a stream we can follow: libarchive says what is wrong with it
}

// The pieces of a file's data read as one stream.
bool readPieces(const std::vector<std::unique_ptr<DecryptedView>>& pieces, uint64_t offset,
                std::span<uint8_t> out)
{
    for (const auto& piece : pieces) {
        if (out.empty())
            break;
        if (offset >= piece->size()) {
            offset -= piece->size();
            continue;
        }
        const size_t take =
            static_cast<size_t>(std::min<uint64_t>(out.size(), piece->size() - offset));
        if (!piece->read(offset, out.data(), take))
            return false;
        out = out.subspan(take);
        offset = 0;
    }
    return out.empty();
}

// The key of the first password that passes the file's check value; a file without one tells
// a password only by its data.
std::optional<Key> openingKey(const Rar5SealedFile& file, const std::vector<std::string>& passwords)
{
    if (!file.check || file.kdfLog2 > kMostKdfLog2)
        return std::nullopt;
    const unsigned rounds = 1U << file.kdfLog2;
    for (const std::string& password : passwords) {
        if (passesCheck(password, file, rounds))
            return derive(password, file, rounds);
    }
    return std::nullopt;
}

bool decrypt(const Key& key, const Rar5SealedFile& file, std::vector<uint8_t>& data)
{
    return decrypt(key, file.iv, data.data(), data.size());
}

} // namespace

bool rar5PasswordsFail(const Rar5SealedFile& file, const std::vector<std::string>& passwords)
{
    if (passwords.empty())
        return true;
    if (!file.check || file.kdfLog2 > kMostKdfLog2)
        return false;
    return std::none_of(passwords.begin(), passwords.end(), [&](const std::string& password) {
        return passesCheck(password, file, 1U << file.kdfLog2);
    });
}

Result<std::vector<uint8_t>> unsealRar5(const base::ReadAt& read, const Rar5SealedFile& file,
                                        const std::vector<std::string>& passwords)
{
    if (passwords.empty())
        return Failure{std::string(exchange::kNoPasswordGivenPhrase)};
    // Without the library every password would fail its check: say why instead.
    if (std::string missing = crypto::unavailableReason(); !missing.empty())
        return Failure{std::move(missing)};
    if (file.kdfLog2 > kMostKdfLog2)
        return Failure{"damaged archive (an encryption record asks for 2^" +
                       std::to_string(file.kdfLog2) + " rounds)"};
    // AES works in blocks of 16 bytes, the stored data in whole blocks.
    if (file.stored &&
        (file.dataSize % 16 != 0 || file.dataSize < file.unpackedSize ||
         file.dataSize - file.unpackedSize >= 16 || file.dataSize > (uint64_t(1) << 31)))
        return Failure{"damaged archive (encrypted data of the wrong size)"};
    std::vector<uint8_t> sealed(file.stored ? static_cast<size_t>(file.dataSize) : 0);
    if (!read(file.dataAt, {sealed.data(), sealed.size()}))
        return Failure{"damaged archive (encrypted data cut short)"};
    const unsigned rounds = 1U << file.kdfLog2;
    for (const std::string& password : passwords) {
        if (file.check && !passesCheck(password, file, rounds))
            continue;
        if (!file.stored)
            return Failure{"compressed beneath its encryption, which is not supported"};
        std::vector<uint8_t> data = sealed;
        if (!decrypt(derive(password, file, rounds), file, data))
            return Failure{"decryption failed"};
        data.resize(static_cast<size_t>(file.unpackedSize));
        if (file.crc) {
            uint32_t crc = static_cast<uint32_t>(libdeflate_crc32(0, data.data(), data.size()));
            if (file.macChecksum)
                crc = keyedCrc(crc, derive(password, file, rounds + kHashKeyRounds));
            if (crc != *file.crc) {
                if (file.check)
                    return Failure{"damaged archive (CRC mismatch)"};
                continue; // without a check value, only the CRC tells the password
            }
        }
        return data;
    }
    return Failure{std::string(exchange::kWrongPasswordPhrase)};
}

std::unique_ptr<DecryptedView> rar5DataView(base::ReadAt read, uint64_t size,
                                            const std::map<std::string, Rar5SealedFile>& sealed,
                                            const std::vector<std::string>& passwords,
                                            Rar5Pieces& pieces)
{
    // In the order of the archive: compressed files, and the pieces of a file split across
    // parts.
    std::map<uint64_t, std::pair<const std::string*, const Rar5SealedFile*>> byPlace;
    for (const auto& [name, file] : sealed) {
        if ((!file.stored || file.split) && file.dataSize % 16 == 0 && file.recordEnd != 0)
            byPlace[file.blockAt] = {&name, &file};
    }
    auto view = std::make_unique<DecryptedView>(std::move(read));
    uint64_t source = 0;
    bool opened = false;
    for (const auto& [place, named] : byPlace) {
        const Rar5SealedFile& file = *named.second;
        const std::optional<Key> key = openingKey(file, passwords);
        if (!key)
            continue;
        auto data = std::make_unique<DecryptedView>(view->source());
        data->decrypt(file.dataAt, file.dataSize, *key, file.iv);
        // The header names the data's length without the padding, known from the data
        // decrypted: each piece before the last is whole blocks; the last ends where the file
        // does, all its pieces read as one.
        uint64_t length = data->size();
        if (file.split) {
            std::vector<std::unique_ptr<DecryptedView>>& before = pieces.m_pieces[*named.first];
            uint64_t earlier = 0;
            for (const auto& piece : before)
                earlier += piece->size();
            const bool last = (file.flags & kRar5ContinuesAfter) == 0;
            before.push_back(std::move(data));
            if (last && file.stored) {
                length = std::min(length, file.unpackedSize - std::min(file.unpackedSize, earlier));
            } else if (last) {
                const base::ReadAt joined = [&before](uint64_t offset, std::span<uint8_t> out) {
                    return readPieces(before, offset, out);
                };
                const uint64_t end = compressedLength(joined, earlier + length);
                length = end > earlier ? end - earlier : length;
            }
        } else {
            length = compressedLength(data->reader(), data->size());
        }
        opened = true;
        view->markOpened(*named.first);
        view->copy(source, place - source);
        view->insert(plainBlock(file, length));
        view->decrypt(file.dataAt, length, *key, file.iv);
        source = file.dataAt + file.dataSize;
    }
    if (!opened)
        return nullptr;
    view->copy(source, size - source);
    return view;
}

Result<std::unique_ptr<DecryptedView>> rar5PlainHeaders(const base::ReadAt& read, uint64_t size,
                                                        const std::vector<std::string>& passwords)
{
    const auto damaged = [](const char* why) {
        return Failure{std::string("damaged archive (") + why + ")"};
    };
    constexpr uint64_t kCryptHasCheck = 0x0001;
    const uint64_t signatureSize = base::kRar5Signature.size();
    // The archive encryption header is the first block, and plain.
    uint8_t start[64] = {};
    const size_t have = static_cast<size_t>(std::min<uint64_t>(sizeof start, size));
    if (have < signatureSize + 8 || !read(0, {start, have}) ||
        !std::equal(base::kRar5Signature.begin(), base::kRar5Signature.end(), start))
        return std::unique_ptr<DecryptedView>();
    VintReader sizeField(start + signatureSize + 4, start + have);
    const uint64_t headSize = sizeField.number();
    VintReader h(sizeField.at(), start + have);
    if (!sizeField.ok() || h.number() != kRar5Encryption)
        return std::unique_ptr<DecryptedView>();
    const uint64_t flags = h.number();
    if ((flags & kRar5HasExtra) != 0)
        h.number();
    if ((flags & kRar5HasData) != 0)
        h.number();
    h.number(); // version
    const uint64_t cryptFlags = h.number();
    const size_t fixed = 1 + 16 + ((cryptFlags & kCryptHasCheck) != 0 ? 12 : 0);
    if (!h.ok() || size_t(start + have - h.at()) < fixed)
        return damaged("its encryption header is cut short");
    const unsigned kdfLog2 = h.at()[0];
    std::array<uint8_t, 16> salt{};
    std::copy_n(h.at() + 1, 16, salt.begin());
    std::optional<std::array<uint8_t, 12>> check;
    if ((cryptFlags & kCryptHasCheck) != 0) {
        check.emplace();
        std::copy_n(h.at() + 17, 12, check->begin());
    }
    if (kdfLog2 > kMostKdfLog2)
        return damaged("its encryption header asks for too many rounds");
    if (passwords.empty())
        // The phrase alone, as an entry's: the front end reads it as the archive needing a
        // password.
        return Failure{std::string(exchange::kNoPasswordGivenPhrase)};
    const unsigned rounds = 1U << kdfLog2;
    const uint64_t firstAt = uint64_t(sizeField.at() - start) + headSize;

    // One header: its IV, then its CRC, size and fields, padded to whole blocks.
    struct Header
    {
        std::vector<uint8_t> plain;
        uint64_t type = 0;
        uint64_t dataSize = 0;
        uint64_t end = 0; // in the source, its data after it
    };
    // False when the bytes at `at` do not decrypt to a header whose CRC holds.
    const auto decryptHeader = [&](const Key& key, uint64_t at, Header& header) {
        std::array<uint8_t, 16> iv{};
        uint8_t first[16];
        if (at > size || size - at < 32 || !read(at, {iv.data(), iv.size()}) ||
            !read(at + 16, {first, 16}))
            return false;
        std::array<uint8_t, 16> nextIv{};
        std::copy_n(first, 16, nextIv.begin());
        if (!decrypt(key, iv, first, 16))
            return false;
        VintReader length(first + 4, first + 16);
        const uint64_t fieldsSize = length.number();
        if (!length.ok() || fieldsSize == 0 || fieldsSize > kRar5LargestHeader)
            return false;
        const uint64_t whole = uint64_t(length.at() - first) + fieldsSize;
        const uint64_t padded = (whole + 15) / 16 * 16;
        if (padded > size - at - 16)
            return false;
        header.plain.assign(static_cast<size_t>(padded), 0);
        std::copy_n(first, 16, header.plain.begin());
        if (padded > 16 && (!read(at + 32, {header.plain.data() + 16, size_t(padded - 16)}) ||
                            !decrypt(key, nextIv, header.plain.data() + 16, size_t(padded - 16))))
            return false;
        header.plain.resize(static_cast<size_t>(whole));
        const uint32_t crc = static_cast<uint32_t>(
            libdeflate_crc32(0, header.plain.data() + 4, header.plain.size() - 4));
        if (crc != base::littleEndian32(header.plain.data()))
            return false;
        VintReader fields(header.plain.data() + (length.at() - first),
                          header.plain.data() + header.plain.size());
        header.type = fields.number();
        const uint64_t blockFlags = fields.number();
        if ((blockFlags & kRar5HasExtra) != 0)
            fields.number();
        header.dataSize = (blockFlags & kRar5HasData) != 0 ? fields.number() : 0;
        header.end = at + 16 + padded;
        return fields.ok() && header.dataSize <= size - header.end;
    };

    // The check value tells the password; without one, the first header's CRC does.
    std::optional<Key> key;
    for (const std::string& password : passwords) {
        if (check && !passesCheck(password, salt, *check, rounds))
            continue;
        const Key candidate = derive(password, salt, rounds);
        Header probe;
        if (!check && !decryptHeader(candidate, firstAt, probe))
            continue;
        key = candidate;
        break;
    }
    if (!key)
        return Failure{std::string(exchange::kWrongPasswordPhrase)};
    auto view = std::make_unique<DecryptedView>(read);
    view->copy(0, signatureSize);
    uint64_t at = firstAt;
    for (int blocks = 0; blocks < kMostBlocks && at < size; ++blocks) {
        Header header;
        if (!decryptHeader(*key, at, header))
            return damaged(blocks == 0 ? "its first header does not decrypt"
                                       : "an encrypted header is cut short or damaged");
        const uint64_t dataAt = header.end;
        const uint64_t type = header.type;
        view->insert(std::move(header.plain));
        view->copy(dataAt, header.dataSize);
        at = dataAt + header.dataSize;
        if (type == kRar5End)
            break;
    }
    return view;
}

} // namespace corvanta::extractor
