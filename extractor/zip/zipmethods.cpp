#include "zip/zipmethods.h"

#include "common/loadedlibrary.h"
#include "common/process.h"
#include "common/words.h"
#include "common/xzdecoder.h"
#include "filedescriptor.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <lzma.h>
#include <mutex>
#include <span>
#include <unarr.h>
#include <vector>
#include <zstd.h>
#include <zstd_errors.h>

namespace corvanta::extractor {

namespace {

constexpr size_t kChunk = size_t(1) << 20;
// An XZ or LZMA stream may ask for a dictionary of up to 4 GB, which fills as the entry is
// decoded; more than this is refused, so memory stays bounded. 7-Zip's and xz's strongest
// settings need 64 MB.
constexpr uint64_t kDecoderMemoryLimit = uint64_t(256) << 20;

// XZ entries from this size on may be decoded on several threads.
constexpr uint64_t kThreadedXzEntry = uint64_t(8) << 20;

const char* const kFewer = "fewer bytes than declared";
const char* const kMore = "more bytes than declared";

// Counts what the decoder gives and refuses more than the entry declares.
class CountingSink
{
public:
    CountingSink(const ChunkSink& sink, uint64_t declared) : m_sink(sink), m_declared(declared) {}

    Result<void> operator()(const uint8_t* data, size_t size)
    {
        if (size > m_declared - m_total)
            return Failure{kMore};
        m_total += size;
        return size == 0 ? Result<void>() : m_sink(data, size);
    }
    bool complete() const { return m_total == m_declared; }

private:
    const ChunkSink& m_sink;
    uint64_t m_declared;
    uint64_t m_total = 0;
};

Result<void> lzmaReason(lzma_ret code, uint64_t neededMemory)
{
    switch (code) {
    case LZMA_MEMLIMIT_ERROR:
        return Failure{"needs " + megabytes(neededMemory) + " of memory to decode"};
    case LZMA_MEM_ERROR:
        return Failure{"out of memory"};
    case LZMA_OPTIONS_ERROR:
    case LZMA_FORMAT_ERROR:
        return Failure{"unsupported LZMA options"};
    default:
        return Failure{"damaged data"};
    }
}

// A raw LZMA decoder as runLzma drives it (an XzDecoder is driven the same way).
class RawLzmaDecoder
{
public:
    RawLzmaDecoder() = default;
    ~RawLzmaDecoder() { lzma_end(&m_stream); }
    RawLzmaDecoder(const RawLzmaDecoder&) = delete;
    RawLzmaDecoder& operator=(const RawLzmaDecoder&) = delete;

    lzma_stream& stream() { return m_stream; }
    lzma_ret code(lzma_action action) { return lzma_code(&m_stream, action); }
    uint64_t neededMemory() { return lzma_memusage(&m_stream); }

private:
    lzma_stream m_stream = LZMA_STREAM_INIT;
};

// unarr decodes Deflate64 and PPMd alone, which few archives use: it is loaded the first time
// such an entry comes, so that every other run starts without it (start-up is most of the time a
// small archive takes).
struct Unarr
{
    decltype(&ar_open_memory) openMemory = nullptr;
    decltype(&ar_open_zip_archive) openZipArchive = nullptr;
    decltype(&ar_parse_entry_at) parseEntryAt = nullptr;
    decltype(&ar_entry_get_size) entryGetSize = nullptr;
    decltype(&ar_entry_uncompress) entryUncompress = nullptr;
    decltype(&ar_close_archive) closeArchive = nullptr;
    decltype(&ar_close) close = nullptr;
};

// The library's functions, or null where it cannot be loaded. Thread-safe.
const Unarr* unarr()
{
    static Unarr functions;
    static bool loaded = false;
    static std::once_flag once;
    std::call_once(once, [] {
        const LoadedLibrary library(CORVANTA_UNARR_LIBRARY);
        loaded = library.take(functions.openMemory, "ar_open_memory") &&
                 library.take(functions.openZipArchive, "ar_open_zip_archive") &&
                 library.take(functions.parseEntryAt, "ar_parse_entry_at") &&
                 library.take(functions.entryGetSize, "ar_entry_get_size") &&
                 library.take(functions.entryUncompress, "ar_entry_uncompress") &&
                 library.take(functions.closeArchive, "ar_close_archive") &&
                 library.take(functions.close, "ar_close");
    });
    return loaded ? &functions : nullptr;
}

} // namespace

std::string methodName(uint16_t method)
{
    switch (method) {
    case 0:
        return "stored";
    case 1:
        return "Shrink";
    case 2:
    case 3:
    case 4:
    case 5:
        return "Reduce";
    case 6:
        return "Implode";
    case 8:
        return "Deflate";
    case 9:
        return "Deflate64";
    case 10:
        return "PKWARE DCL Implode";
    case 12:
        return "bzip2";
    case 14:
        return "LZMA";
    case 16:
        return "IBM z/OS CMPSC";
    case 18:
        return "IBM TERSE";
    case 19:
        return "IBM LZ77";
    case 93:
        return "Zstandard";
    case 94:
        return "MP3";
    case 95:
        return "XZ";
    case 96:
        return "JPEG";
    case 97:
        return "WavPack";
    case 98:
        return "PPMd";
    case 99:
        return "AES";
    default:
        return std::to_string(method);
    }
}

bool methodSupported(uint16_t method)
{
    return method == kStored || method == kDeflate || method == kBzip2 || isStreamMethod(method);
}

bool isStreamMethod(uint16_t method)
{
    return method == kDeflate64 || method == kLzma || method == kXz || method == kZstandard ||
           method == kPpmd;
}

// An entry's stored data: whole from the mapped archive, or piece by piece from a source.
class StreamDecoder::Input
{
public:
    Input(const uint8_t* data, uint64_t size) : m_pending(data, size) {}
    Input(const ChunkSource& source, uint8_t* buffer) : m_source(&source), m_buffer(buffer) {}

    // The next piece, at most `most` bytes long; empty once the data have ended.
    Result<std::span<const uint8_t>> next(uint64_t most = UINT64_MAX)
    {
        if (m_pending.empty() && m_source != nullptr && !m_ended) {
            const Result<size_t> n = (*m_source)(m_buffer, kChunk);
            if (!n)
                return Failure{n.reason()};
            m_ended = n.value() == 0;
            m_pending = {m_buffer, n.value()};
        }
        const size_t n = static_cast<size_t>(std::min<uint64_t>(m_pending.size(), most));
        const std::span<const uint8_t> piece = m_pending.first(n);
        m_pending = m_pending.subspan(n);
        return piece;
    }
    // From a source, not the mapped archive.
    bool pulled() const { return m_source != nullptr; }
    // Nothing is left to give.
    bool ended() const { return m_pending.empty() && (m_source == nullptr || m_ended); }

    // Exactly size bytes (a header) into out; false when the data end first.
    Result<bool> read(uint8_t* out, size_t size)
    {
        while (size > 0) {
            const Result<std::span<const uint8_t>> piece = next(size);
            if (!piece)
                return Failure{piece.reason()};
            if (piece.value().empty())
                return false;
            std::memcpy(out, piece.value().data(), piece.value().size());
            out += piece.value().size();
            size -= piece.value().size();
        }
        return true;
    }

private:
    const ChunkSource* m_source = nullptr;
    uint8_t* m_buffer = nullptr;
    std::span<const uint8_t> m_pending;
    bool m_ended = false;
};

namespace {

// Runs an liblzma decoder over the input, handing on each filled chunk.
template <typename Decoder, typename Input>
Result<void> runLzma(Decoder& decoder, Input& input, uint8_t* buffer, CountingSink& sink)
{
    lzma_stream& stream = decoder.stream();
    stream.avail_in = 0;
    for (;;) {
        if (stream.avail_in == 0 && !input.ended()) {
            const Result<std::span<const uint8_t>> piece = input.next();
            if (!piece)
                return Failure{piece.reason()};
            stream.next_in = piece.value().data();
            stream.avail_in = piece.value().size();
        }
        stream.next_out = buffer;
        stream.avail_out = kChunk;
        const lzma_ret code = decoder.code(input.ended() ? LZMA_FINISH : LZMA_RUN);
        if (code != LZMA_OK && code != LZMA_STREAM_END)
            return lzmaReason(code, decoder.neededMemory());
        if (Result<void> written = sink(buffer, kChunk - stream.avail_out); !written)
            return written;
        if (code == LZMA_STREAM_END)
            break;
        if (stream.avail_in == 0 && input.ended() && stream.avail_out != 0)
            return Failure{kFewer};
    }
    return sink.complete() ? Result<void>() : Failure{kFewer};
}

// A one-entry archive around data, as unarr reads them: local header, data, central record
// and end record, the entry named "x".
std::vector<uint8_t> oneEntryArchive(const EntryRecord& entry, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> zip;
    const auto put = [&zip](uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            zip.push_back(static_cast<uint8_t>(value >> (8 * i)));
    };
    const auto fields = [&] {
        put(20, 2); // version needed
        put(0, 2);  // flags
        put(entry.dataMethod(), 2);
        put(0, 4); // time and date
        put(entry.crc, 4);
        put(data.size(), 4);
        put(entry.size, 4);
        put(1, 2); // name length
        put(0, 2); // extra field
    };
    put(0x04034b50, 4);
    fields();
    zip.push_back('x');
    zip.insert(zip.end(), data.begin(), data.end());
    const uint64_t central = zip.size();
    put(0x02014b50, 4);
    put(20, 2); // made by
    fields();
    put(0, 2); // comment
    put(0, 2); // disk
    put(0, 2); // internal attributes
    put(0, 4); // external attributes
    put(0, 4); // local header
    zip.push_back('x');
    const uint64_t centralSize = zip.size() - central;
    put(0x06054b50, 4);
    put(0, 4); // disks
    put(1, 2);
    put(1, 2);
    put(centralSize, 4);
    put(central, 4);
    put(0, 2); // comment
    return zip;
}

} // namespace

struct StreamDecoder::DeflateState
{
    inflate_state state;
};

// unarr reads the archive itself; it is opened once per worker over the mapped image and
// pointed at each Deflate64 or PPMd entry by its central directory record.
struct StreamDecoder::UnarrReader
{
    const Unarr* api = nullptr;
    ar_stream* stream = nullptr;
    ar_archive* archive = nullptr;
    ~UnarrReader()
    {
        if (archive != nullptr)
            api->closeArchive(archive);
        if (stream != nullptr)
            api->close(stream);
    }
};

StreamDecoder::StreamDecoder(const ArchiveImage& image) : m_image(image) {}

StreamDecoder::~StreamDecoder() = default;

Result<void> StreamDecoder::decode(const EntryRecord& entry, const ChunkSink& sink)
{
    Input input(m_image.data() + entry.dataOffset, entry.compressedSize);
    return decodeWith(entry, input, sink);
}

Result<void> StreamDecoder::decode(const EntryRecord& entry, const ChunkSource& source,
                                   const ChunkSink& sink)
{
    if (!m_inputBuffer) {
        m_inputBuffer.reset(new (std::nothrow) uint8_t[kChunk]);
        if (!m_inputBuffer)
            return Failure{"out of memory"};
    }
    Input input(source, m_inputBuffer.get());
    return decodeWith(entry, input, sink);
}

Result<void> StreamDecoder::decodeWith(const EntryRecord& entry, Input& input,
                                       const ChunkSink& sink)
{
    if (!m_buffer) {
        m_buffer.reset(new (std::nothrow) uint8_t[kChunk]);
        if (!m_buffer)
            return Failure{"out of memory"};
    }
    switch (entry.dataMethod()) {
    case kStored: {
        CountingSink counted(sink, entry.size);
        for (;;) {
            const Result<std::span<const uint8_t>> piece = input.next();
            if (!piece)
                return Failure{piece.reason()};
            if (piece.value().empty())
                break;
            if (Result<void> written = counted(piece.value().data(), piece.value().size());
                !written)
                return written;
        }
        return counted.complete() ? Result<void>() : Failure{kFewer};
    }
    case kDeflate:
        return decodeDeflate(entry, input, sink);
    case kLzma:
        return decodeLzma(entry, input, sink);
    case kXz:
        return decodeXz(entry, input, sink);
    case kZstandard:
        return decodeZstandard(entry, input, sink);
    case kDeflate64:
    case kPpmd:
        return input.pulled() ? decodeCollected(entry, input, sink)
                              : decodeThroughUnarr(entry, sink, false);
    default:
        return Failure{"unsupported compression method " + methodName(entry.dataMethod())};
    }
}

// libdeflate, which inflates small entries, needs the whole output at once; ISA-L streams at about
// its speed, so a large entry goes out through one small buffer and write() instead of through
// memory the size of the entry.
Result<void> StreamDecoder::decodeDeflate(const EntryRecord& entry, Input& input,
                                          const ChunkSink& sink)
{
    if (!m_deflate) {
        m_deflate.reset(new (std::nothrow) DeflateState);
        if (!m_deflate)
            return Failure{"out of memory"};
    }
    inflate_state& state = m_deflate->state;
    isal_inflate_init(&state);
    state.crc_flag = ISAL_DEFLATE;
    // ISA-L counts its input in 32 bits; larger entries are handed over in slices.
    constexpr uint64_t kSlice = uint64_t(1) << 30;
    state.avail_in = 0;
    CountingSink counted(sink, entry.size);
    for (;;) {
        if (state.avail_in == 0 && !input.ended()) {
            const Result<std::span<const uint8_t>> piece = input.next(kSlice);
            if (!piece)
                return Failure{piece.reason()};
            state.next_in = const_cast<uint8_t*>(piece.value().data());
            state.avail_in = static_cast<uint32_t>(piece.value().size());
        }
        state.next_out = m_buffer.get();
        state.avail_out = static_cast<uint32_t>(kChunk);
        if (isal_inflate(&state) < 0)
            return Failure{"damaged data"};
        const size_t produced = kChunk - state.avail_out;
        if (Result<void> written = counted(m_buffer.get(), produced); !written)
            return written;
        if (state.block_state == ISAL_BLOCK_FINISH)
            break;
        if (produced == 0 && state.avail_in == 0 && input.ended())
            return Failure{kFewer}; // the data ends before its last block
    }
    return counted.complete() ? Result<void>() : Failure{kFewer};
}

// ZIP's LZMA: a 2-byte version, the size of the properties (5), the properties, then a raw
// LZMA1 stream that may end with an end marker.
Result<void> StreamDecoder::decodeLzma(const EntryRecord& entry, Input& input,
                                       const ChunkSink& sink)
{
    uint8_t data[9];
    const Result<bool> header = input.read(data, sizeof data);
    if (!header)
        return Failure{header.reason()};
    if (!header.value() || data[2] != 5 || data[3] != 0)
        return Failure{"damaged data"};
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_properties_decode(&filters[0], nullptr, data + 4, 5) != LZMA_OK)
        return Failure{"unsupported LZMA options"};
    std::unique_ptr<lzma_options_lzma, decltype(&std::free)> options(
        static_cast<lzma_options_lzma*>(filters[0].options), &std::free);
    // The size is known from the directory; the end marker may follow it or not.
    filters[0].id = LZMA_FILTER_LZMA1EXT;
    options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    options->ext_size_low = static_cast<uint32_t>(entry.size);
    options->ext_size_high = static_cast<uint32_t>(entry.size >> 32);
    const uint64_t needed = lzma_raw_decoder_memusage(filters);
    if (needed > kDecoderMemoryLimit)
        return Failure{"needs " + megabytes(needed) + " of memory to decode"};
    RawLzmaDecoder decoder;
    if (const lzma_ret code = lzma_raw_decoder(&decoder.stream(), filters); code != LZMA_OK)
        return lzmaReason(code, decoder.neededMemory());
    CountingSink counted(sink, entry.size);
    return runLzma(decoder, input, m_buffer.get(), counted);
}

Result<void> StreamDecoder::decodeXz(const EntryRecord& entry, Input& input, const ChunkSink& sink)
{
    // A large entry may be blocks that decode side by side (xz -T writes blocks of a few MB);
    // threads for a small one would cost more to start than they save.
    XzDecoder decoder;
    if (const lzma_ret code =
            decoder.start(entry.size >= kThreadedXzEntry ? 0 : 1, kDecoderMemoryLimit);
        code != LZMA_OK)
        return lzmaReason(code, decoder.neededMemory());
    CountingSink counted(sink, entry.size);
    return runLzma(decoder, input, m_buffer.get(), counted);
}

Result<void> StreamDecoder::decodeZstandard(const EntryRecord& entry, Input& input,
                                            const ChunkSink& sink)
{
    const std::unique_ptr<ZSTD_DStream, decltype(&ZSTD_freeDStream)> stream(ZSTD_createDStream(),
                                                                            &ZSTD_freeDStream);
    if (!stream)
        return Failure{"out of memory"};
    ZSTD_inBuffer in{nullptr, 0, 0};
    CountingSink counted(sink, entry.size);
    size_t code = 0;
    bool started = false;
    bool filled = false; // the last call filled the whole output buffer
    for (;;) {
        if (in.pos == in.size && !input.ended()) {
            const Result<std::span<const uint8_t>> piece = input.next();
            if (!piece)
                return Failure{piece.reason()};
            in = {piece.value().data(), piece.value().size(), 0};
        }
        if (started && in.pos == in.size && input.ended()) {
            // 0: the last frame is complete and all of it handed out. (Asking again after that,
            // as when the output filled the buffer exactly, would start a new frame.)
            if (code == 0)
                break;
            // Room left and nothing more to read: the last frame is cut short.
            if (!filled)
                return Failure{kFewer};
        }
        ZSTD_outBuffer output{m_buffer.get(), kChunk, 0};
        code = ZSTD_decompressStream(stream.get(), &output, &in);
        started = true;
        if (ZSTD_isError(code)) {
            if (ZSTD_getErrorCode(code) == ZSTD_error_frameParameter_windowTooLarge)
                return Failure{"needs too much memory to decode"};
            return Failure{"damaged data"};
        }
        filled = output.pos == kChunk;
        if (Result<void> written = counted(m_buffer.get(), output.pos); !written)
            return written;
    }
    return counted.complete() ? Result<void>() : Failure{kFewer};
}

Result<void> StreamDecoder::decodeThroughUnarr(const EntryRecord& entry, const ChunkSink& sink,
                                               bool lastChunkUnchecked)
{
    if (!m_buffer) {
        m_buffer.reset(new (std::nothrow) uint8_t[kChunk]);
        if (!m_buffer)
            return Failure{"out of memory"};
    }
    if (!m_unarr) {
        const Unarr* api = unarr();
        if (api == nullptr)
            return Failure{"unsupported compression method " + methodName(entry.dataMethod()) +
                           " (" + CORVANTA_UNARR_LIBRARY + " cannot be loaded)"};
        auto reader = std::make_unique<UnarrReader>();
        reader->api = api;
        reader->stream = api->openMemory(m_image.data(), m_image.size());
        if (reader->stream != nullptr)
            reader->archive = api->openZipArchive(reader->stream, false);
        if (reader->archive == nullptr)
            return Failure{"damaged data"};
        m_unarr = std::move(reader);
    }
    const Unarr& api = *m_unarr->api;
    ar_archive* archive = m_unarr->archive;
    if (!api.parseEntryAt(archive, static_cast<off64_t>(entry.centralOffset)) ||
        api.entryGetSize(archive) != entry.size)
        return Failure{"damaged data"};
    CountingSink counted(sink, entry.size);
    for (uint64_t left = entry.size; left > 0;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, kChunk));
        if (!api.entryUncompress(archive, m_buffer.get(), n) && !(lastChunkUnchecked && n == left))
            return Failure{"damaged data"};
        if (Result<void> written = counted(m_buffer.get(), n); !written)
            return written;
        left -= n;
    }
    return {};
}

// unarr reads an archive, not a stream: the decrypted data are gathered into a one-entry archive
// in memory (as large as the entry's stored data), which is then decoded as a plain entry. unarr
// compares the CRC at the end, which AE-2 does not record: there a first pass finds the CRC of
// what unarr gives, the last chunk taken whatever unarr says of it, and the second pass is
// checked by it. (Data that unarr refuses at their end for another reason are refused again.)
Result<void> StreamDecoder::decodeCollected(const EntryRecord& entry, Input& input,
                                            const ChunkSink& sink)
{
    constexpr uint64_t kLargest = 0xfffffffe;
    if (entry.compressedSize > kLargest || entry.size > kLargest)
        return Failure{"unsupported: an encrypted " + methodName(entry.dataMethod()) +
                       " entry of more than 4 GB"};
    std::vector<uint8_t> data;
    for (;;) {
        const Result<std::span<const uint8_t>> piece = input.next();
        if (!piece)
            return Failure{piece.reason()};
        if (piece.value().empty())
            break;
        if (data.size() + piece.value().size() > entry.compressedSize)
            return Failure{"damaged data"};
        data.insert(data.end(), piece.value().begin(), piece.value().end());
    }
    ArchiveImage image;
    {
        const std::vector<uint8_t> archive = oneEntryArchive(entry, data);
        std::vector<uint8_t>().swap(data);
        if (Result<void> loaded = image.load(archive.data(), archive.size()); !loaded)
            return loaded;
    }
    Result<std::vector<EntryRecord>> records = readCentralDirectory({image.data(), image.size()});
    if (!records || records.value().size() != 1)
        return Failure{"damaged data"};
    EntryRecord& plainEntry = records.value().front();
    if (entry.method == EntryRecord::kWinZipAes && entry.aesVersion == 2) {
        uint32_t crc = 0;
        StreamDecoder firstPass(image);
        const SilencedStandardError quiet;
        if (Result<void> decoded = firstPass.decodeThroughUnarr(
                plainEntry,
                [&crc](const uint8_t* piece, size_t size) {
                    crc = libdeflate_crc32(crc, piece, size);
                    return Result<void>();
                },
                true);
            !decoded)
            return decoded;
        for (const uint64_t at : {plainEntry.headerOffset + 14, plainEntry.centralOffset + 16})
            image.setField32(at, crc);
        plainEntry.crc = crc;
    }
    StreamDecoder plain(image);
    return plain.decodeThroughUnarr(plainEntry, sink, false);
}

Result<void> decodeDeflate64(const ChunkSource& source, uint64_t packedSize, uint64_t size,
                             const ChunkSink& sink)
{
    EntryRecord entry;
    entry.method = EntryRecord::kWinZipAes;
    entry.aesStrength = 3;
    entry.aesVersion = 2;
    entry.aesMethod = kDeflate64;
    entry.compressedSize = packedSize;
    entry.size = size;
    const ArchiveImage none;
    StreamDecoder decoder(none);
    // One at a time: the pass that finds the CRC silences the process's standard error, which
    // another thread's pass would then restore to the silenced one.
    static std::mutex oneAtATime;
    const std::lock_guard lock(oneAtATime);
    return decoder.decode(entry, source, sink);
}

} // namespace corvanta::extractor
