#include "filedescriptor.h"
#include "notifier.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace corvanta::watcher {
namespace {

// Without pidfd_open (kernels before 5.3), a watched process is looked for this often; the
// watcher must notice its front end's end within 2 s.
constexpr std::chrono::milliseconds kProcessPollInterval{500};

// No IN_EXCL_UNLINK: a file written unnamed and linked in when complete is closed as an
// unlinked child, and that close is the only sign that it has fully arrived.
constexpr std::uint32_t kTreeMask = IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM |
                                    IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr int kMoveInWaitMs = 10;
constexpr std::uint32_t kNewNamesMask = IN_CREATE | IN_MOVED_TO | IN_ONLYDIR;

std::optional<NoticeKind> kindOf(std::uint32_t mask)
{
    if (mask & IN_Q_OVERFLOW)
        return NoticeKind::Overflow;
    if (mask & IN_IGNORED)
        return NoticeKind::WatchEnded;
    if (mask & IN_CREATE)
        return NoticeKind::Created;
    if (mask & IN_CLOSE_WRITE)
        return NoticeKind::WriteClosed;
    if (mask & IN_MOVED_TO)
        return NoticeKind::MovedIn;
    if (mask & IN_MOVED_FROM)
        return NoticeKind::MovedOut;
    if (mask & IN_DELETE)
        return NoticeKind::Deleted;
    if (mask & IN_MOVE_SELF)
        return NoticeKind::SelfMoved;
    // IN_DELETE_SELF and IN_UNMOUNT are always followed by IN_IGNORED.
    return std::nullopt;
}

class InotifyNotifier final : public Notifier
{
public:
    int addGroup() override
    {
        const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd < 0)
            return -1;
        const int group = m_nextGroup++;
        m_groups.emplace(group, base::FileDescriptor(fd));
        return group;
    }

    void closeGroup(int group) override
    {
        m_groups.erase(group);
        m_processes.erase(group);
        m_polledProcesses.erase(group);
        m_mountTables.erase(group);
    }

    int watchMountTable() override
    {
        // Polling the mount table reports POLLPRI once per change since the last poll.
        base::FileDescriptor fd(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
        if (!fd)
            return -1;
        const int group = m_nextGroup++;
        m_mountTables.emplace(group, std::move(fd));
        return group;
    }

    int watchProcess(int pid) override
    {
        if (pid <= 0) {
            errno = ESRCH;
            return -1;
        }
        // A pidfd becomes readable when the process ends, so the wait needs no timeout.
        base::FileDescriptor fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
        if (!fd && errno != ENOSYS && errno != EPERM)
            return -1;
        if (!fd && ::kill(pid, 0) != 0 && errno == ESRCH)
            return -1;
        const int group = m_nextGroup++;
        if (fd)
            m_processes.emplace(group, std::move(fd));
        else
            m_polledProcesses.emplace(group, pid);
        return group;
    }

    int addWatch(int group, const std::string& directory, Interest interest,
                 bool followLink) override
    {
        const auto it = m_groups.find(group);
        if (it == m_groups.end()) {
            errno = EBADF;
            return -1;
        }
        std::uint32_t mask = interest == Interest::Everything ? kTreeMask : kNewNamesMask;
        if (!followLink)
            mask |= IN_DONT_FOLLOW;
        return ::inotify_add_watch(it->second.get(), directory.c_str(), mask);
    }

    void removeWatch(int group, int watch) override
    {
        const auto it = m_groups.find(group);
        if (it != m_groups.end())
            ::inotify_rm_watch(it->second.get(), watch);
    }

    std::vector<Notice> wait(std::optional<std::chrono::milliseconds> timeout) override
    {
        std::vector<pollfd> fds;
        std::vector<int> groups;
        for (const auto& [group, fd] : m_groups) {
            fds.push_back({fd.get(), POLLIN, 0});
            groups.push_back(group);
        }
        const auto inotifyCount = fds.size();
        for (const auto& [group, fd] : m_processes) {
            fds.push_back({fd.get(), POLLIN, 0});
            groups.push_back(group);
        }
        const auto processCount = fds.size();
        for (const auto& [group, fd] : m_mountTables) {
            fds.push_back({fd.get(), POLLPRI, 0});
            groups.push_back(group);
        }
        if (!m_polledProcesses.empty())
            timeout = std::min(timeout.value_or(kProcessPollInterval), kProcessPollInterval);
        int waitMs = -1;
        if (timeout)
            waitMs = static_cast<int>(std::min<long long>(timeout->count(), INT_MAX));

        std::vector<Notice> notices;
        if (::poll(fds.data(), fds.size(), waitMs) > 0) {
            for (std::size_t i = 0; i < fds.size(); ++i) {
                if (fds[i].revents == 0)
                    continue;
                if (i < inotifyCount)
                    drain(groups[i], fds[i].fd, notices);
                else if (i < processCount)
                    processEnded(groups[i], notices);
                else
                    notices.push_back({groups[i], -1, NoticeKind::MountsChanged, false, 0, {}});
            }
        }
        for (auto it = m_polledProcesses.begin(); it != m_polledProcesses.end();) {
            const int group = it->first;
            const bool gone = ::kill(it->second, 0) != 0 && errno == ESRCH;
            ++it;
            if (gone)
                processEnded(group, notices);
        }
        return notices;
    }

private:
    // Told once: the group is closed with it.
    void processEnded(int group, std::vector<Notice>& notices)
    {
        Notice notice;
        notice.group = group;
        notice.kind = NoticeKind::ProcessEnded;
        notices.push_back(std::move(notice));
        closeGroup(group);
    }

    // Reads until the queue is empty, so a rename's two halves are seen in one batch. The
    // kernel queues them one after the other, so a read can fall between them: a batch that
    // ends in a move out waits a moment for its move in.
    static void drain(int group, int fd, std::vector<Notice>& notices)
    {
        alignas(inotify_event) char buffer[64 * 1024];
        bool endsInMoveOut = false;
        for (;;) {
            const ssize_t length = ::read(fd, buffer, sizeof buffer);
            if (length < 0 && errno == EINTR)
                continue;
            if (length <= 0) {
                pollfd more{fd, POLLIN, 0};
                if (endsInMoveOut && ::poll(&more, 1, kMoveInWaitMs) > 0) {
                    endsInMoveOut = false;
                    continue;
                }
                return;
            }
            for (const char* p = buffer; p < buffer + length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                p += sizeof(inotify_event) + event->len;
                endsInMoveOut = (event->mask & IN_MOVED_FROM) != 0;
                const auto kind = kindOf(event->mask);
                if (!kind)
                    continue;
                Notice notice;
                notice.group = group;
                notice.watch = event->wd;
                notice.kind = *kind;
                notice.isDirectory = (event->mask & IN_ISDIR) != 0;
                notice.cookie = event->cookie;
                if (event->len > 0)
                    notice.name = event->name; // NUL-padded by the kernel
                notices.push_back(std::move(notice));
            }
        }
    }

    std::map<int, base::FileDescriptor> m_groups;    // inotify instances
    std::map<int, base::FileDescriptor> m_processes; // pidfds
    std::map<int, pid_t> m_polledProcesses;          // where pidfd_open is missing
    std::map<int, base::FileDescriptor> m_mountTables;
    int m_nextGroup = 0;
};

} // namespace

std::unique_ptr<Notifier> Notifier::create()
{
    return std::make_unique<InotifyNotifier>();
}

} // namespace corvanta::watcher
