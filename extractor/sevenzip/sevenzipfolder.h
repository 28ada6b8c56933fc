#pragma once

// A folder's coders built into one chain, fed by its pack streams in the archive.

#include "common/result.h"
#include "littleendian.h"
#include "sevenzip/sevenzipcoders.h"
#include "sevenzip/sevenzipheader.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace corvanta::extractor::sevenzip {

// The archive's bytes: mapped into memory where it is one file, else read from its parts.
struct ArchiveBytes
{
    base::ReadAt read;
    std::span<const uint8_t> mapped; // empty when not mapped
    uint64_t size = 0;
};

// Whether the method is a branch filter (BCJ, ARM...) or Delta.
bool isBranchFilter(uint64_t method);

// The memory the folder's coders take together, about.
uint64_t folderMemory(const Folder& folder);

// The chain of the folder's coders: reading it gives the folder's output.
Result<std::unique_ptr<Coder>> openFolder(const StreamsInfo& streams, size_t folder,
                                          const ArchiveBytes& bytes, const std::string& password,
                                          unsigned threads, uint64_t memoryLimit);

// The folder's output whole, its CRC checked (a packed header's), at most `most` bytes.
Result<std::vector<uint8_t>> decodeFolder(const StreamsInfo& streams, size_t folder,
                                          const ArchiveBytes& bytes, const std::string& password,
                                          uint64_t memoryLimit, uint64_t most);

} // namespace corvanta::extractor::sevenzip
