#include "splitsets.h"

#include "archivecompleteness.h"
#include "archivenames.h"
#include "filedescriptor.h"

#include <algorithm>
#include <span>

namespace corvanta::watcher {
namespace {

// The parts of a set, open, in order: read as the one archive they make together.
struct SetParts
{
    std::vector<base::FileDescriptor> files;
    std::vector<std::uint64_t> sizes;
    std::uint64_t total = 0;

    bool add(const Directory& directory, const std::string& name, FileStatus& st)
    {
        base::FileDescriptor file = directory.openFile(name);
        if (!file || !openFileStatus(file.get(), st, Freshness::KeptWillDo) ||
            st.kind != EntryKind::Regular || st.size == 0)
            return false;
        files.push_back(std::move(file));
        sizes.push_back(st.size);
        total += sizes.back();
        return true;
    }

    ReadAt joined() const
    {
        return [this](std::uint64_t offset, std::span<std::uint8_t> buffer) {
            for (std::size_t i = 0; i < files.size() && !buffer.empty(); ++i) {
                if (offset >= sizes[i]) {
                    offset -= sizes[i];
                    continue;
                }
                const auto n = std::min<std::uint64_t>(buffer.size(), sizes[i] - offset);
                if (!readerOf(files[i].get())(offset, buffer.first(n)))
                    return false;
                buffer = buffer.subspan(n);
                offset = 0;
            }
            return buffer.empty();
        };
    }
};

// More parts than any real set has: a bound on the names tried.
constexpr std::uint32_t kMaxParts = 100000;

// Reads a set's parts in order, noting each in the result.
class SetReader
{
public:
    SetReader(const Directory& directory, const std::string& partName, const std::string& firstName)
        : m_directory(directory), m_partName(partName), m_firstName(firstName)
    {
    }

    SetStructure read(base::SplitNaming naming)
    {
        switch (naming) {
        case base::SplitNaming::RarParts:
        case base::SplitNaming::RarOld:
            readRar();
            break;
        case base::SplitNaming::SevenZipParts:
            readSevenZip();
            break;
        case base::SplitNaming::ZipParts:
            readZip();
            break;
        }
        return std::move(m_result);
    }

private:
    bool add(const std::optional<std::string>& partName)
    {
        m_result.missing = partName;
        FileStatus st{};
        if (!partName || !m_parts.add(m_directory, *partName, st))
            return false;
        m_result.parts.push_back({st.device, st.inode, st.size, st.mtimeNs});
        return true;
    }

    // A part whose structure cannot tell its end must have stayed unchanged for the quiet
    // period.
    void settle()
    {
        const auto age = std::chrono::system_clock::now().time_since_epoch() -
                         std::chrono::nanoseconds(m_result.parts.back().mtimeNs);
        if (age < kQuietPeriod)
            m_result.settlesIn =
                std::max(m_result.settlesIn.value_or(Clock::duration::zero()),
                         std::chrono::duration_cast<Clock::duration>(kQuietPeriod - age));
    }

    ArchiveStructure lastPart(base::ArchiveFormat format) const
    {
        return examineArchive(format, m_parts.sizes.back(), readerOf(m_parts.files.back().get()));
    }

    // Each volume whole (old RAR 4 volumes, which have no end block, by the quiet period), each
    // but the last saying that another follows.
    void readRar()
    {
        for (std::uint32_t part = 1; part < kMaxParts; ++part) {
            if (!add(base::splitPartName(m_partName, part)))
                return;
            const auto structure = lastPart(base::ArchiveFormat::Rar);
            if (!structure.volume || (!structure.complete && !structure.endsWithoutEndBlock))
                return;
            if (!structure.complete)
                settle();
            if (!structure.moreVolumes) {
                m_result.complete = true;
                return;
            }
        }
    }

    // The parts add up to the size the first one's start header gives.
    void readSevenZip()
    {
        if (!add(m_firstName))
            return;
        const auto size = lastPart(base::ArchiveFormat::SevenZip).setSize;
        for (std::uint32_t part = 2; part < kMaxParts && m_parts.total < size; ++part) {
            if (!add(base::splitPartName(m_partName, part)))
                break;
        }
        m_result.complete =
            m_parts.total == size &&
            examineArchive(base::ArchiveFormat::SevenZip, size, m_parts.joined()).complete;
    }

    // The .zip part, whole, names how many parts there are; the others carry nothing that
    // tells their end, so each must have stayed unchanged for the quiet period.
    void readZip()
    {
        if (!add(m_firstName))
            return;
        const auto structure = lastPart(base::ArchiveFormat::Zip);
        if (!structure.complete || !structure.volume)
            return;
        m_result.complete = true;
        for (std::uint32_t part = 1; m_result.complete && part < structure.disks; ++part) {
            m_result.complete = add(base::splitPartName(m_partName, part));
            if (m_result.complete)
                settle();
        }
    }

    const Directory& m_directory;
    const std::string& m_partName;
    const std::string& m_firstName;
    SetParts m_parts;
    SetStructure m_result;
};

} // namespace

SetStructure SplitSets::examine(const Directory& directory, const std::string& partName,
                                const std::string& firstName)
{
    const auto name = base::parseArchiveName(partName);
    if (!name || !name->naming)
        return {};
    return SetReader(directory, partName, firstName).read(*name->naming);
}

bool SplitSets::takeNote(const EntryKey& first, const std::vector<Identity>& parts)
{
    auto& known = m_known[first];
    if (known == parts)
        return false;
    known = parts;
    return true;
}

} // namespace corvanta::watcher
