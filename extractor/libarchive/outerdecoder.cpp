#include "libarchive/outerdecoder.h"

#include "archiveformats.h"
#include "common/filebytes.h"
#include "common/process.h"
#include "common/progress.h"
#include "common/xzdecoder.h"
#include "libarchive/decodermemory.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <isa-l/igzip_lib.h>
#include <lzma.h>
#include <memory>
#include <system_error>
#include <unistd.h>
#include <zstd.h>

namespace corvanta::extractor {

namespace {

constexpr size_t kInputChunk = size_t(256) << 10;
// Small pieces, few in flight: every page of a fresh piece costs a page fault on first touch,
// and on a virtual machine that is dear; handing pieces over is cheap.
constexpr size_t kPiece = size_t(256) << 10;
// Decoded pieces waiting for the reader at most.
constexpr size_t kInFlight = 4;
// zstd's window: 128 MB (its own default limit), within the process's 200 MB with the queues.
constexpr int kZstdWindowLog = 27;

struct ZstdFree
{
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

} // namespace

OuterCompression outerCompression(const uint8_t* start, size_t size)
{
    using base::ArchiveFormat;
    const std::span<const uint8_t> head(start, size);
    // A gzip member's header is 10 bytes; only Deflate (method 8) is decoded here.
    if (size >= 10 && start[2] == 8 && startsLike(base::formatFacts(ArchiveFormat::TarGzip), head))
        return OuterCompression::Gzip;
    if (startsLike(base::formatFacts(ArchiveFormat::TarZstd), head))
        return OuterCompression::Zstd;
    if (startsLike(base::formatFacts(ArchiveFormat::TarXz), head))
        return OuterCompression::Xz;
    return OuterCompression::None;
}

OuterDecoder::OuterDecoder(int fd, uint64_t size, OuterCompression kind, Progress* progress,
                           unsigned threads)
    : m_fd(fd), m_size(size), m_kind(kind), m_progress(progress), m_threads(threads),
      m_input(kInputChunk)
{
    try {
        m_thread = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        fail("cannot start a thread");
        m_finished = true;
    }
}

OuterDecoder::~OuterDecoder()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

const uint8_t* OuterDecoder::next(size_t& size)
{
    std::unique_lock lock(m_mutex);
    // Kept at its size: the decoder fills it again without zeroing it first.
    if (!m_current.empty())
        m_spare.push_back(std::move(m_current));
    m_changed.wait(lock, [&] { return !m_ready.empty() || m_finished; });
    if (m_ready.empty()) {
        m_failureTold = !m_failure.empty();
        size = 0;
        return nullptr;
    }
    m_current = std::move(m_ready.front());
    m_ready.pop_front();
    m_changed.notify_all();
    size = m_current.size();
    return m_current.data();
}

std::string OuterDecoder::failure()
{
    std::lock_guard lock(m_mutex);
    return m_failure;
}

std::string OuterDecoder::finish()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_failureTold)
            return {};
    }
    size_t size = 1;
    while (size > 0)
        next(size);
    return failure();
}

void OuterDecoder::fail(std::string reason)
{
    std::lock_guard lock(m_mutex);
    if (m_failure.empty())
        m_failure = std::move(reason);
}

void OuterDecoder::run()
{
    if (m_kind == OuterCompression::Gzip)
        decodeGzip();
    else if (m_kind == OuterCompression::Zstd)
        decodeZstd();
    else
        decodeXz();
    {
        std::lock_guard lock(m_mutex);
        m_finished = true;
    }
    m_changed.notify_all();
}

ssize_t OuterDecoder::refill()
{
    if (m_inputAt > 0) {
        std::memmove(m_input.data(), m_input.data() + m_inputAt, m_inputEnd - m_inputAt);
        m_inputEnd -= m_inputAt;
        m_inputAt = 0;
    }
    const size_t want = static_cast<size_t>(
        std::min<uint64_t>(m_input.size() - m_inputEnd, m_size - std::min(m_size, m_fileOffset)));
    if (want == 0)
        return 0;
    ssize_t n;
    do {
        n = readAt(m_fd, m_input.data() + m_inputEnd, want, m_fileOffset);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        fail("cannot read the archive: " + errorText(errno));
        return -1;
    }
    m_inputEnd += static_cast<size_t>(n);
    m_fileOffset += static_cast<uint64_t>(n);
    if (m_progress != nullptr)
        m_progress->add(static_cast<uint64_t>(n));
    return n;
}

bool OuterDecoder::refillWhenEmpty(bool& atEnd)
{
    if (m_inputAt < m_inputEnd || atEnd)
        return true;
    const ssize_t n = refill();
    atEnd = n == 0;
    return n >= 0;
}

bool OuterDecoder::handOver(std::vector<uint8_t>& piece)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_ready.size() < kInFlight || m_stop; });
    if (m_stop)
        return false;
    m_ready.push_back(std::move(piece));
    piece.clear();
    if (!m_spare.empty()) {
        piece = std::move(m_spare.back());
        m_spare.pop_back();
    }
    m_changed.notify_all();
    return true;
}

bool OuterDecoder::handOverRest(std::vector<uint8_t>& piece, size_t filled)
{
    piece.resize(filled);
    return filled == 0 || handOver(piece);
}

bool OuterDecoder::handOverWhenFull(std::vector<uint8_t>& piece, size_t& filled)
{
    if (filled < kPiece)
        return true;
    filled = 0;
    return handOver(piece);
}

bool OuterDecoder::failAfter(std::vector<uint8_t>& piece, size_t filled, std::string reason)
{
    if (handOverRest(piece, filled))
        fail(std::move(reason));
    return false;
}

// One gzip member after the other, as gzip -d reads them; bytes after the last member that do
// not start another are ignored, as libarchive's filter ignores them.
bool OuterDecoder::decodeGzip()
{
    const auto state = std::make_unique<inflate_state>();
    std::vector<uint8_t> piece;
    size_t filled = 0;
    bool inMember = false;
    bool stalled = false;
    for (;;) {
        if (!inMember) {
            while (m_inputEnd - m_inputAt < 2) {
                const ssize_t n = refill();
                if (n < 0)
                    return false;
                if (n == 0)
                    break;
            }
            if (m_inputEnd - m_inputAt < 2 || m_input[m_inputAt] != 0x1F ||
                m_input[m_inputAt + 1] != 0x8B)
                break;
            isal_inflate_init(state.get());
            state->crc_flag = ISAL_GZIP;
            inMember = true;
        }
        if (m_inputAt == m_inputEnd || stalled) {
            const ssize_t n = refill();
            if (n < 0)
                return false;
            if (n == 0) {
                // A full input buffer that gives nothing is damage, not the file's end.
                return failAfter(piece, filled,
                                 m_inputEnd == m_input.size() ? "gzip decompression failed"
                                                              : "truncated gzip input");
            }
        }
        piece.resize(kPiece);
        state->next_in = m_input.data() + m_inputAt;
        state->avail_in = static_cast<uint32_t>(m_inputEnd - m_inputAt);
        state->next_out = piece.data() + filled;
        state->avail_out = static_cast<uint32_t>(kPiece - filled);
        const size_t before = m_inputAt + filled;
        const int code = isal_inflate(state.get());
        m_inputAt = m_inputEnd - state->avail_in;
        filled = kPiece - state->avail_out;
        // Neither input taken nor output given: it waits for more input than is at hand.
        stalled = m_inputAt + filled == before && state->block_state != ISAL_BLOCK_FINISH;
        if (code < 0) {
            return failAfter(piece, filled,
                             code == ISAL_INCORRECT_CHECKSUM ? "gzip checksum mismatch"
                                                             : "gzip decompression failed");
        }
        if (state->block_state == ISAL_BLOCK_FINISH)
            inMember = false;
        if (!handOverWhenFull(piece, filled))
            return false;
    }
    return handOverRest(piece, filled);
}

// zstd reads concatenated and skippable frames itself; the stream is whole when the last frame
// ended.
bool OuterDecoder::decodeZstd()
{
    const std::unique_ptr<ZSTD_DCtx, ZstdFree> context(ZSTD_createDCtx());
    if (!context) {
        fail("out of memory");
        return false;
    }
    ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, kZstdWindowLog);
    std::vector<uint8_t> piece;
    size_t filled = 0;
    size_t frameLeft = 0; // 0 when the last frame is complete
    bool atEnd = false;
    for (;;) {
        if (!refillWhenEmpty(atEnd))
            return false;
        piece.resize(kPiece);
        ZSTD_inBuffer in{m_input.data() + m_inputAt, m_inputEnd - m_inputAt, 0};
        ZSTD_outBuffer out{piece.data(), kPiece, filled};
        const size_t result = ZSTD_decompressStream(context.get(), &out, &in);
        // Called again after a frame's end with nothing new, it asks for the next frame's
        // header: only a call that took or gave bytes tells where the stream stands.
        if (ZSTD_isError(result) || in.pos > 0 || out.pos > filled)
            frameLeft = result;
        m_inputAt += in.pos;
        filled = out.pos;
        if (ZSTD_isError(frameLeft)) {
            return failAfter(piece, filled,
                             std::string("zstd decompression failed: ") +
                                 ZSTD_getErrorName(frameLeft));
        }
        const bool full = filled == kPiece;
        if (full) {
            if (!handOver(piece))
                return false;
            filled = 0;
        }
        // At the end of the file, zstd is called until it has nothing more to give out.
        if (atEnd && !full && m_inputAt == m_inputEnd)
            break;
    }
    if (!handOverRest(piece, filled))
        return false;
    if (frameLeft != 0) {
        fail("truncated zstd input");
        return false;
    }
    return true;
}

// xz streams one after the other, as xz -d reads them; the blocks of a stream written by xz -T
// side by side, within the decoders' memory budget.
bool OuterDecoder::decodeXz()
{
    XzDecoder decoder;
    if (decoder.start(m_threads, kDecoderMemoryLimit) != LZMA_OK) {
        fail("out of memory");
        return false;
    }
    lzma_stream& stream = decoder.stream();
    std::vector<uint8_t> piece;
    size_t filled = 0;
    bool atEnd = false;
    for (;;) {
        if (!refillWhenEmpty(atEnd))
            return false;
        piece.resize(kPiece);
        stream.next_in = m_input.data() + m_inputAt;
        stream.avail_in = m_inputEnd - m_inputAt;
        stream.next_out = piece.data() + filled;
        stream.avail_out = kPiece - filled;
        const lzma_ret code = decoder.code(atEnd ? LZMA_FINISH : LZMA_RUN);
        m_inputAt = m_inputEnd - stream.avail_in;
        filled = kPiece - stream.avail_out;
        if (code == LZMA_STREAM_END)
            break;
        if (code == LZMA_MEMLIMIT_ERROR)
            noteRefusedDecoderMemory(decoder.neededMemory());
        if (code != LZMA_OK) {
            return failAfter(piece, filled,
                             code == LZMA_BUF_ERROR ? "truncated xz input"
                             : code == LZMA_MEMLIMIT_ERROR
                                 ? "xz decompression failed: too much memory"
                                 : "xz decompression failed");
        }
        if (!handOverWhenFull(piece, filled))
            return false;
    }
    return handOverRest(piece, filled);
}

} // namespace corvanta::extractor
