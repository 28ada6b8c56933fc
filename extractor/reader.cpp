/*
 * Picks the code that handles an archive and passes extract and list calls on to it.
 * extractArchive and listArchive each ask readerFor for a fresh reader, use it for one call and
 * let it go, so no reader state carries over between calls. Three of the readers only forward to
 * the free functions for their family, so a change to how archives are read belongs there. The
 * fourth opens no archive: it answers both calls with the reason it was built with.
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
    // The unnamed last parameter is the name encoding; listLibarchiveArchive takes none, so a
    // caller's choice has no effect here.
    Result<void> list(const std::string& archive, std::ostream& out, const std::string&) override
    {
        return listLibarchiveArchive(archive, out);
    }
};

class SevenZipReader final : public ArchiveReader
{
public:
    Report extract(const Options& options, std::ostream& progressOut) override
    {
        return extractSevenZipArchive(options, progressOut);
    }
    Result<void> list(const std::string& archive, std::ostream& out, const std::string&) override
    {
        return listSevenZipArchive(archive, out);
    }
};

// A file its name gives as a 7z, RAR or tar archive that starts as none of them: refused as the
// kind it claims to be, not as a ZIP archive.
class MisnamedReader final : public ArchiveReader
{
public:
    explicit MisnamedReader(std::string reason) : m_reason(std::move(reason)) {}
    Report extract(const Options&, std::ostream&) override
    {
        Report report;
        report.code = ExitCode::ArchiveUnreadable;
        report.archiveReason = m_reason;
        return report;
    }
    Result<void> list(const std::string&, std::ostream&, const std::string&) override
    {
        return Failure{m_reason};
    }

private:
    std::string m_reason;
};

} // namespace

// The order of the tests matters: a recognised family returns before misnamedReason is asked, so a
// misleading name does not stop an archive whose family is known. Whatever is left goes to the ZIP
// reader, so the result is not null.
std::unique_ptr<ArchiveReader> readerFor(const std::string& archive)
{
    const ArchiveFamily family = archiveFamily(archive);
    if (family == ArchiveFamily::SevenZip)
        return std::make_unique<SevenZipReader>();
    if (family == ArchiveFamily::Libarchive)
        return std::make_unique<LibarchiveReader>();
    if (std::string reason = misnamedReason(archive); !reason.empty())
        return std::make_unique<MisnamedReader>(std::move(reason));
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
