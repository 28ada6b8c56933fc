#include "treeentries.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/sysmacros.h>

namespace corvanta::watcher {

Seen seenOf(const FileStatus& status)
{
    if (S_ISDIR(status.st_mode))
        return {{status.st_dev, status.st_ino, 0, 0}, true};
    return {{status.st_dev, status.st_ino, status.st_size, nanoseconds(status.st_mtim)}, false};
}

long long nanoseconds(const timespec& t)
{
    return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec;
}

bool freshStatus(int directory, const char* path, int flags, FileStatus& st, bool keptWillDo)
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

namespace {

constexpr long long kClockTickNs = 3'000'000'000LL;

} // namespace

bool tooRecentToTrust(long long mtimeNs, long long ctimeNs)
{
    const auto wallNow = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    return wallNow - std::max(mtimeNs, ctimeNs) < kClockTickNs;
}

} // namespace corvanta::watcher
