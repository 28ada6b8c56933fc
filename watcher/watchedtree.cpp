#include "watchedtree.h"

#include "archivecompleteness.h"
#include "archivenames.h"
#include "filedescriptor.h"
#include "filesystemtype.h"
#include "watcher.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace corvanta::watcher {
namespace {

using FileStatus = struct stat;

struct DirCloser
{
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// The id of the mount the path leads to; none where the kernel cannot tell (before 5.8).
std::optional<std::uint64_t> mountIdOf(const std::string& path)
{
    struct statx status
    {
    };
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_MNT_ID, &status) != 0 ||
        (status.stx_mask & STATX_MNT_ID) == 0)
        return std::nullopt;
    return status.stx_mnt_id;
}

long long nanoseconds(const timespec& t)
{
    return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec;
}

// The status as the file system has it now. A network or FUSE file system may otherwise answer
// from attributes cached for a second or so, and a file written from elsewhere meanwhile
// would look unchanged: quiet, or complete at a size it no longer has.
bool freshStatus(int directory, const char* path, int flags, FileStatus& st,
                 bool keptWillDo = false)
{
    struct statx status
    {
    };
    if (::statx(directory, path, flags | (keptWillDo ? AT_STATX_SYNC_AS_STAT : AT_STATX_FORCE_SYNC),
                STATX_BASIC_STATS, &status) != 0)
        return false;
    st = FileStatus{};
    st.st_dev = makedev(status.stx_dev_major, status.stx_dev_minor);
    st.st_ino = status.stx_ino;
    st.st_mode = status.stx_mode;
    st.st_size = static_cast<off_t>(status.stx_size);
    st.st_mtim = {static_cast<time_t>(status.stx_mtime.tv_sec), status.stx_mtime.tv_nsec};
    st.st_ctim = {static_cast<time_t>(status.stx_ctime.tv_sec), status.stx_ctime.tv_nsec};
    return true;
}

// A read lease cannot be taken while anyone has the file open for writing. It is given back
// at once: held, it would make the next writer's open wait. Where no lease can be taken for
// other reasons (not the file's owner, a file system without leases) nothing is known.
bool heldOpenForWriting(int fd)
{
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
        return false;
    }
    return errno == EAGAIN;
}

// Times this close to now may still be those of a change yet to come: a change within the same
// tick of the file system's clock leaves them as they were.
constexpr long long kClockTickNs = 3'000'000'000LL;

bool tooRecentToTrust(long long mtimeNs, long long ctimeNs)
{
    const auto wallNow = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    return wallNow - std::max(mtimeNs, ctimeNs) < kClockTickNs;
}

} // namespace

WatchedTree::WatchedTree(Notifier& notifier, std::string folder, bool subfolders,
                         ReportHandler report, LookingPolicy looking, LookingHandler lookingStarted)
    : m_notifier(notifier), m_folder(std::move(folder)), m_subfolders(subfolders),
      m_report(std::move(report)), m_looking(looking), m_lookingStarted(std::move(lookingStarted))
{
}

WatchedTree::~WatchedTree()
{
    stop();
}

void WatchedTree::setChoices(const WatchChoices& choices)
{
    m_zipOnly = choices.zipOnly;
    m_missingPartAfter = choices.missingPartAfter;
}

bool WatchedTree::isWatchedName(std::string_view name) const
{
    const auto parsed = base::parseArchiveName(name);
    return parsed && (!m_zipOnly || parsed->format == base::ArchiveFormat::Zip);
}

bool WatchedTree::start()
{
    m_group = m_notifier.addGroup();
    if (m_group < 0)
        return false;
    // Before the scan: a mount that goes while it runs is then still noticed.
    m_mountId = mountIdOf(m_folder);
    const auto now = Clock::now();
    if (!scan({}, ScanMode::Snapshot, nullptr, now)) {
        const int error = errno;
        stop();
        errno = error;
        return false;
    }
    m_nextLook = now + m_looking.interval;
    return true;
}

void WatchedTree::checkMount() const
{
    if (!m_mountId)
        return;
    FileStatus st{};
    if (::stat(m_folder.c_str(), &st) != 0)
        folderGone("is gone (deleted or unmounted)");
    if (mountIdOf(m_folder) != m_mountId)
        folderGone("is gone (unmounted)");
}

void WatchedTree::stop()
{
    if (m_group >= 0)
        m_notifier.closeGroup(m_group);
    m_group = -1;
    m_rootWatch = -1;
    m_directories.clear();
    m_waiting.clear();
    m_deadlines.clear();
    m_movedOutDirectories.clear();
    m_looked.clear();
    m_lookedStamps.clear();
    m_recentlyChanged.clear();
}

void WatchedTree::folderGone(const std::string& how) const
{
    throw WatcherEnd(exchange::WatcherExit::WatchedFolderGone,
                     "the watched folder " + m_folder + " " + how);
}

std::string WatchedTree::relativePath(int watch, std::string_view name) const
{
    const auto it = m_directories.find(watch);
    std::string path = it == m_directories.end() ? std::string() : it->second;
    if (!path.empty())
        path += '/';
    path += name;
    return path;
}

std::string WatchedTree::fullPath(const std::string& relative) const
{
    if (relative.empty())
        return m_folder;
    return m_folder + '/' + relative;
}

// The watch number, or -1 with errno set.
int WatchedTree::addWatch(const std::string& relative)
{
    const std::string path = fullPath(relative);
    // The folder itself may be a link to a folder; links inside it are not followed, so a
    // link back up never makes the tree endless.
    const int watch =
        m_notifier.addWatch(m_group, path, Interest::Everything, /*followLink=*/relative.empty());
    if (watch < 0 && errno == ENOSPC) {
        // Watching only part of the tree would lose archives without a word.
        throw WatcherEnd(exchange::WatcherExit::WatchLimitReached,
                         "cannot watch " + path +
                             ": the system's limit of inotify watches is reached; raise "
                             "fs.inotify.max_user_watches");
    }
    if (watch < 0 && !relative.empty() && errno != ENOENT && errno != ENOTDIR) {
        // A subfolder that is gone again or was replaced by a file needs no watch; one that
        // cannot be read is the only part left out.
        std::cerr << "CorvantaWrapper: cannot watch " << path << ": " << std::strerror(errno)
                  << '\n';
    }
    return watch;
}

bool WatchedTree::scan(const std::string& relative, ScanMode mode, std::set<int>* visited,
                       Clock::time_point now)
{
    const int watch = addWatch(relative);
    if (watch < 0)
        return false;
    if (relative.empty())
        m_rootWatch = watch;
    m_directories[watch] = relative;
    if (visited)
        visited->insert(watch);

    // Listed after the watch is set, so nothing arriving in between can be missed.
    const std::string path = fullPath(relative);
    DirHandle dir(::opendir(path.c_str()));
    if (!dir)
        return true;
    const int dirFd = ::dirfd(dir.get());
    FileStatus self{};
    std::map<std::string, Seen>* looked = nullptr;
    if (::fstat(dirFd, &self) == 0 && isLookedAt(self.st_dev, relative)) {
        looked = &m_looked[watch];
        looked->clear();
        // Taken before the reading, so a later change shows as a different stamp: the first
        // look then reads only what changed instead of the whole tree once more.
        const long long mtimeNs = nanoseconds(self.st_mtim);
        const long long ctimeNs = nanoseconds(self.st_ctim);
        m_lookedStamps[watch] = {self.st_dev, self.st_ino, mtimeNs, ctimeNs,
                                 tooRecentToTrust(mtimeNs, ctimeNs)};
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const bool archive = isWatchedName(name);
        if (!archive && (!m_subfolders || (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN)))
            continue;
        FileStatus st{};
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (looked && (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)))
            (*looked)[name] = seen(st);
        const std::string child = relative.empty() ? name : relative + '/' + name;
        if (S_ISDIR(st.st_mode)) {
            if (archive) {
                const Identity identity{st.st_dev, st.st_ino, 0, 0};
                if (mode == ScanMode::Snapshot)
                    m_known.insert(identity);
                else if (!m_known.contains(identity))
                    report(identity, child);
            }
            if (m_subfolders)
                scan(child, mode, visited, now);
        } else if (S_ISREG(st.st_mode) && archive) {
            if (mode == ScanMode::Snapshot && m_catchUpSinceNs &&
                nanoseconds(st.st_ctim) >= *m_catchUpSinceNs) {
                // Changed after monitoring last ran: an arrival nobody saw.
                m_catchUp.push_back({nanoseconds(st.st_ctim), Key{watch, name}});
            } else if (mode == ScanMode::Snapshot) {
                m_known.insert({st.st_dev, st.st_ino, st.st_size, nanoseconds(st.st_mtim)});
                // A set is looked at once, from its first part, which must be there for it
                // to be whole; a ZIP archive is a set only with a .z01 beside it.
                const auto parsed = base::parseArchiveName(name);
                const auto second = base::splitPartName(name, 1);
                if (parsed && parsed->naming && base::firstPartName(name) == name &&
                    (parsed->naming != base::SplitNaming::ZipParts ||
                     (second &&
                      ::faccessat(dirFd, second->c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0)))
                    lookAtSet({watch, name}, mode, now);
            } else {
                lookAt({watch, name}, now);
            }
        }
    }
    return true;
}

void WatchedTree::arrivedDirectory(int watch, const std::string& name, Clock::time_point now)
{
    const std::string relative = relativePath(watch, name);
    FileStatus st{};
    const bool directory = ::lstat(fullPath(relative).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    // Seen already, so the next look does not take it in a second time.
    if (const auto looked = m_looked.find(watch); directory && looked != m_looked.end())
        looked->second[name] = seen(st);
    if (directory && isWatchedName(name)) {
        // A folder has no content to wait for.
        const Identity identity{st.st_dev, st.st_ino, 0, 0};
        if (!m_known.contains(identity))
            report(identity, relative);
    }
    // Whatever was put into it before its watch existed has arrived too.
    if (m_subfolders)
        scan(relative, ScanMode::Arrivals, nullptr, now);
}

void WatchedTree::lookAt(const Key& key, Clock::time_point now,
                         std::optional<long long> unchangedBeforeNs)
{
    const std::string relative = relativePath(key.watch, key.name);
    // Non-blocking: whatever it is by now, opening it never waits (a FIFO put in its place).
    base::FileDescriptor file(
        ::open(fullPath(relative).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    FileStatus st{};
    if (!file || !freshStatus(file.get(), "", AT_EMPTY_PATH, st) || !S_ISREG(st.st_mode)) {
        stopWaiting(key);
        return;
    }
    const Identity identity{st.st_dev, st.st_ino, st.st_size, nanoseconds(st.st_mtim)};
    const auto name = base::parseArchiveName(key.name);
    if (!name) {
        stopWaiting(key);
        return;
    }
    using base::SplitNaming;
    // name.7z.001, name.z01 and name.r00 are parts by their names alone; name.rar,
    // name.part1.rar and name.zip are parts when their headers say so.
    const bool partByName = name->naming == SplitNaming::SevenZipParts ||
                            (name->naming == SplitNaming::ZipParts && name->part > 0) ||
                            (name->naming == SplitNaming::RarOld && name->part > 1);
    if (partByName) {
        stopWaiting(key);
        lookAtSet(key, ScanMode::Arrivals, now);
        return;
    }
    if (m_known.contains(identity) && !name->naming) {
        stopWaiting(key);
        return;
    }
    ArchiveStructure structure;
    if (st.st_size > 0)
        structure = examineArchive(name->format, static_cast<std::uint64_t>(st.st_size),
                                   readerOf(file.get()));
    if (name->naming && structure.volume) {
        stopWaiting(key);
        lookAtSet(key, ScanMode::Arrivals, now);
        return;
    }
    if (m_known.contains(identity)) {
        stopWaiting(key);
        return;
    }
    // Caught up on: it has been still for longer than any waiting would ask, and waiting would
    // put it behind what arrives now.
    const bool settled = unchangedBeforeNs && !hasStructuralEnd(name->format) && st.st_size > 0 &&
                         std::max(identity.mtimeNs, nanoseconds(st.st_ctim)) < *unchangedBeforeNs &&
                         !heldOpenForWriting(file.get());
    if (structure.complete || settled) {
        stopWaiting(key);
        report(identity, relative);
        return;
    }
    wait(key, st.st_size, identity.mtimeNs, now);
}

namespace {

// The parts of a set, open, in order: read as the one archive they make together.
struct SetParts
{
    std::vector<base::FileDescriptor> files;
    std::vector<std::uint64_t> sizes;
    std::uint64_t total = 0;

    bool add(int directory, const std::string& name, FileStatus& st)
    {
        base::FileDescriptor file(
            ::openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0)
            return false;
        files.push_back(std::move(file));
        sizes.push_back(static_cast<std::uint64_t>(st.st_size));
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

} // namespace

void WatchedTree::lookAtSet(const Key& key, ScanMode mode, Clock::time_point now)
{
    using base::SplitNaming;
    const auto name = base::parseArchiveName(key.name);
    const auto firstName = base::firstPartName(key.name);
    const auto directoryIt = m_directories.find(key.watch);
    if (!name || !name->naming || !firstName || directoryIt == m_directories.end())
        return;
    base::FileDescriptor directory(
        ::open(fullPath(directoryIt->second).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory)
        return;

    SetParts parts;
    std::vector<Identity> identities;
    const auto add = [&](const std::string& partName) {
        FileStatus st{};
        if (!parts.add(directory.get(), partName, st))
            return false;
        identities.push_back({st.st_dev, st.st_ino, st.st_size, nanoseconds(st.st_mtim)});
        return true;
    };
    bool complete = false;
    std::optional<Clock::duration> settlesIn;
    // A part whose structure cannot tell its end must have stayed unchanged for the quiet
    // period.
    const auto settle = [&] {
        const auto age = std::chrono::system_clock::now().time_since_epoch() -
                         std::chrono::nanoseconds(identities.back().mtimeNs);
        if (age < kQuietPeriod)
            settlesIn = std::max(settlesIn.value_or(Clock::duration::zero()),
                                 std::chrono::duration_cast<Clock::duration>(kQuietPeriod - age));
    };
    // The first part not there or not whole, while the set is incomplete.
    std::optional<std::string> missing;
    switch (*name->naming) {
    case SplitNaming::RarParts:
    case SplitNaming::RarOld:
        // Each volume whole (old RAR 4 volumes, which have no end block, by the quiet period),
        // each but the last saying that another follows.
        for (std::uint32_t part = 1; part < kMaxParts; ++part) {
            const auto partName = base::splitPartName(key.name, part);
            missing = partName;
            if (!partName || !add(*partName))
                break;
            const auto structure = examineArchive(base::ArchiveFormat::Rar, parts.sizes.back(),
                                                  readerOf(parts.files.back().get()));
            if (!structure.volume || (!structure.complete && !structure.endsWithoutEndBlock))
                break;
            if (!structure.complete)
                settle();
            if (!structure.moreVolumes) {
                complete = true;
                break;
            }
        }
        break;
    case SplitNaming::SevenZipParts: {
        // The parts add up to the size the first one's start header gives.
        missing = firstName;
        if (!add(*firstName))
            break;
        const auto size = examineArchive(base::ArchiveFormat::SevenZip, parts.sizes.back(),
                                         readerOf(parts.files.back().get()))
                              .setSize;
        for (std::uint32_t part = 2; part < kMaxParts && parts.total < size; ++part) {
            const auto partName = base::splitPartName(key.name, part);
            missing = partName;
            if (!partName || !add(*partName))
                break;
        }
        complete = parts.total == size &&
                   examineArchive(base::ArchiveFormat::SevenZip, size, parts.joined()).complete;
        break;
    }
    case SplitNaming::ZipParts: {
        // The .zip part, whole, names how many parts there are; the others carry nothing
        // that tells their end, so each must have stayed unchanged for the quiet period.
        missing = firstName;
        if (!add(*firstName))
            break;
        const auto structure = examineArchive(base::ArchiveFormat::Zip, parts.sizes.back(),
                                              readerOf(parts.files.back().get()));
        if (!structure.complete || !structure.volume)
            break;
        complete = true;
        for (std::uint32_t part = 1; complete && part < structure.disks; ++part) {
            const auto partName = base::splitPartName(key.name, part);
            missing = partName;
            complete = partName && add(*partName);
            if (complete)
                settle();
        }
        break;
    }
    }
    const Key first{key.watch, *firstName};
    if (!complete) {
        // Parts of a big download arrive minutes apart: only a long silence fails the set.
        if (!missing || !m_missingPartAfter)
            return;
        if (mode == ScanMode::Arrivals) {
            auto& waiting = m_waiting[first];
            m_deadlines.erase({waiting.deadline, first});
            waiting = {now + *m_missingPartAfter, 0, 0, false, true};
            m_deadlines.insert({waiting.deadline, first});
        } else if (mode == ScanMode::Expired) {
            tell(relativePath(first.watch, *missing));
        }
        return;
    }
    if (const auto waiting = m_waiting.find(first);
        waiting != m_waiting.end() && waiting->second.setExpiry)
        stopWaiting(first);
    if (settlesIn) {
        if (mode != ScanMode::Snapshot) {
            auto& waiting = m_waiting[first];
            m_deadlines.erase({waiting.deadline, first});
            waiting = {now + *settlesIn, 0, 0, true};
            m_deadlines.insert({waiting.deadline, first});
        }
        return;
    }
    auto& known = m_knownSets[first];
    if (known == identities)
        return;
    known = identities;
    if (mode != ScanMode::Snapshot)
        tell(relativePath(first.watch, first.name));
}

void WatchedTree::wait(const Key& key, off_t size, long long mtimeNs, Clock::time_point now)
{
    auto& waiting = m_waiting[key];
    m_deadlines.erase({waiting.deadline, key});
    waiting = {now + kQuietPeriod, size, mtimeNs};
    m_deadlines.insert({waiting.deadline, key});
}

void WatchedTree::stopWaiting(const Key& key)
{
    const auto it = m_waiting.find(key);
    if (it == m_waiting.end())
        return;
    m_deadlines.erase({it->second.deadline, key});
    m_waiting.erase(it);
}

void WatchedTree::report(const Identity& identity, const std::string& relative)
{
    m_known.insert(identity);
    tell(relative);
}

void WatchedTree::tell(const std::string& relative)
{
    ++m_reported;
    m_report(*this, relative);
}

std::size_t WatchedTree::catchUp(Clock::time_point now)
{
    auto arrivals = std::exchange(m_catchUp, {});
    std::stable_sort(arrivals.begin(), arrivals.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    const std::size_t before = m_reported;
    const long long quietBeforeNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(
            (std::chrono::system_clock::now() - kQuietPeriod).time_since_epoch())
            .count();
    std::set<Key> setsLookedAt;
    for (const auto& [changed, key] : arrivals) {
        if (!m_directories.contains(key.watch))
            continue;
        // A set that gained a part meanwhile was taken note of whole at start, as if old.
        if (const auto first = base::firstPartName(key.name);
            first && base::parseArchiveName(key.name)->naming &&
            setsLookedAt.insert({key.watch, *first}).second)
            m_knownSets.erase({key.watch, *first});
        lookAt(key, now, quietBeforeNs);
    }
    return m_reported - before;
}

std::optional<WatchedTree::Clock::time_point> WatchedTree::nextDeadline() const
{
    std::optional<Clock::time_point> next;
    if (!m_deadlines.empty())
        next = m_deadlines.begin()->first;
    if (!m_looked.empty() && (!next || m_nextLook < *next))
        next = m_nextLook;
    return next;
}

void WatchedTree::reportQuiet(Clock::time_point now)
{
    while (!m_deadlines.empty() && m_deadlines.begin()->first <= now) {
        const Key key = m_deadlines.begin()->second;
        const Waiting waiting = m_waiting.at(key);
        if (waiting.setRecheck) {
            stopWaiting(key);
            lookAt(key, now);
            continue;
        }
        if (waiting.setExpiry) {
            stopWaiting(key);
            lookAtSet(key, ScanMode::Expired, now);
            continue;
        }
        const std::string relative = relativePath(key.watch, key.name);
        FileStatus st{};
        if (!freshStatus(AT_FDCWD, fullPath(relative).c_str(), AT_SYMLINK_NOFOLLOW, st) ||
            !S_ISREG(st.st_mode)) {
            stopWaiting(key);
            continue;
        }
        if (st.st_size != waiting.size || nanoseconds(st.st_mtim) != waiting.mtimeNs) {
            lookAt(key, now); // still being written: complete by now, or wait again
            continue;
        }
        // A writer that pauses longer than the quiet period (a slow copy, a torrent client
        // writing in place) still holds it open: its closing looks at it again.
        const base::FileDescriptor file(
            ::open(fullPath(relative).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (file && heldOpenForWriting(file.get())) {
            wait(key, waiting.size, waiting.mtimeNs, now);
            continue;
        }
        stopWaiting(key);
        // An empty file is only a name so far (a download's placeholder); its next closing or
        // renaming looks at it again.
        if (st.st_size > 0)
            report({st.st_dev, st.st_ino, st.st_size, nanoseconds(st.st_mtim)}, relative);
    }
}

void WatchedTree::forgetWatch(int watch)
{
    m_directories.erase(watch);
    m_looked.erase(watch);
    m_lookedStamps.erase(watch);
    m_recentlyChanged.erase(m_recentlyChanged.lower_bound(Key{watch, {}}),
                            m_recentlyChanged.lower_bound(Key{watch + 1, {}}));
    std::vector<Key> keys;
    for (auto it = m_waiting.lower_bound(Key{watch, {}});
         it != m_waiting.end() && it->first.watch == watch; ++it)
        keys.push_back(it->first);
    for (const auto& key : keys)
        stopWaiting(key);
}

void WatchedTree::dropSubtree(const std::string& relative)
{
    std::vector<int> watches;
    for (const auto& [watch, path] : m_directories) {
        if (watch != m_rootWatch && (path == relative || path.starts_with(relative + '/')))
            watches.push_back(watch);
    }
    for (const int watch : watches) {
        m_notifier.removeWatch(m_group, watch);
        forgetWatch(watch);
    }
}

void WatchedTree::handle(const std::vector<Notice>& notices, Clock::time_point now)
{
    // A rename inside the tree shows as a move out and a move in with the same cookie, both
    // queued at once. A folder moved out without its move in left the tree, and its watches
    // must go before the notices behind it are read with paths that are no longer true.
    std::set<std::uint32_t> movedInCookies;
    for (const auto& notice : notices) {
        if (notice.group == m_group && notice.kind == NoticeKind::MovedIn && notice.cookie != 0)
            movedInCookies.insert(notice.cookie);
    }
    for (const auto& notice : notices) {
        if (notice.group == m_group)
            handle(notice, movedInCookies, now);
    }
    m_movedOutDirectories.clear();
    if (m_overflowed && m_group >= 0) {
        m_overflowed = false;
        rescan(now);
    }
}

void WatchedTree::handle(const Notice& notice, const std::set<std::uint32_t>& movedInCookies,
                         Clock::time_point now)
{
    if (notice.kind == NoticeKind::Overflow) {
        m_overflowed = true;
        return;
    }
    if (!m_directories.contains(notice.watch))
        return; // a watch already dropped

    const Key key{notice.watch, notice.name};
    const bool archiveFile = !notice.isDirectory && isWatchedName(notice.name);
    switch (notice.kind) {
    case NoticeKind::WatchEnded:
        if (notice.watch == m_rootWatch)
            folderGone("is gone (deleted or unmounted)");
        forgetWatch(notice.watch);
        return;
    case NoticeKind::SelfMoved:
        // A subfolder's move is seen by its parent; the folder itself moved away means the
        // paths written into reports would be wrong from now on.
        if (notice.watch == m_rootWatch)
            folderGone("was moved away");
        return;
    case NoticeKind::Created:
        if (notice.isDirectory)
            arrivedDirectory(notice.watch, notice.name, now);
        else if (archiveFile)
            lookAt(key, now); // a hard link arrives complete; a new copy waits for its close
        return;
    case NoticeKind::WriteClosed:
        if (archiveFile)
            lookAt(key, now);
        return;
    case NoticeKind::MovedIn:
        if (!notice.isDirectory) {
            if (archiveFile)
                lookAt(key, now);
        } else if (!m_movedOutDirectories.contains(notice.cookie)) {
            arrivedDirectory(notice.watch, notice.name, now);
        } else if (m_subfolders) {
            // Renamed inside the tree: its watches stay, their paths change.
            scan(relativePath(notice.watch, notice.name), ScanMode::Arrivals, nullptr, now);
        }
        return;
    case NoticeKind::MovedOut:
        stopWaiting(key);
        if (!notice.isDirectory)
            return;
        if (notice.cookie != 0 && movedInCookies.contains(notice.cookie))
            m_movedOutDirectories[notice.cookie] = notice.name;
        else
            dropSubtree(relativePath(notice.watch, notice.name));
        return;
    case NoticeKind::Deleted:
        stopWaiting(key);
        return;
    case NoticeKind::Overflow:
    case NoticeKind::ProcessEnded:
    case NoticeKind::MountsChanged:
        return;
    }
}

void WatchedTree::rescan(Clock::time_point now)
{
    // Their closing may have been among the lost notices.
    std::vector<Key> waiting;
    for (const auto& [key, state] : m_waiting)
        waiting.push_back(key);
    for (const auto& key : waiting)
        lookAt(key, now);

    std::set<int> visited;
    if (!scan({}, ScanMode::Arrivals, &visited, now))
        folderGone("is gone");
    std::vector<int> stale;
    for (const auto& [watch, relative] : m_directories) {
        if (!visited.contains(watch))
            stale.push_back(watch);
    }
    for (const int watch : stale) {
        m_notifier.removeWatch(m_group, watch);
        forgetWatch(watch);
    }
}

WatchedTree::Seen WatchedTree::seen(const FileStatus& st)
{
    if (S_ISDIR(st.st_mode))
        return {{st.st_dev, st.st_ino, 0, 0}, true};
    return {{st.st_dev, st.st_ino, st.st_size, nanoseconds(st.st_mtim)}, false};
}

bool WatchedTree::isLookedAt(dev_t device, const std::string& relative)
{
    if (m_looking.when == Looking::Never)
        return false;
    const auto [it, first] = m_lookedDevices.try_emplace(device, true);
    if (!first)
        return it->second;
    std::optional<std::string_view> fileSystem;
    if (m_looking.when == Looking::Auto) {
        const auto type = fileSystemTypeOf(fullPath(relative));
        fileSystem = type ? blindFileSystemName(*type) : std::nullopt;
        it->second = fileSystem.has_value();
    }
    // Looking everywhere is told once, for the folder.
    if (m_lookingStarted && it->second && (fileSystem || relative.empty()))
        m_lookingStarted(fullPath(relative), fileSystem);
    return it->second;
}

bool WatchedTree::keepsStatusBriefly(dev_t device, const std::string& path)
{
    const auto [it, first] = m_briefStatusDevices.try_emplace(device, false);
    if (first)
        it->second = fileSystemTypeOf(path) == kFuseMagic;
    return it->second;
}

void WatchedTree::lookIfDue(Clock::time_point now)
{
    if (m_looked.empty() || now < m_nextLook)
        return;
    m_nextLook = now + m_looking.interval;
    ++m_lookCount;
    std::vector<int> watches;
    for (const auto& [watch, entries] : m_looked)
        watches.push_back(watch);
    // Parents come before their subfolders in no particular order; a subfolder dropped by
    // its parent's look is skipped.
    for (const int watch : watches) {
        if (m_looked.contains(watch))
            lookAgain(watch, now);
    }
}

void WatchedTree::lookAgain(int watch, Clock::time_point now)
{
    const auto directoryIt = m_directories.find(watch);
    if (directoryIt == m_directories.end()) {
        m_looked.erase(watch);
        return;
    }
    const std::string relative = directoryIt->second;
    const std::string path = fullPath(relative);
    const auto unreadable = [&](int error) {
        if (watch == m_rootWatch)
            folderGone(error == ENOENT || error == ENOTDIR
                           ? std::string("is gone (deleted or unmounted)")
                           : "cannot be read: " + std::string(std::strerror(error)));
        if (error != ENOENT && error != ENOTDIR)
            std::cerr << "CorvantaWrapper: cannot look into " << path << ": "
                      << std::strerror(error) << '\n';
        dropSubtree(relative);
    };
    // The directory's own status first: one round trip on a share, where reading it costs
    // several. Unchanged, it holds the same names for the same files as at its last reading.
    // On FUSE the status the system keeps lasts as long as the daemon says (a second by
    // default), and the lookup of a name whose time has run out, as it has between looks,
    // renews it in the same round trip: asking the daemon once more would double the round
    // trips. Where another program looked the name up moments ago, a change made since is
    // seen at the next look.
    const auto stamp = m_lookedStamps.find(watch);
    const bool keptWillDo =
        stamp != m_lookedStamps.end() && keepsStatusBriefly(stamp->second.device, path);
    FileStatus self{};
    if (!freshStatus(AT_FDCWD, path.c_str(), 0, self, keptWillDo)) {
        unreadable(errno);
        return;
    }
    if (!S_ISDIR(self.st_mode)) {
        unreadable(ENOTDIR);
        return;
    }
    forgetRecentChanges(watch);
    // A status for every archive at every look would cost a round trip each on a share. So
    // an archive whose name and inode stay keeps its status unless it is still awaited, was
    // new or changed at one of the last kRecentLooks looks, or this directory's turn for a
    // full look has come: an archive rewritten in place later is found within kFullLookEvery
    // looks.
    const bool fullLook = (m_lookCount + static_cast<unsigned>(watch)) % kFullLookEvery == 0;
    const long long mtimeNs = nanoseconds(self.st_mtim);
    const long long ctimeNs = nanoseconds(self.st_ctim);
    const bool unchanged = stamp != m_lookedStamps.end() && stamp->second.device == self.st_dev &&
                           stamp->second.inode == self.st_ino && stamp->second.mtimeNs == mtimeNs &&
                           stamp->second.ctimeNs == ctimeNs;
    if (unchanged && !stamp->second.readAgain && !fullLook) {
        lookAtChangingArchives(watch, now);
        return;
    }
    DirHandle dir(::opendir(path.c_str()));
    if (!dir) {
        unreadable(errno);
        return;
    }
    // Read again at the next look after a change, too: its times may be in another clock's
    // ticks, or coarser.
    const bool changed = stamp != m_lookedStamps.end() && !unchanged;
    m_lookedStamps[watch] = {self.st_dev, self.st_ino, mtimeNs, ctimeNs,
                             changed || tooRecentToTrust(mtimeNs, ctimeNs)};

    // Directories only; d_ino and d_type tell whether a name still holds what it held.
    const auto& last = m_looked[watch];
    const int dirFd = ::dirfd(dir.get());
    std::map<std::string, Seen> current;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const bool archive = isWatchedName(name);
        const bool maybeDirectory = entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN;
        if (!archive && (!m_subfolders || !maybeDirectory))
            continue;
        std::string key(name);
        const auto known = last.find(key);
        const bool sameName = known != last.end() && known->second.identity.inode == entry->d_ino &&
                              entry->d_type != DT_UNKNOWN &&
                              (entry->d_type == DT_DIR) == known->second.directory;
        const bool settled = sameName && !m_waiting.contains(Key{watch, key}) &&
                             !m_recentlyChanged.contains(Key{watch, key});
        if (sameName && (known->second.directory || (settled && !fullLook))) {
            current.emplace(std::move(key), known->second);
            continue;
        }
        // The full look's sweep for archives rewritten in place may take the status the
        // system has at hand: its name's lookup has just renewed it, and what differs is
        // looked at afresh. Saves a round trip per archive on a share.
        FileStatus st{};
        if (settled ? ::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0
                    : !freshStatus(dirFd, entry->d_name, AT_SYMLINK_NOFOLLOW, st))
            continue;
        if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && archive))
            current.emplace(std::move(key), seen(st));
    }
    dir.reset();

    auto before = std::exchange(m_looked[watch], current);
    for (const auto& [name, was] : before) {
        const auto it = current.find(name);
        if (it != current.end() && it->second.directory == was.directory &&
            (!was.directory || it->second == was))
            continue;
        if (was.directory)
            dropSubtree(relativePath(watch, name));
        else if (it == current.end() || it->second.directory)
            stopWaiting({watch, name});
    }
    for (const auto& [name, is] : current) {
        const auto it = before.find(name);
        if (it != before.end() && it->second == is)
            continue;
        if (!m_directories.contains(watch))
            return; // dropped meanwhile
        if (is.directory) {
            arrivedDirectory(watch, name, now);
        } else {
            m_recentlyChanged[{watch, name}] = m_lookCount + kRecentLooks;
            lookAt({watch, name}, now);
        }
    }
}

void WatchedTree::lookAtChangingArchives(int watch, Clock::time_point now)
{
    // The directory is as it was: only archives still awaited or recently changed may have
    // changed since, in place.
    auto& entries = m_looked[watch];
    std::vector<std::string> names;
    for (auto it = m_waiting.lower_bound(Key{watch, {}});
         it != m_waiting.end() && it->first.watch == watch; ++it)
        names.push_back(it->first.name);
    for (auto it = m_recentlyChanged.lower_bound(Key{watch, {}});
         it != m_recentlyChanged.end() && it->first.watch == watch; ++it)
        names.push_back(it->first.name);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    for (const std::string& name : names) {
        const auto known = entries.find(name);
        if (known == entries.end() || known->second.directory)
            continue;
        FileStatus st{};
        if (!freshStatus(AT_FDCWD, fullPath(relativePath(watch, name)).c_str(), AT_SYMLINK_NOFOLLOW,
                         st) ||
            !S_ISREG(st.st_mode))
            continue; // gone or replaced: the directory has changed, its next reading tells
        const Seen is = seen(st);
        if (is == known->second)
            continue;
        known->second = is;
        m_recentlyChanged[{watch, name}] = m_lookCount + kRecentLooks;
        lookAt({watch, name}, now);
        if (!m_directories.contains(watch))
            return;
    }
}

void WatchedTree::forgetRecentChanges(int watch)
{
    for (auto it = m_recentlyChanged.lower_bound(Key{watch, {}});
         it != m_recentlyChanged.end() && it->first.watch == watch;) {
        if (it->second < m_lookCount)
            it = m_recentlyChanged.erase(it);
        else
            ++it;
    }
}

} // namespace corvanta::watcher
