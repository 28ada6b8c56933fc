/*
 * Passes each request to one of two readers, picked by the family that archiveFamily finds. The
 * reader classes keep no state and only forward to their family's functions, so extractArchive and
 * listArchive make one for a single call and drop it afterwards.
 */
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
    Result<void> list(const std::string& archive, std::ostream& out) override
    {
        return listZipArchive(archive, out);
    }
};

class LibarchiveReader final : public ArchiveReader
{
public:
    Report extract(const Options& options, std::ostream& progressOut) override
    {
        return extractLibarchiveArchive(options, progressOut);
    }
    Result<void> list(const std::string& archive, std::ostream& out) override
    {
        return listLibarchiveArchive(archive, out);
    }
};

} // namespace

std::unique_ptr<ArchiveReader> readerFor(const std::string& archive)
{
    if (archiveFamily(archive) == ArchiveFamily::Libarchive)
        return std::make_unique<LibarchiveReader>();
    // Every family but Libarchive ends up here, so a new one needs its own test above.
    return std::make_unique<ZipReader>();
}

Report extractArchive(const Options& options, std::ostream& progressOut)
{
    return readerFor(options.archive)->extract(options, progressOut);
}

Result<void> listArchive(const std::string& archive, std::ostream& out)
{
    return readerFor(archive)->list(archive, out);
}

} // namespace corvanta::extractor
