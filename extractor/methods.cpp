#include "methods.h"

#include <algorithm>
#include <cstdlib>
#include <dlfcn.h>
#include <isa-l/igzip_lib.h>
#include <lzma.h>
#include <mutex>
#include <unarr.h>
#include <zstd.h>
#include <zstd_errors.h>

namespace corvanta::extractor {

namespace {

constexpr size_t kChunk = size_t(1) << 20;
// An XZ or LZMA stream may ask for a dictionary of up to 4 GB, which fills as the entry is
// decoded; more than this is refused, so memory stays bounded. 7-Zip's and xz's strongest
// settings need 64 MB.
constexpr uint64_t kDecoderMemoryLimit = uint64_t(256) << 20;

const char* const kFewer = "fewer bytes than declared";
const char* const kMore = "more bytes than declared";

std::string megabytes(uint64_t bytes)
{
    return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MB";
}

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

Result<void> lzmaReason(lzma_ret code, lzma_stream& stream)
{
    switch (code) {
    case LZMA_MEMLIMIT_ERROR:
        return Failure{"needs " + megabytes(lzma_memusage(&stream)) + " of memory to decode"};
    case LZMA_MEM_ERROR:
        return Failure{"out of memory"};
    case LZMA_OPTIONS_ERROR:
    case LZMA_FORMAT_ERROR:
        return Failure{"unsupported LZMA options"};
    default:
        return Failure{"damaged data"};
    }
}

// Runs an liblzma decoder over the whole input, handing on each filled chunk.
Result<void> runLzma(lzma_stream& stream, const uint8_t* input, uint64_t inputSize, uint8_t* buffer,
                     CountingSink& sink)
{
    stream.next_in = input;
    stream.avail_in = inputSize;
    for (;;) {
        stream.next_out = buffer;
        stream.avail_out = kChunk;
        const lzma_ret code = lzma_code(&stream, LZMA_FINISH);
        if (code != LZMA_OK && code != LZMA_STREAM_END)
            return lzmaReason(code, stream);
        if (Result<void> written = sink(buffer, kChunk - stream.avail_out); !written)
            return written;
        if (code == LZMA_STREAM_END)
            break;
        if (stream.avail_in == 0 && stream.avail_out != 0)
            return Failure{kFewer};
    }
    return sink.complete() ? Result<void>() : Failure{kFewer};
}

struct LzmaEnd
{
    void operator()(lzma_stream* stream) const { lzma_end(stream); }
};

// unarr decodes Deflate64 alone, which few archives use: it is loaded the first time such an
// entry comes, so that every other run starts without it (start-up is most of the time a small
// archive takes).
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
        // Kept loaded for the rest of the run.
        void* library = dlopen(CORVANTA_UNARR_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return;
        const auto take = [library](auto& function, const char* name) {
            function =
                reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
            return function != nullptr;
        };
        loaded = take(functions.openMemory, "ar_open_memory") &&
                 take(functions.openZipArchive, "ar_open_zip_archive") &&
                 take(functions.parseEntryAt, "ar_parse_entry_at") &&
                 take(functions.entryGetSize, "ar_entry_get_size") &&
                 take(functions.entryUncompress, "ar_entry_uncompress") &&
                 take(functions.closeArchive, "ar_close_archive") &&
                 take(functions.close, "ar_close");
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
    return method == kDeflate64 || method == kLzma || method == kXz || method == kZstandard;
}

struct StreamDecoder::DeflateState
{
    inflate_state state;
};

// unarr reads the archive itself; it is opened once per worker over the mapped image and
// pointed at each Deflate64 entry by its central directory record.
struct StreamDecoder::Deflate64Reader
{
    const Unarr* api = nullptr;
    ar_stream* stream = nullptr;
    ar_archive* archive = nullptr;
    ~Deflate64Reader()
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
    if (!m_buffer) {
        m_buffer.reset(new (std::nothrow) uint8_t[kChunk]);
        if (!m_buffer)
            return Failure{"out of memory"};
    }
    switch (entry.method) {
    case kDeflate:
        return decodeDeflate(entry, sink);
    case kLzma:
        return decodeLzma(entry, sink);
    case kXz:
        return decodeXz(entry, sink);
    case kZstandard:
        return decodeZstandard(entry, sink);
    case kDeflate64:
        return decodeDeflate64(entry, sink);
    default:
        return Failure{"unsupported compression method " + methodName(entry.method)};
    }
}

// libdeflate, which inflates small entries, needs the whole output at once; ISA-L streams at about
// its speed, so a large entry goes out through one small buffer and write() instead of through
// memory the size of the entry.
Result<void> StreamDecoder::decodeDeflate(const EntryRecord& entry, const ChunkSink& sink)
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
    const uint8_t* input = m_image.data() + entry.dataOffset;
    uint64_t inputLeft = entry.compressedSize;
    state.next_in = const_cast<uint8_t*>(input);
    state.avail_in = 0;
    CountingSink counted(sink, entry.size);
    for (;;) {
        if (state.avail_in == 0 && inputLeft > 0) {
            state.avail_in = static_cast<uint32_t>(std::min(inputLeft, kSlice));
            inputLeft -= state.avail_in;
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
        if (produced == 0 && state.avail_in == 0 && inputLeft == 0)
            return Failure{kFewer}; // the data ends before its last block
    }
    return counted.complete() ? Result<void>() : Failure{kFewer};
}

// ZIP's LZMA: a 2-byte version, the size of the properties (5), the properties, then a raw
// LZMA1 stream that may end with an end marker.
Result<void> StreamDecoder::decodeLzma(const EntryRecord& entry, const ChunkSink& sink)
{
    const uint8_t* data = m_image.data() + entry.dataOffset;
    if (entry.compressedSize < 9 || data[2] != 5 || data[3] != 0)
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
    lzma_stream stream = LZMA_STREAM_INIT;
    if (const lzma_ret code = lzma_raw_decoder(&stream, filters); code != LZMA_OK)
        return lzmaReason(code, stream);
    const std::unique_ptr<lzma_stream, LzmaEnd> ender(&stream);
    CountingSink counted(sink, entry.size);
    return runLzma(stream, data + 9, entry.compressedSize - 9, m_buffer.get(), counted);
}

Result<void> StreamDecoder::decodeXz(const EntryRecord& entry, const ChunkSink& sink)
{
    lzma_stream stream = LZMA_STREAM_INIT;
    // Concatenated streams are one entry, as xz -d reads them.
    if (const lzma_ret code = lzma_stream_decoder(&stream, kDecoderMemoryLimit, LZMA_CONCATENATED);
        code != LZMA_OK)
        return lzmaReason(code, stream);
    const std::unique_ptr<lzma_stream, LzmaEnd> ender(&stream);
    CountingSink counted(sink, entry.size);
    return runLzma(stream, m_image.data() + entry.dataOffset, entry.compressedSize, m_buffer.get(),
                   counted);
}

Result<void> StreamDecoder::decodeZstandard(const EntryRecord& entry, const ChunkSink& sink)
{
    const std::unique_ptr<ZSTD_DStream, decltype(&ZSTD_freeDStream)> stream(ZSTD_createDStream(),
                                                                            &ZSTD_freeDStream);
    if (!stream)
        return Failure{"out of memory"};
    ZSTD_inBuffer input{m_image.data() + entry.dataOffset, entry.compressedSize, 0};
    CountingSink counted(sink, entry.size);
    size_t code = 0;
    for (;;) {
        ZSTD_outBuffer output{m_buffer.get(), kChunk, 0};
        code = ZSTD_decompressStream(stream.get(), &output, &input);
        if (ZSTD_isError(code)) {
            if (ZSTD_getErrorCode(code) == ZSTD_error_frameParameter_windowTooLarge)
                return Failure{"needs too much memory to decode"};
            return Failure{"damaged data"};
        }
        if (Result<void> written = counted(m_buffer.get(), output.pos); !written)
            return written;
        if (input.pos == input.size) {
            // 0: the last frame is complete and all of it handed out. (Asking again after that,
            // as when the output filled the buffer exactly, would start a new frame.)
            if (code == 0)
                break;
            // Room left and nothing more to read: the last frame is cut short.
            if (output.pos < kChunk)
                return Failure{kFewer};
        }
    }
    return counted.complete() ? Result<void>() : Failure{kFewer};
}

Result<void> StreamDecoder::decodeDeflate64(const EntryRecord& entry, const ChunkSink& sink)
{
    if (!m_deflate64) {
        const Unarr* api = unarr();
        if (api == nullptr)
            return Failure{std::string("unsupported compression method Deflate64 (") +
                           CORVANTA_UNARR_LIBRARY + " cannot be loaded)"};
        auto reader = std::make_unique<Deflate64Reader>();
        reader->api = api;
        reader->stream = api->openMemory(m_image.data(), m_image.size());
        if (reader->stream != nullptr)
            reader->archive = api->openZipArchive(reader->stream, false);
        if (reader->archive == nullptr)
            return Failure{"damaged data"};
        m_deflate64 = std::move(reader);
    }
    const Unarr& api = *m_deflate64->api;
    ar_archive* archive = m_deflate64->archive;
    if (!api.parseEntryAt(archive, static_cast<off64_t>(entry.centralOffset)) ||
        api.entryGetSize(archive) != entry.size)
        return Failure{"damaged data"};
    CountingSink counted(sink, entry.size);
    for (uint64_t left = entry.size; left > 0;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, kChunk));
        if (!api.entryUncompress(archive, m_buffer.get(), n))
            return Failure{"damaged data"};
        if (Result<void> written = counted(m_buffer.get(), n); !written)
            return written;
        left -= n;
    }
    return {};
}

} // namespace corvanta::extractor
