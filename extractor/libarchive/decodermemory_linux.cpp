// The interposers below live in the same file as the functions the libarchive reader calls, so
// that linking the reader always brings them into the program.

#include "libarchive/decodermemory.h"

#include <algorithm>
#include <atomic>
#include <dlfcn.h>
#include <lzma.h>

namespace {
std::atomic<uint64_t> g_refusedDecoderMemory{0};
} // namespace

extern "C" lzma_ret lzma_raw_decoder(lzma_stream* stream, const lzma_filter* filters) noexcept
{
    using RawDecoder = lzma_ret (*)(lzma_stream*, const lzma_filter*);
    static const auto real = reinterpret_cast<RawDecoder>(dlsym(RTLD_NEXT, "lzma_raw_decoder"));
    if (real == nullptr)
        return LZMA_PROG_ERROR;
    const uint64_t needed = lzma_raw_decoder_memusage(filters);
    if (needed != UINT64_MAX && needed > corvanta::extractor::kDecoderMemoryLimit) {
        g_refusedDecoderMemory.store(needed);
        return LZMA_MEMLIMIT_ERROR;
    }
    return real(stream, filters);
}

// libarchive's xz filter asks for a stream decoder without a limit: it gets ours. What the
// refused stream needed is known once the decoder has read its block header, from lzma_code.
extern "C" lzma_ret lzma_stream_decoder(lzma_stream* stream, uint64_t memlimit,
                                        uint32_t flags) noexcept
{
    using StreamDecoder = lzma_ret (*)(lzma_stream*, uint64_t, uint32_t);
    static const auto real =
        reinterpret_cast<StreamDecoder>(dlsym(RTLD_NEXT, "lzma_stream_decoder"));
    return real != nullptr
               ? real(stream, std::min(memlimit, corvanta::extractor::kDecoderMemoryLimit), flags)
               : LZMA_PROG_ERROR;
}

extern "C" lzma_ret lzma_code(lzma_stream* stream, lzma_action action) noexcept
{
    using Code = lzma_ret (*)(lzma_stream*, lzma_action);
    static const auto real = reinterpret_cast<Code>(dlsym(RTLD_NEXT, "lzma_code"));
    if (real == nullptr)
        return LZMA_PROG_ERROR;
    const lzma_ret result = real(stream, action);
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
