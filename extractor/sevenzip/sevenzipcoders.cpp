#include "sevenzip/sevenzipcoders.h"

#include "common/cryptography.h"
#include "common/words.h"
#include "sevenzip/bcj2decoder.h"
#include "sevenzip/lzma2runs.h"
#include "sevenzip/ppmd7decoder.h"
#include "zip/zipmethods.h"

#include <algorithm>
#include <array>
#include <brotli/decode.h>
#include <bzlib.h>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <lz4frame.h>
#include <lzma.h>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <zlib.h>
#include <zstd.h>

namespace corvanta::extractor::sevenzip {

namespace {

constexpr size_t kInputChunk = size_t(1) << 16;
constexpr const char* kDamaged = "damaged data";

Failure unsupported(uint64_t method)
{
    return Failure{"unsupported method " + methodName(method)};
}

// A coder that decodes its one input with a library's streaming decoder: the input is pulled
// into a buffer as the library takes it; the output stops at the coder's declared size.
class StreamCoder : public Coder
{
public:
    StreamCoder(ChunkSource input, uint64_t outputSize)
        : m_input(std::move(input)), m_outputSize(outputSize),
          m_buffer(std::make_unique<uint8_t[]>(kInputChunk))
    {
    }

    Result<size_t> read(uint8_t* buffer, size_t capacity) final
    {
        if (m_given == m_outputSize)
            return size_t(0);
        if (m_ended)
            return Failure{kDamaged};
        capacity = static_cast<size_t>(std::min<uint64_t>(capacity, m_outputSize - m_given));
        for (;;) {
            if (m_at == m_end && !m_inputEnded) {
                Result<size_t> got = m_input(m_buffer.get(), kInputChunk);
                if (!got)
                    return Failure{got.reason()};
                m_at = 0;
                m_end = got.value();
                m_inputEnded = got.value() == 0;
            }
            size_t consumed = 0, produced = 0;
            m_movedInside = false;
            Result<bool> ended = step(m_buffer.get() + m_at, m_end - m_at, m_inputEnded, consumed,
                                      buffer, capacity, produced);
            if (!ended)
                return Failure{ended.reason()};
            m_at += consumed;
            m_given += produced;
            if (ended.value()) {
                m_ended = true;
                if (produced == 0)
                    return Failure{kDamaged}; // ends before its declared size
                return produced;
            }
            if (produced > 0)
                return produced;
            if (consumed == 0 && !m_movedInside && (m_inputEnded || m_at < m_end))
                return Failure{kDamaged}; // no progress: the input ends inside the stream
        }
    }

protected:
    // Decodes some of in into out: how much of each it took and gave; true once the stream
    // ended.
    virtual Result<bool> step(const uint8_t* in, size_t inSize, bool inputEnded, size_t& consumed,
                              uint8_t* out, size_t capacity, size_t& produced) = 0;
    // Set by a step that took bytes it had kept from before, though none of in.
    bool m_movedInside = false;

private:
    ChunkSource m_input;
    const uint64_t m_outputSize;
    std::unique_ptr<uint8_t[]> m_buffer;
    size_t m_at = 0;
    size_t m_end = 0;
    bool m_inputEnded = false;
    bool m_ended = false;
    uint64_t m_given = 0;
};

class CopyCoder final : public Coder
{
public:
    CopyCoder(ChunkSource input, uint64_t outputSize)
        : m_input(std::move(input)), m_left(outputSize)
    {
    }
    Result<size_t> read(uint8_t* buffer, size_t capacity) override
    {
        if (m_left == 0)
            return size_t(0);
        Result<size_t> got =
            m_input(buffer, static_cast<size_t>(std::min<uint64_t>(capacity, m_left)));
        if (!got)
            return got;
        if (got.value() == 0)
            return Failure{kDamaged};
        m_left -= got.value();
        return got;
    }

private:
    ChunkSource m_input;
    uint64_t m_left;
};

// liblzma's raw decoder over a chain of its filters, LZMA or LZMA2 last.
class LzmaCoder final : public StreamCoder
{
public:
    LzmaCoder(ChunkSource input, uint64_t outputSize) : StreamCoder(std::move(input), outputSize) {}
    ~LzmaCoder() override
    {
        lzma_end(&m_stream);
        for (void* options : m_options)
            std::free(options);
    }

    // Filters in decoding order of liblzma: the branch or delta filter first, LZMA last.
    Result<void> start(std::vector<lzma_filter> filters)
    {
        for (const lzma_filter& filter : filters)
            m_options.push_back(filter.options);
        filters.push_back({LZMA_VLI_UNKNOWN, nullptr});
        if (lzma_raw_decoder(&m_stream, filters.data()) != LZMA_OK)
            return Failure{"damaged coder properties"};
        return {};
    }

private:
    Result<bool> step(const uint8_t* in, size_t inSize, bool inputEnded, size_t& consumed,
                      uint8_t* out, size_t capacity, size_t& produced) override
    {
        m_stream.next_in = in;
        m_stream.avail_in = inSize;
        m_stream.next_out = out;
        m_stream.avail_out = capacity;
        const lzma_ret code = lzma_code(&m_stream, inputEnded ? LZMA_FINISH : LZMA_RUN);
        consumed = inSize - m_stream.avail_in;
        produced = capacity - m_stream.avail_out;
        if (code == LZMA_STREAM_END)
            return true;
        if (code == LZMA_MEMLIMIT_ERROR || code == LZMA_MEM_ERROR)
            return Failure{"not enough memory to decode"};
        if (code != LZMA_OK && code != LZMA_BUF_ERROR)
            return Failure{kDamaged};
        return false;
    }

    lzma_stream m_stream = LZMA_STREAM_INIT;
    std::vector<void*> m_options;
};

class DeflateCoder final : public StreamCoder
{
public:
    DeflateCoder(ChunkSource input, uint64_t outputSize) : StreamCoder(std::move(input), outputSize)
    {
        m_ready = inflateInit2(&m_stream, -15) == Z_OK;
    }
    ~DeflateCoder() override
    {
        if (m_ready)
            inflateEnd(&m_stream);
    }
    bool ready() const { return m_ready; }

private:
    Result<bool> step(const uint8_t* in, size_t inSize, bool, size_t& consumed, uint8_t* out,
                      size_t capacity, size_t& produced) override
    {
        m_stream.next_in = const_cast<Bytef*>(in);
        m_stream.avail_in = static_cast<uInt>(std::min<size_t>(inSize, UINT32_MAX));
        m_stream.next_out = out;
        m_stream.avail_out = static_cast<uInt>(std::min<size_t>(capacity, UINT32_MAX));
        const uInt inBefore = m_stream.avail_in, outBefore = m_stream.avail_out;
        const int code = inflate(&m_stream, Z_NO_FLUSH);
        consumed = inBefore - m_stream.avail_in;
        produced = outBefore - m_stream.avail_out;
        if (code == Z_STREAM_END)
            return true;
        if (code != Z_OK && code != Z_BUF_ERROR)
            return Failure{kDamaged};
        return false;
    }

    z_stream m_stream{};
    bool m_ready = false;
};

class Bzip2Coder final : public StreamCoder
{
public:
    Bzip2Coder(ChunkSource input, uint64_t outputSize) : StreamCoder(std::move(input), outputSize)
    {
        m_ready = BZ2_bzDecompressInit(&m_stream, 0, 0) == BZ_OK;
    }
    ~Bzip2Coder() override
    {
        if (m_ready)
            BZ2_bzDecompressEnd(&m_stream);
    }
    bool ready() const { return m_ready; }

private:
    Result<bool> step(const uint8_t* in, size_t inSize, bool, size_t& consumed, uint8_t* out,
                      size_t capacity, size_t& produced) override
    {
        m_stream.next_in = reinterpret_cast<char*>(const_cast<uint8_t*>(in));
        m_stream.avail_in = static_cast<unsigned>(std::min<size_t>(inSize, UINT32_MAX));
        m_stream.next_out = reinterpret_cast<char*>(out);
        m_stream.avail_out = static_cast<unsigned>(std::min<size_t>(capacity, UINT32_MAX));
        const unsigned inBefore = m_stream.avail_in, outBefore = m_stream.avail_out;
        int code = BZ2_bzDecompress(&m_stream);
        consumed = inBefore - m_stream.avail_in;
        produced = outBefore - m_stream.avail_out;
        if (code == BZ_STREAM_END) {
            // 7-Zip writes one bzip2 stream per thread, one after the other.
            BZ2_bzDecompressEnd(&m_stream);
            m_stream = bz_stream{};
            m_ready = BZ2_bzDecompressInit(&m_stream, 0, 0) == BZ_OK;
            if (!m_ready)
                return Failure{"not enough memory to decode"};
            code = BZ_OK;
            m_streamEnded = true;
            return false;
        }
        if (code != BZ_OK)
            return m_streamEnded && consumed == 0 ? Result<bool>(true) : Failure{kDamaged};
        if (consumed > 0)
            m_streamEnded = false;
        return false;
    }

    bz_stream m_stream{};
    bool m_ready = false;
    bool m_streamEnded = false;
};

class ZstandardCoder final : public StreamCoder
{
public:
    ZstandardCoder(ChunkSource input, uint64_t outputSize, uint64_t memoryLimit)
        : StreamCoder(std::move(input), outputSize), m_stream(ZSTD_createDStream())
    {
        if (m_stream) {
            // A window no larger than the memory limit, whatever the frame asks for.
            unsigned log = 10;
            while (log < 31 && (uint64_t(1) << (log + 1)) <= memoryLimit)
                ++log;
            ZSTD_DCtx_setParameter(m_stream, ZSTD_d_windowLogMax, static_cast<int>(log));
        }
    }
    ~ZstandardCoder() override { ZSTD_freeDStream(m_stream); }
    bool ready() const { return m_stream != nullptr; }

private:
    Result<bool> step(const uint8_t* in, size_t inSize, bool inputEnded, size_t& consumed,
                      uint8_t* out, size_t capacity, size_t& produced) override
    {
        ZSTD_inBuffer input{in, inSize, 0};
        ZSTD_outBuffer output{out, capacity, 0};
        const size_t code = ZSTD_decompressStream(m_stream, &output, &input);
        consumed = input.pos;
        produced = output.pos;
        if (ZSTD_isError(code)) {
            return Failure{kDamaged};
        }
        // Frames follow one another; the data end with the input after a whole frame.
        return code == 0 && inputEnded && consumed == inSize && produced == 0;
    }

    ZSTD_DStream* m_stream;
};

class Lz4Coder final : public StreamCoder
{
public:
    Lz4Coder(ChunkSource input, uint64_t outputSize) : StreamCoder(std::move(input), outputSize)
    {
        if (LZ4F_isError(LZ4F_createDecompressionContext(&m_context, LZ4F_VERSION)))
            m_context = nullptr;
    }
    ~Lz4Coder() override { LZ4F_freeDecompressionContext(m_context); }
    bool ready() const { return m_context != nullptr; }

private:
    Result<bool> step(const uint8_t* in, size_t inSize, bool inputEnded, size_t& consumed,
                      uint8_t* out, size_t capacity, size_t& produced) override
    {
        size_t outSize = capacity, inTaken = inSize;
        const size_t code = LZ4F_decompress(m_context, out, &outSize, in, &inTaken, nullptr);
        consumed = inTaken;
        produced = outSize;
        if (LZ4F_isError(code))
            return Failure{kDamaged};
        return code == 0 && inputEnded && consumed == inSize && produced == 0;
    }

    LZ4F_dctx* m_context = nullptr;
};

// Brotli as the forks write it: plain, or in frames that each start with a skippable-frame
// header of 16 bytes (magic, its size 8, the frame's compressed size, "BR", the size in 64 KB).
class BrotliCoder final : public StreamCoder
{
public:
    BrotliCoder(ChunkSource input, uint64_t outputSize)
        : StreamCoder(std::move(input), outputSize),
          m_state(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr))
    {
    }
    ~BrotliCoder() override { BrotliDecoderDestroyInstance(m_state); }
    bool ready() const { return m_state != nullptr; }

private:
    static constexpr uint32_t kFrameMagic = 0x184D2A50;
    static constexpr size_t kFrameHeader = 16;

    Result<bool> step(const uint8_t* in, size_t inSize, bool inputEnded, size_t& consumed,
                      uint8_t* out, size_t capacity, size_t& produced) override
    {
        consumed = produced = 0;
        if (m_betweenStreams) {
            // Gather the possible frame header.
            while (m_header.size() < kFrameHeader && consumed < inSize)
                m_header.push_back(in[consumed++]);
            if (m_header.empty() && inputEnded)
                return m_streams > 0;
            if (m_header.size() < 4 && !inputEnded)
                return false;
            uint32_t magic = 0;
            if (m_header.size() >= 4)
                std::memcpy(&magic, m_header.data(), 4);
            if (magic == kFrameMagic) {
                if (m_header.size() < kFrameHeader) {
                    if (inputEnded)
                        return Failure{kDamaged};
                    return false;
                }
                m_header.clear();
            } else {
                m_pending = std::move(m_header); // a plain stream begins here
                m_header.clear();
            }
            m_betweenStreams = false;
            m_movedInside = true;
            return false;
        }
        const uint8_t* next = in;
        size_t available = inSize;
        if (!m_pending.empty()) {
            next = m_pending.data();
            available = m_pending.size();
        }
        uint8_t* nextOut = out;
        size_t room = capacity;
        const BrotliDecoderResult code =
            BrotliDecoderDecompressStream(m_state, &available, &next, &room, &nextOut, nullptr);
        produced = capacity - room;
        if (!m_pending.empty()) {
            m_movedInside = available < m_pending.size();
            m_pending.erase(m_pending.begin(),
                            m_pending.begin() +
                                static_cast<ptrdiff_t>(m_pending.size() - available));
        } else {
            consumed = inSize - available;
        }
        if (code == BROTLI_DECODER_RESULT_ERROR)
            return Failure{kDamaged};
        if (code == BROTLI_DECODER_RESULT_SUCCESS) {
            ++m_streams;
            BrotliDecoderDestroyInstance(m_state);
            m_state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
            if (!m_state)
                return Failure{"not enough memory to decode"};
            m_betweenStreams = true;
            if (!m_pending.empty())
                m_header = std::move(m_pending);
            m_pending.clear();
            return false;
        }
        if (code == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && inputEnded && consumed == inSize &&
            m_pending.empty())
            return Failure{kDamaged};
        return false;
    }

    BrotliDecoderState* m_state;
    bool m_betweenStreams = true;
    unsigned m_streams = 0;
    std::vector<uint8_t> m_header;
    std::vector<uint8_t> m_pending; // bytes read as a possible header that start a stream
};

// liblzma runs its branch and delta filters only in front of LZMA: bytes that are not LZMA data
// are handed to it as LZMA2 chunks stored uncompressed (a control byte, the size less one in
// two bytes big-endian, the bytes), ended by a zero byte.
ChunkSource asStoredLzma2(ChunkSource input)
{
    struct State
    {
        ChunkSource input;
        std::vector<uint8_t> chunk;
        size_t at = 0;
        bool first = true;
        bool ended = false;
    };
    auto state = std::make_shared<State>();
    state->input = std::move(input);
    return [state](uint8_t* buffer, size_t capacity) -> Result<size_t> {
        State& s = *state;
        if (s.at == s.chunk.size()) {
            if (s.ended)
                return size_t(0);
            constexpr size_t kMostStored = size_t(1) << 16;
            s.chunk.resize(3 + kMostStored);
            size_t filled = 0;
            while (filled < kMostStored) {
                Result<size_t> got = s.input(s.chunk.data() + 3 + filled, kMostStored - filled);
                if (!got)
                    return got;
                if (got.value() == 0)
                    break;
                filled += got.value();
            }
            s.at = 0;
            if (filled == 0) {
                s.chunk.assign(1, 0x00);
                s.ended = true;
            } else {
                s.chunk[0] = s.first ? 0x01 : 0x02; // the first resets the dictionary
                s.chunk[1] = static_cast<uint8_t>((filled - 1) >> 8);
                s.chunk[2] = static_cast<uint8_t>(filled - 1);
                s.chunk.resize(3 + filled);
                s.first = false;
            }
        }
        const size_t n = std::min(capacity, s.chunk.size() - s.at);
        std::memcpy(buffer, s.chunk.data() + s.at, n);
        s.at += n;
        return n;
    };
}

// ---- AES-256 as 7-Zip's coder writes it: the key a SHA-256 of the salt, the password in
// UTF-16LE and a counter, hashed 2^cycles times; CBC with the IV of the properties.

std::vector<uint8_t> utf16le(std::string_view utf8)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<uint8_t>(utf8[i]);
        uint32_t code = c;
        size_t length = 1;
        if (c >= 0xF0) {
            length = 4;
            code = c & 0x07;
        } else if (c >= 0xE0) {
            length = 3;
            code = c & 0x0F;
        } else if (c >= 0xC0) {
            length = 2;
            code = c & 0x1F;
        }
        if (i + length > utf8.size())
            length = 1, code = c;
        for (size_t k = 1; k < length; ++k)
            code = (code << 6) | (static_cast<uint8_t>(utf8[i + k]) & 0x3F);
        i += length;
        const auto put = [&out](uint32_t unit) {
            out.push_back(static_cast<uint8_t>(unit));
            out.push_back(static_cast<uint8_t>(unit >> 8));
        };
        if (code >= 0x10000) {
            code -= 0x10000;
            put(0xD800 | (code >> 10));
            put(0xDC00 | (code & 0x3FF));
        } else {
            put(code);
        }
    }
    return out;
}

struct AesProperties
{
    unsigned cycles = 0;
    std::vector<uint8_t> salt;
    std::array<uint8_t, crypto::kAesBlock> iv{};
};

Result<AesProperties> aesProperties(std::span<const uint8_t> data)
{
    AesProperties p;
    if (data.empty())
        return Failure{"damaged coder properties"};
    const uint8_t b0 = data[0];
    p.cycles = b0 & 0x3F;
    if ((b0 & 0xC0) == 0)
        return p;
    if (data.size() < 2)
        return Failure{"damaged coder properties"};
    const size_t saltSize = ((b0 >> 7) & 1) + (data[1] >> 4);
    const size_t ivSize = ((b0 >> 6) & 1) + (data[1] & 0x0F);
    if (data.size() != 2 + saltSize + ivSize)
        return Failure{"damaged coder properties"};
    p.salt.assign(data.begin() + 2, data.begin() + 2 + static_cast<ptrdiff_t>(saltSize));
    std::copy_n(data.begin() + 2 + static_cast<ptrdiff_t>(saltSize), ivSize, p.iv.begin());
    return p;
}

// A key is derived once per password, salt and count (a folder each may ask for the same).
Result<std::array<uint8_t, crypto::kSha256Size>> aesKey(const std::string& password,
                                                        const AesProperties& p)
{
    using Key = std::array<uint8_t, crypto::kSha256Size>;
    static std::mutex mutex;
    static std::map<std::tuple<std::string, std::vector<uint8_t>, unsigned>, Key> cache;
    const auto id = std::make_tuple(password, p.salt, p.cycles);
    {
        const std::lock_guard lock(mutex);
        if (const auto found = cache.find(id); found != cache.end())
            return found->second;
    }
    const std::vector<uint8_t> text = utf16le(password);
    Key key{};
    if (p.cycles == 0x3F) {
        std::vector<uint8_t> plain(p.salt);
        plain.insert(plain.end(), text.begin(), text.end());
        std::copy_n(plain.begin(), std::min(plain.size(), key.size()), key.begin());
    } else {
        crypto::Digest digest(crypto::Digest::Kind::Sha256);
        if (!digest.ok())
            return Failure{"cannot decrypt: the cryptography library is missing"};
        // Hashed a batch of rounds at a time: one call per round of a few bytes costs more than
        // the hashing.
        const size_t round = p.salt.size() + text.size() + 8;
        const uint64_t rounds = uint64_t(1) << p.cycles;
        constexpr uint64_t kBatch = 1024;
        std::vector<uint8_t> batch(round * static_cast<size_t>(std::min(rounds, kBatch)));
        for (uint64_t done = 0; done < rounds;) {
            const uint64_t now = std::min(rounds - done, kBatch);
            uint8_t* at = batch.data();
            for (uint64_t i = 0; i < now; ++i, at += round) {
                std::copy(p.salt.begin(), p.salt.end(), at);
                std::copy(text.begin(), text.end(), at + p.salt.size());
                const uint64_t counter = done + i;
                for (int b = 0; b < 8; ++b)
                    at[p.salt.size() + text.size() + static_cast<size_t>(b)] =
                        static_cast<uint8_t>(counter >> (8 * b));
            }
            digest.update({batch.data(), static_cast<size_t>(now) * round});
            done += now;
        }
        if (!digest.finish(key))
            return Failure{"cannot decrypt: the cryptography library is missing"};
    }
    const std::lock_guard lock(mutex);
    cache.emplace(id, key);
    return key;
}

class AesCoder final : public Coder
{
public:
    AesCoder(ChunkSource input, uint64_t outputSize, std::unique_ptr<crypto::AesCbcDecryptor> aes)
        : m_input(std::move(input)), m_left(outputSize), m_aes(std::move(aes))
    {
    }
    Result<size_t> read(uint8_t* buffer, size_t capacity) override
    {
        if (m_left == 0)
            return size_t(0);
        if (m_at == m_end) {
            m_at = m_end = 0;
            while (m_end < kInputChunk) {
                Result<size_t> got = m_input(m_buffer.data() + m_end, kInputChunk - m_end);
                if (!got)
                    return got;
                if (got.value() == 0)
                    break;
                m_end += got.value();
            }
            m_end -= m_end % crypto::kAesBlock;
            if (m_end == 0)
                return Failure{kDamaged};
            if (!m_aes->decrypt(m_buffer.data(), m_end))
                return Failure{"cannot decrypt"};
        }
        const size_t n = static_cast<size_t>(std::min<uint64_t>({capacity, m_end - m_at, m_left}));
        std::memcpy(buffer, m_buffer.data() + m_at, n);
        m_at += n;
        m_left -= n;
        return n;
    }

private:
    ChunkSource m_input;
    uint64_t m_left;
    std::unique_ptr<crypto::AesCbcDecryptor> m_aes;
    std::vector<uint8_t> m_buffer = std::vector<uint8_t>(kInputChunk);
    size_t m_at = 0;
    size_t m_end = 0;
};

// ---- Coders from liblzma: LZMA and LZMA2, the branch filters and Delta.

std::optional<lzma_vli> lzmaFilterOf(uint64_t method)
{
    switch (method) {
    case kX86:
        return LZMA_FILTER_X86;
    case kPowerPc:
        return LZMA_FILTER_POWERPC;
    case kIa64:
        return LZMA_FILTER_IA64;
    case kArm:
        return LZMA_FILTER_ARM;
    case kArmThumb:
        return LZMA_FILTER_ARMTHUMB;
    case kSparc:
        return LZMA_FILTER_SPARC;
#ifdef LZMA_FILTER_ARM64
    case kArm64:
        return LZMA_FILTER_ARM64;
#endif
#ifdef LZMA_FILTER_RISCV
    case kRiscV:
        return LZMA_FILTER_RISCV;
#endif
    case kDelta:
        return LZMA_FILTER_DELTA;
    default:
        return std::nullopt;
    }
}

uint64_t lzma2Dictionary(uint8_t property)
{
    if (property >= 40)
        return UINT32_MAX;
    return uint64_t(2 | (property & 1)) << (property / 2 + 11);
}

// The LZMA or LZMA2 filter of the properties, its dictionary no larger than the output needs.
Result<lzma_filter> lzmaFilter(uint64_t method, std::span<const uint8_t> properties,
                               uint64_t output)
{
    lzma_filter filter{method == kLzma ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA2, nullptr};
    if (lzma_properties_decode(&filter, nullptr, properties.data(), properties.size()) != LZMA_OK)
        return Failure{"damaged coder properties"};
    auto* options = static_cast<lzma_options_lzma*>(filter.options);
    options->dict_size = static_cast<uint32_t>(std::clamp<uint64_t>(
        std::min<uint64_t>(options->dict_size, output), LZMA_DICT_SIZE_MIN, options->dict_size));
#ifdef LZMA_FILTER_LZMA1EXT
    // LZMA ends at its known size (7-Zip writes no end marker), so a filter after it is told
    // where its input ends and gives its last bytes.
    if (method == kLzma) {
        filter.id = LZMA_FILTER_LZMA1EXT;
        options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
        options->ext_size_low = static_cast<uint32_t>(output);
        options->ext_size_high = static_cast<uint32_t>(output >> 32);
    }
#endif
    return filter;
}

Result<lzma_filter> branchFilter(uint64_t method, std::span<const uint8_t> properties)
{
    const std::optional<lzma_vli> id = lzmaFilterOf(method);
    if (!id)
        return unsupported(method);
    lzma_filter filter{*id, nullptr};
    if (method == kDelta) {
        auto* delta = static_cast<lzma_options_delta*>(std::calloc(1, sizeof(lzma_options_delta)));
        if (!delta)
            return Failure{"not enough memory to decode"};
        delta->type = LZMA_DELTA_TYPE_BYTE;
        delta->dist = properties.empty() ? 1 : properties[0] + 1u;
        filter.options = delta;
    } else if (properties.size() == 4) {
        auto* bcj = static_cast<lzma_options_bcj*>(std::calloc(1, sizeof(lzma_options_bcj)));
        if (!bcj)
            return Failure{"not enough memory to decode"};
        bcj->start_offset =
            static_cast<uint32_t>(properties[0] | properties[1] << 8 | properties[2] << 16 |
                                  uint32_t(properties[3]) << 24);
        filter.options = bcj;
    } else if (!properties.empty()) {
        return Failure{"damaged coder properties"};
    }
    return filter;
}

class PushedCoder final : public Coder
{
public:
    PushedCoder(std::function<Result<void>(const ChunkSink&)> produce, uint64_t outputSize)
        : m_left(outputSize)
    {
        m_thread = std::thread([this, produce = std::move(produce)] {
            Result<void> done = produce([this](const uint8_t* data, size_t size) -> Result<void> {
                std::unique_lock lock(m_mutex);
                m_space.wait(lock, [&] { return m_stop || m_queued < kAhead; });
                if (m_stop)
                    return Failure{"stopped"};
                m_chunks.emplace_back(data, data + size);
                m_queued += size;
                m_ready.notify_one();
                return {};
            });
            const std::lock_guard lock(m_mutex);
            m_finished = true;
            if (!done)
                m_failure = done.reason();
            m_ready.notify_one();
        });
    }
    ~PushedCoder() override
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
            m_space.notify_all();
        }
        m_thread.join();
    }
    bool readsAhead() const override { return true; }
    Result<size_t> read(uint8_t* buffer, size_t capacity) override
    {
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [&] { return !m_chunks.empty() || m_finished; });
        if (m_chunks.empty()) {
            if (!m_failure.empty())
                return Failure{m_failure};
            return m_left == 0 ? Result<size_t>(size_t(0)) : Failure{kDamaged};
        }
        std::vector<uint8_t>& chunk = m_chunks.front();
        const size_t n = std::min({capacity, chunk.size() - m_at});
        if (n > m_left)
            return Failure{kDamaged};
        std::memcpy(buffer, chunk.data() + m_at, n);
        m_at += n;
        m_left -= n;
        m_queued -= n;
        if (m_at == chunk.size()) {
            m_chunks.pop_front();
            m_at = 0;
        }
        m_space.notify_one();
        return n;
    }

private:
    static constexpr size_t kAhead = size_t(2) << 20;
    uint64_t m_left;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::condition_variable m_space;
    std::deque<std::vector<uint8_t>> m_chunks;
    size_t m_at = 0;
    size_t m_queued = 0;
    bool m_finished = false;
    bool m_stop = false;
    std::string m_failure;
    std::thread m_thread;
};

// A coder around one of our own decoders, whose read already keeps to the coder's rules.
template <typename Decoder> class DecoderCoder final : public Coder
{
public:
    explicit DecoderCoder(std::unique_ptr<Decoder> decoder) : m_decoder(std::move(decoder)) {}
    Result<size_t> read(uint8_t* buffer, size_t capacity) override
    {
        return m_decoder->read(buffer, capacity);
    }

private:
    std::unique_ptr<Decoder> m_decoder;
};

template <typename Made> Result<std::unique_ptr<Coder>> readyOrFailure(std::unique_ptr<Made> coder)
{
    if (!coder->ready())
        return Failure{"not enough memory to decode"};
    return std::unique_ptr<Coder>(std::move(coder));
}

} // namespace

std::string methodName(uint64_t method)
{
    switch (method) {
    case kCopy:
        return "Copy";
    case kDelta:
        return "Delta";
    case kX86:
        return "BCJ";
    case kBcj2:
        return "BCJ2";
    case kPowerPc:
        return "PPC";
    case kIa64:
        return "IA64";
    case kArm:
        return "ARM";
    case kArmThumb:
        return "ARMT";
    case kSparc:
        return "SPARC";
    case kArm64:
        return "ARM64";
    case kRiscV:
        return "RISCV";
    case kLzma:
        return "LZMA";
    case kLzma2:
        return "LZMA2";
    case kPpmd:
        return "PPMd";
    case kDeflate:
        return "Deflate";
    case kDeflate64:
        return "Deflate64";
    case kBzip2:
        return "BZip2";
    case kAes256:
        return "7zAES";
    case kZstandard:
        return "Zstandard";
    case kBrotli:
        return "Brotli";
    case kLz4:
        return "LZ4";
    default: {
        char text[24];
        std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(method));
        return text;
    }
    }
}

uint64_t coderMemory(uint64_t method, std::span<const uint8_t> properties, uint64_t output)
{
    constexpr uint64_t kBuffers = uint64_t(1) << 20;
    switch (method) {
    case kLzma:
        if (properties.size() >= 5) {
            const uint64_t dictionary = properties[1] | properties[2] << 8 | properties[3] << 16 |
                                        uint64_t(properties[4]) << 24;
            return std::min(dictionary, output) + kBuffers;
        }
        return kBuffers;
    case kLzma2:
        return (properties.empty() ? 0 : std::min(lzma2Dictionary(properties[0]), output)) +
               kBuffers;
    case kPpmd:
        // The order, then the model's size.
        if (properties.size() >= 5)
            return (properties[1] | properties[2] << 8 | properties[3] << 16 |
                    uint64_t(properties[4]) << 24) +
                   kBuffers;
        return kBuffers;
    case kBzip2:
        return 4 * kBuffers;
    case kZstandard:
    case kBrotli:
        return std::min<uint64_t>(output, uint64_t(128) << 20) + kBuffers;
    case kLz4:
        return 5 * kBuffers;
    default:
        return kBuffers / 4;
    }
}

Result<std::unique_ptr<Coder>> makeBcj2Coder(CoderInputs& inputs)
{
    if (inputs.inputs.size() != 4)
        return Failure{"damaged archive: coder BCJ2 with " + std::to_string(inputs.inputs.size()) +
                       " inputs"};
    return std::unique_ptr<Coder>(std::make_unique<DecoderCoder<Bcj2Decoder>>(
        std::make_unique<Bcj2Decoder>(std::move(inputs.inputs[0]), std::move(inputs.inputs[1]),
                                      std::move(inputs.inputs[2]), std::move(inputs.inputs[3]),
                                      inputs.outputSize)));
}

Result<std::unique_ptr<Coder>> makePpmdCoder(CoderInputs& inputs)
{
    Result<std::unique_ptr<Ppmd7Decoder>> decoder =
        Ppmd7Decoder::create(inputs.properties, std::move(inputs.inputs[0]), inputs.outputSize);
    if (!decoder)
        return Failure{decoder.reason()};
    return std::unique_ptr<Coder>(
        std::make_unique<DecoderCoder<Ppmd7Decoder>>(std::move(decoder.value())));
}

std::unique_ptr<Coder> makeParallelLzma2Coder(CoderInputs& inputs)
{
    // A stream without resets is one run: the one-thread decoder reads it as well.
    if (inputs.properties.empty() || !hasDictionaryResets(inputs.mappedInput))
        return nullptr;
    return pushedCoder(
        [property = inputs.properties[0], packed = inputs.mappedInput, threads = inputs.threads,
         limit = inputs.memoryLimit](const ChunkSink& sink) {
            return decodeLzma2Runs(property, packed, threads, limit, sink);
        },
        inputs.outputSize);
}

std::unique_ptr<Coder> pushedCoder(std::function<Result<void>(const ChunkSink&)> produce,
                                   uint64_t outputSize)
{
    return std::make_unique<PushedCoder>(std::move(produce), outputSize);
}

std::unique_ptr<Coder> readAhead(std::unique_ptr<Coder> coder, uint64_t outputSize)
{
    if (coder->readsAhead())
        return coder;
    return pushedCoder(
        [coder = std::shared_ptr<Coder>(std::move(coder))](const ChunkSink& sink) -> Result<void> {
            std::vector<uint8_t> buffer(size_t(1) << 20);
            for (;;) {
                Result<size_t> got = coder->read(buffer.data(), buffer.size());
                if (!got)
                    return Failure{got.reason()};
                if (got.value() == 0)
                    return {};
                if (Result<void> taken = sink(buffer.data(), got.value()); !taken)
                    return taken;
            }
        },
        outputSize);
}

Result<std::unique_ptr<Coder>> makeFilteredLzmaCoder(CoderInputs filterInputs, CoderInputs lzma)
{
    if (lzma.inputs.size() != 1)
        return Failure{"damaged archive: coder " + methodName(lzma.method) + " with " +
                       std::to_string(lzma.inputs.size()) + " inputs"};
    if (const uint64_t needed = coderMemory(lzma.method, lzma.properties, lzma.outputSize);
        lzma.memoryLimit > 0 && needed > lzma.memoryLimit)
        return Failure{kNeedsMemoryWords + megabytes(needed) + " of memory to decode"};
    Result<lzma_filter> branch = branchFilter(filterInputs.method, filterInputs.properties);
    if (!branch)
        return Failure{branch.reason()};
    Result<lzma_filter> filter = lzmaFilter(lzma.method, lzma.properties, lzma.outputSize);
    if (!filter) {
        std::free(branch->options);
        return Failure{filter.reason()};
    }
    auto coder = std::make_unique<LzmaCoder>(std::move(lzma.inputs[0]), filterInputs.outputSize);
    if (Result<void> started = coder->start({branch.value(), filter.value()}); !started)
        return Failure{started.reason()};
    return std::unique_ptr<Coder>(std::move(coder));
}

Result<std::unique_ptr<Coder>> makeCoder(CoderInputs in)
{
    const uint64_t method = in.method;
    if (method == kBcj2)
        return makeBcj2Coder(in);
    if (in.inputs.size() != 1)
        return Failure{"damaged archive: coder " + methodName(method) + " with " +
                       std::to_string(in.inputs.size()) + " inputs"};
    if (const uint64_t needed = coderMemory(method, in.properties, in.outputSize);
        in.memoryLimit > 0 && needed > in.memoryLimit)
        return Failure{kNeedsMemoryWords + megabytes(needed) + " of memory to decode"};
    ChunkSource& input = in.inputs[0];
    switch (method) {
    case kCopy:
        return std::unique_ptr<Coder>(std::make_unique<CopyCoder>(std::move(input), in.outputSize));
    case kLzma:
    case kLzma2: {
        if (method == kLzma2 && in.threads > 1 && !in.mappedInput.empty()) {
            if (std::unique_ptr<Coder> parallel = makeParallelLzma2Coder(in))
                return parallel;
        }
        Result<lzma_filter> filter = lzmaFilter(method, in.properties, in.outputSize);
        if (!filter)
            return Failure{filter.reason()};
        auto coder = std::make_unique<LzmaCoder>(std::move(input), in.outputSize);
        if (Result<void> started = coder->start({filter.value()}); !started)
            return Failure{started.reason()};
        return std::unique_ptr<Coder>(std::move(coder));
    }
    case kPpmd:
        return makePpmdCoder(in);
    case kDeflate64: {
        // unarr's decoder, as the ZIP reader has it: it reads the packed data whole.
        const uint64_t packedSize = in.packedSize;
        const uint64_t outputSize = in.outputSize;
        return pushedCoder(
            [input = std::move(input), packedSize, outputSize](const ChunkSink& sink) {
                return decodeDeflate64(input, packedSize, outputSize, sink);
            },
            outputSize);
    }
    case kDeflate:
        return readyOrFailure(std::make_unique<DeflateCoder>(std::move(input), in.outputSize));
    case kBzip2:
        return readyOrFailure(std::make_unique<Bzip2Coder>(std::move(input), in.outputSize));
    case kZstandard:
        return readyOrFailure(std::make_unique<ZstandardCoder>(
            std::move(input), in.outputSize, in.memoryLimit > 0 ? in.memoryLimit : UINT64_MAX));
    case kLz4:
        return readyOrFailure(std::make_unique<Lz4Coder>(std::move(input), in.outputSize));
    case kBrotli:
        return readyOrFailure(std::make_unique<BrotliCoder>(std::move(input), in.outputSize));
    case kAes256: {
        if (in.password.empty())
            return Failure{"encrypted; no password given"};
        Result<AesProperties> properties = aesProperties(in.properties);
        if (!properties)
            return Failure{properties.reason()};
        Result<std::array<uint8_t, crypto::kSha256Size>> key =
            aesKey(in.password, properties.value());
        if (!key)
            return Failure{key.reason()};
        auto aes = std::make_unique<crypto::AesCbcDecryptor>(key.value(), properties->iv);
        if (!aes->ok())
            return Failure{"cannot decrypt: the cryptography library is missing"};
        return std::unique_ptr<Coder>(
            std::make_unique<AesCoder>(std::move(input), in.outputSize, std::move(aes)));
    }
    default: {
        // A branch or delta filter, over any other coder's output.
        Result<lzma_filter> filter = branchFilter(method, in.properties);
        if (!filter)
            return Failure{filter.reason()};
        auto coder = std::make_unique<LzmaCoder>(asStoredLzma2(std::move(input)), in.outputSize);
        lzma_filter stored{LZMA_FILTER_LZMA2, nullptr};
        auto* options = static_cast<lzma_options_lzma*>(std::calloc(1, sizeof(lzma_options_lzma)));
        if (!options) {
            std::free(filter->options);
            return Failure{"not enough memory to decode"};
        }
        options->dict_size = LZMA_DICT_SIZE_MIN;
        stored.options = options;
        if (Result<void> started = coder->start({filter.value(), stored}); !started)
            return Failure{started.reason()};
        return std::unique_ptr<Coder>(std::move(coder));
    }
    }
}

} // namespace corvanta::extractor::sevenzip
