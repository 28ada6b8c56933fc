#pragma once

#include "common/result.h"
#include "extractor.h"

#include <memory>
#include <ostream>
#include <string>

namespace corvanta::extractor {

// Reads one family of archives. Each family has its own reader; the safe writer (Destination,
// OutputFile), the entry name rules, the progress lines, the report and so the exit statuses
// and reasons are shared by all of them.
class ArchiveReader
{
public:
    virtual ~ArchiveReader() = default;
    virtual Report extract(const Options& options, std::ostream& progressOut) = 0;
    virtual Result<void> list(const std::string& archive, std::ostream& out,
                              const std::string& nameEncoding) = 0;
};

// The reader for the archive's family, chosen by its first bytes.
std::unique_ptr<ArchiveReader> readerFor(const std::string& archive);

// ZIP archives: our own central directory walk and parallel decoders.
Report extractZipArchive(const Options& options, std::ostream& progressOut);
Result<void> listZipArchive(const std::string& archive, std::ostream& out,
                            const std::string& nameEncoding);

// 7z archives: our own container reader and coder chains, folders decoded side by side.
Report extractSevenZipArchive(const Options& options, std::ostream& progressOut);
Result<void> listSevenZipArchive(const std::string& archive, std::ostream& out);
// Reads the headers and decodes the folders, up to limit bytes in all, writing nothing (the
// fuzz target's way in).
Result<void> decodeSevenZipArchive(const std::string& archive, uint64_t limit);

// RAR and tar archives (and, until our reader has their decoders, 7z archives using BCJ2 or
// PPMd): libarchive decodes, our writer writes.
Report extractLibarchiveArchive(const Options& options, std::ostream& progressOut);
Result<void> listLibarchiveArchive(const std::string& archive, std::ostream& out);
// Reads every entry's header and decodes its data, up to limit bytes in all, writing nothing:
// the libarchive path (the checks before libarchive reads, our own decoding of a tar's outer
// compression, libarchive's readers) without the writer, for the fuzz target.
Result<void> decodeLibarchiveArchive(const std::string& archive, uint64_t limit);

} // namespace corvanta::extractor
