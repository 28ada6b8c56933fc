#include "common/xzdecoder.h"

#include "common/cores.h"
#include "common/process.h"
#include "libarchive/decodermemory.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace corvanta::extractor {

namespace {

std::atomic<bool> g_threadedDecoderRuns{false};

} // namespace

XzDecoder::~XzDecoder()
{
    lzma_end(&m_stream);
    if (m_threaded)
        g_threadedDecoderRuns.store(false);
}

lzma_ret XzDecoder::start(unsigned threads, uint64_t memoryLimit)
{
    const uint64_t limit = std::min(memoryLimit, kDecoderMemoryLimit);
    const unsigned wanted = threads == 0 ? usableCores() : threads;
    m_threaded = wanted > 1 && !g_threadedDecoderRuns.exchange(true);
    if (!m_threaded)
        return lzma_stream_decoder(&m_stream, limit, LZMA_CONCATENATED);
    // Each block's input and output (megabytes each) come and go as the blocks do.
    returnLargeBuffersWhenFreed();
    lzma_mt options{};
    // Without LZMA_FAIL_FAST, what precedes a damaged block is given out before the error, as
    // the single-threaded decoder does.
    options.flags = LZMA_CONCATENATED;
    options.threads = wanted;
    options.memlimit_threading = limit;
    options.memlimit_stop = limit;
    return lzma_stream_decoder_mt(&m_stream, &options);
}

lzma_ret XzDecoder::code(lzma_action action)
{
    const uint8_t* const input = m_stream.next_in;
    const size_t available = m_stream.avail_in;
    const lzma_ret result = lzma_code(&m_stream, action);
    remember(input, available - m_stream.avail_in);
    if (result == LZMA_MEMLIMIT_ERROR)
        m_needed = std::max(lastHeaderNeeds(), lzma_memusage(&m_stream));
    return result;
}

void XzDecoder::remember(const uint8_t* taken, size_t size)
{
    if (size == 0)
        return;
    if (size >= m_taken.size()) {
        std::memcpy(m_taken.data(), taken + size - m_taken.size(), m_taken.size());
        m_takenSize = m_taken.size();
        return;
    }
    const size_t kept = std::min(m_takenSize, m_taken.size() - size);
    std::memmove(m_taken.data(), m_taken.data() + m_takenSize - kept, kept);
    std::memcpy(m_taken.data() + kept, taken, size);
    m_takenSize = kept + size;
}

uint64_t XzDecoder::lastHeaderNeeds() const
{
    // A block header is 8 to 1024 bytes, a multiple of 4, its first byte telling which; its
    // CRC32 tells a header from bytes that only look like one.
    for (size_t size = LZMA_BLOCK_HEADER_SIZE_MIN; size <= m_takenSize; size += 4) {
        const uint8_t* header = m_taken.data() + m_takenSize - size;
        if ((header[0] + size_t(1)) * 4 != size)
            continue;
        lzma_filter filters[LZMA_FILTERS_MAX + 1];
        lzma_block block{};
        block.version = 1;
        block.check = LZMA_CHECK_NONE;
        block.header_size = static_cast<uint32_t>(size);
        block.filters = filters;
        if (lzma_block_header_decode(&block, nullptr, header) != LZMA_OK)
            continue;
        const uint64_t needed = lzma_raw_decoder_memusage(filters);
        for (size_t i = 0; filters[i].id != LZMA_VLI_UNKNOWN; ++i)
            std::free(filters[i].options);
        return needed == UINT64_MAX ? 0 : needed;
    }
    return 0;
}

} // namespace corvanta::extractor
