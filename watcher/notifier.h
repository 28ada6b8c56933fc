#pragma once

// The platform's directory change notifications, behind a small interface so the watcher's
// logic stays the same on every platform. Linux: inotify (notifier_linux.cpp).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvanta::watcher {

enum class NoticeKind
{
    Created,       // a new name appeared in the directory
    WriteClosed,   // a file opened for writing was closed
    MovedIn,       // a name was moved or renamed into the directory
    MovedOut,      // a name was moved or renamed out of the directory
    Deleted,       // a name was removed
    SelfMoved,     // the watched directory itself was moved or renamed
    WatchEnded,    // the watch is gone (directory deleted, file system unmounted, watch removed)
    Overflow,      // notifications were lost; the whole group must be looked at again
    ProcessEnded,  // the process watched by the group has ended
    MountsChanged, // something was mounted or unmounted
};

struct Notice
{
    int group = -1;
    int watch = -1; // -1 for Overflow
    NoticeKind kind = NoticeKind::Created;
    bool isDirectory = false;
    std::uint32_t cookie = 0; // pairs a MovedOut with its MovedIn
    std::string name;         // the entry's name inside the watched directory
};

enum class Interest
{
    Everything,   // all kinds above
    NewNamesOnly, // Created and MovedIn only
};

// Watches are gathered in groups; a group numbers its watches on its own, and watching one
// directory twice within a group gives the same watch number. Failures return -1 with
// errno set.
class Notifier
{
public:
    virtual ~Notifier() = default;

    static std::unique_ptr<Notifier> create();

    virtual int addGroup() = 0;
    virtual void closeGroup(int group) = 0;
    virtual int addWatch(int group, const std::string& directory, Interest interest,
                         bool followLink) = 0;
    virtual void removeWatch(int group, int watch) = 0;

    // A group of its own that gets one ProcessEnded notice when the process ends, however it
    // ends. -1 with errno ESRCH when no such process exists.
    virtual int watchProcess(int pid) = 0;

    // A group of its own that gets a MountsChanged notice whenever the mount table changes;
    // inotify tells nothing when a bind mount over a watched folder goes. -1 with errno set.
    virtual int watchMountTable() = 0;

    // Blocks until notices arrive or the timeout passes (none: no timeout) and returns every
    // notice queued by then, in order per group.
    virtual std::vector<Notice> wait(std::optional<std::chrono::milliseconds> timeout) = 0;
};

} // namespace corvanta::watcher
