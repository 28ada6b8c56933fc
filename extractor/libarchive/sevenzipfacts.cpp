#include "libarchive/sevenzipfacts.h"

#include "archiveformats.h"
#include "littleendian.h"

#include <algorithm>
#include <cstring>
#include <lzma.h>
#include <memory>
#include <vector>

namespace corvanta::extractor {

namespace {

// Property ids of the 7z header.
enum : uint8_t
{
    kEnd = 0x00,
    kHeader = 0x01,
    kArchiveProperties = 0x02,
    kAdditionalStreamsInfo = 0x03,
    kMainStreamsInfo = 0x04,
    kPackInfo = 0x06,
    kUnpackInfo = 0x07,
    kSubStreamsInfo = 0x08,
    kSize = 0x09,
    kCrc = 0x0A,
    kFolder = 0x0B,
    kCodersUnpackSize = 0x0C,
    kNumUnpackStream = 0x0D,
    kEncodedHeader = 0x17,
};

// Headers beyond this are not looked at (30,000 files take about 1 MB).
constexpr uint64_t kLargestHeader = uint64_t(64) << 20;
// More than any real archive has; bounds what a damaged count makes us read.
constexpr uint64_t kMostItems = uint64_t(1) << 20;

struct Coder
{
    std::vector<uint8_t> id;
    std::vector<uint8_t> properties;
};

struct Folder
{
    std::vector<Coder> coders;
    std::vector<uint64_t> unpackSizes; // one per coder output
};

struct StreamsInfo
{
    uint64_t packPosition = 0;
    std::vector<uint64_t> packSizes;
    std::vector<Folder> folders;
    bool subStreamsFollow = false; // the cursor stands at the files' sizes within the folders
};

// Reads the header's bytes; any read past the end clears ok and gives zeros.
class Cursor
{
public:
    explicit Cursor(const std::vector<uint8_t>& bytes)
        : m_at(bytes.data()), m_end(bytes.data() + bytes.size())
    {
    }

    bool ok() const { return m_ok; }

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

    // A count, refused (ok cleared) beyond what any archive holds.
    uint64_t count()
    {
        const uint64_t n = number();
        if (n > kMostItems)
            m_ok = false;
        return m_ok ? n : 0;
    }

    std::vector<uint8_t> bytes(uint64_t size)
    {
        if (size > uint64_t(m_end - m_at)) {
            m_ok = false;
            m_at = m_end;
            return {};
        }
        std::vector<uint8_t> out(m_at, m_at + size);
        m_at += size;
        return out;
    }

    void skip(uint64_t size) { bytes(size); }

private:
    const uint8_t* m_at;
    const uint8_t* m_end;
    bool m_ok = true;
};

void skipDigests(Cursor& c, uint64_t count)
{
    uint64_t defined = count;
    if (c.byte() == 0) {
        defined = 0;
        const std::vector<uint8_t> bits = c.bytes((count + 7) / 8);
        for (uint64_t i = 0; i < count && i / 8 < bits.size(); ++i)
            defined += (bits[i / 8] >> (7 - i % 8)) & 1;
    }
    c.skip(4 * defined);
}

bool readFolder(Cursor& c, Folder& folder)
{
    const uint64_t coders = c.count();
    uint64_t inputs = 0, outputs = 0;
    for (uint64_t i = 0; i < coders && c.ok(); ++i) {
        const uint8_t flags = c.byte();
        if (flags & 0x80) // alternative methods: never written by any 7-Zip
            return false;
        Coder coder;
        coder.id = c.bytes(flags & 0x0F);
        uint64_t in = 1, out = 1;
        if (flags & 0x10) {
            in = c.count();
            out = c.count();
        }
        if (flags & 0x20)
            coder.properties = c.bytes(c.count());
        inputs += in;
        outputs += out;
        folder.coders.push_back(std::move(coder));
    }
    if (!c.ok() || outputs == 0 || inputs + 1 < outputs)
        return false;
    for (uint64_t i = 0; i + 1 < outputs; ++i) { // bind pairs
        c.number();
        c.number();
    }
    const uint64_t packed = inputs - (outputs - 1);
    if (packed > 1) {
        for (uint64_t i = 0; i < packed; ++i)
            c.number();
    }
    folder.unpackSizes.resize(outputs);
    return c.ok();
}

// Reads streams information up to and with the folders; what follows them is not needed.
bool readStreamsInfo(Cursor& c, StreamsInfo& info)
{
    for (;;) {
        const uint8_t id = c.byte();
        if (!c.ok())
            return false;
        switch (id) {
        case kEnd:
            return true;
        case kSubStreamsInfo:
            info.subStreamsFollow = true;
            return true;
        case kPackInfo: {
            info.packPosition = c.number();
            const uint64_t streams = c.count();
            for (uint8_t item = c.byte(); item != kEnd && c.ok(); item = c.byte()) {
                if (item == kSize) {
                    for (uint64_t i = 0; i < streams; ++i)
                        info.packSizes.push_back(c.number());
                } else if (item == kCrc) {
                    skipDigests(c, streams);
                } else {
                    return false;
                }
            }
            break;
        }
        case kUnpackInfo: {
            if (c.byte() != kFolder)
                return false;
            info.folders.resize(c.count());
            if (c.byte() != 0) // folders kept in another stream: not written by 7-Zip
                return false;
            for (Folder& folder : info.folders) {
                if (!readFolder(c, folder))
                    return false;
            }
            if (c.byte() != kCodersUnpackSize)
                return false;
            for (Folder& folder : info.folders) {
                for (uint64_t& size : folder.unpackSizes)
                    size = c.number();
            }
            for (uint8_t item = c.byte(); item != kEnd && c.ok(); item = c.byte()) {
                if (item != kCrc)
                    return false;
                skipDigests(c, info.folders.size());
            }
            break;
        }
        default:
            return false;
        }
        if (!c.ok())
            return false;
    }
}

bool isPpmd(const Coder& coder)
{
    static const std::vector<uint8_t> ppmd{0x03, 0x04, 0x01};
    return coder.id == ppmd;
}

uint64_t largestPpmd(const StreamsInfo& info)
{
    uint64_t most = 0;
    for (const Folder& folder : info.folders) {
        for (const Coder& coder : folder.coders) {
            // The properties: the model's order, then its size in bytes.
            if (isPpmd(coder) && coder.properties.size() >= 5)
                most = std::max(most, base::littleEndian(coder.properties.data() + 1, 4));
        }
    }
    return most;
}

uint64_t largestOutput(const Folder& folder)
{
    uint64_t most = 0;
    for (const uint64_t size : folder.unpackSizes)
        most = std::max(most, size);
    return most;
}

uint64_t largestOutput(const StreamsInfo& info)
{
    uint64_t most = 0;
    for (const Folder& folder : info.folders)
        most = std::max(most, largestOutput(folder));
    return most;
}

// The memory a folder's decoders take, about: their models, and their dictionaries as far as
// the folder's data fills them.
uint64_t largestDecoder(const StreamsInfo& info)
{
    static const std::vector<uint8_t> lzma{0x03, 0x01, 0x01};
    static const std::vector<uint8_t> lzma2{0x21};
    uint64_t most = largestPpmd(info);
    for (const Folder& folder : info.folders) {
        const uint64_t output = largestOutput(folder);
        for (const Coder& coder : folder.coders) {
            if (coder.id == lzma && coder.properties.size() >= 5) {
                most = std::max(
                    most, std::min(output, base::littleEndian(coder.properties.data() + 1, 4)));
            } else if (coder.id == lzma2 && !coder.properties.empty()) {
                const unsigned bits = std::min<unsigned>(coder.properties[0], 40);
                most =
                    std::max(most, std::min(output, uint64_t(2 | (bits & 1)) << (bits / 2 + 11)));
            }
        }
    }
    return most;
}

struct LzmaEnd
{
    void operator()(lzma_stream* stream) const { lzma_end(stream); }
};

// The header that an encoded header stands for, when it is packed by a single LZMA or LZMA2
// coder (as 7-Zip writes it); empty otherwise.
std::vector<uint8_t> decodeHeader(const StreamsInfo& info, const base::ReadAt& read,
                                  uint64_t archiveSize)
{
    if (info.folders.size() != 1 || info.packSizes.size() != 1 ||
        info.folders[0].coders.size() != 1 || info.folders[0].unpackSizes.size() != 1)
        return {};
    const Coder& coder = info.folders[0].coders[0];
    lzma_filter filters[2] = {{LZMA_VLI_UNKNOWN, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (coder.id == std::vector<uint8_t>{0x03, 0x01, 0x01})
        filters[0].id = LZMA_FILTER_LZMA1;
    else if (coder.id == std::vector<uint8_t>{0x21})
        filters[0].id = LZMA_FILTER_LZMA2;
    else
        return {};
    const uint64_t packSize = info.packSizes[0];
    const uint64_t unpackSize = info.folders[0].unpackSizes[0];
    if (packSize > kLargestHeader || unpackSize > kLargestHeader ||
        info.packPosition > archiveSize || 32 + info.packPosition + packSize > archiveSize)
        return {};
    if (lzma_properties_decode(&filters[0], nullptr, coder.properties.data(),
                               coder.properties.size()) != LZMA_OK)
        return {};
    const std::unique_ptr<void, decltype(&std::free)> options(filters[0].options, &std::free);
    std::vector<uint8_t> packed(packSize);
    if (!read(32 + info.packPosition, {packed.data(), packed.size()}))
        return {};
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&stream, filters) != LZMA_OK)
        return {};
    const std::unique_ptr<lzma_stream, LzmaEnd> ender(&stream);
    std::vector<uint8_t> header(unpackSize);
    stream.next_in = packed.data();
    stream.avail_in = packed.size();
    stream.next_out = header.data();
    stream.avail_out = header.size();
    // LZMA1 may or may not end with a marker: decoding stops once the header is whole.
    while (stream.avail_out > 0) {
        const lzma_ret code = lzma_code(&stream, LZMA_RUN);
        if (code == LZMA_STREAM_END)
            break;
        if (code != LZMA_OK || (stream.avail_in == 0 && stream.avail_out > 0))
            return {};
    }
    header.resize(header.size() - stream.avail_out);
    return header;
}

} // namespace

SevenZipFacts sevenZipFacts(const base::ReadAt& read, uint64_t archiveSize)
{
    SevenZipFacts facts;
    uint8_t start[32];
    if (!read(0, {start, sizeof start}) ||
        std::memcmp(start, base::kSevenZipSignature.data(), base::kSevenZipSignature.size()) != 0)
        return facts;
    const uint64_t offset = base::littleEndian(start + 12, 8);
    const uint64_t size = base::littleEndian(start + 20, 8);
    if (size == 0 || size > kLargestHeader || offset > archiveSize ||
        32 + offset + size > archiveSize)
        return facts;
    std::vector<uint8_t> header(size);
    if (!read(32 + offset, {header.data(), header.size()}))
        return facts;
    // The largest output of the folders the header itself was packed in.
    uint64_t headerOutput = 0;
    // 7-Zip packs a header once; a packed header that names another is followed a few times.
    for (int depth = 0; depth < 4 && !header.empty(); ++depth) {
        Cursor c(header);
        const uint8_t kind = c.byte();
        if (kind == kEncodedHeader) {
            StreamsInfo info;
            if (!readStreamsInfo(c, info))
                return facts;
            facts.ppmdMemory = std::max(facts.ppmdMemory, largestPpmd(info));
            headerOutput = std::max(headerOutput, largestOutput(info));
            header = decodeHeader(info, read, archiveSize);
            continue;
        }
        if (kind != kHeader)
            return facts;
        for (uint8_t item = c.byte(); c.ok(); item = c.byte()) {
            if (item == kArchiveProperties) {
                for (uint64_t type = c.number(); type != 0 && c.ok(); type = c.number())
                    c.skip(c.number());
            } else if (item == kAdditionalStreamsInfo || item == kMainStreamsInfo) {
                StreamsInfo info;
                if (!readStreamsInfo(c, info))
                    return facts;
                facts.ppmdMemory = std::max(facts.ppmdMemory, largestPpmd(info));
                headerOutput = std::max(headerOutput, largestOutput(info));
                if (item != kMainStreamsInfo)
                    continue;
                // Known only once every folder is: a bound from some folders alone would cut
                // another's dictionary short.
                facts.largestOutput = std::max(headerOutput, largestOutput(info));
                // Without a count, each folder holds one file.
                facts.folders = info.folders.size();
                facts.largestDecoder = largestDecoder(info);
                facts.mostFilesInAFolder = facts.folders > 0 ? 1 : 0;
                if (info.subStreamsFollow && c.byte() == kNumUnpackStream) {
                    facts.mostFilesInAFolder = 0;
                    for (uint64_t i = 0; i < facts.folders; ++i)
                        facts.mostFilesInAFolder = std::max(facts.mostFilesInAFolder, c.number());
                }
                if (!c.ok())
                    facts.folders = facts.mostFilesInAFolder = 0;
                return facts; // the names and attributes that follow are not needed
            } else {
                return facts;
            }
        }
        return facts;
    }
    return facts;
}

} // namespace corvanta::extractor
