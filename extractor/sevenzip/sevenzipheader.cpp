/*
 * Reads a 7z archive's headers into an Archive: its files, and the folders and pack streams that
 * hold their data. readArchive checks the start header, loads the header it points to, has the
 * caller's decodeHeader unpack it for as long as it is a packed one, then goes through its
 * sections in order. One Cursor is handed down the read functions and moves forward through the
 * bytes; its failure flag sticks, so they can read a group of values and check ok afterwards. The
 * streams must be read before the files, since assignStreams deals them out to the files.
 */
#include "sevenzip/sevenzipheader.h"

#include "archiveformats.h"
#include "littleendian.h"
#include "sevenzip/sevenzipcoders.h"

#include <algorithm>
#include <cstring>
#include <libdeflate.h>

namespace corvanta::extractor::sevenzip {

namespace {

// Property ids of the 7z header.
enum : uint8_t
{
    // Also the value Cursor gives past the end, so loops that run until kEnd stop on truncated
    // input too.
    kEnd = 0x00,
    kHeader = 0x01,
    kArchiveProperties = 0x02,
    kAdditionalStreamsInfo = 0x03,
    kMainStreamsInfo = 0x04,
    kFilesInfo = 0x05,
    kPackInfo = 0x06,
    kUnpackInfo = 0x07,
    kSubStreamsInfo = 0x08,
    kSize = 0x09,
    kCrc = 0x0A,
    kFolder = 0x0B,
    kCodersUnpackSize = 0x0C,
    kNumUnpackStream = 0x0D,
    kEmptyStream = 0x0E,
    kEmptyFile = 0x0F,
    kAnti = 0x10,
    kName = 0x11,
    kMTime = 0x14,
    kWinAttributes = 0x15,
    kEncodedHeader = 0x17,
    kDummy = 0x19,
};

Failure damaged(const std::string& what)
{
    return Failure{"damaged archive (" + what + ")"};
}

// Reads the header's bytes; any read past the end, or a count beyond what an archive holds,
// clears ok and gives zeros.
class Cursor
{
public:
    // The bytes are neither copied nor owned: they must outlive the cursor.
    Cursor(const uint8_t* data, size_t size) : m_at(data), m_end(data + size) {}

    bool ok() const { return m_ok; }
    void fail() { m_ok = false; }
    size_t left() const { return static_cast<size_t>(m_end - m_at); }

    uint8_t byte()
    {
        if (m_at == m_end) {
            m_ok = false;
            return 0;
        }
        return *m_at++;
    }

    // 7z's numbers: the first byte's leading one bits count the bytes that follow.
    uint64_t number()
    {
        // 0x05 alone is 5. In 0x81 0x23 one leading bit is set, so one byte follows as the low
        // part, and the remaining bits of the first byte go above it: 0x23 | 0x01 << 8 = 0x123.
        // After 0xFF eight whole bytes follow, lowest first.
        const uint8_t first = byte();
        uint64_t value = 0;
        uint8_t mask = 0x80;
        for (int i = 0; i < 8; ++i, mask >>= 1) {
            if ((first & mask) == 0)
                return value | (uint64_t(first & (mask - 1)) << (8 * i));
            value |= uint64_t(byte()) << (8 * i);
        }
        return value;
    }

    // Gives 0 after any failure, this one or an earlier one, so a caller may size a container or
    // run a loop with the result before it checks ok.
    uint64_t count(uint64_t most = kMostItems)
    {
        const uint64_t n = number();
        if (n > most)
            m_ok = false;
        return m_ok ? n : 0;
    }

    // A count of things each of which takes at least a byte of what follows (or, for files,
    // a bit): more is damage, refused before anything is made for them.
    uint64_t countWithin(uint64_t perByte)
    {
        // The bytes left are measured before the count itself is read: with 10 left, the limit is
        // 11 for things of a byte each and 81 for things of a bit.
        return count(std::min<uint64_t>(kMostItems, perByte * left() + 1));
    }

    uint32_t uint32()
    {
        // A failed read moves to the end, so that later reads fail too instead of picking up in
        // the middle of a value.
        if (left() < 4) {
            m_ok = false;
            m_at = m_end;
            return 0;
        }
        const uint32_t value = base::littleEndian32(m_at);
        m_at += 4;
        return value;
    }

    uint64_t uint64()
    {
        if (left() < 8) {
            m_ok = false;
            m_at = m_end;
            return 0;
        }
        const uint64_t value = base::littleEndian64(m_at);
        m_at += 8;
        return value;
    }

    const uint8_t* take(uint64_t size)
    {
        // The size is compared with what is left, not added to the pointer first, so a huge one
        // cannot wrap round. A size of 0 succeeds.
        if (size > left()) {
            m_ok = false;
            m_at = m_end;
            return nullptr;
        }
        const uint8_t* at = m_at;
        m_at += size;
        return at;
    }

    // An empty result means either a size of 0 or a failure; ok tells them apart.
    std::vector<uint8_t> bytes(uint64_t size)
    {
        const uint8_t* at = take(size);
        return at ? std::vector<uint8_t>(at, at + size) : std::vector<uint8_t>{};
    }

    // Bits come highest first: 0xA0 read for 3 items gives true, false, true. The result has count
    // entries even on failure, the unread ones false, so callers can index it before checking ok.
    std::vector<bool> bits(uint64_t count)
    {
        std::vector<bool> out(count);
        uint8_t current = 0;
        for (uint64_t i = 0; i < count && m_ok; ++i) {
            if (i % 8 == 0)
                current = byte();
            out[i] = (current >> (7 - i % 8)) & 1;
        }
        return out;
    }

    // A bit field preceded by its "all defined" byte.
    std::vector<bool> definedBits(uint64_t count)
    {
        // When the byte is not zero, no bit field follows.
        if (byte() != 0)
            return std::vector<bool>(count, true);
        return bits(count);
    }

    // CRCs are stored only for the defined items, packed together; the others stay nullopt. The
    // result has count entries even on failure.
    std::vector<std::optional<uint32_t>> digests(uint64_t count)
    {
        const std::vector<bool> defined = definedBits(count);
        std::vector<std::optional<uint32_t>> out(count);
        for (uint64_t i = 0; i < count && m_ok; ++i) {
            if (defined[i])
                out[i] = uint32();
        }
        return out;
    }

private:
    const uint8_t* m_at;
    const uint8_t* m_end;
    // Nothing sets this back to true, so one check at the end covers all the reads before it.
    bool m_ok = true;
};

// Reads one folder: its coders, the bind pairs that join them, then the inputs fed straight from
// pack streams. On success exactly one coder's output is left unbound, and every input is fed
// exactly once, by a coder or by a pack stream.
Result<void> readFolder(Cursor& c, Folder& folder)
{
    const uint64_t coders = c.count(64);
    if (coders == 0)
        return damaged("a folder without coders");
    uint64_t inputs = 0;
    for (uint64_t i = 0; i < coders && c.ok(); ++i) {
        const uint8_t flags = c.byte();
        if (flags & 0xC0) // alternative methods, reserved bits: never written by any 7-Zip
            return damaged("unknown coder flags");
        CoderInfo coder;
        // The low four bits give the id's length; 0x10 says that stream counts follow, 0x20 that
        // properties do.
        const size_t idSize = flags & 0x0F;
        if (idSize > 8)
            return damaged("a method id of " + std::to_string(idSize) + " bytes");
        // The id is stored highest byte first: 03 01 01 becomes 0x030101.
        for (const uint8_t b : c.bytes(idSize))
            coder.method = coder.method << 8 | b;
        if (flags & 0x10) {
            coder.inputs = static_cast<uint32_t>(c.count(64));
            // Bind pairs and unpackSizes are indexed by coder, which works only while each coder
            // has a single output.
            if (c.count(64) != 1)
                return damaged("a coder with several outputs");
        }
        if (flags & 0x20)
            coder.properties = c.bytes(c.count(1 << 16));
        inputs += coder.inputs;
        folder.coders.push_back(std::move(coder));
    }
    // Checked before the counts are used to size the vectors and to run the loops below.
    if (!c.ok())
        return damaged("a folder");
    std::vector<bool> bound(coders, false), fed(inputs, false);
    // One pair fewer than coders: every output but the last one feeds another coder.
    for (uint64_t i = 0; i + 1 < coders; ++i) {
        // Braces evaluate from left to right, so the two numbers are taken in the order they are
        // stored; function arguments would not promise that.
        BindPair pair{c.number(), c.number()};
        if (pair.input >= inputs || pair.coder >= coders || bound[pair.coder] || fed[pair.input])
            return damaged("a bind pair");
        bound[pair.coder] = true;
        fed[pair.input] = true;
        folder.bindPairs.push_back(pair);
    }
    // Keeps the unsigned subtraction below from wrapping.
    if (inputs < coders - 1)
        return damaged("a folder's streams");
    // Four coders with 4, 1, 1 and 1 inputs have 7 inputs and 3 bind pairs, which leaves 4 for
    // pack streams.
    const uint64_t packed = inputs - (coders - 1);
    // A single packed input is not written down: it is the one that no bind pair feeds.
    if (packed == 1) {
        for (uint64_t i = 0; i < inputs; ++i) {
            if (!fed[i])
                folder.packedInputs.push_back(i);
        }
    } else {
        for (uint64_t i = 0; i < packed; ++i) {
            const uint64_t input = c.number();
            if (input >= inputs || fed[input])
                return damaged("a folder's pack streams");
            fed[input] = true;
            folder.packedInputs.push_back(input);
        }
    }
    if (folder.packedInputs.size() != packed)
        return damaged("a folder's pack streams");
    // The pairs marked coders - 1 different outputs, so exactly one false is left to find.
    folder.mainCoder =
        static_cast<size_t>(std::find(bound.begin(), bound.end(), false) - bound.begin());
    return c.ok() ? Result<void>() : damaged("a folder");
}

Result<void> readPackInfo(Cursor& c, StreamsInfo& info)
{
    // Counted from the end of the start header; readStreamsInfo turns it into offsets in the
    // archive.
    info.packPosition = c.number();
    const uint64_t streams = c.countWithin(1);
    for (uint8_t item = c.byte(); item != kEnd && c.ok(); item = c.byte()) {
        if (item == kSize) {
            for (uint64_t i = 0; i < streams && c.ok(); ++i)
                info.packSizes.push_back(c.number());
        } else if (item == kCrc) {
            (void)c.digests(streams);
        } else {
            return damaged("unknown pack information");
        }
    }
    // Also catches a missing or repeated list of sizes.
    if (info.packSizes.size() != streams)
        return damaged("pack stream sizes");
    return c.ok() ? Result<void>() : damaged("pack information");
}

Result<void> readUnpackInfo(Cursor& c, StreamsInfo& info)
{
    if (c.byte() != kFolder)
        return damaged("folder information");
    info.folders.resize(c.countWithin(1));
    if (c.byte() != 0) // folders kept in another stream: not written by 7-Zip
        return damaged("folders kept apart");
    // Folders take the pack streams in order: with 1, 4 and 1 packed inputs they start at streams
    // 0, 1 and 5.
    size_t packStream = 0;
    for (Folder& folder : info.folders) {
        if (Result<void> read = readFolder(c, folder); !read)
            return read;
        folder.firstPackStream = packStream;
        packStream += folder.packedInputs.size();
    }
    if (c.byte() != kCodersUnpackSize)
        return damaged("folder sizes");
    // The sizes of all folders follow together, one per coder, so this needs the coders read
    // above.
    for (Folder& folder : info.folders) {
        folder.unpackSizes.resize(folder.coders.size());
        for (uint64_t& size : folder.unpackSizes)
            size = c.number();
    }
    for (uint8_t item = c.byte(); item != kEnd && c.ok(); item = c.byte()) {
        if (item != kCrc)
            return damaged("unknown folder information");
        const auto crcs = c.digests(info.folders.size());
        for (size_t i = 0; i < crcs.size(); ++i)
            info.folders[i].crc = crcs[i];
    }
    return c.ok() ? Result<void>() : damaged("folder information");
}

// Splits each folder's output into the streams of single files. It appends to streamSizes and
// streamCrcs in step, one entry per stream, and assignStreams relies on their equal length.
Result<void> readSubStreams(Cursor& c, StreamsInfo& info)
{
    // Without a list of counts, each folder holds one stream.
    info.streamsInFolder.assign(info.folders.size(), 1);
    uint8_t item = c.byte();
    if (item == kNumUnpackStream) {
        uint64_t total = 0;
        for (uint64_t& n : info.streamsInFolder) {
            n = c.count();
            total += n;
        }
        if (total > kMostItems)
            return damaged("too many files");
        item = c.byte();
    }
    // Each folder's streams but its last are sized; the last takes what remains.
    for (size_t f = 0; f < info.folders.size() && c.ok(); ++f) {
        const uint64_t n = info.streamsInFolder[f];
        if (n == 0)
            continue;
        // A folder of 100 bytes with 3 streams lists two sizes, say 30 and 50; the third is 100 -
        // 80 = 20.
        uint64_t sum = 0;
        if (item == kSize) {
            for (uint64_t i = 0; i + 1 < n; ++i) {
                const uint64_t size = c.number();
                // sum stays within the folder's size, so the subtraction cannot wrap, while sum +
                // size could.
                if (size > info.folders[f].unpackSize() - sum)
                    return damaged("file sizes beyond their folder's");
                sum += size;
                info.streamSizes.push_back(size);
            }
        } else if (n > 1) {
            // Only a lone stream can go without a listed size, as it takes the whole folder.
            return damaged("file sizes");
        }
        info.streamSizes.push_back(info.folders[f].unpackSize() - sum);
    }
    // The id stands once before the sizes of all folders, so the next one is read only after the
    // loop.
    if (item == kSize)
        item = c.byte();
    // CRCs: those of streams alone in a folder with a CRC are the folder's.
    uint64_t unknown = 0;
    // The CRC list covers just the streams counted here: a folder with 1 stream and a CRC, one
    // with 3 streams and one with 1 stream but no CRC make 0 + 3 + 1 = 4.
    for (size_t f = 0; f < info.folders.size(); ++f) {
        const uint64_t n = info.streamsInFolder[f];
        if (!(n == 1 && info.folders[f].crc))
            unknown += n;
    }
    std::vector<std::optional<uint32_t>> listed;
    while (item != kEnd && c.ok()) {
        if (item == kCrc)
            listed = c.digests(unknown);
        else
            return damaged("unknown file stream information");
        item = c.byte();
    }
    // Walks the folders by the same rule as the count above, so next stays in step with the list.
    // Without a list these streams get no CRC.
    size_t next = 0;
    for (size_t f = 0; f < info.folders.size(); ++f) {
        const uint64_t n = info.streamsInFolder[f];
        if (n == 1 && info.folders[f].crc) {
            info.streamCrcs.push_back(info.folders[f].crc);
            continue;
        }
        for (uint64_t i = 0; i < n; ++i, ++next)
            info.streamCrcs.push_back(next < listed.size() ? listed[next] : std::nullopt);
    }
    return c.ok() ? Result<void>() : damaged("file stream information");
}

// Reads the sections up to kEnd, then works out where each pack stream lies. On success
// packOffsets matches packSizes entry by entry, with each stream inside archiveSize.
Result<void> readStreamsInfo(Cursor& c, StreamsInfo& info, uint64_t archiveSize)
{
    bool subStreams = false;
    for (uint8_t id = c.byte(); id != kEnd; id = c.byte()) {
        if (!c.ok())
            return damaged("streams information");
        Result<void> read;
        if (id == kPackInfo)
            read = readPackInfo(c, info);
        else if (id == kUnpackInfo)
            read = readUnpackInfo(c, info);
        else if (id == kSubStreamsInfo) {
            read = readSubStreams(c, info);
            subStreams = true;
        } else
            return damaged("unknown streams information");
        if (!read)
            return read;
    }
    // Without a section on file streams, each folder's output is one stream with the folder's own
    // size and CRC.
    if (!subStreams) {
        info.streamsInFolder.assign(info.folders.size(), 1);
        for (const Folder& folder : info.folders) {
            info.streamSizes.push_back(folder.unpackSize());
            info.streamCrcs.push_back(folder.crc);
        }
    }
    // The pack streams lie one after the other, within the archive.
    uint64_t at = kStartHeaderSize + info.packPosition;
    if (info.packPosition > archiveSize)
        return damaged("pack streams beyond its end");
    for (const uint64_t size : info.packSizes) {
        // The size is tested first so that archiveSize - size cannot wrap: in 1000 bytes, a stream
        // of 300 may start at 700 at the latest.
        if (size > archiveSize || at > archiveSize - size)
            return damaged("pack streams beyond its end");
        info.packOffsets.push_back(at);
        at += size;
    }
    // Makes sure that firstPackStream plus a place in packedInputs is a valid index into
    // packSizes.
    size_t packStreams = 0;
    for (const Folder& folder : info.folders)
        packStreams += folder.packedInputs.size();
    if (packStreams > info.packSizes.size())
        return damaged("folders without their pack streams");
    return {};
}

// UTF-16LE names, each ended by a zero, to UTF-8 (an unpaired surrogate becomes U+FFFD).
Result<std::vector<std::string>> readNames(Cursor& c, uint64_t size, uint64_t files)
{
    const uint8_t* data = c.take(size);
    if (!data || size % 2 != 0)
        return damaged("names");
    std::vector<std::string> names;
    std::string name;
    // Appends one code point as one to four bytes: 0xE9 becomes C3 A9.
    const auto put = [&name](uint32_t code) {
        if (code < 0x80) {
            name += static_cast<char>(code);
        } else if (code < 0x800) {
            name += static_cast<char>(0xC0 | code >> 6);
            name += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            name += static_cast<char>(0xE0 | code >> 12);
            name += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            name += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            name += static_cast<char>(0xF0 | code >> 18);
            name += static_cast<char>(0x80 | (code >> 12 & 0x3F));
            name += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            name += static_cast<char>(0x80 | (code & 0x3F));
        }
    };
    for (uint64_t i = 0; i < size; i += 2) {
        uint32_t unit = base::littleEndian16(data + i);
        if (unit == 0) {
            names.push_back(std::move(name));
            // A moved-from string has no promised content, so it is emptied before the next name.
            name.clear();
            continue;
        }
        // The test on i + 3 makes sure that both bytes of a second unit are there.
        if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < size) {
            const uint32_t low = base::littleEndian16(data + i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step over
                // the second unit adds to the loop's own.
                put(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        // Only the unpaired unit is replaced; the one after it is read on its own.
        put(unit >= 0xD800 && unit < 0xE000 ? 0xFFFD : unit);
    }
    // The caller indexes the names by file, so their number must match; a last name without its
    // zero is refused as well.
    if (names.size() != files || !name.empty())
        return damaged("names");
    return names;
}

// Files with a stream take the folders' streams in order; those without are folders unless
// marked as empty files.
Result<void> assignStreams(Archive& archive, const std::vector<bool>& emptyStream,
                           const std::vector<bool>& emptyFile, const std::vector<bool>& anti)
{
    const StreamsInfo& s = archive.streams;
    size_t folder = 0, streamInFolder = 0, stream = 0, empty = 0;
    uint64_t offset = 0;
    for (size_t i = 0; i < archive.files.size(); ++i) {
        FileInfo& f = archive.files[i];
        // emptyFile and anti have one entry per file without a stream, not per file. With
        // emptyStream 0,1,0,1 and emptyFile 0,1, file 1 is a directory and file 3 an empty file.
        if (i < emptyStream.size() && emptyStream[i]) {
            f.isFolder = !(empty < emptyFile.size() && emptyFile[empty]);
            f.isAnti = empty < anti.size() && anti[empty];
            ++empty;
            continue;
        }
        // A loop and not a single step, because folders with no streams have to be passed over as
        // well.
        while (folder < s.folders.size() && streamInFolder == s.streamsInFolder[folder]) {
            ++folder;
            streamInFolder = 0;
            offset = 0;
        }
        if (folder == s.folders.size() || stream >= s.streamSizes.size())
            return damaged("more files than streams");
        f.hasStream = true;
        f.folder = folder;
        // The file's place in its folder's output: streams of 30, 50 and 20 bytes start at 0, 30
        // and 80.
        f.offset = offset;
        f.size = s.streamSizes[stream];
        f.crc = s.streamCrcs[stream];
        offset += f.size;
        ++stream;
        ++streamInFolder;
    }
    return {};
}

// Reads the properties, each a type, a size and that many bytes, into the files, then gives the
// files their streams.
Result<void> readFilesInfo(Cursor& c, Archive& archive)
{
    // Each file needs at least a bit of what follows, hence eight to a byte.
    const uint64_t files = c.countWithin(8);
    archive.files.resize(files);
    std::vector<bool> emptyStream(files, false), emptyFile, anti;
    uint64_t empties = 0;
    for (uint64_t type = c.number(); type != kEnd; type = c.number()) {
        const uint64_t size = c.number();
        if (!c.ok() || size > c.left())
            return damaged("file information");
        // Each property gets a cursor over its own bytes. The main cursor is already past them, so
        // an unknown or partly read property cannot put the next one out of step.
        Cursor property(c.take(size), static_cast<size_t>(size));
        switch (type) {
        case kEmptyStream:
            emptyStream = property.bits(files);
            // This count sizes the bit fields of kEmptyFile and kAnti, so the property has to come
            // before those two.
            empties =
                static_cast<uint64_t>(std::count(emptyStream.begin(), emptyStream.end(), true));
            break;
        case kEmptyFile:
            emptyFile = property.bits(empties);
            break;
        case kAnti:
            anti = property.bits(empties);
            break;
        case kName: {
            if (property.byte() != 0)
                return damaged("names kept apart");
            // The flag byte took one of the size. For an empty property size - 1 wraps to the
            // largest value, which take refuses, so it ends as damage.
            Result<std::vector<std::string>> names = readNames(property, size - 1, files);
            if (!names)
                return Failure{names.reason()};
            for (uint64_t i = 0; i < files; ++i)
                archive.files[i].name = std::move(names.value()[i]);
            break;
        }
        case kMTime: {
            const std::vector<bool> defined = property.definedBits(files);
            if (property.byte() != 0)
                return damaged("times kept apart");
            for (uint64_t i = 0; i < files && property.ok(); ++i) {
                if (defined[i]) {
                    // 100 ns ticks since 1601.
                    const uint64_t ticks = property.uint64();
                    // 116444736000000000 ticks are 11644473600 seconds, which gives 0, the start
                    // of 1970. Earlier times come out negative, and fractions of a second are
                    // dropped.
                    archive.files[i].mtime =
                        static_cast<int64_t>(ticks / 10000000) - int64_t(11644473600);
                }
            }
            break;
        }
        case kWinAttributes: {
            const std::vector<bool> defined = property.definedBits(files);
            if (property.byte() != 0)
                return damaged("attributes kept apart");
            for (uint64_t i = 0; i < files && property.ok(); ++i) {
                if (defined[i])
                    archive.files[i].attributes = property.uint32();
            }
            break;
        }
        default: // creation and access times, start positions, padding: not needed
            break;
        }
        // Catches a property whose size is too small for what it should hold.
        if (!property.ok())
            return damaged("file information");
    }
    if (!c.ok())
        return damaged("file information");
    return assignStreams(archive, emptyStream, emptyFile, anti);
}

} // namespace

// One AES coder anywhere in the chain is enough, whatever the others are.
bool isEncrypted(const Folder& folder)
{
    return std::any_of(folder.coders.begin(), folder.coders.end(),
                       [](const CoderInfo& coder) { return coder.method == kAes256; });
}

// Reads from the archive through read and leaves unpacking to decodeHeader, which gets the streams
// information and the index of the folder to decode.
Result<Archive> readArchive(const base::ReadAt& read, uint64_t archiveSize,
                            const HeaderDecoder& decodeHeader)
{
    uint8_t start[kStartHeaderSize];
    if (!read(0, {start, sizeof start}) ||
        std::memcmp(start, base::kSevenZipSignature.data(), base::kSevenZipSignature.size()) != 0)
        return Failure{"not a 7z archive, or incomplete"};
    // Bytes 12 to 31 hold the header's offset, size and CRC, and the CRC at byte 8 covers these
    // 20. It is checked before any of them is used.
    if (libdeflate_crc32(0, start + 12, 20) != base::littleEndian32(start + 8))
        return damaged("its start header");
    const uint64_t offset = base::littleEndian64(start + 12);
    const uint64_t size = base::littleEndian64(start + 20);
    Archive archive;
    if (size == 0)
        return archive; // an empty archive
    // The order matters: offset is held to archiveSize before it is added to, and the sum is
    // checked before it is subtracted, so nothing wraps. The size limit comes before the buffer is
    // made.
    if (size > kLargestHeader || offset > archiveSize || kStartHeaderSize + offset > archiveSize ||
        size > archiveSize - kStartHeaderSize - offset)
        return Failure{"incomplete or damaged: it ends before its header"};
    std::vector<uint8_t> header(size);
    if (!read(kStartHeaderSize + offset, {header.data(), header.size()}))
        return Failure{"incomplete or damaged: it ends before its header"};
    if (libdeflate_crc32(0, header.data(), header.size()) != base::littleEndian32(start + 28))
        return damaged("its header's CRC");
    // 7-Zip packs a header once; a packed header naming another is followed a few times.
    for (int depth = 0; depth < 4; ++depth) {
        Cursor c(header.data(), header.size());
        const uint8_t kind = c.byte();
        if (kind == kEncodedHeader) {
            StreamsInfo info;
            if (Result<void> streams = readStreamsInfo(c, info, archiveSize); !streams)
                return Failure{streams.reason()};
            if (info.folders.empty())
                return damaged("a packed header without a folder");
            archive.headerPacked = true;
            // Stays true once any layer was encrypted, even if the layers inside it are not.
            archive.headerEncrypted = archive.headerEncrypted || isEncrypted(info.folders[0]);
            Result<std::vector<uint8_t>> decoded = decodeHeader(info, 0);
            if (!decoded)
                return Failure{decoded.reason()};
            // This replaces the bytes the cursor points into, so the cursor is made afresh in the
            // next pass.
            header = std::move(decoded.value());
            continue;
        }
        if (kind != kHeader)
            return damaged("an unknown header");
        uint8_t item = c.byte();
        if (item == kArchiveProperties) {
            // Each property is a type, a size and its bytes; they are skipped, and a type of 0
            // ends them.
            for (uint64_t type = c.number(); type != 0 && c.ok(); type = c.number())
                c.take(c.number());
            item = c.byte();
        }
        if (item == kAdditionalStreamsInfo) {
            // Read only to get past it; the result is dropped.
            StreamsInfo additional;
            if (Result<void> streams = readStreamsInfo(c, additional, archiveSize); !streams)
                return Failure{streams.reason()};
            item = c.byte();
        }
        if (item == kMainStreamsInfo) {
            if (Result<void> streams = readStreamsInfo(c, archive.streams, archiveSize); !streams)
                return Failure{streams.reason()};
            item = c.byte();
        }
        if (item == kFilesInfo) {
            if (Result<void> files = readFilesInfo(c, archive); !files)
                return Failure{files.reason()};
            item = c.byte();
        } else {
            // Without file information, each stream is a nameless file.
            archive.files.resize(archive.streams.streamSizes.size());
            if (Result<void> files = assignStreams(archive, {}, {}, {}); !files)
                return Failure{files.reason()};
        }
        // A cursor that ran out gives 0, the same as kEnd, so the id alone does not prove that the
        // header was whole.
        if (item != kEnd || !c.ok())
            return damaged("its header");
        return archive;
    }
    return damaged("headers packed too deep");
}

} // namespace corvanta::extractor::sevenzip
