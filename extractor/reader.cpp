#include "reader.h"

#include "formats.h"

namespace corvanta::extractor {

namespace {

class ZipReader final : public ArchiveReader
{
public:
    Report extract(const Options& options, std::ostream& progressOut) override
    {
        return extractZipArchive(options, progressOut);
    }
    Result<void> list(const std::string& archive, std::ostream& out,
                      const std::string& nameEncoding) override
    {
        return listZipArchive(archive, out, nameEncoding);
    }
};

class LibarchiveReader final : public ArchiveReader
{
public:
    Report extract(const Options& options, std::ostream& progressOut) override
    {
        return extractLibarchiveArchive(options, progressOut);
    }
    Result<void> list(const std::string& archive, std::ostream& out, const std::string&) override
    {
        return listLibarchiveArchive(archive, out);
    }
};

} // namespace

std::unique_ptr<ArchiveReader> readerFor(const std::string& archive)
{
    if (archiveFamily(archive) == ArchiveFamily::Libarchive)
        return std::make_unique<LibarchiveReader>();
    return std::make_unique<ZipReader>();
}

Report extractArchive(const Options& options, std::ostream& progressOut)
{
    return readerFor(options.archive)->extract(options, progressOut);
}

Result<void> listArchive(const std::string& archive, std::ostream& out,
                         const std::string& nameEncoding)
{
    return readerFor(archive)->list(archive, out, nameEncoding);
}

} // namespace corvanta::extractor
