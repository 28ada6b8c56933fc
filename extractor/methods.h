#pragma once

#include "archive.h"
#include "result.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace corvanta::extractor {

// Compression methods as the ZIP format numbers them.
enum Method : uint16_t
{
    kStored = 0,
    kDeflate = 8,
    kDeflate64 = 9,
    kBzip2 = 12,
    kLzma = 14,
    kZstandard = 93,
    kXz = 95,
};

// The method's name for messages ("LZMA"), or its number where it has no known name.
std::string methodName(uint16_t method);
bool methodSupported(uint16_t method);
// Decoded by StreamDecoder whatever the entry's size; Deflate goes there only for large entries.
bool isStreamMethod(uint16_t method);

// Receives decoded bytes in order; a failure stops decoding with its reason.
using ChunkSink = std::function<Result<void>(const uint8_t* data, size_t size)>;

// Decodes Deflate, Deflate64, LZMA, XZ and Zstandard entries chunk by chunk, so memory stays the
// same whatever an entry's size. One per worker thread; it keeps its buffers between entries.
class StreamDecoder
{
public:
    explicit StreamDecoder(const ArchiveImage& image);
    ~StreamDecoder();
    StreamDecoder(const StreamDecoder&) = delete;
    StreamDecoder& operator=(const StreamDecoder&) = delete;

    // Hands exactly the entry's bytes to sink; fails on damaged data or a wrong length.
    Result<void> decode(const EntryRecord& entry, const ChunkSink& sink);

private:
    Result<void> decodeDeflate(const EntryRecord& entry, const ChunkSink& sink);
    Result<void> decodeLzma(const EntryRecord& entry, const ChunkSink& sink);
    Result<void> decodeXz(const EntryRecord& entry, const ChunkSink& sink);
    Result<void> decodeZstandard(const EntryRecord& entry, const ChunkSink& sink);
    Result<void> decodeDeflate64(const EntryRecord& entry, const ChunkSink& sink);

    const ArchiveImage& m_image;
    std::unique_ptr<uint8_t[]> m_buffer;
    struct DeflateState;
    std::unique_ptr<DeflateState> m_deflate;
    struct Deflate64Reader;
    std::unique_ptr<Deflate64Reader> m_deflate64;
};

} // namespace corvanta::extractor
