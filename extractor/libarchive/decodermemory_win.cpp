// libarchive and liblzma are linked in statically on Windows, where no symbol can be put before
// a library's own: every program with the reader is linked with --wrap for the three
// functions below (extractor/CMakeLists.txt), so every call to them, libarchive's too, comes here
// first and reaches liblzma's as __real_*. They live in the same file as the functions the
// libarchive reader calls, so that linking the reader always brings them in.

#include "libarchive/decodermemory.h"

#include <algorithm>
#include <atomic>
#include <lzma.h>

namespace {
std::atomic<uint64_t> g_refusedDecoderMemory{0};
} // namespace

extern "C" {
lzma_ret __real_lzma_raw_decoder(lzma_stream* stream, const lzma_filter* filters) noexcept;
lzma_ret __real_lzma_stream_decoder(lzma_stream* stream, uint64_t memlimit,
                                    uint32_t flags) noexcept;
lzma_ret __real_lzma_code(lzma_stream* stream, lzma_action action) noexcept;
}

extern "C" lzma_ret __wrap_lzma_raw_decoder(lzma_stream* stream,
                                            const lzma_filter* filters) noexcept
{
    const uint64_t needed = lzma_raw_decoder_memusage(filters);
    if (needed != UINT64_MAX && needed > corvanta::extractor::kDecoderMemoryLimit) {
        g_refusedDecoderMemory.store(needed);
        return LZMA_MEMLIMIT_ERROR;
    }
    return __real_lzma_raw_decoder(stream, filters);
}

// libarchive's xz filter asks for a stream decoder without a limit: it gets ours. What the
// refused stream needed is known once the decoder has read its block header, from lzma_code.
extern "C" lzma_ret __wrap_lzma_stream_decoder(lzma_stream* stream, uint64_t memlimit,
                                               uint32_t flags) noexcept
{
    return __real_lzma_stream_decoder(
        stream, std::min(memlimit, corvanta::extractor::kDecoderMemoryLimit), flags);
}

extern "C" lzma_ret __wrap_lzma_code(lzma_stream* stream, lzma_action action) noexcept
{
    const lzma_ret result = __real_lzma_code(stream, action);
    if (result == LZMA_MEMLIMIT_ERROR)
        g_refusedDecoderMemory.store(lzma_memusage(stream));
    return result;
}

namespace corvanta::extractor {

uint64_t refusedDecoderMemory()
{
    return g_refusedDecoderMemory.load();
}

void forgetRefusedDecoderMemory()
{
    g_refusedDecoderMemory.store(0);
}

void noteRefusedDecoderMemory(uint64_t needed)
{
    g_refusedDecoderMemory.store(needed);
}

} // namespace corvanta::extractor
