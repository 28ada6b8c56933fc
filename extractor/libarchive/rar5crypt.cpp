#include "libarchive/rar5crypt.h"

#include "common/cryptography.h"
#include "extractorprotocol.h"

#include <algorithm>
#include <array>
#include <libdeflate.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace corvanta::extractor {

namespace {

// RAR 5 writers go no higher; a larger count would only make a damaged header slow.
constexpr unsigned kMostKdfLog2 = 24;
// The check value and the checksum key come from the same derivation run on a little further.
constexpr unsigned kHashKeyRounds = 16;
constexpr unsigned kCheckRounds = 32;

using Key = std::array<uint8_t, 32>;

// Each derivation costs thousands of rounds, and the files of one archive often share their
// salt: a derivation is made once per password, salt and count, however many files ask for it.
Key derive(const std::string& password, const Rar5SealedFile& file, unsigned rounds)
{
    static std::mutex lock;
    static std::map<std::string, Key> made;
    std::string name(reinterpret_cast<const char*>(file.salt.data()), file.salt.size());
    name += std::to_string(rounds) + '\0' + password;
    const std::lock_guard<std::mutex> guard(lock);
    const auto found = made.find(name);
    if (found != made.end())
        return found->second;
    Key key{};
    crypto::pbkdf2HmacSha256(password, file.salt, rounds, key);
    made.emplace(std::move(name), key);
    return key;
}

// The password passes the file's check value (and the value its own checksum).
bool passesCheck(const std::string& password, const Rar5SealedFile& file, unsigned rounds)
{
    const Key folded = derive(password, file, rounds + kCheckRounds);
    std::array<uint8_t, 8> check{};
    for (size_t i = 0; i < folded.size(); ++i)
        check[i % check.size()] ^= folded[i];
    std::array<uint8_t, crypto::kSha256Size> digest{};
    return crypto::sha256(check, digest) &&
           std::equal(check.begin(), check.end(), file.check->begin()) &&
           std::equal(digest.begin(), digest.begin() + 4, file.check->begin() + 8);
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
    crypto::AesCbcDecryptor decryptor(key, iv);
    return decryptor.ok() && decryptor.decrypt(data, size);
}

void putVint(std::vector<uint8_t>& out, uint64_t value)
{
    do {
        const uint8_t low = value & 0x7F;
        value >>= 7;
        out.push_back(low | (value != 0 ? 0x80 : 0));
    } while (value != 0);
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

std::unique_ptr<Rar5DecryptedView>
Rar5DecryptedView::make(base::ReadAt read, uint64_t size,
                        const std::map<std::string, Rar5SealedFile>& sealed,
                        const std::vector<std::string>& passwords)
{
    // In the order of the archive.
    std::map<uint64_t, std::pair<const std::string*, const Rar5SealedFile*>> byPlace;
    for (const auto& [name, file] : sealed) {
        if (!file.stored && !file.split && file.dataSize % 16 == 0 && file.recordEnd != 0)
            byPlace[file.blockAt] = {&name, &file};
    }
    auto view = std::make_unique<Rar5DecryptedView>();
    view->m_read = std::move(read);
    uint64_t source = 0;
    uint64_t at = 0;
    const auto add = [&](Segment segment) {
        segment.at = at;
        at += segment.length;
        view->m_segments.push_back(std::move(segment));
    };
    for (const auto& [place, named] : byPlace) {
        const Rar5SealedFile& file = *named.second;
        const std::optional<Key> key = openingKey(file, passwords);
        if (!key)
            continue;
        view->m_keys.push_back(*key);
        view->m_opened.insert(*named.first);
        Segment data;
        data.length = file.dataSize;
        data.sourceAt = file.dataAt;
        data.key = static_cast<int>(view->m_keys.size() - 1);
        data.iv = file.iv;
        data.length = view->compressedLength(data);
        add({0, place - source, {}, source});
        Segment head;
        head.literal = plainBlock(file, data.length);
        head.length = head.literal.size();
        add(std::move(head));
        add(std::move(data));
        source = file.dataAt + file.dataSize;
    }
    if (view->m_opened.empty())
        return nullptr;
    add({0, size - source, {}, source});
    view->m_size = at;
    return view;
}

uint64_t Rar5DecryptedView::compressedLength(const Segment& data) const
{
    // Each block: flags (the last block's 0x40, the size's width in bits 3-4), a checksum, the
    // size, then that many bytes.
    constexpr uint8_t kLastBlock = 0x40;
    uint64_t at = 0;
    while (data.length - at >= 3) {
        uint8_t head[5] = {};
        const size_t have = static_cast<size_t>(std::min<uint64_t>(sizeof head, data.length - at));
        if (!readSegment(data, at, head, have))
            break;
        const unsigned width = ((head[0] >> 3) & 3) + 1;
        if (2 + width > have)
            break;
        uint64_t size = 0;
        for (unsigned i = 0; i < width; ++i)
            size |= uint64_t(head[2 + i]) << (8 * i);
        at += 2 + width + size;
        if (at > data.length)
            break;
        if ((head[0] & kLastBlock) != 0)
            return at;
    }
    return data.length; // not a stream we can follow: libarchive says what is wrong with it
}

bool Rar5DecryptedView::read(uint64_t offset, uint8_t* out, size_t size) const
{
    while (size > 0) {
        // The last segment that starts at or before the offset.
        auto segment =
            std::upper_bound(m_segments.begin(), m_segments.end(), offset,
                             [](uint64_t value, const Segment& s) { return value < s.at; });
        if (segment == m_segments.begin())
            return false;
        --segment;
        const uint64_t within = offset - segment->at;
        if (within >= segment->length)
            return false;
        const size_t take = static_cast<size_t>(std::min<uint64_t>(size, segment->length - within));
        if (!readSegment(*segment, within, out, take))
            return false;
        offset += take;
        out += take;
        size -= take;
    }
    return true;
}

bool Rar5DecryptedView::readSegment(const Segment& segment, uint64_t offset, uint8_t* out,
                                    size_t size) const
{
    if (!segment.literal.empty()) {
        std::copy_n(segment.literal.begin() + static_cast<std::ptrdiff_t>(offset), size, out);
        return true;
    }
    if (segment.key < 0)
        return m_read(segment.sourceAt + offset, {out, size});
    const uint64_t first = offset / 16 * 16;
    // Whole blocks: the archive holds the padding that a compressed stream's end leaves out.
    const uint64_t end = (offset + size + 15) / 16 * 16;
    std::array<uint8_t, 16> iv = segment.iv;
    if (first > 0 && !m_read(segment.sourceAt + first - 16, {iv.data(), iv.size()}))
        return false;
    std::vector<uint8_t> blocks(static_cast<size_t>(end - first));
    if (!m_read(segment.sourceAt + first, {blocks.data(), blocks.size()}) ||
        !decrypt(m_keys[static_cast<size_t>(segment.key)], iv, blocks.data(), blocks.size()))
        return false;
    std::copy_n(blocks.begin() + static_cast<std::ptrdiff_t>(offset - first), size, out);
    return true;
}

} // namespace corvanta::extractor
