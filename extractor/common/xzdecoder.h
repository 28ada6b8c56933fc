#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <lzma.h>

namespace corvanta::extractor {

// An xz decoder over concatenated streams, as xz -d reads them. An xz file of several blocks
// whose headers give their sizes (what xz -T writes) is decoded a few blocks at once; a single
// block, or blocks without sizes, on one thread as before. Each block in flight holds its whole
// input and output, so the memory limit bounds how many run side by side, and a block that needs
// more than it even on one thread is refused. One decoder at a time in the process gets threads:
// a ZIP's workers decode entries side by side already, and their blocks in flight would add up.
class XzDecoder
{
public:
    XzDecoder() = default;
    ~XzDecoder();
    XzDecoder(const XzDecoder&) = delete;
    XzDecoder& operator=(const XzDecoder&) = delete;

    // threads: the most to decode on (0: one per usable core). The limit is cut to the
    // extractor's decoder budget.
    lzma_ret start(unsigned threads, uint64_t memoryLimit);
    lzma_stream& stream() { return m_stream; }
    // lzma_code over the stream's buffers.
    lzma_ret code(lzma_action action);
    // After LZMA_MEMLIMIT_ERROR: what the refused block needs. The threaded decoder does not
    // tell it (its lzma_memusage is what it holds), so it is read from the block's header, the
    // last input taken.
    uint64_t neededMemory() const { return m_needed; }

private:
    // Keeps the last bytes taken, where the header of a refused block ends.
    void remember(const uint8_t* taken, size_t size);
    uint64_t lastHeaderNeeds() const;

    lzma_stream m_stream = LZMA_STREAM_INIT;
    bool m_threaded = false;
    uint64_t m_needed = 0;
    std::array<uint8_t, LZMA_BLOCK_HEADER_SIZE_MAX> m_taken{};
    size_t m_takenSize = 0;
};

} // namespace corvanta::extractor
