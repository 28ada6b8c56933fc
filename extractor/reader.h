#pragma once

#include "extractor.h"
#include "result.h"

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

// 7z, RAR and tar archives: libarchive decodes, our writer writes.
Report extractLibarchiveArchive(const Options& options, std::ostream& progressOut);
Result<void> listLibarchiveArchive(const std::string& archive, std::ostream& out);

} // namespace corvanta::extractor
