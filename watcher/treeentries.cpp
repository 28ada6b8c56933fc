/*
 * Reduces a file status to the form listings and scans compare, and judges whether its times are
 * old enough to rely on.
 */
#include "treeentries.h"

#include <algorithm>

namespace corvanta::watcher {

Seen seenOf(const FileStatus& status)
{
    // Size and time stay 0, so entries coming and going inside a folder leave its identity equal.
    if (status.kind == EntryKind::Directory)
        return {{status.device, status.inode, 0, 0}, true};
    return {{status.device, status.inode, status.size, status.mtimeNs}, false};
}

namespace {

constexpr long long kClockTickNs = 3'000'000'000LL;

} // namespace

bool tooRecentToTrust(long long mtimeNs, long long ctimeNs)
{
    const auto wallNow = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    // The later time decides: mtime 10 s ago but ctime 1 s ago gives 1 s, under the 3 s limit, so
    // true.
    return wallNow - std::max(mtimeNs, ctimeNs) < kClockTickNs;
}

} // namespace corvanta::watcher
