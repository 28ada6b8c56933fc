#pragma once

#include "common/chunks.h"
#include "common/result.h"
#include "zip/ziparchive.h"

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
    kPpmd = 98,
};

// The method's name for messages ("LZMA"), or its number where it has no known name.
std::string methodName(uint16_t method);
bool methodSupported(uint16_t method);
// Decoded by StreamDecoder whatever the entry's size; Deflate goes there only for large entries.
bool isStreamMethod(uint16_t method);

// Decodes Deflate, Deflate64, LZMA, XZ, Zstandard and PPMd entries chunk by chunk, so memory
// stays the same whatever an entry's size. One per worker thread; it keeps its buffers between
// entries.
class StreamDecoder
{
public:
    explicit StreamDecoder(const ArchiveImage& image);
    ~StreamDecoder();
    StreamDecoder(const StreamDecoder&) = delete;
    StreamDecoder& operator=(const StreamDecoder&) = delete;

    // Hands exactly the entry's bytes to sink; fails on damaged data or a wrong length.
    Result<void> decode(const EntryRecord& entry, const ChunkSink& sink);
    // The same, with the stored data pulled from source instead of read from the archive: an
    // encrypted entry is decrypted, then decoded like any other (stored ones too).
    Result<void> decode(const EntryRecord& entry, const ChunkSource& source, const ChunkSink& sink);

private:
    class Input;
    Result<void> decodeWith(const EntryRecord& entry, Input& input, const ChunkSink& sink);
    Result<void> decodeDeflate(const EntryRecord& entry, Input& input, const ChunkSink& sink);
    Result<void> decodeLzma(const EntryRecord& entry, Input& input, const ChunkSink& sink);
    Result<void> decodeXz(const EntryRecord& entry, Input& input, const ChunkSink& sink);
    Result<void> decodeZstandard(const EntryRecord& entry, Input& input, const ChunkSink& sink);
    // lastChunkUnchecked: the last chunk is handed on even where unarr refuses it (its CRC).
    Result<void> decodeThroughUnarr(const EntryRecord& entry, const ChunkSink& sink,
                                    bool lastChunkUnchecked);
    Result<void> decodeCollected(const EntryRecord& entry, Input& input, const ChunkSink& sink);

    const ArchiveImage& m_image;
    std::unique_ptr<uint8_t[]> m_buffer;
    std::unique_ptr<uint8_t[]> m_inputBuffer; // pulled input
    struct DeflateState;
    std::unique_ptr<DeflateState> m_deflate;
    struct UnarrReader;
    std::unique_ptr<UnarrReader> m_unarr;
};

// Deflate64 data that carry no CRC of their own (a 7z folder's), pulled from source: exactly
// size bytes to sink, decoded through unarr as an AE-2 entry's are. Thread-safe (one call runs
// at a time).
Result<void> decodeDeflate64(const ChunkSource& source, uint64_t packedSize, uint64_t size,
                             const ChunkSink& sink);

} // namespace corvanta::extractor
