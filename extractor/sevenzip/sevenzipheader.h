#pragma once

// The 7z container: the start header, the (possibly packed and encrypted) header, its folders
// with their coders and bind pairs, the files' substreams, CRCs, names, attributes and times.

#include "common/result.h"
#include "littleendian.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvanta::extractor::sevenzip {

// Beyond these a header is damaged: 30,000 files take about 1 MB of header.
inline constexpr uint64_t kLargestHeader = uint64_t(64) << 20;
inline constexpr uint64_t kMostItems = uint64_t(1) << 22;
// The start header's size: signature, version, CRC, the header's offset, size and CRC.
inline constexpr uint64_t kStartHeaderSize = 32;

struct CoderInfo
{
    uint64_t method = 0;
    std::vector<uint8_t> properties;
    uint32_t inputs = 1; // packed side: BCJ2 has four
};

// A coder's input (counted over the folder's coders in order) fed by another coder's output.
struct BindPair
{
    uint64_t input = 0;
    uint64_t coder = 0; // whose output
};

// A run of data packed together: coders chained by bind pairs, fed by pack streams.
struct Folder
{
    std::vector<CoderInfo> coders;
    std::vector<BindPair> bindPairs;
    std::vector<uint64_t> packedInputs; // the coder inputs fed by the folder's pack streams
    std::vector<uint64_t> unpackSizes;  // one per coder
    std::optional<uint32_t> crc;
    size_t firstPackStream = 0; // in StreamsInfo::packSizes
    size_t mainCoder = 0;       // whose output no other coder takes
    uint64_t unpackSize() const { return unpackSizes[mainCoder]; }
};

struct StreamsInfo
{
    uint64_t packPosition = 0; // after the start header
    std::vector<uint64_t> packSizes;
    std::vector<uint64_t> packOffsets; // from the archive's start, one per pack stream
    std::vector<Folder> folders;
    // The files' streams within the folders, in order: how many each folder holds, their sizes
    // and CRCs.
    std::vector<uint64_t> streamsInFolder;
    std::vector<uint64_t> streamSizes;
    std::vector<std::optional<uint32_t>> streamCrcs;
};

// The Windows attribute telling that the high 16 bits hold Unix mode bits.
inline constexpr uint32_t kUnixExtension = 0x8000;
inline constexpr uint32_t kWindowsDirectory = 0x10;

struct FileInfo
{
    std::string name; // UTF-8; empty when the archive gives none
    bool hasStream = false;
    bool isFolder = false;
    bool isAnti = false; // a deletion of an update, nothing to make
    uint64_t size = 0;
    std::optional<uint32_t> crc;
    std::optional<uint32_t> attributes;
    std::optional<int64_t> mtime; // seconds since the epoch
    // With a stream: its folder, and its place in the folder's output.
    size_t folder = 0;
    uint64_t offset = 0;
};

struct Archive
{
    StreamsInfo streams;
    std::vector<FileInfo> files;
    bool headerPacked = false;
    bool headerEncrypted = false;
};

// Decodes folder `folder` of the packed header's streams whole: its bytes (their CRC checked),
// or why not ("wrong password", damage, a missing password).
using HeaderDecoder =
    std::function<Result<std::vector<uint8_t>>(const StreamsInfo& streams, size_t folder)>;

// Reads the archive's headers. Failure reasons are the archive's: "damaged archive (...)",
// "not a 7z archive", or what the header decoder said.
Result<Archive> readArchive(const base::ReadAt& read, uint64_t archiveSize,
                            const HeaderDecoder& decodeHeader);

// Whether a folder's coders have an AES one.
bool isEncrypted(const Folder& folder);

} // namespace corvanta::extractor::sevenzip
