/*
 * Walks the block headers of RAR 4 and RAR 5 archives through a read callback, decompressing
 * nothing, to learn what the headers announce. Each walk starts behind the signature, parses a
 * header, adds the size of the data that follows it and jumps to the next block, for at most
 * kMostBlocks blocks. One walk finds a volume's place in its set and whether bytes are missing;
 * others count entries, find the largest PPMd model or collect the encrypted files. The walks
 * share no state, so they can be called in any order.
 */
#include "libarchive/rarheader.h"

#include "archiveformats.h"
#include "libarchive/rarformat.h"
#include "littleendian.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace corvanta::extractor {

using namespace rarformat;

namespace {

std::string endsBeforeDataOf(const std::string& name)
{
    return name.empty() ? "ends before the end of a block's data"
                        : "ends before the end of " + name;
}

// A failed read gives back an empty RarVolume, with isRar false. A header size of zero or above
// the limit, unreadable header fields and encrypted headers instead return what was gathered so
// far, with cutShort left empty.
RarVolume rar5Volume(const base::ReadAt& read, uint64_t size)
{
    RarVolume volume;
    volume.isRar = true;
    bool firstFile = true;
    bool lastFileContinues = false;
    uint64_t at = base::kRar5Signature.size();
    for (int blocks = 0; blocks < kMostBlocks; ++blocks) {
        if (at >= size) {
            volume.cutShort = "ends before its end-of-archive block";
            return volume;
        }
        // The header's CRC, then its size (3 bytes at most for 2 MB).
        uint8_t start[7] = {};
        // Near the end fewer than 7 bytes may be left: with 3 left, have is 3, and the min(4,
        // have) below keeps the reader's start from passing its end.
        const size_t have = static_cast<size_t>(std::min<uint64_t>(sizeof start, size - at));
        if (!read(at, {start, have}))
            return {};
        VintReader sizeField(start + std::min<size_t>(4, have), start + have);
        const uint64_t headSize = sizeField.number();
        if (!sizeField.ok() || have < 5) {
            volume.cutShort = "ends before the end of a block's header";
            return volume;
        }
        // The size must be bounded here, before it is used to allocate the header; zero would
        // leave no type to read.
        if (headSize == 0 || headSize > kRar5LargestHeader)
            return volume; // damage libarchive names
        // The header starts where its size field ends: a block at 8 with a one-byte size has its
        // header at 8 + 4 + 1 = 13.
        const uint64_t headStart = at + uint64_t(sizeField.at() - start);
        if (headSize > size - headStart) {
            volume.cutShort = "ends before the end of a block's header";
            return volume;
        }
        std::vector<uint8_t> head(headSize);
        if (!read(headStart, {head.data(), head.size()}))
            return {};
        VintReader h(head.data(), head.data() + head.size());
        const uint64_t type = h.number();
        const uint64_t flags = h.number();
        if ((flags & kRar5HasExtra) != 0)
            h.number();
        const uint64_t dataSize = (flags & kRar5HasData) != 0 ? h.number() : 0;
        if (!h.ok())
            return volume;
        if (type == kRar5Encryption)
            return volume; // the headers after it are encrypted
        std::string name;
        if (type == kRar5Main) {
            // The volume number is present only under its flag, and the && keeps it from being
            // read otherwise. A number above 0 is a later volume.
            if ((h.number() & kRar5VolumeNumbered) != 0 && h.number() > 0)
                volume.laterPart = true;
        } else if (type == kRar5File) {
            if (firstFile && (flags & kRar5ContinuedFromBefore) != 0)
                volume.laterPart = true;
            firstFile = false;
            lastFileContinues = (flags & kRar5ContinuesAfter) != 0;
            const uint64_t fileFlags = h.number();
            h.number(); // unpacked size
            h.number(); // attributes
            h.skip(((fileFlags & kRar5FileHasTime) != 0 ? 4 : 0) +
                   ((fileFlags & kRar5FileHasCrc) != 0 ? 4 : 0));
            h.number(); // compression
            h.number(); // host system
            const uint64_t nameSize = h.number();
            if (h.ok() && nameSize <= uint64_t(head.data() + head.size() - h.at()))
                name.assign(reinterpret_cast<const char*>(h.at()), static_cast<size_t>(nameSize));
        } else if (type == kRar5End) {
            // What follows the end block (a volume's padding) is not the archive's.
            volume.continues = (h.number() & kRar5NotLastVolume) != 0;
            return volume;
        }
        const uint64_t headEnd = headStart + headSize;
        // headEnd is at most size here, so the subtraction cannot wrap, while headEnd + dataSize
        // could. With size 1000 and headEnd 200, a dataSize of 900 exceeds the 800 left, so the
        // file is cut short.
        if (dataSize > size - headEnd) {
            volume.cutShort = endsBeforeDataOf(name);
            return volume;
        }
        at = headEnd + dataSize;
    }
    // Reached only when kMostBlocks blocks went by without an end block; the last file seen then
    // decides.
    volume.continues = lastFileContinues;
    return volume;
}

// A RAR 4 block starts with 7 bytes: CRC (2), type (1), flags (2) and header size (2), the size
// counting these 7 as well. As an archive without an end block may be whole, the walk gathers
// signs of a writer that adds one in endBlockWritten and judges by them after the loop.
RarVolume rar4Volume(const base::ReadAt& read, uint64_t size)
{
    RarVolume volume;
    volume.isRar = true;
    bool firstFile = true;
    bool lastFileContinues = false;
    // RAR 3.0 and later end every archive with an end block; RAR 2 wrote none.
    bool endBlockWritten = false;
    uint64_t at = base::kRar4Signature.size();
    for (int blocks = 0; blocks < kMostBlocks && at < size; ++blocks) {
        uint8_t head[7];
        if (size - at < sizeof head) {
            volume.cutShort = "ends before the end of a block's header";
            return volume;
        }
        if (!read(at, {head, sizeof head}))
            return {};
        const uint8_t type = head[2];
        const unsigned flags = base::littleEndian16(head + 3);
        const unsigned headSize = base::littleEndian16(head + 5);
        // A size below 7 cannot hold the fields just read, and a size of 0 without data would
        // leave `at` where it is.
        if (headSize < 7)
            return volume; // damage libarchive names
        if (headSize > size - at) {
            volume.cutShort = "ends before the end of a block's header";
            return volume;
        }
        if (type == kMainHeader) {
            if ((flags & kHeadersEncrypted) != 0)
                return volume;
            // Writers that name volumes name.partN.rar mark the first one; older ones do not.
            if ((flags & kVolume) != 0 && (flags & kNewNumbering) != 0 &&
                (flags & kFirstVolume) == 0)
                volume.laterPart = true;
            endBlockWritten = endBlockWritten || (flags & (kNewNumbering | kFirstVolume)) != 0;
        }
        endBlockWritten = endBlockWritten || type == kNewSubBlock;
        uint64_t dataSize = 0;
        std::string name;
        if (type == kFileHeader) {
            uint8_t fixed[25];
            // From here on a failed read returns what is known so far, with isRar still true,
            // unlike a failed read of the first 7 bytes.
            if (headSize < 7 + sizeof fixed || !read(at + 7, {fixed, sizeof fixed}))
                return volume;
            dataSize = base::littleEndian32(fixed);
            size_t nameAt = 7 + sizeof fixed;
            // Large files add 8 bytes before the name, moving it from 32 to 40. The first 4 are
            // the upper half of the packed size: high 1 and low 16 give 4294967312.
            if ((flags & kLargeSizes) != 0) {
                uint8_t high[4];
                if (headSize < 7 + sizeof fixed + 8 || !read(at + 7 + sizeof fixed, {high, 4}))
                    return volume;
                dataSize |= uint64_t(base::littleEndian32(high)) << 32;
                nameAt += 8;
            }
            const size_t nameSize = base::littleEndian16(fixed + 19);
            if (nameAt + nameSize <= headSize) {
                name.resize(nameSize);
                if (!read(at + nameAt, {reinterpret_cast<uint8_t*>(name.data()), nameSize}))
                    name.clear();
                // A Unicode name follows its OEM form after a NUL.
                name.resize(std::min(name.size(), name.find('\0')));
            }
            if (firstFile && (flags & kContinuedFromBefore) != 0)
                volume.laterPart = true;
            firstFile = false;
            lastFileContinues = (flags & kContinuesAfter) != 0;
            // A file's version or a Unicode name can also show the later writer, which covers
            // archives whose main header gives no sign.
            endBlockWritten =
                endBlockWritten || fixed[17] >= kFirstRar3Version || (flags & kUnicodeName) != 0;
        } else if ((flags & kLongBlock) != 0) {
            // Other blocks give a data size only under kLongBlock, in the 4 bytes after the common
            // 7, so their header needs at least 11.
            uint8_t field[4];
            if (headSize < 11 || !read(at + 7, {field, sizeof field}))
                return volume;
            dataSize = base::littleEndian32(field);
        }
        if (type == kEndOfArchive) {
            volume.continues = (flags & kNextVolume) != 0;
            return volume;
        }
        if (dataSize > size - at - headSize) {
            volume.cutShort = endsBeforeDataOf(name);
            return volume;
        }
        at += headSize + dataSize;
    }
    // Without files, or from a writer that ends with an end block, it is cut short.
    if (firstFile || endBlockWritten)
        volume.cutShort = "ends before its end-of-archive block";
    volume.continues = lastFileContinues;
    return volume;
}

} // namespace

// Counts as far as the headers can be followed: damage, a failed read, an encrypted header or the
// end block stops the walk, and the counts so far are returned without saying that it stopped
// early.
RarCounts rarCounts(const base::ReadAt& read, uint64_t size)
{
    RarCounts counts;
    uint8_t signature[8] = {};
    if (size < sizeof signature || !read(0, {signature, sizeof signature}))
        return counts;
    const bool rar5 =
        std::equal(base::kRar5Signature.begin(), base::kRar5Signature.end(), signature);
    if (!rar5 && !std::equal(base::kRar4Signature.begin(), base::kRar4Signature.end(), signature))
        return counts;
    uint64_t at = rar5 ? base::kRar5Signature.size() : base::kRar4Signature.size();
    for (int blocks = 0; blocks < kMostBlocks && at < size; ++blocks) {
        uint64_t dataAt = 0;
        uint64_t dataSize = 0;
        if (rar5) {
            uint8_t start[7 + 4] = {};
            const size_t have = static_cast<size_t>(std::min<uint64_t>(sizeof start, size - at));
            if (have < 5 || !read(at, {start, have}))
                break;
            VintReader sizeField(start + 4, start + have);
            const uint64_t headSize = sizeField.number();
            const uint64_t headStart = at + uint64_t(sizeField.at() - start);
            if (!sizeField.ok() || headSize == 0 || headSize > kRar5LargestHeader ||
                headSize > size - headStart)
                break;
            // The five numbers read below take at most 10 bytes each, 50 in all, so the first 64
            // bytes are enough and long headers are not loaded whole.
            std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(headSize, 64)));
            if (!read(headStart, {head.data(), head.size()}))
                break;
            VintReader h(head.data(), head.data() + head.size());
            const uint64_t type = h.number();
            const uint64_t flags = h.number();
            if ((flags & kRar5HasExtra) != 0)
                h.number();
            dataSize = (flags & kRar5HasData) != 0 ? h.number() : 0;
            // Read whatever the block's type is, as the type is tested only below; the value is
            // used just for a file.
            const uint64_t fileFlags = h.number();
            if (!h.ok() || type == kRar5Encryption || type == kRar5End)
                break;
            // A continued part was counted in the volume where it began, so a file spread over
            // three volumes adds 1 in the first and 0 in the others.
            if (type == kRar5File && (flags & kRar5ContinuedFromBefore) == 0) {
                ++counts.entries;
                counts.files += (fileFlags & 0x0001) == 0 ? 1 : 0;
            }
            dataAt = headStart + headSize;
        } else {
            uint8_t head[7 + 4] = {};
            if (size - at < 7 || !read(at, {head, std::min<size_t>(sizeof head, size - at)}))
                break;
            const uint8_t type = head[2];
            const unsigned flags = base::littleEndian16(head + 3);
            const unsigned headSize = base::littleEndian16(head + 5);
            if (headSize < 7 || headSize > size - at ||
                (type == kMainHeader && (flags & kHeadersEncrypted) != 0) || type == kEndOfArchive)
                break;
            // The low half of the packed size is in the same place for files and other long
            // blocks, so one read serves both. A file header without kLongBlock would leave the
            // low half at 0.
            if ((flags & kLongBlock) != 0 && headSize >= 11)
                dataSize = base::littleEndian32(head + 7);
            uint8_t high[4];
            if (type == kFileHeader && (flags & kLargeSizes) != 0) {
                if (headSize < 7 + 25 + 8 || !read(at + 7 + 25, {high, sizeof high}))
                    break;
                dataSize |= uint64_t(base::littleEndian32(high)) << 32;
            }
            if (type == kFileHeader && (flags & kContinuedFromBefore) == 0) {
                ++counts.entries;
                // The whole kDirectory mask must match: a folder has all of its bits set, so a
                // plain non-zero test would take some files for folders.
                counts.files += (flags & kDirectory) != kDirectory ? 1 : 0;
            }
            dataAt = at + headSize;
        }
        if (dataSize > size - dataAt)
            break;
        at = dataAt + dataSize;
    }
    return counts;
}

RarVolume rarVolume(const base::ReadAt& read, uint64_t size)
{
    uint8_t start[base::kRar5Signature.size()];
    if (size >= base::kRar5Signature.size() && read(0, {start, sizeof start}) &&
        std::memcmp(start, base::kRar5Signature.data(), base::kRar5Signature.size()) == 0)
        return rar5Volume(read, size);
    if (size >= base::kRar4Signature.size() && read(0, {start, base::kRar4Signature.size()}) &&
        std::memcmp(start, base::kRar4Signature.data(), base::kRar4Signature.size()) == 0)
        return rar4Volume(read, size);
    return {};
}

uint64_t rar4PpmdMemory(const base::ReadAt& read, uint64_t archiveSize)
{
    uint8_t start[base::kRar4Signature.size()];
    if (!read(0, {start, sizeof start}) ||
        std::memcmp(start, base::kRar4Signature.data(), base::kRar4Signature.size()) != 0)
        return 0;
    uint64_t most = 0;
    uint64_t at = base::kRar4Signature.size();
    for (int blocks = 0; blocks < kMostBlocks && at + 7 <= archiveSize; ++blocks) {
        uint8_t head[7];
        if (!read(at, {head, sizeof head}))
            break;
        // Each volume of a set read joined starts with its own marker.
        if (std::memcmp(head, base::kRar4Signature.data(), base::kRar4Signature.size()) == 0) {
            at += base::kRar4Signature.size();
            continue;
        }
        const uint8_t type = head[2];
        const unsigned flags = base::littleEndian16(head + 3);
        const unsigned headSize = base::littleEndian16(head + 5);
        if (headSize < 7)
            break;
        if (type == kMainHeader && (flags & kHeadersEncrypted) != 0)
            break;
        uint64_t dataSize = 0;
        if (type == kFileHeader) {
            // Packed size, unpacked size, system, CRC, time, version, method, name size,
            // attributes.
            uint8_t fixed[25];
            if (headSize < 7 + sizeof fixed || !read(at + 7, {fixed, sizeof fixed}))
                break;
            dataSize = base::littleEndian32(fixed);
            if ((flags & kLargeSizes) != 0) {
                uint8_t high[4];
                if (headSize < 7 + sizeof fixed + 8 || !read(at + 7 + sizeof fixed, {high, 4}))
                    break;
                dataSize |= uint64_t(base::littleEndian32(high)) << 32;
            }
            const uint8_t version = fixed[17];
            const uint8_t method = fixed[18];
            // With a password the data is encrypted, so its first bits would say nothing about
            // PPMd; a folder has no stream.
            const bool startsAStream = (flags & (kContinuedFromBefore | kPassword | kSolid)) == 0 &&
                                       (flags & kDirectory) != kDirectory;
            // Two bytes tell enough: 0xA0 then 0x3F has both bits set and asks for 63 + 1 = 64 MB,
            // and a second byte of 0xFF asks for the largest, 256 MB. dataSize must be at least 2,
            // or they would reach into the next block.
            uint8_t first[2];
            // The first bit of a stream says PPMd; then its flags, and with 0x20 the model's
            // size in MB less one.
            if (startsAStream && version >= kFirstVersionWithPpmd && method != kStored &&
                dataSize >= 2 && read(at + headSize, {first, sizeof first}) &&
                (first[0] & 0x80) != 0 && (first[0] & 0x20) != 0)
                most = std::max(most, (uint64_t(first[1]) + 1) << 20);
        } else if ((flags & kLongBlock) != 0) {
            uint8_t size[4];
            if (headSize < 11 || !read(at + 7, {size, sizeof size}))
                break;
            dataSize = base::littleEndian32(size);
        }
        // In a joined set the end block of one volume is followed by the next volume's marker, so
        // it ends the walk only at the end of the archive.
        if (type == kEndOfArchive && at + headSize >= archiveSize)
            break;
        at += headSize + dataSize;
    }
    return most;
}

} // namespace corvanta::extractor

namespace corvanta::extractor {

namespace {

// The rest of a file header, from its file flags on: its name when its extra area holds an
// encryption record (read into `file`), nothing otherwise.
std::optional<std::string> readSealedFile(VintReader& h, const uint8_t* extra,
                                          const uint8_t* headEnd, Rar5SealedFile& file)
{
    // Fields of `file` are filled as they are read, so after an empty result it may be half filled
    // and the caller must drop it.
    constexpr uint64_t kFileIsFolder = 0x0001;
    constexpr uint64_t kCryptRecord = 0x01;
    constexpr uint64_t kCryptHasCheck = 0x01;
    constexpr uint64_t kCryptMacChecksum = 0x02;
    const uint8_t* const head = file.head.data();
    // Positions are kept as offsets from the start of file.head, which h must be reading, so they
    // stay valid when the struct is copied.
    file.fileFieldsAt = size_t(h.at() - head);
    const uint64_t fileFlags = h.number();
    file.unpackedSize = h.number();
    h.number(); // attributes
    if ((fileFlags & kRar5FileHasTime) != 0)
        h.skip(4);
    if ((fileFlags & kRar5FileHasCrc) != 0 && h.ok() && size_t(headEnd - h.at()) >= 4) {
        file.crcAt = size_t(h.at() - head);
        file.crc = base::littleEndian32(h.at());
        h.skip(4);
    }
    const uint64_t compression = h.number();
    // Bits 7 to 9 hold the method and 0 means stored: 0x80 gives 1, a compressed file, while 0x05
    // gives 0.
    file.stored = ((compression >> 7) & 7) == 0;
    h.number(); // host system
    const uint64_t nameSize = h.number();
    // The name must end before the extra area starts. The h.at() > extra test comes first, since
    // the subtraction after it would otherwise go negative and turn into a huge size.
    if (!h.ok() || (fileFlags & kFileIsFolder) != 0 || h.at() > extra ||
        nameSize > uint64_t(extra - h.at()))
        return std::nullopt;
    std::string name(reinterpret_cast<const char*>(h.at()), static_cast<size_t>(nameSize));
    VintReader records(extra, headEnd);
    while (records.ok() && records.at() < headEnd) {
        const uint8_t* const recordBegin = records.at();
        const uint64_t recordSize = records.number();
        const uint8_t* const recordStart = records.at();
        if (!records.ok() || recordSize > uint64_t(headEnd - recordStart))
            return std::nullopt;
        VintReader r(recordStart, recordStart + recordSize);
        if (r.number() == kCryptRecord) {
            r.number(); // version
            const uint64_t cryptFlags = r.number();
            const bool hasCheck = (cryptFlags & kCryptHasCheck) != 0;
            // One byte of key derivation strength, 16 of salt and 16 of IV make 33; the password
            // check adds 12 for 45.
            const size_t fixed = 1 + 16 + 16 + (hasCheck ? 12 : 0);
            if (!r.ok() || size_t(recordStart + recordSize - r.at()) < fixed)
                return std::nullopt;
            const uint8_t* p = r.at();
            file.kdfLog2 = p[0];
            std::copy(p + 1, p + 17, file.salt.begin());
            std::copy(p + 17, p + 33, file.iv.begin());
            if (hasCheck) {
                file.check.emplace();
                std::copy(p + 33, p + 45, file.check->begin());
            }
            file.macChecksum = (cryptFlags & kCryptMacChecksum) != 0;
            file.extraAt = size_t(extra - head);
            // The range begins at the record's size field, so removing it takes out the whole
            // record: at offset 40, a one-byte size of 48 gives recordAt 40 and recordEnd 89.
            file.recordAt = size_t(recordBegin - head);
            file.recordEnd = size_t(recordStart + recordSize - head);
            return name;
        }
        records.skip(static_cast<size_t>(recordSize));
    }
    return std::nullopt;
}

} // namespace

std::map<std::string, Rar5SealedFile> rar5SealedFiles(const base::ReadAt& read, uint64_t size)
{
    std::map<std::string, Rar5SealedFile> sealed;
    uint8_t signature[8] = {};
    if (size < sizeof signature || !read(0, {signature, sizeof signature}) ||
        !std::equal(base::kRar5Signature.begin(), base::kRar5Signature.end(), signature))
        return sealed;
    uint64_t at = base::kRar5Signature.size();
    for (int blocks = 0; blocks < kMostBlocks && at < size; ++blocks) {
        uint8_t start[7] = {};
        const size_t have = static_cast<size_t>(std::min<uint64_t>(sizeof start, size - at));
        if (have < 5 || !read(at, {start, have}))
            return sealed;
        VintReader sizeField(start + 4, start + have);
        const uint64_t headSize = sizeField.number();
        const uint64_t headStart = at + uint64_t(sizeField.at() - start);
        if (!sizeField.ok() || headSize == 0 || headSize > kRar5LargestHeader ||
            headSize > size - headStart)
            return sealed;
        std::vector<uint8_t> head(headSize);
        if (!read(headStart, {head.data(), head.size()}))
            return sealed;
        const uint8_t* const headEnd = head.data() + head.size();
        VintReader h(head.data(), headEnd);
        const uint64_t type = h.number();
        const uint64_t flags = h.number();
        const uint64_t extraSize = (flags & kRar5HasExtra) != 0 ? h.number() : 0;
        const uint64_t dataSize = (flags & kRar5HasData) != 0 ? h.number() : 0;
        if (!h.ok() || type == kRar5Encryption || type == kRar5End)
            return sealed;
        const uint64_t dataAt = headStart + headSize;
        // A file whose data runs past the end stops the walk before it is listed, so the data
        // range of a listed file lies within the archive.
        if (dataSize > size - dataAt)
            return sealed;
        // extraSize comes from the header itself, so it is bounded by headSize before copyEnd -
        // extraSize is formed, which could otherwise point before the buffer.
        if (type == kRar5File && extraSize > 0 && extraSize <= headSize) {
            Rar5SealedFile file;
            file.blockAt = at;
            file.type = type;
            file.flags = flags;
            file.head = head;
            // readSealedFile measures offsets from file.head, so the reader is moved to the same
            // position in that copy; reading on in head would mix pointers of two buffers.
            h = VintReader(file.head.data() + (h.at() - head.data()),
                           file.head.data() + file.head.size());
            file.dataAt = dataAt;
            file.dataSize = dataSize;
            file.split = (flags & (kRar5ContinuedFromBefore | kRar5ContinuesAfter)) != 0;
            const uint8_t* const copyEnd = file.head.data() + file.head.size();
            // emplace keeps the first file of a name, so a later block with the same name is
            // dropped.
            if (std::optional<std::string> name =
                    readSealedFile(h, copyEnd - extraSize, copyEnd, file))
                sealed.emplace(std::move(*name), file);
        }
        at = dataAt + dataSize;
    }
    return sealed;
}

} // namespace corvanta::extractor
