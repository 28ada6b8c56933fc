/*
 * Answers the file system questions of treefiles.h with Linux system calls. Status queries by
 * path, by entry of an open folder or by open descriptor all pass through one statx wrapper, so
 * they fill FileStatus alike. An open folder lists through its DIR stream and reaches entries
 * through that stream's descriptor, which stays valid when the folder is renamed.
 */
#include "treefiles.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace corvanta::watcher {
namespace {

long long nanoseconds(const statx_timestamp& t)
{
    return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec;
}

EntryKind kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return EntryKind::Directory;
    if (S_ISREG(mode))
        return EntryKind::Regular;
    if (S_ISLNK(mode))
        return EntryKind::SymbolicLink;
    if (S_ISFIFO(mode))
        return EntryKind::NamedPipe;
    return EntryKind::Other;
}

// With an empty path and AT_EMPTY_PATH, directory is itself the file asked about and need not be a
// folder. On failure st is left untouched and errno is statx's.
bool statusAt(int directory, const char* path, int flags, Freshness freshness, FileStatus& st)
{
    struct statx status
    {
    };
    // Forcing a sync makes a network file system ask its server, which costs a round trip; the
    // other choice behaves as plain stat does.
    const int sync =
        freshness == Freshness::KeptWillDo ? AT_STATX_SYNC_AS_STAT : AT_STATX_FORCE_SYNC;
    if (::statx(directory, path, flags | sync, STATX_BASIC_STATS, &status) != 0)
        return false;
    st.kind = kindOf(status.stx_mode);
    st.device = makedev(status.stx_dev_major, status.stx_dev_minor);
    st.inode = status.stx_ino;
    st.size = status.stx_size;
    st.mtimeNs = nanoseconds(status.stx_mtime);
    st.ctimeNs = nanoseconds(status.stx_ctime);
    return true;
}

// O_NONBLOCK lets a FIFO open without a writer. O_NOFOLLOW refuses a link only as the last path
// component; links earlier in the path are still followed.
constexpr int kReadFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

class PosixDirectory final : public Directory
{
public:
    // Takes over dir. The descriptor belongs to the stream and goes with closedir, so it must not
    // be closed separately.
    explicit PosixDirectory(DIR* dir) : m_dir(dir), m_fd(::dirfd(dir)) {}
    ~PosixDirectory() override { ::closedir(m_dir); }
    PosixDirectory(const PosixDirectory&) = delete;
    PosixDirectory& operator=(const PosixDirectory&) = delete;

    bool status(FileStatus& st) const override
    {
        return statusAt(m_fd, "", AT_EMPTY_PATH, Freshness::KeptWillDo, st);
    }

    std::optional<ListedEntry> next() override
    {
        while (const dirent* entry = ::readdir(m_dir)) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            ListedEntry listed{std::string(name), std::nullopt, entry->d_ino};
            // DTTOIF turns d_type into the file type bits of a mode, which is what kindOf tests.
            // For DT_UNKNOWN the kind stays empty and the caller has to ask for the status.
            if (entry->d_type != DT_UNKNOWN)
                listed.kind = kindOf(DTTOIF(entry->d_type));
            return listed;
        }
        return std::nullopt;
    }

    bool statusOf(const std::string& name, FileStatus& st, Freshness freshness) const override
    {
        return statusAt(m_fd, name.c_str(), AT_SYMLINK_NOFOLLOW, freshness, st);
    }

    bool contains(const std::string& name) const override
    {
        // The link itself is tested, so a dangling link counts as present.
        return ::faccessat(m_fd, name.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0;
    }

    base::FileDescriptor openFile(const std::string& name) const override
    {
        return base::FileDescriptor(::openat(m_fd, name.c_str(), kReadFlags));
    }

private:
    DIR* m_dir;
    int m_fd;
};

} // namespace

std::unique_ptr<Directory> Directory::open(const std::string& path)
{
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr)
        return nullptr;
    return std::make_unique<PosixDirectory>(dir);
}

bool pathStatus(const std::string& path, bool followLink, FileStatus& st, Freshness freshness)
{
    return statusAt(AT_FDCWD, path.c_str(), followLink ? 0 : AT_SYMLINK_NOFOLLOW, freshness, st);
}

base::FileDescriptor openFileAt(const std::string& path)
{
    return base::FileDescriptor(::open(path.c_str(), kReadFlags));
}

bool openFileStatus(int fd, FileStatus& st, Freshness freshness)
{
    return statusAt(fd, "", AT_EMPTY_PATH, freshness, st);
}

bool readAt(int fd, std::uint64_t offset, std::span<std::uint8_t> buffer)
{
    std::size_t done = 0;
    while (done < buffer.size()) {
        // pread leaves the descriptor's own position alone. It may return less than asked: with
        // 100 bytes wanted and 60 read, the next turn asks for 40 at offset + 60.
        const ssize_t n = ::pread(fd, buffer.data() + done, buffer.size() - done,
                                  static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the file ended early; the buffer may then be partly filled.
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<std::uint64_t> mountIdOf(const std::string& path)
{
    struct statx status
    {
    };
    // Success alone is not enough: a kernel that does not know the mount id still succeeds but
    // leaves its bit out of stx_mask.
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_MNT_ID, &status) != 0 ||
        (status.stx_mask & STATX_MNT_ID) == 0)
        return std::nullopt;
    return status.stx_mnt_id;
}

std::optional<std::string> workingFolder()
{
    char buffer[PATH_MAX];
    if (::getcwd(buffer, sizeof buffer) == nullptr)
        return std::nullopt;
    return std::string(buffer);
}

} // namespace corvanta::watcher
