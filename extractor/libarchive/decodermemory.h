#pragma once

#include <cstdint>

// Memory an LZMA, LZMA2 or PPMd decoder or an xz stream may take: with the writer's queue, the
// whole process stays under 200 MB. libarchive asks liblzma for its decoders without a limit,
// so the requests are looked at in this program's own lzma_raw_decoder and lzma_stream_decoder
// (decodermemory.cpp), which come before liblzma's (the program exports them, see
// CMakeLists.txt); RAR 4's PPMd models are read from its headers before libarchive starts.

namespace corvanta::extractor {

inline constexpr uint64_t kDecoderMemoryLimit = uint64_t(150) << 20;

// What the last decoder refused for want of memory asked for; 0 when none was refused.
uint64_t refusedDecoderMemory();
void forgetRefusedDecoderMemory();
// Our own decoders tell what they refused where liblzma's lzma_memusage does not (the threaded
// xz decoder).
void noteRefusedDecoderMemory(uint64_t needed);

} // namespace corvanta::extractor
