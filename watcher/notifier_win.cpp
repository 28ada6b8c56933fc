#include "notifier_win.h"

#include "widetext_win.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <map>
#include <set>
#include <utility>

namespace corvanta::watcher {
namespace {

using base::WinHandle;

// Large enough for a burst of a few hundred names; a burst larger still overflows and the
// tree is looked over, which loses nothing.
constexpr std::size_t kDefaultBufferBytes = 64 * 1024;
// How soon a watched folder deleted meanwhile is noticed, at the latest.
constexpr std::chrono::milliseconds kDeletionCheckInterval{500};

constexpr DWORD kTreeFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                              FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE;
constexpr DWORD kNewNamesFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME;

// Completion keys below this are watches; the others are process or port wake-ups.
constexpr ULONG_PTR kProcessKeyBase = ULONG_PTR(1) << 62;

struct Watch
{
    int group = -1;
    int number = -1;
    Interest interest = Interest::Everything;
    std::wstring path;
    WinHandle directory;
    OVERLAPPED overlapped{};
    std::vector<DWORD> buffer; // DWORD-aligned, as ReadDirectoryChangesW needs
    std::uint64_t fileId = 0;
    DWORD volume = 0;
    // A folder watched by its path (a watched folder itself): Windows tells nothing when it
    // is moved or renamed, so its path is asked now and then whether it still leads to it.
    bool byPath = false;
    bool movedTold = false;
};

struct WatchedProcess
{
    WinHandle process;
    HANDLE wait = nullptr; // the thread pool's wait, which posts to the port
    HANDLE port = nullptr;
    ULONG_PTR key = 0;
};

void CALLBACK processEndedCallback(void* context, BOOLEAN)
{
    const auto* watched = static_cast<const WatchedProcess*>(context);
    ::PostQueuedCompletionStatus(watched->port, 0, watched->key, nullptr);
}

class DirectoryChangesNotifier final : public Notifier
{
public:
    explicit DirectoryChangesNotifier(std::size_t bufferBytes)
        : m_bufferWords(std::max<std::size_t>(1, bufferBytes / sizeof(DWORD))),
          m_port(::CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1))
    {
    }

    ~DirectoryChangesNotifier() override
    {
        for (auto& [key, process] : m_processes)
            stopWaiting(*process);
        for (auto& [key, watch] : m_watches)
            cancel(*watch);
    }

    int addGroup() override
    {
        if (m_port.get() == nullptr) {
            errno = ENOMEM;
            return -1;
        }
        const int group = m_nextGroup++;
        m_groups[group] = 0;
        return group;
    }

    void closeGroup(int group) override
    {
        for (auto it = m_watches.begin(); it != m_watches.end();) {
            if (it->second->group == group) {
                cancel(*it->second);
                it = m_watches.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = m_processes.begin(); it != m_processes.end();) {
            if (m_processGroups[it->first] == group) {
                stopWaiting(*it->second);
                m_processGroups.erase(it->first);
                it = m_processes.erase(it);
            } else {
                ++it;
            }
        }
        m_groups.erase(group);
    }

    int addWatch(int group, const std::string& directory, Interest interest,
                 bool followLink) override
    {
        const auto groupIt = m_groups.find(group);
        if (groupIt == m_groups.end()) {
            errno = EBADF;
            return -1;
        }
        auto watch = std::make_unique<Watch>();
        watch->path = base::longPath(directory);
        DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED;
        if (!followLink)
            flags |= FILE_FLAG_OPEN_REPARSE_POINT;
        watch->directory.reset(::CreateFileW(watch->path.c_str(), FILE_LIST_DIRECTORY,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                             nullptr, OPEN_EXISTING, flags, nullptr));
        if (!watch->directory) {
            errno = base::errnoOf(::GetLastError());
            return -1;
        }
        BY_HANDLE_FILE_INFORMATION info{};
        if (!::GetFileInformationByHandle(watch->directory.get(), &info)) {
            errno = base::errnoOf(::GetLastError());
            return -1;
        }
        // As inotify with IN_ONLYDIR and IN_DONT_FOLLOW: a link or junction not followed is no
        // directory to watch.
        if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
            (!followLink && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))) {
            errno = ENOTDIR;
            return -1;
        }
        watch->fileId = (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
        watch->volume = info.dwVolumeSerialNumber;
        for (const auto& [key, existing] : m_watches) {
            if (existing->group == group && existing->fileId == watch->fileId &&
                existing->volume == watch->volume)
                return existing->number;
        }
        watch->group = group;
        watch->byPath = followLink;
        watch->number = ++groupIt->second;
        watch->interest = interest;
        watch->buffer.assign(m_bufferWords, 0);
        const ULONG_PTR key = ++m_nextKey;
        if (::CreateIoCompletionPort(watch->directory.get(), m_port.get(), key, 0) == nullptr ||
            !issueRead(*watch)) {
            errno = base::errnoOf(::GetLastError());
            return -1;
        }
        const int number = watch->number;
        m_watches.emplace(key, std::move(watch));
        return number;
    }

    void removeWatch(int group, int watch) override
    {
        for (auto it = m_watches.begin(); it != m_watches.end(); ++it) {
            if (it->second->group == group && it->second->number == watch) {
                cancel(*it->second);
                m_watches.erase(it);
                return;
            }
        }
    }

    int watchProcess(int pid) override
    {
        WinHandle process(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                        static_cast<DWORD>(pid)));
        if (pid <= 0 || !process) {
            errno = ESRCH;
            return -1;
        }
        DWORD exitCode = 0;
        if (::GetExitCodeProcess(process.get(), &exitCode) && exitCode != STILL_ACTIVE) {
            errno = ESRCH;
            return -1;
        }
        const int group = m_nextGroup++;
        auto watched = std::make_unique<WatchedProcess>();
        watched->process = std::move(process);
        watched->port = m_port.get();
        watched->key = kProcessKeyBase + static_cast<ULONG_PTR>(group);
        if (!::RegisterWaitForSingleObject(&watched->wait, watched->process.get(),
                                           processEndedCallback, watched.get(), INFINITE,
                                           WT_EXECUTEONLYONCE)) {
            errno = base::errnoOf(::GetLastError());
            return -1;
        }
        m_processGroups[watched->key] = group;
        m_processes.emplace(watched->key, std::move(watched));
        return group;
    }

    // Windows keeps a watched folder's volume in use, and a mount point changing under a
    // folder keeps its open handle valid: nothing here needs telling.
    int watchMountTable() override
    {
        const int group = m_nextGroup++;
        m_groups[group] = 0;
        return group;
    }

    std::vector<Notice> wait(std::optional<std::chrono::milliseconds> timeout) override
    {
        using Clock = std::chrono::steady_clock;
        const auto deadline = timeout ? std::optional(Clock::now() + *timeout) : std::nullopt;
        std::vector<Notice> notices;
        for (;;) {
            // In slices, so a folder deleted meanwhile is found between them.
            auto slice = kDeletionCheckInterval;
            if (deadline)
                slice = std::clamp(
                    std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()),
                    std::chrono::milliseconds(0), slice);
            DWORD waitMs = static_cast<DWORD>(slice.count());
            OVERLAPPED_ENTRY entries[64];
            ULONG count = 0;
            while (
                ::GetQueuedCompletionStatusEx(m_port.get(), entries, 64, &count, waitMs, FALSE) &&
                count > 0) {
                for (ULONG i = 0; i < count; ++i)
                    completed(entries[i], notices);
                // Whatever else is queued by now comes in the same batch: a rename's halves,
                // and the notices of neighbouring folders.
                waitMs = 0;
            }
            endDeletedWatches(notices);
            tellMovedWatches(notices);
            if (!notices.empty() || (deadline && Clock::now() >= *deadline))
                return notices;
        }
    }

private:
    bool issueRead(Watch& watch)
    {
        watch.overlapped = OVERLAPPED{};
        const DWORD filter = watch.interest == Interest::Everything ? kTreeFilter : kNewNamesFilter;
        return ::ReadDirectoryChangesW(watch.directory.get(), watch.buffer.data(),
                                       static_cast<DWORD>(watch.buffer.size() * sizeof(DWORD)),
                                       FALSE, filter, nullptr, &watch.overlapped, nullptr) != 0;
    }

    // The read's completion may still be queued: its key no longer names a watch, and it is
    // dropped when it comes.
    static void cancel(Watch& watch)
    {
        ::CancelIoEx(watch.directory.get(), &watch.overlapped);
        DWORD transferred = 0;
        ::GetOverlappedResult(watch.directory.get(), &watch.overlapped, &transferred, TRUE);
    }

    static void stopWaiting(WatchedProcess& process)
    {
        if (process.wait != nullptr)
            ::UnregisterWaitEx(process.wait, INVALID_HANDLE_VALUE);
        process.wait = nullptr;
    }

    void completed(const OVERLAPPED_ENTRY& entry, std::vector<Notice>& notices)
    {
        if (entry.lpCompletionKey >= kProcessKeyBase) {
            const auto it = m_processes.find(entry.lpCompletionKey);
            if (it == m_processes.end())
                return;
            const int group = m_processGroups[entry.lpCompletionKey];
            Notice notice;
            notice.group = group;
            notice.kind = NoticeKind::ProcessEnded;
            notices.push_back(std::move(notice));
            closeGroup(group); // told once
            return;
        }
        const auto it = m_watches.find(entry.lpCompletionKey);
        if (it == m_watches.end())
            return; // a watch removed meanwhile
        Watch& watch = *it->second;
        DWORD transferred = 0;
        const bool ok =
            ::GetOverlappedResult(watch.directory.get(), &watch.overlapped, &transferred, FALSE);
        const DWORD error = ok ? ERROR_SUCCESS : ::GetLastError();
        if (ok && transferred > 0) {
            parse(watch, transferred, notices);
        } else if ((ok && transferred == 0) || error == ERROR_NOTIFY_ENUM_DIR) {
            // The buffer could not hold what happened: the names are lost, the folder is not.
            Notice notice;
            notice.group = watch.group;
            notice.kind = NoticeKind::Overflow;
            notices.push_back(std::move(notice));
        } else {
            watchEnded(it, notices);
            return;
        }
        if (!issueRead(watch))
            watchEnded(it, notices);
    }

    // A folder deleted while watched is only marked so while our handle keeps it: its read
    // may never end, so the mark is looked for, and the handle let go to let the folder go.
    void endDeletedWatches(std::vector<Notice>& notices)
    {
        for (auto it = m_watches.begin(); it != m_watches.end();) {
            FILE_STANDARD_INFO standard{};
            const bool deleted =
                ::GetFileInformationByHandleEx(it->second->directory.get(), FileStandardInfo,
                                               &standard, sizeof standard) &&
                standard.DeletePending;
            const auto current = it++;
            if (deleted)
                watchEnded(current, notices);
        }
    }

    // As inotify's self-move: the path of a folder watched by its path no longer leads to it
    // (it, or a folder above it, was moved or renamed). Told once.
    void tellMovedWatches(std::vector<Notice>& notices)
    {
        for (auto& [key, watch] : m_watches) {
            if (!watch->byPath || watch->movedTold || stillAtItsPath(*watch))
                continue;
            watch->movedTold = true;
            Notice notice;
            notice.group = watch->group;
            notice.watch = watch->number;
            notice.kind = NoticeKind::SelfMoved;
            notice.isDirectory = true;
            notices.push_back(std::move(notice));
        }
    }

    static bool stillAtItsPath(const Watch& watch)
    {
        const WinHandle again(::CreateFileW(watch.path.c_str(), FILE_READ_ATTRIBUTES,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                            nullptr));
        BY_HANDLE_FILE_INFORMATION info{};
        if (!again || !::GetFileInformationByHandle(again.get(), &info)) {
            // Only a path that leads nowhere now says so; a folder busy or barred for a moment
            // is asked again at the next look.
            const DWORD error = ::GetLastError();
            return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
        }
        return info.dwVolumeSerialNumber == watch.volume &&
               ((std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow) == watch.fileId;
    }

    // The folder was deleted (a delete-pending folder ends the read with access denied) or
    // its volume went.
    void watchEnded(std::map<ULONG_PTR, std::unique_ptr<Watch>>::iterator it,
                    std::vector<Notice>& notices)
    {
        Notice notice;
        notice.group = it->second->group;
        notice.watch = it->second->number;
        notice.kind = NoticeKind::WatchEnded;
        notices.push_back(std::move(notice));
        cancel(*it->second);
        m_watches.erase(it);
    }

    void parse(const Watch& watch, DWORD transferred, std::vector<Notice>& notices)
    {
        const auto* bytes = reinterpret_cast<const unsigned char*>(watch.buffer.data());
        std::uint32_t pendingRename = 0;
        for (DWORD offset = 0; offset < transferred;) {
            const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(bytes + offset);
            const std::wstring_view wideName(info->FileName, info->FileNameLength / sizeof(WCHAR));
            Notice notice;
            notice.group = watch.group;
            notice.watch = watch.number;
            notice.name = base::fromWide(wideName);
            bool wanted = true;
            switch (info->Action) {
            case FILE_ACTION_ADDED:
                notice.kind = NoticeKind::Created;
                break;
            case FILE_ACTION_REMOVED:
                notice.kind = NoticeKind::Deleted;
                wanted = watch.interest == Interest::Everything;
                break;
            case FILE_ACTION_MODIFIED:
                // Windows tells no close: a write is the nearest sign, and the tree looks
                // again (the archive's structure and its writer's sharing decide).
                notice.kind = NoticeKind::WriteClosed;
                wanted = watch.interest == Interest::Everything;
                break;
            case FILE_ACTION_RENAMED_OLD_NAME:
                notice.kind = NoticeKind::MovedOut;
                pendingRename = ++m_nextCookie;
                notice.cookie = pendingRename;
                wanted = watch.interest == Interest::Everything;
                break;
            case FILE_ACTION_RENAMED_NEW_NAME:
                notice.kind = NoticeKind::MovedIn;
                notice.cookie = std::exchange(pendingRename, 0);
                break;
            default:
                wanted = false;
                break;
            }
            if (wanted && !notice.name.empty()) {
                if (notice.kind != NoticeKind::Deleted && notice.kind != NoticeKind::MovedOut)
                    notice.isDirectory = isDirectory(watch.path, wideName);
                else
                    notice.isDirectory = m_knownDirectories.contains({watch.fileId, notice.name});
                if (notice.isDirectory)
                    m_knownDirectories.insert({watch.fileId, notice.name});
                else if (notice.kind == NoticeKind::Deleted || notice.kind == NoticeKind::MovedOut)
                    m_knownDirectories.erase({watch.fileId, notice.name});
                notices.push_back(std::move(notice));
            }
            if (info->NextEntryOffset == 0)
                break;
            offset += info->NextEntryOffset;
        }
    }

    // Read now, as inotify tells at the time: a name gone again meanwhile is a file, which the
    // tree then finds missing.
    static bool isDirectory(const std::wstring& folder, std::wstring_view name)
    {
        std::wstring path = folder;
        if (!path.ends_with(L'\\'))
            path += L'\\';
        path += name;
        const DWORD attributes = ::GetFileAttributesW(path.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
               !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    }

    std::size_t m_bufferWords;
    WinHandle m_port;
    std::map<int, int> m_groups; // group → last watch number given
    std::map<ULONG_PTR, std::unique_ptr<Watch>> m_watches;
    std::map<ULONG_PTR, std::unique_ptr<WatchedProcess>> m_processes;
    std::map<ULONG_PTR, int> m_processGroups;
    // Subfolders seen arriving, so a removal says it was one, as inotify's does.
    std::set<std::pair<std::uint64_t, std::string>> m_knownDirectories;
    int m_nextGroup = 0;
    ULONG_PTR m_nextKey = 0;
    std::uint32_t m_nextCookie = 0;
};

} // namespace

std::unique_ptr<Notifier> createDirectoryChangesNotifier(std::size_t bufferBytes)
{
    return std::make_unique<DirectoryChangesNotifier>(bufferBytes);
}

std::unique_ptr<Notifier> Notifier::create()
{
    return createDirectoryChangesNotifier(kDefaultBufferBytes);
}

} // namespace corvanta::watcher
