// 7z archives read by our own code: the headers, the folders decoded side by side within the
// memory limit, each file written as its folder's output reaches it.

#include "archivenames.h"
#include "common/destination.h"
#include "common/entry.h"
#include "common/entryname.h"
#include "common/filebytes.h"
#include "common/filemodes.h"
#include "common/finishedfiles.h"
#include "common/process.h"
#include "common/progress.h"
#include "common/words.h"
#include "extractor.h"
#include "formats.h"
#include "libarchive/decodermemory.h"
#include "libarchive/linksafety.h"
#include "libarchive/parts.h"
#include "reader.h"
#include "sevenzip/sevenzipfolder.h"
#include "sevenzip/sevenzipheader.h"
#include "zip/zipplan.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <iomanip>
#include <libdeflate.h>
#include <mutex>
#include <set>
#include <thread>
#include <unistd.h>

namespace corvanta::extractor {

namespace {

using namespace sevenzip;

constexpr size_t kCopyChunk = size_t(1) << 18;
// A link's target is a short path; more is damage.
constexpr uint64_t kLongestLinkTarget = 64 * 1024;
constexpr const char* kDamagedData = "damaged data";

std::string baseName(const std::string& path)
{
    const size_t cut = path.rfind('/');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The archive's parts, the one-file archive mapped into memory.
class OpenedSevenZip
{
public:
    OpenedSevenZip() = default;
    ~OpenedSevenZip() = default;
    OpenedSevenZip(const OpenedSevenZip&) = delete;
    OpenedSevenZip& operator=(const OpenedSevenZip&) = delete;

    Result<void> open(const std::string& path, const std::vector<std::string>& passwords)
    {
        Result<std::vector<Part>> parts = openParts(path);
        if (!parts)
            return Failure{parts.reason()};
        m_parts = std::move(parts.value());
        if (Result<void> whole =
                wholeSet(m_parts, path, m_parts.size() > 1 || archiveParts(path).joined);
            !whole)
            return whole;
        for (const Part& part : m_parts)
            m_bytes.size += part.size;
        if (m_parts.size() == 1 && m_parts[0].size > 0) {
            if (m_map.mapFile(m_parts[0].fd.get(), static_cast<size_t>(m_parts[0].size), false)) {
                m_map.willNeed();
                m_bytes.mapped = {m_map.data(), m_map.size()};
            }
        }
        m_bytes.read = [this](uint64_t offset, std::span<uint8_t> buffer) {
            if (!m_bytes.mapped.empty()) {
                if (offset > m_bytes.size || buffer.size() > m_bytes.size - offset)
                    return false;
                std::memcpy(buffer.data(), m_bytes.mapped.data() + offset, buffer.size());
                return true;
            }
            return readJoined(m_parts, offset, buffer.data(), buffer.size());
        };
        Result<Archive> archive = readArchive(
            m_bytes.read, m_bytes.size,
            [&](const StreamsInfo& streams, size_t folder) -> Result<std::vector<uint8_t>> {
                if (!isEncrypted(streams.folders[folder]))
                    return decodeFolder(streams, folder, m_bytes, {}, kDecoderMemoryLimit,
                                        kLargestHeader);
                if (passwords.empty())
                    return Failure{std::string(exchange::kNoPasswordGivenPhrase)};
                std::string reason(exchange::kWrongPasswordPhrase);
                for (const std::string& password : passwords) {
                    Result<std::vector<uint8_t>> header = decodeFolder(
                        streams, folder, m_bytes, password, kDecoderMemoryLimit, kLargestHeader);
                    if (header) {
                        m_headerPassword = password;
                        return header;
                    }
                    // Damage is what a wrong key gives; anything else is told as it is.
                    if (header.reason() != kDamagedData)
                        reason = header.reason();
                }
                return Failure{reason};
            });
        if (!archive)
            return Failure{archive.reason()};
        m_archive = std::move(archive.value());
        return {};
    }

    const Archive& archive() const { return m_archive; }
    const ArchiveBytes& bytes() const { return m_bytes; }
    const std::string& headerPassword() const { return m_headerPassword; }

private:
    std::vector<Part> m_parts;
    MappedBytes m_map;
    ArchiveBytes m_bytes;
    Archive m_archive;
    std::string m_headerPassword;
};

// What is made of each file of the archive (anti-items make nothing).
struct Planned
{
    std::vector<Entry> entries;
    std::vector<const FileInfo*> files; // one per entry
    std::vector<bool> links;
    std::vector<std::string> linkTargets;
};

Planned planEntries(const Archive& archive, const std::string& archivePath)
{
    Planned plan;
    std::set<std::string> names;
    // 7-Zip names a nameless entry after the archive.
    const std::string archiveName = baseName(archivePath);
    const std::string nameless =
        base::destinationFolderName(archiveName).value_or(archiveName + "~");
    for (const FileInfo& f : archive.files) {
        if (f.isAnti)
            continue;
        Entry e;
        const std::string name = f.name.empty() ? nameless : f.name;
        e.name = printableName(name);
        e.size = f.size;
        e.mtime = f.mtime.value_or(static_cast<int64_t>(std::time(nullptr)));
        const uint32_t attributes = f.attributes.value_or(0);
        const unsigned unixMode = (attributes & kUnixExtension) ? attributes >> 16 : 0;
        const unsigned type = unixMode & S_IFMT;
        bool link = false;
        const CleanedName cleaned = cleanEntryName(name);
        if (!cleaned.refusal.empty()) {
            e.fail(cleaned.refusal);
        } else {
            e.madeRelative = cleaned.wasAbsolute;
            e.madeHoldable = cleaned.madeHoldable;
            // Permission bits only: setuid, setgid and sticky are dropped.
            if ((unixMode & 0777) != 0 || type == S_IFREG)
                e.mode = unixMode & 0777;
            if (cleaned.isFolder || type == S_IFDIR ||
                (!f.hasStream && (f.isFolder || (attributes & kWindowsDirectory) != 0))) {
                e.kind = EntryKind::Folder;
                e.folderPath = cleaned.path;
            } else {
                link = type == S_IFLNK;
                const size_t cut = cleaned.path.rfind('/');
                e.folderPath =
                    cut == std::string::npos ? std::string() : cleaned.path.substr(0, cut);
                e.leaf = cut == std::string::npos ? cleaned.path : cleaned.path.substr(cut + 1);
                if (!names.insert(cleaned.path).second)
                    e.fail("duplicate name in the archive");
                // A FIFO's with data is what 7zz -si read from a pipe: the entry is its data.
                else if (type != 0 && type != S_IFREG && type != S_IFLNK &&
                         !(type == S_IFIFO && f.hasStream))
                    e.fail(specialFileRefusal(type));
                else if (link && f.size > kLongestLinkTarget)
                    e.fail("symbolic link with a damaged target, not created");
            }
        }
        plan.entries.push_back(std::move(e));
        plan.files.push_back(&f);
        plan.links.push_back(link);
        plan.linkTargets.emplace_back();
    }
    return plan;
}

// Decodes folders side by side, as many at once as the memory limit allows, each writing its
// files as its output reaches them.
class FolderExtraction
{
public:
    FolderExtraction(const OpenedSevenZip& opened, Planned& plan, const Destination& destination,
                     const Options& options, const std::unique_ptr<Progress>& progress)
        : m_opened(opened), m_plan(plan), m_destination(destination), m_options(options),
          m_progress(progress), m_byFolder(opened.archive().streams.folders.size())
    {
        for (size_t i = 0; i < plan.entries.size(); ++i) {
            if (plan.files[i]->hasStream)
                m_byFolder[plan.files[i]->folder].push_back(i);
        }
    }

    // Entries of encrypted folders fail when no password opens them: the password is tried on
    // the first encrypted folder, and the first that opens it is the one.
    void choosePassword()
    {
        const Archive& archive = m_opened.archive();
        std::optional<size_t> first;
        for (size_t f = 0; f < m_byFolder.size() && !first; ++f) {
            if (isEncrypted(archive.streams.folders[f]) && wanted(f))
                first = f;
        }
        if (!first)
            return;
        std::vector<std::string> passwords = m_options.passwords;
        // The header's password first: 7-Zip encrypts everything with one.
        if (!m_opened.headerPassword().empty())
            passwords.insert(passwords.begin(), m_opened.headerPassword());
        std::string reason(exchange::kNoPasswordGivenPhrase);
        for (const std::string& password : passwords) {
            Result<void> tried = tryPassword(*first, password);
            if (tried) {
                m_password = password;
                return;
            }
            // Damage is what a wrong key gives; anything else is told as it is.
            reason = tried.reason() != kDamagedData ? tried.reason()
                                                    : std::string(exchange::kWrongPasswordPhrase);
        }
        for (size_t f = 0; f < m_byFolder.size(); ++f) {
            if (isEncrypted(archive.streams.folders[f]))
                failFrom(f, 0, reason);
        }
    }

    void run()
    {
        std::vector<size_t> work;
        for (size_t f = 0; f < m_byFolder.size(); ++f) {
            if (wanted(f))
                work.push_back(f);
        }
        unsigned threads = m_options.threads > 0
                               ? m_options.threads
                               : std::max(1u, std::thread::hardware_concurrency());
        const unsigned workers =
            static_cast<unsigned>(std::min<size_t>(threads, std::max<size_t>(1, work.size())));
        m_coderThreads = std::max(1u, threads / workers);
        // What a folder's coders may take beyond their own decoders (LZMA2 runs decoded side
        // by side hold their output until its turn): a share of the budget per folder at work.
        m_coderMemory = kDecoderMemoryLimit / workers;
        std::atomic<size_t> next{0};
        const auto worker = [&] {
            for (size_t i = next++; i < work.size(); i = next++)
                extractFolder(work[i]);
        };
        std::vector<std::thread> pool;
        for (unsigned i = 1; i < workers; ++i)
            pool.emplace_back(worker);
        worker();
        for (std::thread& t : pool)
            t.join();
    }

private:
public:
    // What the folders that will be decoded give up to their last file: progress counts it, so
    // that a long run over files not written (solid with those written) still shows progress.
    uint64_t bytesToDecode() const
    {
        uint64_t total = 0;
        for (size_t f = 0; f < m_byFolder.size(); ++f) {
            if (wanted(f) && !m_byFolder[f].empty()) {
                const FileInfo& last = *m_plan.files[m_byFolder[f].back()];
                total += last.offset + last.size;
            }
        }
        return total;
    }

private:
    bool wanted(size_t folder) const
    {
        return std::any_of(m_byFolder[folder].begin(), m_byFolder[folder].end(), [&](size_t i) {
            return m_plan.entries[i].status == EntryStatus::Pending;
        });
    }

    void failFrom(size_t folder, size_t from, const std::string& reason)
    {
        for (size_t k = from; k < m_byFolder[folder].size(); ++k) {
            Entry& e = m_plan.entries[m_byFolder[folder][k]];
            if (e.status == EntryStatus::Pending)
                e.fail(reason);
        }
    }

    // Decodes the folder up to the end of its first file that has a CRC, which tells the
    // password right or wrong (else the whole folder, checked by its own CRC). Where the folder
    // decompresses, a file too large to decode twice is looked at over its first bytes only: a
    // wrong password breaks any decoder long before. Beneath Copy and filters alone only the
    // CRC tells, and decrypting costs little: the file is read whole.
    Result<void> tryPassword(size_t folder, const std::string& password)
    {
        constexpr uint64_t kLongestTrial = uint64_t(16) << 20;
        const Archive& archive = m_opened.archive();
        const Folder& f = archive.streams.folders[folder];
        Result<std::unique_ptr<Coder>> coder =
            openFolder(archive.streams, folder, m_opened.bytes(), password, 1, kDecoderMemoryLimit);
        if (!coder)
            return Failure{coder.reason()};
        uint64_t until = f.unpackSize();
        bool checked = f.crc.has_value();
        uint32_t crc = f.crc.value_or(0);
        uint64_t from = 0;
        for (const size_t i : m_byFolder[folder]) {
            if (m_plan.files[i]->crc && m_plan.files[i]->size > 0) {
                from = m_plan.files[i]->offset;
                until = from + m_plan.files[i]->size;
                checked = true;
                crc = *m_plan.files[i]->crc;
                m_trialEntry = i;
                break;
            }
        }
        const bool decompresses =
            std::any_of(f.coders.begin(), f.coders.end(), [](const CoderInfo& info) {
                return info.method != kAes256 && info.method != kCopy &&
                       !isBranchFilter(info.method);
            });
        m_trialCut = decompresses && until > from + kLongestTrial;
        if (m_trialCut) {
            until = from + kLongestTrial;
            checked = false;
        }
        std::vector<uint8_t> buffer(kCopyChunk);
        uint32_t sum = 0;
        for (uint64_t at = 0; at < until;) {
            Result<size_t> got = coder.value()->read(
                buffer.data(), static_cast<size_t>(std::min<uint64_t>(buffer.size(), until - at)));
            if (!got)
                return Failure{got.reason()};
            if (got.value() == 0)
                return Failure{kDamagedData};
            const uint64_t skip = at < from ? std::min<uint64_t>(from - at, got.value()) : 0;
            sum = static_cast<uint32_t>(
                libdeflate_crc32(sum, buffer.data() + skip, got.value() - skip));
            at += got.value();
        }
        if (checked && sum != crc)
            return Failure{kDamagedData};
        return {};
    }

    // Waits until the folder's decoders fit beside those at work.
    void takeMemory(uint64_t memory)
    {
        std::unique_lock lock(m_memoryMutex);
        m_memoryFree.wait(lock, [&] {
            return m_memoryInUse == 0 || m_memoryInUse + memory <= kDecoderMemoryLimit;
        });
        m_memoryInUse += memory;
    }

    void giveMemory(uint64_t memory)
    {
        const std::lock_guard lock(m_memoryMutex);
        m_memoryInUse -= memory;
        m_memoryFree.notify_all();
    }

    void extractFolder(size_t folder)
    {
        const Archive& archive = m_opened.archive();
        const Folder& f = archive.streams.folders[folder];
        const uint64_t memory = folderMemory(f);
        if (memory > kDecoderMemoryLimit) {
            failFrom(folder, 0, kNeedsMemoryWords + megabytes(memory) + " of memory to decode");
            return;
        }
        takeMemory(memory);
        Result<std::unique_ptr<Coder>> coder = openFolder(
            archive.streams, folder, m_opened.bytes(), isEncrypted(f) ? m_password : std::string(),
            m_coderThreads, std::max(memory, m_coderMemory));
        if (!coder) {
            failFrom(folder, 0, coder.reason());
        } else if (m_coderThreads > 1) {
            // A core to spare: the folder decodes on a thread of its own while this one checks
            // and writes what it gave.
            // (A chain whose last coder already decodes on threads of its own is read as it is.)
            const std::unique_ptr<Coder> ahead =
                readAhead(std::move(coder.value()), f.unpackSize());
            decodeFiles(folder, *ahead);
        } else {
            decodeFiles(folder, *coder.value());
        }
        coder = Failure{{}}; // the decoders go before their memory is given back
        giveMemory(memory);
    }

    void decodeFiles(size_t folder, Coder& coder)
    {
        std::vector<uint8_t> buffer(kCopyChunk);
        uint64_t at = 0;
        const std::vector<size_t>& indices = m_byFolder[folder];
        for (size_t k = 0; k < indices.size(); ++k) {
            const size_t i = indices[k];
            Entry& e = m_plan.entries[i];
            const FileInfo& file = *m_plan.files[i];
            if (file.offset != at) {
                failFrom(folder, k, "damaged archive (files out of order)");
                return;
            }
            const bool write = e.status == EntryStatus::Pending;
            std::unique_ptr<OutputFile> out;
            if (write && !m_plan.links[i]) {
                out = std::make_unique<OutputFile>(m_destination, e.folder);
                if (Result<void> created = out->create(e.mode); !created) {
                    e.fail(created.reason());
                    out.reset();
                }
            }
            uint32_t crc = 0;
            std::string& target = m_plan.linkTargets[i];
            for (uint64_t left = file.size; left > 0;) {
                Result<size_t> got = coder.read(
                    buffer.data(), static_cast<size_t>(std::min<uint64_t>(buffer.size(), left)));
                if (!got || got.value() == 0) {
                    failFrom(folder, k, got ? std::string(kDamagedData) : got.reason());
                    if (m_trialCut && i == m_trialEntry)
                        e.fail(std::string(exchange::kWrongPasswordPhrase));
                    return;
                }
                const size_t n = got.value();
                crc = static_cast<uint32_t>(libdeflate_crc32(crc, buffer.data(), n));
                if (out) {
                    if (Result<void> written = out->write(buffer.data(), n); !written) {
                        e.fail(written.reason());
                        out.reset();
                    }
                } else if (write && m_plan.links[i]) {
                    target.append(reinterpret_cast<const char*>(buffer.data()), n);
                }
                if (m_progress)
                    m_progress->add(n);
                left -= n;
            }
            at += file.size;
            if (e.status != EntryStatus::Pending)
                continue;
            if (file.crc && crc != *file.crc) {
                e.fail(m_trialCut && i == m_trialEntry ? std::string(exchange::kWrongPasswordPhrase)
                                                       : std::string(kDamagedData));
                continue;
            }
            if (out)
                commitEntry(e, *out, m_options.overwrite, m_options.resume);
        }
        // A folder's own CRC covers what its files' CRCs may not.
    }

    const OpenedSevenZip& m_opened;
    Planned& m_plan;
    const Destination& m_destination;
    const Options& m_options;
    const std::unique_ptr<Progress>& m_progress; // made once the writing starts
    std::vector<std::vector<size_t>> m_byFolder; // entries in the order of their streams
    std::string m_password;
    // The entry the password was tried on, and whether that was over its first bytes only (its
    // CRC then tells a wrong password only when it is written).
    size_t m_trialEntry = SIZE_MAX;
    bool m_trialCut = false;
    unsigned m_coderThreads = 1;
    uint64_t m_coderMemory = kDecoderMemoryLimit;
    std::mutex m_memoryMutex;
    std::condition_variable m_memoryFree;
    uint64_t m_memoryInUse = 0;
};

void writeEmptyFiles(Planned& plan, const Destination& destination, const Options& options)
{
    for (size_t i = 0; i < plan.entries.size(); ++i) {
        Entry& e = plan.entries[i];
        if (e.status != EntryStatus::Pending || e.kind != EntryKind::File ||
            plan.files[i]->hasStream || plan.links[i])
            continue;
        OutputFile out(destination, e.folder);
        if (Result<void> created = out.create(e.mode); !created) {
            e.fail(created.reason());
            continue;
        }
        commitEntry(e, out, options.overwrite, options.resume);
    }
}

// Symbolic links come last, when every file they may name is in place, and only those leading
// to a place inside the destination.
void makeLinks(Planned& plan, int root, const Options& options)
{
    std::set<std::string> linkPaths;
    for (size_t i = 0; i < plan.entries.size(); ++i) {
        if (plan.links[i])
            linkPaths.insert(plan.entries[i].path());
    }
    for (size_t i = 0; i < plan.entries.size(); ++i) {
        Entry& e = plan.entries[i];
        if (!plan.links[i] || e.status != EntryStatus::Pending)
            continue;
        const std::string& target = plan.linkTargets[i];
        if (std::string refusal = symlinkRefusal(root, e.path(), target, linkPaths);
            !refusal.empty()) {
            e.fail(refusal);
            continue;
        }
        placeSymbolicLink(root, e, target, options.overwrite, options.resume);
    }
}

} // namespace

Report extractSevenZipArchive(const Options& options, std::ostream& progressOut)
{
    Report report;
    OpenedSevenZip opened;
    if (Result<void> ok = opened.open(options.archive, options.passwords); !ok) {
        report.code = ExitCode::ArchiveUnreadable;
        report.archiveReason = ok.reason();
        return report;
    }
    Planned plan = planEntries(opened.archive(), options.archive);
    report.entries = plan.entries.size();

    uint64_t needed = 0;
    for (size_t i = 0; i < plan.entries.size(); ++i) {
        const Entry& e = plan.entries[i];
        if (e.status == EntryStatus::Pending && e.kind == EntryKind::File && !plan.links[i])
            needed = e.size > UINT64_MAX - needed ? UINT64_MAX : needed + e.size;
    }
    if (std::string lacking = lackOfRoom(needed, options); !lacking.empty()) {
        report.code = ExitCode::DestinationUnusable;
        report.archiveReason = std::move(lacking);
        return report;
    }

    Destination destination;
    std::unique_ptr<Progress> progress;
    FolderExtraction extraction(opened, plan, destination, options, progress);
    extraction.choosePassword();
    // An archive none of whose files opens without the right password is refused whole,
    // before any folder is made: there would be nothing in them. One that has plain files too
    // still gives those.
    const Entry* wantsPassword = nullptr;
    bool anyFileLeft = false;
    for (const Entry& e : plan.entries) {
        if (e.status == EntryStatus::Failed && !wantsPassword &&
            (e.reason == exchange::kNoPasswordGivenPhrase ||
             e.reason == exchange::kWrongPasswordPhrase))
            wantsPassword = &e;
        anyFileLeft =
            anyFileLeft || (e.status == EntryStatus::Pending && e.kind == EntryKind::File);
    }
    if (wantsPassword && !anyFileLeft) {
        report.code = ExitCode::ArchiveUnreadable;
        report.archiveReason = wantsPassword->reason;
        return report;
    }
    if (Result<void> usable = destination.open(options.destination, options.beneath); !usable) {
        report.code = ExitCode::DestinationUnusable;
        report.archiveReason = usable.reason();
        return report;
    }
    const corvanta::base::FileDescriptor root(openFolderHandle(options.destination));
    report.folders = makeFolders(destination, plan.entries);
    if (options.progress)
        progress = std::make_unique<Progress>(progressOut, extraction.bytesToDecode());
    writeEmptyFiles(plan, destination, options);
    extraction.run();
    progress.reset(); // its last line, at 100 %
    makeLinks(plan, root.get(), options);

    for (const Entry& e : plan.entries)
        tellEntry(e, report);
    if (!report.problems.empty())
        report.code = ExitCode::EntriesFailed;
    else if (!report.kept.empty())
        report.code = ExitCode::FilesKept;
    return report;
}

Result<void> listSevenZipArchive(const std::string& path, std::ostream& out)
{
    OpenedSevenZip opened;
    if (Result<void> ok = opened.open(path, {}); !ok)
        return ok;
    const Planned plan = planEntries(opened.archive(), path);
    out << "  Length      Date    Time    Name\n---------  ---------- -----   ----\n";
    uint64_t total = 0;
    for (const Entry& e : plan.entries) {
        const time_t when = static_cast<time_t>(e.mtime);
        tm local{};
        localTime(when, local);
        char date[32];
        std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", &local);
        out << std::setw(9) << e.size << "  " << date << "   " << e.name << '\n';
        total += e.size;
    }
    out << "---------                     -------\n"
        << std::setw(9) << total << "                     " << plan.entries.size()
        << (plan.entries.size() == 1 ? " file\n" : " files\n");
    return {};
}

Result<void> decodeSevenZipArchive(const std::string& path, uint64_t limit)
{
    OpenedSevenZip opened;
    if (Result<void> ok = opened.open(path, {}); !ok)
        return ok;
    const Archive& archive = opened.archive();
    std::vector<uint8_t> buffer(kCopyChunk);
    for (size_t f = 0; f < archive.streams.folders.size() && limit > 0; ++f) {
        Result<std::unique_ptr<Coder>> coder =
            openFolder(archive.streams, f, opened.bytes(), {}, 1, kDecoderMemoryLimit);
        if (!coder)
            continue;
        for (;;) {
            Result<size_t> got = coder.value()->read(
                buffer.data(), static_cast<size_t>(std::min<uint64_t>(buffer.size(), limit)));
            if (!got || got.value() == 0)
                break;
            limit -= got.value();
            if (limit == 0)
                break;
        }
    }
    return {};
}

} // namespace corvanta::extractor
