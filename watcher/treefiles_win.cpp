/*
 * Answers the file system questions of treefiles.h with Win32 calls. Statuses are read from a
 * handle, opened just for that when only a path is given, so path, folder and open file fill
 * FileStatus alike. A folder is listed in batches through its handle, while its entries are
 * reached by joining their names to the stored path. Win32 errors are turned into errno, which
 * callers use to tell a busy file from one that is gone.
 */
#include "treefiles.h"
#include "widetext_win.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <vector>

namespace corvanta::watcher {
namespace {

using base::WinHandle;

// Lets others read, write, rename and delete the file while a handle opened here exists.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// FILETIME counts 100 ns from 1601; the tree counts nanoseconds from 1970.
constexpr long long kEpochDifference100ns = 116444736000000000LL;

long long nanosecondsOf(LARGE_INTEGER time)
{
    // One second after the start of 1970 is 116444736010000000; less the difference that leaves
    // 10000000 units, times 100 gives 1000000000 ns.
    return (time.QuadPart - kEpochDifference100ns) * 100;
}

// A sharing violation is a writer that lets nobody read: busy, not gone.
void setErrnoOf(DWORD error)
{
    // The tree waits and looks again on EBUSY, where other open errors make it give the file up.
    errno = error == ERROR_SHARING_VIOLATION ? EBUSY : base::errnoOf(error);
}

EntryKind kindOfAttributes(DWORD attributes)
{
    // Tested first because a junction or a link to a folder carries the directory attribute too;
    // taken for a folder, it would be descended into.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return EntryKind::SymbolicLink;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return EntryKind::Directory;
    return EntryKind::Regular;
}

bool statusOfHandle(HANDLE handle, FileStatus& st)
{
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO basic{};
    // Two queries are needed: the first gives volume, file index and size, and only the second
    // gives the change time. st is written after both succeed.
    if (!::GetFileInformationByHandle(handle, &info) ||
        !::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
        setErrnoOf(::GetLastError());
        return false;
    }
    const DWORD type = ::GetFileType(handle);
    // File attributes decide the kind only for disk files; pipes and other devices are told apart
    // by the handle type.
    st.kind = type == FILE_TYPE_PIPE   ? EntryKind::NamedPipe
              : type != FILE_TYPE_DISK ? EntryKind::Other
                                       : kindOfAttributes(info.dwFileAttributes);
    st.device = info.dwVolumeSerialNumber;
    // The two halves form one 64-bit number: high 1 and low 5 give 4294967301.
    st.inode = (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    st.size = st.kind == EntryKind::Directory
                  ? 0
                  : (std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    st.mtimeNs = nanosecondsOf(basic.LastWriteTime);
    st.ctimeNs = nanosecondsOf(basic.ChangeTime);
    return true;
}

// Opened for its attributes alone, which no writer's sharing mode refuses; a reparse point is
// opened itself, never what it points to.
bool statusOfPath(const std::wstring& path, bool followLink, FileStatus& st)
{
    // CreateFileW opens a folder only with this flag.
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
    if (!followLink)
        flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    const WinHandle handle(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                         OPEN_EXISTING, flags, nullptr));
    if (!handle) {
        setErrnoOf(::GetLastError());
        return false;
    }
    return statusOfHandle(handle.get(), st);
}

// Without FILE_FLAG_BACKUP_SEMANTICS a folder fails to open here. A link is opened as itself, so
// the status of the descriptor shows it as SymbolicLink and callers can turn it down.
base::FileDescriptor openForReading(const std::wstring& path)
{
    // Sharing writing and deleting: a writer still at work and the user removing the file are
    // not hindered by a look at it.
    WinHandle handle(::CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle) {
        setErrnoOf(::GetLastError());
        return {};
    }
    // On success the descriptor owns the handle and closing it closes both. The handle is
    // therefore released only after this call; on failure WinHandle still closes it.
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle.get()), _O_RDONLY);
    if (fd < 0) {
        errno = EMFILE;
        return {};
    }
    handle.release();
    return base::FileDescriptor(fd);
}

std::wstring childPath(const std::wstring& folder, std::string_view name)
{
    std::wstring path = folder;
    if (!path.ends_with(L'\\'))
        path += L'\\';
    path += base::toWide(name);
    return path;
}

// Listed through the folder's handle: one call gives a batch of names with their attributes and
// file ids, as readdir gives names with d_ino and d_type.
class WindowsDirectory final : public Directory
{
public:
    // The buffer holds 16 * 1024 DWORDs, that is 65536 bytes.
    WindowsDirectory(std::wstring path, WinHandle handle)
        : m_path(std::move(path)), m_handle(std::move(handle)), m_buffer(16 * 1024)
    {
    }

    bool status(FileStatus& st) const override { return statusOfHandle(m_handle.get(), st); }

    std::optional<ListedEntry> next() override
    {
        for (;;) {
            // A new batch is fetched only once the last entry of the previous one has been handed
            // out.
            if (m_offset == kNoBatch && !readBatch())
                return std::nullopt;
            // Entry offsets count bytes from the start of the buffer, hence the step through
            // unsigned char before adding.
            const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(
                reinterpret_cast<const unsigned char*>(m_buffer.data()) + m_offset);
            // Moved on before the name is looked at, as the continue below would otherwise meet
            // the same entry forever. An offset of 0 marks the last entry of a batch.
            m_offset = info->NextEntryOffset == 0 ? kNoBatch : m_offset + info->NextEntryOffset;
            // The name is not null-terminated and its length is in bytes: 10 bytes are 5
            // characters.
            const std::wstring_view wide(info->FileName, info->FileNameLength / sizeof(WCHAR));
            if (wide == L"." || wide == L"..")
                continue;
            ListedEntry entry{base::fromWide(wide), kindOfAttributes(info->FileAttributes),
                              static_cast<std::uint64_t>(info->FileId.QuadPart)};
            return entry;
        }
    }

    // The freshness asked for makes no difference here: each call opens the entry anew and queries
    // that handle.
    bool statusOf(const std::string& name, FileStatus& st, Freshness) const override
    {
        return statusOfPath(childPath(m_path, name), /*followLink=*/false, st);
    }

    bool contains(const std::string& name) const override
    {
        return ::GetFileAttributesW(childPath(m_path, name).c_str()) != INVALID_FILE_ATTRIBUTES;
    }

    base::FileDescriptor openFile(const std::string& name) const override
    {
        return openForReading(childPath(m_path, name));
    }

private:
    // The largest size_t, which no offset inside the buffer can equal.
    static constexpr std::size_t kNoBatch = ~std::size_t(0);

    bool readBatch()
    {
        // Once a read has failed, further calls to next() keep answering that the listing is over.
        if (m_finished)
            return false;
        // The restart class begins the listing at the first entry; used again it would give the
        // same batch over and over, so later calls use the continuing one.
        const auto kind = m_started ? FileIdBothDirectoryInfo : FileIdBothDirectoryRestartInfo;
        m_started = true;
        if (!::GetFileInformationByHandleEx(m_handle.get(), kind, m_buffer.data(),
                                            static_cast<DWORD>(m_buffer.size() * sizeof(DWORD)))) {
            // Running out of entries is reported as a failure too, so it and a real error both end
            // the listing here.
            m_finished = true;
            return false;
        }
        m_offset = 0;
        return true;
    }

    std::wstring m_path;
    WinHandle m_handle;
    std::vector<DWORD> m_buffer; // DWORD-aligned, as the entries are
    std::size_t m_offset = kNoBatch;
    bool m_started = false;
    bool m_finished = false;
};

} // namespace

std::unique_ptr<Directory> Directory::open(const std::string& path)
{
    std::wstring wide = base::longPath(path);
    WinHandle handle(::CreateFileW(wide.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                   kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                   nullptr));
    if (!handle) {
        setErrnoOf(::GetLastError());
        return nullptr;
    }
    // The open above succeeds for a plain file as well, so the attributes must show that this is a
    // folder before it is listed.
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!::GetFileInformationByHandleEx(handle.get(), FileAttributeTagInfo, &tag, sizeof tag)) {
        setErrnoOf(::GetLastError());
        return nullptr;
    }
    if (!(tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        errno = ENOTDIR;
        return nullptr;
    }
    return std::make_unique<WindowsDirectory>(std::move(wide), std::move(handle));
}

bool pathStatus(const std::string& path, bool followLink, FileStatus& st, Freshness)
{
    return statusOfPath(base::longPath(path), followLink, st);
}

base::FileDescriptor openFileAt(const std::string& path)
{
    return openForReading(base::longPath(path));
}

bool openFileStatus(int fd, FileStatus& st, Freshness)
{
    // The handle stays owned by the descriptor and must not be closed here.
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return false;
    }
    return statusOfHandle(handle, st);
}

bool readAt(int fd, std::uint64_t offset, std::span<std::uint8_t> buffer)
{
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    std::size_t done = 0;
    while (done < buffer.size()) {
        const std::uint64_t at = offset + done;
        // The position travels with each read, split into two 32-bit halves: offset 4294967301
        // becomes Offset 5 and OffsetHigh 1.
        OVERLAPPED position{};
        position.Offset = static_cast<DWORD>(at);
        position.OffsetHigh = static_cast<DWORD>(at >> 32);
        // ReadFile takes a 32-bit count, so a read is capped at 1 GiB; a 3 GiB buffer takes at
        // least three turns.
        const auto wanted =
            static_cast<DWORD>(std::min<std::size_t>(buffer.size() - done, 1u << 30));
        DWORD read = 0;
        // A read at or past the end either fails or gives 0 bytes; both mean fewer bytes are there
        // than asked for.
        if (!::ReadFile(handle, buffer.data() + done, wanted, &read, &position) || read == 0)
            return false;
        done += read;
    }
    return true;
}

// A watch keeps its folder's volume in use: no mount changes under it unseen.
std::optional<std::uint64_t> mountIdOf(const std::string&)
{
    return std::nullopt;
}

std::optional<std::string> workingFolder()
{
    // Asked with no buffer, the call returns the size including the terminator; with a large
    // enough one, the length without it. For C:\data that is 8, then 7.
    const DWORD length = ::GetCurrentDirectoryW(0, nullptr);
    std::wstring wide(length, L'\0');
    const DWORD written = length == 0 ? 0 : ::GetCurrentDirectoryW(length, wide.data());
    // A result not below length means the working folder changed to a longer path between the two
    // calls, and the buffer does not hold it.
    if (written == 0 || written >= length) {
        setErrnoOf(::GetLastError());
        return std::nullopt;
    }
    // Drops the terminator's place, so it does not end up in the returned text.
    wide.resize(written);
    return base::fromWide(wide);
}

} // namespace corvanta::watcher
