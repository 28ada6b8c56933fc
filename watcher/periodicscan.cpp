#include "periodicscan.h"

#include "filesystemtype.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <utility>

namespace corvanta::watcher {

PeriodicScan::PeriodicScan(Tree& tree, ScanPolicy policy, StartedHandler started)
    : m_tree(tree), m_policy(policy), m_started(std::move(started))
{
}

std::map<std::string, Seen>* PeriodicScan::listing(int watch, const std::string& relative,
                                                   const FileStatus& self)
{
    if (!isScanned(self.device, relative))
        return nullptr;
    auto& entries = m_scanned[watch];
    entries.clear();
    // Taken before the reading, so a later change shows as a different stamp: the first
    // scan then reads only what changed instead of the whole tree once more.
    m_stamps[watch] = {self.device, self.inode, self.mtimeNs, self.ctimeNs,
                       tooRecentToTrust(self.mtimeNs, self.ctimeNs)};
    return &entries;
}

void PeriodicScan::noteDirectory(int watch, const std::string& name, const FileStatus& status)
{
    if (const auto scanned = m_scanned.find(watch); scanned != m_scanned.end())
        scanned->second[name] = seenOf(status);
}

void PeriodicScan::forget(int watch)
{
    m_scanned.erase(watch);
    m_stamps.erase(watch);
    m_recentlyChanged.erase(m_recentlyChanged.lower_bound(EntryKey{watch, {}}),
                            m_recentlyChanged.lower_bound(EntryKey{watch + 1, {}}));
}

void PeriodicScan::clear()
{
    m_scanned.clear();
    m_stamps.clear();
    m_recentlyChanged.clear();
}

std::optional<Clock::time_point> PeriodicScan::nextScan() const
{
    if (m_scanned.empty())
        return std::nullopt;
    return m_nextScan;
}

bool PeriodicScan::isScanned(std::uint64_t device, const std::string& relative)
{
    if (m_policy.when == ScanWhen::Never)
        return false;
    const auto [it, first] = m_scannedDevices.try_emplace(device, true);
    if (!first)
        return it->second;
    std::optional<std::string_view> fileSystem;
    if (m_policy.when == ScanWhen::Auto) {
        const auto type = fileSystemTypeOf(m_tree.fullPath(relative));
        fileSystem = type ? blindFileSystemName(*type) : std::nullopt;
        it->second = fileSystem.has_value();
    }
    // Scanning everywhere is told once, for the folder.
    if (m_started && it->second && (fileSystem || relative.empty()))
        m_started(m_tree.fullPath(relative), fileSystem);
    return it->second;
}

bool PeriodicScan::keepsStatusBriefly(std::uint64_t device, const std::string& path)
{
    const auto [it, first] = m_briefStatusDevices.try_emplace(device, false);
    if (first)
        it->second = fileSystemTypeOf(path) == kFuseMagic;
    return it->second;
}

void PeriodicScan::scanIfDue(Clock::time_point now)
{
    if (m_scanned.empty() || now < m_nextScan)
        return;
    m_nextScan = now + m_policy.interval;
    ++m_scanCount;
    std::vector<int> watches;
    for (const auto& [watch, entries] : m_scanned)
        watches.push_back(watch);
    // Parents come before their subfolders in no particular order; a subfolder dropped by
    // its parent's scan is skipped.
    for (const int watch : watches) {
        if (m_scanned.contains(watch))
            scanDirectory(watch, now);
    }
}

void PeriodicScan::scanDirectory(int watch, Clock::time_point now)
{
    const auto directory = m_tree.directoryOf(watch);
    if (!directory) {
        m_scanned.erase(watch);
        return;
    }
    const std::string relative = *directory;
    const std::string path = m_tree.fullPath(relative);
    const auto unreadable = [&](int error) {
        if (m_tree.isFolderItself(watch))
            m_tree.folderGone(error == ENOENT || error == ENOTDIR
                                  ? std::string("is gone (deleted or unmounted)")
                                  : "cannot be read: " + std::string(std::strerror(error)));
        if (error != ENOENT && error != ENOTDIR)
            std::cerr << "CorvantaWrapper: cannot look into " << path << ": "
                      << std::strerror(error) << '\n';
        m_tree.dropSubtree(relative);
    };
    // The directory's own status first: one round trip on a share, where reading it costs
    // several. Unchanged, it holds the same names for the same files as at its last reading.
    // On FUSE the status the system keeps lasts as long as the daemon says (a second by
    // default), and the lookup of a name whose time has run out, as it has between scans,
    // renews it in the same round trip: asking the daemon once more would double the round
    // trips. Where another program looked the name up moments ago, a change made since is
    // seen at the next scan.
    const auto stamp = m_stamps.find(watch);
    const bool keptWillDo =
        stamp != m_stamps.end() && keepsStatusBriefly(stamp->second.device, path);
    FileStatus self{};
    if (!pathStatus(path, /*followLink=*/true, self,
                    keptWillDo ? Freshness::KeptWillDo : Freshness::Now)) {
        unreadable(errno);
        return;
    }
    if (self.kind != EntryKind::Directory) {
        unreadable(ENOTDIR);
        return;
    }
    forgetRecentChanges(watch);
    // A status for every archive at every scan would cost a round trip each on a share. So
    // an archive whose name and inode stay keeps its status unless it is still awaited, was
    // new or changed at one of the last kRecentScans scans, or this directory's turn for a
    // full scan has come: an archive rewritten in place later is found within kFullScanEvery
    // scans.
    const bool fullScan = (m_scanCount + static_cast<unsigned>(watch)) % kFullScanEvery == 0;
    const long long mtimeNs = self.mtimeNs;
    const long long ctimeNs = self.ctimeNs;
    const bool unchanged = stamp != m_stamps.end() && stamp->second.device == self.device &&
                           stamp->second.inode == self.inode && stamp->second.mtimeNs == mtimeNs &&
                           stamp->second.ctimeNs == ctimeNs;
    if (unchanged && !stamp->second.readAgain && !fullScan) {
        rereadChangingArchives(watch, now);
        return;
    }
    auto dir = Directory::open(path);
    if (!dir) {
        unreadable(errno);
        return;
    }
    // Read again at the next scan after a change, too: its times may be in another clock's
    // ticks, or coarser.
    const bool changed = stamp != m_stamps.end() && !unchanged;
    m_stamps[watch] = {self.device, self.inode, mtimeNs, ctimeNs,
                       changed || tooRecentToTrust(mtimeNs, ctimeNs)};
    auto current = readDirectory(watch, *dir, fullScan);
    dir.reset();
    const auto before = std::exchange(m_scanned[watch], current);
    compare(watch, before, current, now);
}

std::map<std::string, Seen> PeriodicScan::readDirectory(int watch, Directory& dir, bool fullScan)
{
    // Directories only; the listing's inode and kind tell whether a name still holds what it
    // held.
    const auto& last = m_scanned[watch];
    const bool subfolders = m_tree.takesSubfolders();
    std::map<std::string, Seen> current;
    while (auto entry = dir.next()) {
        const bool archive = m_tree.isWatchedName(entry->name);
        const bool maybeDirectory = !entry->kind || *entry->kind == EntryKind::Directory;
        if (!archive && (!subfolders || !maybeDirectory))
            continue;
        std::string key = std::move(entry->name);
        const auto known = last.find(key);
        const bool sameName = known != last.end() && known->second.identity.inode == entry->inode &&
                              entry->kind &&
                              (*entry->kind == EntryKind::Directory) == known->second.directory;
        const bool settled = sameName && !m_tree.isAwaited(EntryKey{watch, key}) &&
                             !m_recentlyChanged.contains(EntryKey{watch, key});
        if (sameName && (known->second.directory || (settled && !fullScan))) {
            current.emplace(std::move(key), known->second);
            continue;
        }
        // The full scan's sweep for archives rewritten in place may take the status the
        // system has at hand: its name's lookup has just renewed it, and what differs is
        // looked at afresh. Saves a round trip per archive on a share.
        FileStatus st{};
        if (!dir.statusOf(key, st, settled ? Freshness::KeptWillDo : Freshness::Now))
            continue;
        // A link or FIFO named like an archive too: when it is new, looking at it tells of it.
        if (st.kind == EntryKind::Directory || archive)
            current.emplace(std::move(key), seenOf(st));
    }
    return current;
}

void PeriodicScan::compare(int watch, const std::map<std::string, Seen>& before,
                           const std::map<std::string, Seen>& current, Clock::time_point now)
{
    for (const auto& [name, was] : before) {
        const auto it = current.find(name);
        if (it != current.end() && it->second.directory == was.directory &&
            (!was.directory || it->second == was))
            continue;
        if (was.directory)
            m_tree.dropSubtree(m_tree.relativePath(watch, name));
        else if (it == current.end() || it->second.directory)
            m_tree.stopWaiting({watch, name});
    }
    for (const auto& [name, is] : current) {
        const auto it = before.find(name);
        if (it != before.end() && it->second == is)
            continue;
        if (!m_tree.directoryOf(watch))
            return; // dropped meanwhile
        if (is.directory) {
            m_tree.arrivedDirectory(watch, name, now);
        } else {
            m_recentlyChanged[{watch, name}] = m_scanCount + kRecentScans;
            m_tree.lookAtArchive({watch, name}, now);
        }
    }
}

void PeriodicScan::rereadChangingArchives(int watch, Clock::time_point now)
{
    // The directory is as it was: only archives still awaited or recently changed may have
    // changed since, in place.
    auto& entries = m_scanned[watch];
    std::vector<std::string> names = m_tree.awaitedNames(watch);
    for (auto it = m_recentlyChanged.lower_bound(EntryKey{watch, {}});
         it != m_recentlyChanged.end() && it->first.watch == watch; ++it)
        names.push_back(it->first.name);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    for (const std::string& name : names) {
        const auto known = entries.find(name);
        if (known == entries.end() || known->second.directory)
            continue;
        FileStatus st{};
        if (!pathStatus(m_tree.fullPath(m_tree.relativePath(watch, name)), /*followLink=*/false,
                        st) ||
            st.kind != EntryKind::Regular)
            continue; // gone or replaced: the directory has changed, its next reading tells
        const Seen is = seenOf(st);
        if (is == known->second)
            continue;
        known->second = is;
        m_recentlyChanged[{watch, name}] = m_scanCount + kRecentScans;
        m_tree.lookAtArchive({watch, name}, now);
        if (!m_tree.directoryOf(watch))
            return;
    }
}

void PeriodicScan::forgetRecentChanges(int watch)
{
    for (auto it = m_recentlyChanged.lower_bound(EntryKey{watch, {}});
         it != m_recentlyChanged.end() && it->first.watch == watch;) {
        if (it->second < m_scanCount)
            it = m_recentlyChanged.erase(it);
        else
            ++it;
    }
}

} // namespace corvanta::watcher
