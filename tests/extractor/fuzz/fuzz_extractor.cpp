// libFuzzer entry point over the extractor's reading and planning: the central directory walk,
// libzip's checks, name decoding and cleaning, the plan, the listing, and the stream decoders on
// entries small enough to decode in a moment; the 7z and RAR header looks made before
// libarchive reads an archive; our 7z reader (its headers, and its folders decoded up to a
// bound); and the libarchive path itself (RAR, tar in each compression, our own outer
// decoders), every entry decoded up to a bound. Nothing is extracted: the input alone goes to a
// file of its own, as the readers read archives from files.

#include "extractor.h"
#include "formats.h"
#include "libarchive/outerdecoder.h"
#include "libarchive/rarheader.h"
#include "reader.h"
#include "zip/ziparchive.h"
#include "zip/zipmethods.h"
#include "zip/zipplan.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

// Decoding is bounded so that one input stays quick; larger entries are planned only.
constexpr uint64_t kDecodeLimit = uint64_t(4) << 20;

// The file the libarchive path reads the input from: in a folder of this process's own, named
// without an ending (so no part of a set is looked for beside it).
const std::string& inputPath()
{
    static char folder[] = "/tmp/corvanta-fuzz-XXXXXX";
    static const std::string path = [] {
        if (mkdtemp(folder) == nullptr)
            std::abort();
        std::atexit([] {
            unlink((std::string(folder) + "/input").c_str());
            rmdir(folder);
        });
        return std::string(folder) + "/input";
    }();
    return path;
}

void decodeThroughLibarchive(const uint8_t* data, size_t size)
{
    const std::string& path = inputPath();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const bool written = size == 0 || ::write(fd, data, size) == static_cast<ssize_t>(size);
    ::close(fd);
    using namespace corvanta::extractor;
    if (!written)
        return;
    if (const ArchiveFamily family = archiveFamily(path); family == ArchiveFamily::Libarchive)
        (void)decodeLibarchiveArchive(path, kDecodeLimit);
    else if (family == ArchiveFamily::SevenZip)
        (void)decodeSevenZipArchive(path, kDecodeLimit);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace corvanta::extractor;
    const corvanta::base::ReadAt read = [&](uint64_t offset, std::span<uint8_t> buffer) {
        if (offset > size || buffer.size() > size - offset)
            return false;
        std::memcpy(buffer.data(), data + offset, buffer.size());
        return true;
    };
    (void)rar4PpmdMemory(read, size);
    (void)rarVolume(read, size);
    (void)outerCompression(data, size);
    decodeThroughLibarchive(data, size);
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
