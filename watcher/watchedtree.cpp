#include "watchedtree.h"

#include "archivecompleteness.h"
#include "archivenames.h"
#include "filedescriptor.h"
#include "filesystemtype.h"
#include "watcher.h"
#include "writeraccess.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <memory>

namespace corvanta::watcher {
namespace {

// A link, FIFO, socket or device as the tree knows it: one made anew has another inode or time.
Identity otherIdentity(const FileStatus& st)
{
    return {st.device, st.inode, 0, st.mtimeNs};
}

} // namespace

WatchedTree::WatchedTree(Notifier& notifier, std::string folder, bool subfolders,
                         ReportHandler report, SkipHandler skip, ScanPolicy scan,
                         PeriodicScan::StartedHandler scanStarted)
    : m_notifier(notifier), m_folder(std::move(folder)), m_subfolders(subfolders),
      m_report(std::move(report)), m_skip(std::move(skip)),
      m_scan(*this, scan, std::move(scanStarted))
{
}

WatchedTree::~WatchedTree()
{
    stop();
}

void WatchedTree::setChoices(const WatchChoices& choices)
{
    m_zipOnly = choices.zipOnly;
    m_splitSets.setMissingPartAfter(choices.missingPartAfter);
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
    // Before the listing: a mount that goes while it runs is then still noticed.
    m_mountId = mountIdOf(m_folder);
    const auto now = Clock::now();
    if (!watchAndList({}, ListingMode::Snapshot, nullptr, now)) {
        const int error = errno;
        stop();
        errno = error;
        return false;
    }
    m_scan.start(now);
    return true;
}

void WatchedTree::checkMount() const
{
    if (!m_mountId)
        return;
    FileStatus st{};
    if (!pathStatus(m_folder, /*followLink=*/true, st, Freshness::KeptWillDo))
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
    m_scan.clear();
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

bool WatchedTree::watchAndList(const std::string& relative, ListingMode mode,
                               std::set<int>* visited, Clock::time_point now)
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
    const auto dir = Directory::open(path);
    if (!dir)
        return true;
    FileStatus self{};
    std::map<std::string, Seen>* scanned =
        dir->status(self) ? m_scan.listing(watch, relative, self) : nullptr;
    while (const auto entry = dir->next()) {
        const std::string& name = entry->name;
        const bool archive = isWatchedName(name);
        if (!archive && (!m_subfolders || (entry->kind && *entry->kind != EntryKind::Directory)))
            continue;
        FileStatus st{};
        if (!dir->statusOf(name, st, Freshness::KeptWillDo))
            continue;
        if (scanned && (st.kind == EntryKind::Directory || archive))
            (*scanned)[name] = seenOf(st);
        const std::string child = relative.empty() ? name : relative + '/' + name;
        if (st.kind == EntryKind::Directory) {
            if (archive) {
                const Identity identity{st.device, st.inode, 0, 0};
                if (mode == ListingMode::Snapshot)
                    m_known.insert(identity);
                else if (!m_known.contains(identity))
                    report(identity, child);
            }
            if (m_subfolders)
                watchAndList(child, mode, visited, now);
        } else if (st.kind == EntryKind::Regular && archive) {
            listedArchive(*dir, {watch, name}, st, mode, now);
        } else if (archive) {
            listedOther({watch, name}, st, mode);
        }
    }
    return true;
}

void WatchedTree::listedOther(const EntryKey& key, const FileStatus& st, ListingMode mode)
{
    if (mode != ListingMode::Snapshot)
        skipUnlessFile(relativePath(key.watch, key.name));
    else if (m_catchUpSinceNs && st.ctimeNs >= *m_catchUpSinceNs)
        m_catchUp.push_back({st.ctimeNs, key});
    else
        m_known.insert(otherIdentity(st));
}

void WatchedTree::listedArchive(const Directory& directory, const EntryKey& key,
                                const FileStatus& st, ListingMode mode, Clock::time_point now)
{
    if (mode != ListingMode::Snapshot) {
        lookAt(key, now);
    } else if (m_catchUpSinceNs && st.ctimeNs >= *m_catchUpSinceNs) {
        // Changed after monitoring last ran: an arrival nobody saw.
        m_catchUp.push_back({st.ctimeNs, key});
    } else {
        m_known.insert({st.device, st.inode, st.size, st.mtimeNs});
        // A set is looked at once, from its first part, which must be there for it to be
        // whole; a ZIP archive is a set only with a .z01 beside it.
        const auto parsed = base::parseArchiveName(key.name);
        const auto second = base::splitPartName(key.name, 1);
        if (parsed && parsed->naming && base::firstPartName(key.name) == key.name &&
            (parsed->naming != base::SplitNaming::ZipParts ||
             (second && directory.contains(*second))))
            lookAtSet(key, mode, now);
    }
}

void WatchedTree::arrivedDirectory(int watch, const std::string& name, Clock::time_point now)
{
    const std::string relative = relativePath(watch, name);
    FileStatus st{};
    const bool directory =
        pathStatus(fullPath(relative), /*followLink=*/false, st, Freshness::KeptWillDo) &&
        st.kind == EntryKind::Directory;
    // Seen already, so the next scan does not take it in a second time.
    if (directory)
        m_scan.noteDirectory(watch, name, st);
    if (directory && isWatchedName(name)) {
        // A folder has no content to wait for.
        const Identity identity{st.device, st.inode, 0, 0};
        if (!m_known.contains(identity))
            report(identity, relative);
    }
    // Whatever was put into it before its watch existed has arrived too.
    if (m_subfolders)
        watchAndList(relative, ListingMode::Arrivals, nullptr, now);
}

void WatchedTree::lookAt(const EntryKey& key, Clock::time_point now,
                         std::optional<long long> unchangedBeforeNs)
{
    const std::string relative = relativePath(key.watch, key.name);
    // Non-blocking: whatever it is by now, opening it never waits (a FIFO put in its place).
    const base::FileDescriptor file = openFileAt(fullPath(relative));
    FileStatus st{};
    if (!file && errno == EBUSY && pathStatus(fullPath(relative), /*followLink=*/false, st) &&
        st.kind == EntryKind::Regular) {
        // A writer that lets nobody read it (Windows' sharing) is still at work.
        wait(key, st.size, st.mtimeNs, now);
        return;
    }
    if (!file || !openFileStatus(file.get(), st) || st.kind != EntryKind::Regular) {
        stopWaiting(key);
        skipUnlessFile(relative);
        return;
    }
    const Identity identity{st.device, st.inode, st.size, st.mtimeNs};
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
        lookAtSet(key, ListingMode::Arrivals, now);
        return;
    }
    if (m_known.contains(identity) && !name->naming) {
        stopWaiting(key);
        return;
    }
    ArchiveStructure structure;
    if (st.size > 0)
        structure = examineArchive(name->format, st.size, readerOf(file.get()));
    if (name->naming && structure.volume) {
        stopWaiting(key);
        lookAtSet(key, ListingMode::Arrivals, now);
        return;
    }
    if (m_known.contains(identity)) {
        stopWaiting(key);
        return;
    }
    // Caught up on: it has been still for longer than any waiting would ask, and waiting would
    // put it behind what arrives now.
    const bool settled = unchangedBeforeNs && !hasStructuralEnd(name->format) && st.size > 0 &&
                         std::max(identity.mtimeNs, st.ctimeNs) < *unchangedBeforeNs &&
                         !heldOpenForWriting(file.get());
    // Where no close is told (Windows), a writer still holding a whole-looking archive may yet
    // rewrite it: it waits for its quiet period, which looks again.
    const bool whole =
        structure.complete && (writerCloseIsTold() || !heldOpenForWriting(file.get()));
    if (whole || settled) {
        stopWaiting(key);
        report(identity, relative);
        return;
    }
    wait(key, st.size, identity.mtimeNs, now);
}

void WatchedTree::lookAtSet(const EntryKey& key, ListingMode mode, Clock::time_point now)
{
    const auto name = base::parseArchiveName(key.name);
    const auto firstName = base::firstPartName(key.name);
    const auto directoryIt = m_directories.find(key.watch);
    if (!name || !name->naming || !firstName || directoryIt == m_directories.end())
        return;
    const auto directory = Directory::open(fullPath(directoryIt->second));
    if (!directory)
        return;

    const auto set = SplitSets::examine(*directory, key.name, *firstName);
    const EntryKey first{key.watch, *firstName};
    if (!set.complete) {
        // Parts of a big download arrive minutes apart: only a long silence fails the set.
        const auto missingPartAfter = m_splitSets.missingPartAfter();
        if (!set.missing || !missingPartAfter)
            return;
        if (mode == ListingMode::Arrivals)
            waitFor(first, {now + *missingPartAfter, 0, 0, false, true});
        else if (mode == ListingMode::Expired)
            tell(relativePath(first.watch, *set.missing));
        return;
    }
    if (const auto waiting = m_waiting.find(first);
        waiting != m_waiting.end() && waiting->second.setExpiry)
        stopWaiting(first);
    if (set.settlesIn) {
        if (mode != ListingMode::Snapshot)
            waitFor(first, {now + *set.settlesIn, 0, 0, true});
        return;
    }
    if (m_splitSets.takeNote(first, set.parts) && mode != ListingMode::Snapshot)
        tell(relativePath(first.watch, first.name));
}

void WatchedTree::wait(const EntryKey& key, std::uint64_t size, long long mtimeNs,
                       Clock::time_point now)
{
    waitFor(key, {now + kQuietPeriod, size, mtimeNs});
}

void WatchedTree::waitFor(const EntryKey& key, const Waiting& waiting)
{
    auto& current = m_waiting[key];
    m_deadlines.erase({current.deadline, key});
    current = waiting;
    m_deadlines.insert({current.deadline, key});
}

void WatchedTree::stopWaiting(const EntryKey& key)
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

void WatchedTree::skipUnlessFile(const std::string& relative)
{
    FileStatus st{};
    // A folder named like an archive is reported as one arrived (arrivedDirectory); a file
    // that cannot be opened is no item of this kind.
    if (!pathStatus(fullPath(relative), /*followLink=*/false, st) ||
        st.kind == EntryKind::Regular || st.kind == EntryKind::Directory ||
        !m_known.insert(otherIdentity(st)).second)
        return;
    using exchange::SkipReason;
    m_skip(*this, relative,
           st.kind == EntryKind::SymbolicLink ? SkipReason::SymbolicLink
           : st.kind == EntryKind::NamedPipe  ? SkipReason::NamedPipe
                                              : SkipReason::NotAFile);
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
    std::set<EntryKey> setsLookedAt;
    for (const auto& [changed, key] : arrivals) {
        if (!m_directories.contains(key.watch))
            continue;
        // A set that gained a part meanwhile was taken note of whole at start, as if old.
        if (const auto first = base::firstPartName(key.name);
            first && base::parseArchiveName(key.name)->naming &&
            setsLookedAt.insert({key.watch, *first}).second)
            m_splitSets.forget({key.watch, *first});
        lookAt(key, now, quietBeforeNs);
    }
    return m_reported - before;
}

std::optional<WatchedTree::Clock::time_point> WatchedTree::nextDeadline() const
{
    std::optional<Clock::time_point> next;
    if (!m_deadlines.empty())
        next = m_deadlines.begin()->first;
    if (const auto scan = m_scan.nextScan(); scan && (!next || *scan < *next))
        next = scan;
    return next;
}

void WatchedTree::reportQuiet(Clock::time_point now)
{
    while (!m_deadlines.empty() && m_deadlines.begin()->first <= now) {
        const EntryKey key = m_deadlines.begin()->second;
        const Waiting waiting = m_waiting.at(key);
        if (waiting.setRecheck) {
            stopWaiting(key);
            lookAt(key, now);
            continue;
        }
        if (waiting.setExpiry) {
            stopWaiting(key);
            lookAtSet(key, ListingMode::Expired, now);
            continue;
        }
        const std::string relative = relativePath(key.watch, key.name);
        FileStatus st{};
        if (!pathStatus(fullPath(relative), /*followLink=*/false, st) ||
            st.kind != EntryKind::Regular) {
            stopWaiting(key);
            continue;
        }
        if (st.size != waiting.size || st.mtimeNs != waiting.mtimeNs) {
            lookAt(key, now); // still being written: complete by now, or wait again
            continue;
        }
        // A writer that pauses longer than the quiet period (a slow copy, a torrent client
        // writing in place) still holds it open: its closing looks at it again.
        const base::FileDescriptor file = openFileAt(fullPath(relative));
        if ((!file && errno == EBUSY) || (file && heldOpenForWriting(file.get()))) {
            wait(key, waiting.size, waiting.mtimeNs, now);
            continue;
        }
        stopWaiting(key);
        // An empty file is only a name so far (a download's placeholder); its next closing or
        // renaming looks at it again.
        if (st.size > 0)
            report({st.device, st.inode, st.size, st.mtimeNs}, relative);
    }
}

void WatchedTree::forgetWatch(int watch)
{
    m_directories.erase(watch);
    m_scan.forget(watch);
    std::vector<EntryKey> keys;
    for (auto it = m_waiting.lower_bound(EntryKey{watch, {}});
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
        relistAfterOverflow(now);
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

    const EntryKey key{notice.watch, notice.name};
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
            watchAndList(relativePath(notice.watch, notice.name), ListingMode::Arrivals, nullptr,
                         now);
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

void WatchedTree::relistAfterOverflow(Clock::time_point now)
{
    // Their closing may have been among the lost notices.
    std::vector<EntryKey> waiting;
    for (const auto& [key, state] : m_waiting)
        waiting.push_back(key);
    for (const auto& key : waiting)
        lookAt(key, now);

    std::set<int> visited;
    if (!watchAndList({}, ListingMode::Arrivals, &visited, now))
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

std::optional<std::string> WatchedTree::directoryOf(int watch) const
{
    const auto it = m_directories.find(watch);
    if (it == m_directories.end())
        return std::nullopt;
    return it->second;
}

std::vector<std::string> WatchedTree::awaitedNames(int watch) const
{
    std::vector<std::string> names;
    for (auto it = m_waiting.lower_bound(EntryKey{watch, {}});
         it != m_waiting.end() && it->first.watch == watch; ++it)
        names.push_back(it->first.name);
    return names;
}

} // namespace corvanta::watcher
