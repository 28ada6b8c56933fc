#include "notifier.h"

#include <cerrno>
#include <climits>
#include <map>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace corvanta::watcher {
namespace {

class FileDescriptor
{
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    FileDescriptor& operator=(FileDescriptor&&) = delete;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return m_fd; }

private:
    int m_fd;
};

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
        m_groups.emplace(group, FileDescriptor(fd));
        return group;
    }

    void closeGroup(int group) override { m_groups.erase(group); }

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
        int waitMs = -1;
        if (timeout)
            waitMs = static_cast<int>(std::min<long long>(timeout->count(), INT_MAX));
        std::vector<Notice> notices;
        if (::poll(fds.data(), fds.size(), waitMs) <= 0)
            return notices;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].revents != 0)
                drain(groups[i], fds[i].fd, notices);
        }
        return notices;
    }

private:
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

    std::map<int, FileDescriptor> m_groups;
    int m_nextGroup = 0;
};

} // namespace

std::unique_ptr<Notifier> Notifier::create()
{
    return std::make_unique<InotifyNotifier>();
}

} // namespace corvanta::watcher
