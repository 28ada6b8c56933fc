// libFuzzer entry point over the extractor's reading and planning: the central directory walk,
// libzip's checks, name decoding and cleaning, the plan, the listing, and the stream decoders on
// entries small enough to decode in a moment; and the 7z and RAR 4 header looks made before
// libarchive reads an archive. Nothing is written to disk.

#include "archive.h"
#include "extractor.h"
#include "methods.h"
#include "plan.h"
#include "rarheader.h"
#include "sevenzipheader.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>

namespace {

// Decoding is bounded so that one input stays quick; larger entries are planned only.
constexpr uint64_t kDecodeLimit = uint64_t(4) << 20;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace corvanta::extractor;
    const ArchiveBytes read = [&](uint64_t offset, uint8_t* out, size_t count) {
        if (offset > size || count > size - offset)
            return false;
        std::memcpy(out, data + offset, count);
        return true;
    };
    (void)sevenZipFacts(read, size);
    (void)rar4PpmdMemory(read, size);
    auto image = std::make_unique<ArchiveImage>();
    if (!image->load(data, size))
        return 0;
    Result<OpenArchive> opened = openArchive(std::move(image));
    if (!opened)
        return 0;
    const OpenArchive& archive = opened.value();
    const std::vector<Entry> entries = planEntries(archive.records);
    StreamDecoder decoder(*archive.image);
    for (const Entry& e : entries) {
        if (e.status != EntryStatus::Pending || e.kind != EntryKind::File ||
            !isStreamMethod(e.record->method) || e.record->size > kDecodeLimit ||
            e.record->compressedSize > kDecodeLimit)
            continue;
        uint64_t total = 0;
        const Result<void> decoded =
            decoder.decode(*e.record, [&](const uint8_t*, size_t n) -> Result<void> {
                total += n;
                return {};
            });
        // The decoders promise exactly the declared size when they succeed.
        if (decoded && total != e.record->size)
            __builtin_trap();
    }
    return 0;
}
