#pragma once

// An LZMA2 stream cut at its dictionary resets into runs that decode apart from each other, on
// several threads, their output handed on in order. 7-Zip's multithreaded LZMA2 encoder starts
// every block it gives a thread with such a reset.

#include "common/chunks.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace corvanta::extractor {

// Chunks from one dictionary reset to the next: where they lie in the packed stream and how
// many bytes they give.
struct Lzma2Run
{
    size_t begin = 0;
    size_t end = 0;
    uint64_t outputSize = 0;
};

struct Lzma2Layout
{
    std::vector<Lzma2Run> runs;
    // A chunk header past the last run is not one (or is cut short), or the end marker is
    // missing: what comes before still decodes.
    bool damaged = false;
};

// Reads the chunk headers alone (each tells its packed size, so this skips from one to the next).
Lzma2Layout scanLzma2(std::span<const uint8_t> packed);

// Whether the stream resets its dictionary after its start, so that its runs decode apart.
bool hasDictionaryResets(std::span<const uint8_t> packed);

// Decodes the stream on up to threads threads while the decoders and the output not yet handed
// on fit into memoryLimit (one run always decodes). The output reaches sink in order, from the
// calling thread; a damaged run or a failing sink stops everything, after the bytes before it.
Result<void> decodeLzma2Runs(uint8_t dictionaryProperty, std::span<const uint8_t> packed,
                             unsigned threads, uint64_t memoryLimit, const ChunkSink& sink);

} // namespace corvanta::extractor
