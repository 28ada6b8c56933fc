#include "libarchive/rar4crypt.h"

#include "archiveformats.h"
#include "common/cryptography.h"
#include "common/passwordtext.h"
#include "extractorprotocol.h"
#include "libarchive/rarformat.h"

#include <algorithm>
#include <array>
#include <libdeflate.h>
#include <mutex>
#include <optional>
#include <set>

namespace corvanta::extractor {

using namespace rarformat;

namespace {

constexpr unsigned kSalt = 0x0400; // in a file header: 8 bytes of salt after the name
constexpr uint32_t kKdfRounds = uint32_t(1) << 18;
// A compressed file is told by its first bytes decoded, unless more than one password gets
// that far: a wrong key makes the decoder fail almost at once.
constexpr uint64_t kProbeBytes = uint64_t(64) << 10;
constexpr size_t kMostHeaderSalts = 16;

struct Rar3Key
{
    std::array<uint8_t, 16> key{};
    std::array<uint8_t, 16> iv{};
};

// RAR 3's SHA-1 writes each 64-byte block it hashes straight from its input back into the
// input, as the last sixteen words of the block's message schedule (little-endian), and the
// derivation hashes the same buffer round after round: from a password of 28 characters on
// (with the salt, a block's length), later rounds hash those words. The library hashes the
// block as given; the buffer is then overwritten as RAR's own hash would. `fed` is what was
// hashed before the buffer this time.
void overwriteAsRar3Does(std::vector<uint8_t>& raw, uint64_t fed)
{
    const size_t buffered = static_cast<size_t>(fed % 64);
    if (buffered + raw.size() < 64)
        return;
    // The first 64 - buffered bytes complete the hash's own buffer; whole blocks after them
    // are taken from the input.
    for (size_t at = 64 - buffered; at + 64 <= raw.size(); at += 64) {
        uint32_t w[80];
        for (size_t t = 0; t < 16; ++t) {
            const uint8_t* p = raw.data() + at + 4 * t;
            w[t] = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        }
        for (size_t t = 16; t < 80; ++t) {
            const uint32_t x = w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16];
            w[t] = x << 1 | x >> 31;
        }
        for (size_t t = 0; t < 16; ++t) {
            for (size_t b = 0; b < 4; ++b)
                raw[at + 4 * t + b] = uint8_t(w[64 + t] >> (8 * b));
        }
    }
}

// 2^18 rounds of SHA-1 cost a few tens of milliseconds: a key is derived once per password
// and salt, however many headers and files share them.
Rar3Key derive(const std::string& password, std::span<const uint8_t> salt)
{
    static std::mutex lock;
    static std::map<std::string, Rar3Key> made;
    std::string name(salt.begin(), salt.end());
    name += '\0' + password;
    const std::lock_guard<std::mutex> guard(lock);
    if (const auto found = made.find(name); found != made.end())
        return found->second;
    std::vector<uint8_t> raw = utf16LittleEndian(password);
    raw.insert(raw.end(), salt.begin(), salt.end());
    crypto::Digest sha1(crypto::Digest::Kind::Sha1);
    Rar3Key key;
    std::array<uint8_t, crypto::kSha1Size> digest{};
    constexpr uint32_t kIvStep = kKdfRounds / 16;
    for (uint32_t round = 0; round < kKdfRounds && sha1.ok(); ++round) {
        sha1.update(raw);
        overwriteAsRar3Does(raw, uint64_t(round) * (raw.size() + 3));
        const uint8_t counter[3] = {uint8_t(round), uint8_t(round >> 8), uint8_t(round >> 16)};
        sha1.update(counter);
        // Each IV byte is the last byte of the digest so far.
        if (round % kIvStep == 0 && sha1.peek(digest))
            key.iv[round / kIvStep] = digest[crypto::kSha1Size - 1];
    }
    sha1.finish(digest);
    // The key is the digest's first four words, each byte-reversed.
    for (size_t word = 0; word < 4; ++word) {
        for (size_t byte = 0; byte < 4; ++byte)
            key.key[word * 4 + byte] = digest[word * 4 + 3 - byte];
    }
    made.emplace(std::move(name), key);
    return key;
}

uint16_t headerCrc(const std::vector<uint8_t>& head)
{
    return static_cast<uint16_t>(libdeflate_crc32(0, head.data() + 2, head.size() - 2) & 0xFFFF);
}

void setHeaderCrc(std::vector<uint8_t>& head)
{
    const uint16_t crc = headerCrc(head);
    head[0] = uint8_t(crc);
    head[1] = uint8_t(crc >> 8);
}

void put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value)
{
    for (size_t i = 0; i < 4; ++i)
        bytes[at + i] = uint8_t(value >> (8 * i));
}

// A file header's data size: its packed size, with its high half where the flag says.
uint64_t blockDataSize(const std::vector<uint8_t>& head)
{
    const uint8_t type = head[2];
    const unsigned flags = base::littleEndian16(head.data() + 3);
    if ((flags & kLongBlock) == 0 || head.size() < 11)
        return 0;
    uint64_t size = base::littleEndian32(head.data() + 7);
    if ((type == kFileHeader || type == kNewSubBlock) && (flags & kLargeSizes) != 0 &&
        head.size() >= 7 + 25 + 8)
        size |= uint64_t(base::littleEndian32(head.data() + 7 + 25)) << 32;
    return size;
}

// An encrypted file as its plain header gives it.
struct SealedFile
{
    uint64_t blockAt = 0;
    std::vector<uint8_t> head; // the whole header, from its CRC on
    uint64_t dataAt = 0;
    uint64_t dataSize = 0;
    uint64_t unpackedSize = 0;
    uint32_t crc = 0;
    std::optional<size_t> saltAt;
    bool stored = false;
    bool split = false;
    uint8_t version = 0;
    std::string name;
    size_t entry = 0; // libarchive's entry of the archive it is
};

std::vector<SealedFile> sealedFiles(const base::ReadAt& read, uint64_t size)
{
    std::vector<SealedFile> files;
    uint8_t signature[7] = {};
    if (size < sizeof signature || !read(0, {signature, sizeof signature}) ||
        !std::equal(base::kRar4Signature.begin(), base::kRar4Signature.end(), signature))
        return files;
    size_t entries = 0;
    uint64_t at = base::kRar4Signature.size();
    for (int blocks = 0; blocks < kMostBlocks && size - at >= 7; ++blocks) {
        uint8_t start[7];
        if (!read(at, {start, sizeof start}))
            break;
        const unsigned headSize = base::littleEndian16(start + 5);
        if (headSize < 7 || headSize > size - at)
            break;
        std::vector<uint8_t> head(headSize);
        if (!read(at, {head.data(), head.size()}))
            break;
        const uint8_t type = head[2];
        const unsigned flags = base::littleEndian16(head.data() + 3);
        if (type == kMainHeader && (flags & kHeadersEncrypted) != 0)
            break;
        const uint64_t dataSize = blockDataSize(head);
        const uint64_t dataAt = at + headSize;
        if (dataSize > size - dataAt)
            break;
        if (type == kFileHeader && headSize >= 7 + 25) {
            const uint8_t* fixed = head.data() + 7;
            const size_t nameAt = 7 + 25 + ((flags & kLargeSizes) != 0 ? 8 : 0);
            const size_t nameSize = base::littleEndian16(fixed + 19);
            if ((flags & kPassword) != 0 && (flags & kDirectory) != kDirectory &&
                nameAt + nameSize <= headSize) {
                SealedFile file;
                file.blockAt = at;
                file.dataAt = dataAt;
                file.dataSize = dataSize;
                file.unpackedSize = base::littleEndian32(fixed + 4);
                if ((flags & kLargeSizes) != 0 && headSize >= 7 + 25 + 8)
                    file.unpackedSize |= uint64_t(base::littleEndian32(fixed + 25 + 4)) << 32;
                file.crc = base::littleEndian32(fixed + 9);
                file.version = fixed[17];
                file.stored = fixed[18] == kStored;
                file.split = (flags & (kContinuedFromBefore | kContinuesAfter)) != 0;
                file.name.assign(reinterpret_cast<const char*>(head.data() + nameAt), nameSize);
                // A Unicode name follows its OEM form after a NUL.
                file.name.resize(std::min(file.name.size(), file.name.find('\0')));
                if ((flags & kSalt) != 0 && nameAt + nameSize + 8 <= headSize)
                    file.saltAt = nameAt + nameSize;
                file.entry = entries;
                file.head = std::move(head);
                files.push_back(std::move(file));
            }
            if ((flags & kContinuedFromBefore) == 0)
                ++entries;
        }
        if (type == kEndOfArchive)
            break;
        at = dataAt + dataSize;
    }
    return files;
}

std::span<const uint8_t> saltOf(const SealedFile& file)
{
    if (!file.saltAt)
        return {};
    return {file.head.data() + *file.saltAt, 8};
}

// The header as a plain file's: no password flag, no salt, and a stored file's packed size
// without the encryption's padding.
std::vector<uint8_t> plainHeader(const SealedFile& file)
{
    std::vector<uint8_t> head = file.head;
    unsigned flags = base::littleEndian16(head.data() + 3) & ~(kPassword | kSalt);
    if (file.saltAt)
        head.erase(head.begin() + static_cast<std::ptrdiff_t>(*file.saltAt),
                   head.begin() + static_cast<std::ptrdiff_t>(*file.saltAt + 8));
    head[3] = uint8_t(flags);
    head[4] = uint8_t(flags >> 8);
    head[5] = uint8_t(head.size());
    head[6] = uint8_t(head.size() >> 8);
    if (file.stored) {
        put32(head, 7, uint32_t(file.unpackedSize));
        if ((flags & kLargeSizes) != 0)
            put32(head, 7 + 25, uint32_t(file.unpackedSize >> 32));
    }
    setHeaderCrc(head);
    return head;
}

// Whether the stored file's data decrypts under the key to what its CRC says.
bool storedDataPasses(const base::ReadAt& read, const SealedFile& file, const Rar3Key& key)
{
    if (file.unpackedSize > file.dataSize || file.dataSize % 16 != 0)
        return false;
    crypto::AesCbcDecryptor decryptor(key.key, key.iv);
    std::vector<uint8_t> chunk(size_t(1) << 20);
    uint32_t crc = 0;
    for (uint64_t done = 0; done < file.unpackedSize;) {
        const size_t take = static_cast<size_t>(
            std::min<uint64_t>(chunk.size(), (file.unpackedSize - done + 15) / 16 * 16));
        if (!read(file.dataAt + done, {chunk.data(), take}) ||
            !decryptor.decrypt(chunk.data(), take))
            return false;
        const size_t plain =
            static_cast<size_t>(std::min<uint64_t>(take, file.unpackedSize - done));
        crc = static_cast<uint32_t>(libdeflate_crc32(crc, chunk.data(), plain));
        done += take;
    }
    return crc == file.crc;
}

std::unique_ptr<DecryptedView> viewOf(const base::ReadAt& read, uint64_t size,
                                      const std::vector<SealedFile>& files,
                                      const std::vector<std::optional<Rar3Key>>& keys)
{
    auto view = std::make_unique<DecryptedView>(read);
    uint64_t source = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        if (!keys[i])
            continue;
        const SealedFile& file = files[i];
        view->copy(source, file.blockAt - source);
        view->insert(plainHeader(file));
        view->decrypt(file.dataAt, file.stored ? file.unpackedSize : file.dataSize, keys[i]->key,
                      keys[i]->iv);
        view->markOpened(file.name);
        source = file.dataAt + file.dataSize;
    }
    view->copy(source, size - source);
    return view;
}

} // namespace

Result<std::unique_ptr<DecryptedView>> rar4PlainHeaders(const base::ReadAt& read, uint64_t size,
                                                        const std::vector<std::string>& passwords)
{
    const uint64_t mainAt = base::kRar4Signature.size();
    uint8_t start[7 + 7] = {};
    if (size < sizeof start || !read(0, {start, sizeof start}) ||
        !std::equal(base::kRar4Signature.begin(), base::kRar4Signature.end(), start) ||
        start[mainAt + 2] != kMainHeader ||
        (base::littleEndian16(start + mainAt + 3) & kHeadersEncrypted) == 0)
        return std::unique_ptr<DecryptedView>();
    const unsigned mainSize = base::littleEndian16(start + mainAt + 5);
    std::vector<uint8_t> main(mainSize);
    if (mainSize < 7 || mainSize > size - mainAt || !read(mainAt, {main.data(), main.size()}))
        return Failure{"damaged archive (its main header is cut short)"};
    if (passwords.empty())
        // The phrase alone, as an entry's: the front end reads it as the archive needing a
        // password.
        return Failure{std::string(exchange::kNoPasswordGivenPhrase)};

    struct Header
    {
        std::vector<uint8_t> plain;
        uint64_t dataSize = 0;
        uint64_t end = 0; // in the source, its data after it
    };
    // Each header: its salt, then the header in whole blocks; false when it does not decrypt
    // to one whose CRC holds.
    // RAR writes one salt for the headers of an archive; a key costs 2^18 rounds, so a file
    // whose headers bring salts of their own by the thousand is not followed.
    std::set<std::string> salts;
    const auto decryptHeader = [&](const std::string& password, uint64_t at, Header& header) {
        uint8_t salt[8];
        uint8_t first[16];
        if (at > size || size - at < 8 + 16 || !read(at, {salt, 8}) || !read(at + 8, {first, 16}))
            return false;
        salts.emplace(reinterpret_cast<const char*>(salt), sizeof salt);
        if (salts.size() > kMostHeaderSalts)
            return false;
        const Rar3Key key = derive(password, salt);
        if (!decryptBlocks(key.key, key.iv, first, 16))
            return false;
        const unsigned headSize = base::littleEndian16(first + 5);
        const uint64_t padded = (uint64_t(headSize) + 15) / 16 * 16;
        if (headSize < 7 || padded > size - at - 8)
            return false;
        header.plain.resize(static_cast<size_t>(padded));
        if (!read(at + 8, {header.plain.data(), header.plain.size()}) ||
            !decryptBlocks(key.key, key.iv, header.plain.data(), header.plain.size()))
            return false;
        header.plain.resize(headSize);
        if (headerCrc(header.plain) != base::littleEndian16(header.plain.data()))
            return false;
        header.dataSize = blockDataSize(header.plain);
        header.end = at + 8 + padded;
        return header.dataSize <= size - header.end;
    };

    const uint64_t firstAt = mainAt + mainSize;
    const std::string* opening = nullptr;
    for (const std::string& password : passwords) {
        Header probe;
        if (decryptHeader(password, firstAt, probe)) {
            opening = &password;
            break;
        }
    }
    if (opening == nullptr)
        return Failure{std::string(exchange::kWrongPasswordPhrase)};
    auto view = std::make_unique<DecryptedView>(read);
    view->copy(0, mainAt);
    const unsigned mainFlags = base::littleEndian16(main.data() + 3) & ~kHeadersEncrypted;
    main[3] = uint8_t(mainFlags);
    main[4] = uint8_t(mainFlags >> 8);
    setHeaderCrc(main);
    view->insert(std::move(main));
    uint64_t at = firstAt;
    for (int blocks = 0; blocks < kMostBlocks && at < size; ++blocks) {
        Header header;
        if (!decryptHeader(*opening, at, header))
            return Failure{salts.size() > kMostHeaderSalts
                               ? "damaged archive (its headers bring more salts than RAR writes)"
                               : "damaged archive (an encrypted header is cut short or damaged)"};
        const bool end = header.plain[2] == kEndOfArchive;
        const uint64_t dataAt = header.end;
        view->insert(std::move(header.plain));
        view->copy(dataAt, header.dataSize);
        at = dataAt + header.dataSize;
        if (end)
            break;
    }
    return view;
}

std::unique_ptr<DecryptedView> rar4DataView(base::ReadAt read, uint64_t size,
                                            const std::vector<std::string>& passwords,
                                            const DecodeProbe& probe, size_t firstEntry,
                                            std::map<size_t, std::string>& locked)
{
    const std::vector<SealedFile> files = sealedFiles(read, size);
    if (files.empty())
        return nullptr;
    std::vector<std::optional<Rar3Key>> keys(files.size());
    // The password that opened a file is tried first on the next.
    std::vector<std::string> order = passwords;
    for (size_t i = 0; i < files.size(); ++i) {
        const SealedFile& file = files[i];
        if (passwords.empty()) {
            locked[firstEntry + file.entry] = std::string(exchange::kNoPasswordGivenPhrase);
            continue;
        }
        if (file.version < kFirstRar3Version) {
            locked[firstEntry + file.entry] = "encrypted as RAR 2 did, which is not supported";
            continue;
        }
        if (file.split) {
            locked[firstEntry + file.entry] =
                "encrypted across the parts of a set, which is not supported yet";
            continue;
        }
        const auto tryKey = [&](const Rar3Key& key, uint64_t limit) {
            if (file.stored)
                return storedDataPasses(read, file, key) ? DecodeCheck::Passes : DecodeCheck::Fails;
            keys[i] = key;
            const DecodeCheck check = probe(*viewOf(read, size, files, keys), file.entry, limit);
            keys[i].reset();
            return check;
        };
        std::vector<size_t> beginnings;
        std::optional<size_t> opening;
        bool reached = true;
        for (size_t p = 0; p < order.size() && !opening && reached; ++p) {
            const DecodeCheck check = tryKey(derive(order[p], saltOf(file)), kProbeBytes);
            reached = check != DecodeCheck::NotReached;
            if (check == DecodeCheck::Passes)
                opening = p;
            else if (check == DecodeCheck::BeginningDecodes)
                beginnings.push_back(p);
        }
        // Only where more than one password decodes the beginning is the whole file decoded
        // under each of them.
        if (!opening && beginnings.size() == 1)
            opening = beginnings.front();
        for (size_t k = 0; k < beginnings.size() && !opening; ++k) {
            if (tryKey(derive(order[beginnings[k]], saltOf(file)), UINT64_MAX) ==
                DecodeCheck::Passes)
                opening = beginnings[k];
        }
        if (!reached)
            continue;
        if (!opening) {
            locked[firstEntry + file.entry] = std::string(exchange::kWrongPasswordPhrase);
            continue;
        }
        keys[i] = derive(order[*opening], saltOf(file));
        std::rotate(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(*opening),
                    order.begin() + static_cast<std::ptrdiff_t>(*opening) + 1);
    }
    if (std::none_of(keys.begin(), keys.end(), [](const auto& key) { return key.has_value(); }))
        return nullptr;
    return viewOf(read, size, files, keys);
}

} // namespace corvanta::extractor
