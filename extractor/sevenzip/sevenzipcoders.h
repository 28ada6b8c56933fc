#pragma once

// The coders of a 7z folder, chained as the folder's bind pairs say: each coder pulls its
// inputs (pack streams of the archive, or other coders' outputs) and gives its output when
// read, so a folder is decoded by reading its last coder until it ends.

#include "common/chunks.h"
#include "common/result.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace corvanta::extractor::sevenzip {

// Method ids as 7z stores them (their bytes read big-endian).
enum MethodId : uint64_t
{
    kCopy = 0x00,
    kDelta = 0x03,
    kX86 = 0x03030103,
    kBcj2 = 0x0303011B,
    kPowerPc = 0x03030205,
    kIa64 = 0x03030401,
    kArm = 0x03030501,
    kArmThumb = 0x03030701,
    kSparc = 0x03030805,
    kArm64 = 0x0A,
    kRiscV = 0x0B,
    kLzma = 0x030101,
    kLzma2 = 0x21,
    kPpmd = 0x030401,
    kDeflate = 0x040108,
    kDeflate64 = 0x040109,
    kBzip2 = 0x040202,
    kAes256 = 0x06F10701,
    // Registered by 7-Zip's widely used forks.
    kZstandard = 0x04F71101,
    kBrotli = 0x04F71102,
    kLz4 = 0x04F71104,
};

// The method's name for messages ("LZMA2"), or its id in hexadecimal.
std::string methodName(uint64_t method);

// One coder of a folder, its inputs given. read() gives its next output bytes: how many, 0 at
// the end of its output (which is outputSize bytes; a coder that gives fewer or more fails).
class Coder
{
public:
    virtual ~Coder() = default;
    virtual Result<size_t> read(uint8_t* buffer, size_t capacity) = 0;
    // Whether its output is made on a thread of its own, ahead of the reads.
    virtual bool readsAhead() const { return false; }
};

// What a coder is made from.
struct CoderInputs
{
    uint64_t method = 0;
    std::span<const uint8_t> properties;
    // In the coder's input order: pack streams, or the outputs of the coders bound to them.
    std::vector<ChunkSource> inputs;
    uint64_t outputSize = 0;
    // A pack stream input's bytes in the mapped archive, where the coder's single input is one
    // (empty otherwise): decoders that split their input between threads read it from there.
    std::span<const uint8_t> mappedInput;
    // The size of the coder's single input: its pack stream, or the output of the coder before.
    uint64_t packedSize = 0;
    // The password for an AES coder (UTF-8), empty where none is tried.
    std::string password;
    // Threads the coder may use, and the memory it may take.
    unsigned threads = 1;
    uint64_t memoryLimit = 0;
};

// The reason a folder fails when the memory a coder asks for exceeds the limit starts so.
inline constexpr const char* kNeedsMemoryWords = "needs ";

// The coder for the method, or why there is none: "unsupported method BCJ2", "needs 1025 MB of
// memory to decode", damaged properties.
Result<std::unique_ptr<Coder>> makeCoder(CoderInputs inputs);

// A branch or delta filter right over an LZMA or LZMA2 coder: one liblzma decoder runs both.
Result<std::unique_ptr<Coder>> makeFilteredLzmaCoder(CoderInputs filter, CoderInputs lzma);

// The memory, about, a coder of that method and those properties takes to decode output bytes
// at most: its model or dictionary (no larger than its output), its buffers.
uint64_t coderMemory(uint64_t method, std::span<const uint8_t> properties, uint64_t output);

// Where the decoders no library has are wired in. Each gives a coder, or fails with the
// "unsupported method" words until its decoder is there.
Result<std::unique_ptr<Coder>> makeBcj2Coder(CoderInputs& inputs);
Result<std::unique_ptr<Coder>> makePpmdCoder(CoderInputs& inputs);
// An LZMA2 coder reading straight from a pack stream of the mapped archive (mappedInput set,
// no encryption before it), given several threads: where its stream has dictionary resets, the
// runs between them can decode side by side. Null when it cannot (then the one-thread decoder
// is used).
std::unique_ptr<Coder> makeParallelLzma2Coder(CoderInputs& inputs);

// A coder whose decoder pushes its output (to a sink) instead of being pulled: produce runs on a
// thread of its own, and read() takes what it pushed, a bounded amount ahead.
std::unique_ptr<Coder> pushedCoder(std::function<Result<void>(const ChunkSink&)> produce,
                                   uint64_t outputSize);

// The coder read on a thread of its own, a bounded amount ahead of the reads: its decoding
// goes on while the reader checks and writes what came before.
std::unique_ptr<Coder> readAhead(std::unique_ptr<Coder> coder, uint64_t outputSize);

} // namespace corvanta::extractor::sevenzip
