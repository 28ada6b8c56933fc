#include "watchedtree.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <sys/stat.h>

namespace corvanta::watcher {
namespace {

using FileStatus = struct stat;

struct DirCloser
{
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

long long nanoseconds(const timespec& t)
{
    return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec;
}

bool sameTime(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

} // namespace

bool isArchiveName(std::string_view name)
{
    constexpr std::string_view suffix = ".zip";
    if (name.size() < suffix.size())
        return false;
    const auto tail = name.substr(name.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        char c = tail[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i])
            return false;
    }
    return true;
}

WatchedTree::WatchedTree(Notifier& notifier, std::string folder, bool subfolders,
                         ReportHandler report)
    : m_notifier(notifier), m_folder(std::move(folder)), m_subfolders(subfolders),
      m_report(std::move(report))
{
}

WatchedTree::~WatchedTree()
{
    stop();
}

bool WatchedTree::start()
{
    m_group = m_notifier.addGroup();
    if (m_group < 0)
        return false;
    if (!scan({}, ScanMode::Snapshot, nullptr)) {
        const int error = errno;
        stop();
        errno = error;
        return false;
    }
    return true;
}

void WatchedTree::stop()
{
    if (m_group >= 0)
        m_notifier.closeGroup(m_group);
    m_group = -1;
    m_rootWatch = -1;
    m_directories.clear();
    m_pending.clear();
    m_deadlines.clear();
    m_movedOut.clear();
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

bool WatchedTree::scan(const std::string& relative, ScanMode mode, std::set<int>* visited)
{
    const std::string path = fullPath(relative);
    // The folder itself may be a link to a folder; links inside it are not followed, so a
    // link back up never makes the tree endless.
    const int watch =
        m_notifier.addWatch(m_group, path, Interest::Everything, /*followLink=*/relative.empty());
    if (watch < 0) {
        // A subfolder that is gone again or was replaced by a file needs no watch.
        if (!relative.empty() && errno != ENOENT && errno != ENOTDIR)
            std::cerr << "CorvantaWrapper: cannot watch " << path << ": " << std::strerror(errno)
                      << '\n';
        return false;
    }
    if (relative.empty())
        m_rootWatch = watch;
    m_directories[watch] = relative;
    if (visited)
        visited->insert(watch);

    // Listed after the watch is set, so nothing arriving in between can be missed.
    DirHandle dir(::opendir(path.c_str()));
    if (!dir)
        return true;
    const int dirFd = ::dirfd(dir.get());
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const bool archive = isArchiveName(name);
        if (!archive && !m_subfolders)
            continue;
        if (!archive && entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN)
            continue;
        FileStatus st{};
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const std::string child = relative.empty() ? name : relative + '/' + name;
        if (S_ISDIR(st.st_mode)) {
            if (archive) {
                const Identity identity{st.st_dev, st.st_ino, 0, 0};
                if (m_known.insert(identity).second && mode == ScanMode::Arrivals)
                    m_report(*this, child);
            }
            if (m_subfolders)
                scan(child, mode, visited);
        } else if (S_ISREG(st.st_mode) && archive) {
            const Identity identity{st.st_dev, st.st_ino, st.st_size, nanoseconds(st.st_mtim)};
            if (mode == ScanMode::Snapshot) {
                m_known.insert(identity);
                continue;
            }
            const Key key{watch, name};
            if (m_known.contains(identity) || m_pending.contains(key))
                continue;
            m_pending[key];
            // Found rather than announced: whether it is still open is unknown, so it has to
            // stay unchanged for the quiet period like any other arrival.
            arm(key, Clock::now());
        }
    }
    return true;
}

void WatchedTree::arrivedDirectory(int watch, const std::string& name)
{
    const std::string relative = relativePath(watch, name);
    if (isArchiveName(name)) {
        // A folder has no content to wait for.
        FileStatus st{};
        if (::lstat(fullPath(relative).c_str(), &st) == 0)
            m_known.insert(Identity{st.st_dev, st.st_ino, 0, 0});
        m_report(*this, relative);
    }
    // Whatever was put into it before its watch existed has arrived too.
    if (m_subfolders)
        scan(relative, ScanMode::Arrivals, nullptr);
}

void WatchedTree::arm(const Key& key, Clock::time_point now)
{
    const auto it = m_pending.find(key);
    if (it == m_pending.end())
        return;
    FileStatus st{};
    if (::lstat(fullPath(relativePath(key.watch, key.name)).c_str(), &st) != 0 ||
        !S_ISREG(st.st_mode)) {
        erasePending(it);
        return;
    }
    Pending& pending = it->second;
    if (pending.armed)
        m_deadlines.erase({pending.deadline, key});
    pending.armed = true;
    pending.deadline = now + kQuietPeriod;
    pending.size = st.st_size;
    pending.mtime = st.st_mtim;
    m_deadlines.insert({pending.deadline, key});
}

void WatchedTree::armLinkedIn(int watch, std::string_view closedName, Clock::time_point now)
{
    // A file written unnamed (O_TMPFILE) and linked in when complete is closed under the
    // kernel's stand-in name "#<inode>", never under the name its creation carried.
    if (closedName.size() < 2 || closedName.front() != '#')
        return;
    unsigned long long inode = 0;
    const auto digits = closedName.substr(1);
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), inode);
    if (ec != std::errc() || end != digits.data() + digits.size() || inode == 0)
        return;
    for (const auto& [key, pending] : m_pending) {
        if (key.watch == watch && pending.inode == inode) {
            arm(key, now);
            return;
        }
    }
}

void WatchedTree::erasePending(std::map<Key, Pending>::iterator it)
{
    if (it->second.armed)
        m_deadlines.erase({it->second.deadline, it->first});
    m_pending.erase(it);
}

void WatchedTree::forgetWatch(int watch)
{
    m_directories.erase(watch);
    auto it = m_pending.lower_bound(Key{watch, {}});
    while (it != m_pending.end() && it->first.watch == watch) {
        const auto next = std::next(it);
        erasePending(it);
        it = next;
    }
}

void WatchedTree::handle(const std::vector<Notice>& notices, Clock::time_point now)
{
    // A rename inside the tree shows as a move out and a move in with the same cookie, both
    // queued at once. A move out without its move in left the tree, and its watches must go
    // before the notices behind it are read with paths that are no longer true.
    std::set<std::uint32_t> movedInCookies;
    for (const auto& notice : notices) {
        if (notice.group == m_group && notice.kind == NoticeKind::MovedIn && notice.cookie != 0)
            movedInCookies.insert(notice.cookie);
    }
    for (const auto& notice : notices) {
        if (notice.group == m_group)
            handle(notice, movedInCookies, now);
    }
    m_movedOut.clear();
    if (m_overflowed && m_group >= 0) {
        m_overflowed = false;
        rescan(now);
    }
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

void WatchedTree::handle(const Notice& notice, const std::set<std::uint32_t>& movedInCookies,
                         Clock::time_point now)
{
    if (m_group < 0)
        return;
    if (notice.kind == NoticeKind::Overflow) {
        m_overflowed = true;
        return;
    }
    if (!m_directories.contains(notice.watch))
        return; // a watch already dropped

    const Key key{notice.watch, notice.name};
    switch (notice.kind) {
    case NoticeKind::WatchEnded:
        if (notice.watch == m_rootWatch) {
            stop(); // the folder itself is gone
            return;
        }
        forgetWatch(notice.watch);
        return;
    case NoticeKind::SelfMoved:
        // A subfolder's move is seen by its parent; the folder itself moved away means the
        // paths written into reports would be wrong from now on.
        if (notice.watch == m_rootWatch)
            stop();
        return;
    case NoticeKind::Created:
        if (notice.isDirectory)
            arrivedDirectory(notice.watch, notice.name);
        else if (isArchiveName(notice.name)) {
            // Reported after it is closed and settled.
            auto& pending = m_pending.try_emplace(key).first->second;
            FileStatus st{};
            if (::lstat(fullPath(relativePath(key.watch, key.name)).c_str(), &st) == 0)
                pending.inode = st.st_ino;
        }
        return;
    case NoticeKind::WriteClosed:
        // Only a file whose creation was seen counts; rewriting an old archive is no arrival.
        if (notice.isDirectory)
            return;
        if (m_pending.contains(key))
            arm(key, now);
        else
            armLinkedIn(notice.watch, notice.name, now);
        return;
    case NoticeKind::MovedIn: {
        std::optional<MovedOut> from;
        if (const auto it = m_movedOut.find(notice.cookie);
            notice.cookie != 0 && it != m_movedOut.end()) {
            from = std::move(it->second);
            m_movedOut.erase(it);
        }
        if (notice.isDirectory) {
            if (!from) {
                arrivedDirectory(notice.watch, notice.name);
            } else if (m_subfolders) {
                // Renamed inside the tree: its watches stay, their paths change.
                scan(relativePath(notice.watch, notice.name), ScanMode::Arrivals, nullptr);
            }
            return;
        }
        if (!isArchiveName(notice.name))
            return;
        // An archive merely renamed to another archive name inside the tree was there before.
        if (from && isArchiveName(from->name) && !from->wasPending)
            return;
        m_pending.try_emplace(key);
        arm(key, now);
        return;
    }
    case NoticeKind::MovedOut: {
        MovedOut out{notice.name, false};
        if (const auto it = m_pending.find(key); it != m_pending.end()) {
            out.wasPending = true;
            erasePending(it);
        }
        if (notice.cookie != 0 && movedInCookies.contains(notice.cookie))
            m_movedOut[notice.cookie] = std::move(out);
        else if (notice.isDirectory)
            dropSubtree(relativePath(notice.watch, notice.name));
        return;
    }
    case NoticeKind::Deleted:
        if (const auto it = m_pending.find(key); it != m_pending.end())
            erasePending(it);
        return;
    case NoticeKind::Overflow:
        return;
    }
}

void WatchedTree::rescan(Clock::time_point now)
{
    // Their closing may have been among the lost notices.
    std::vector<Key> waiting;
    for (const auto& [key, pending] : m_pending)
        waiting.push_back(key);
    for (const auto& key : waiting)
        arm(key, now);

    std::set<int> visited;
    if (!scan({}, ScanMode::Arrivals, &visited)) {
        stop();
        return;
    }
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

std::optional<WatchedTree::Clock::time_point> WatchedTree::nextDeadline() const
{
    if (m_deadlines.empty())
        return std::nullopt;
    return m_deadlines.begin()->first;
}

void WatchedTree::reportSettled(Clock::time_point now)
{
    while (!m_deadlines.empty() && m_deadlines.begin()->first <= now) {
        const Key key = m_deadlines.begin()->second;
        const auto it = m_pending.find(key);
        if (it == m_pending.end()) {
            m_deadlines.erase(m_deadlines.begin());
            continue;
        }
        const std::string relative = relativePath(key.watch, key.name);
        FileStatus st{};
        if (::lstat(fullPath(relative).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            erasePending(it);
            continue;
        }
        Pending& pending = it->second;
        if (st.st_size != pending.size || !sameTime(st.st_mtim, pending.mtime)) {
            arm(key, now); // still changing: wait again
            continue;
        }
        if (st.st_size == 0) {
            // Nothing has arrived yet; its next closing or renaming starts the wait again.
            m_deadlines.erase(m_deadlines.begin());
            pending.armed = false;
            continue;
        }
        m_known.insert(Identity{st.st_dev, st.st_ino, st.st_size, nanoseconds(st.st_mtim)});
        erasePending(it);
        m_report(*this, relative);
    }
}

} // namespace corvanta::watcher
