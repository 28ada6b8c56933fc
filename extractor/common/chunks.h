#pragma once

// How decoded and stored bytes travel between a reader's stages: pushed to a sink, pulled from
// a source, in order.

#include "common/result.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace corvanta::extractor {

// Receives decoded bytes in order; a failure stops decoding with its reason.
using ChunkSink = std::function<Result<void>(const uint8_t* data, size_t size)>;
// Gives the next bytes of a stream into buffer: how many, 0 at their end.
using ChunkSource = std::function<Result<size_t>(uint8_t* buffer, size_t capacity)>;

} // namespace corvanta::extractor
