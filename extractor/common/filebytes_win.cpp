#include "common/filebytes.h"
#include "common/filemodes.h"
#include "widetext_win.h"

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <psapi.h>
#include <windows.h>

namespace corvanta::extractor {

namespace {

bool describe(HANDLE file, FileFacts& facts)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file, &info)) {
        errno = base::errnoOf(::GetLastError());
        return false;
    }
    facts.type = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? S_IFLNK
                 : (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0   ? S_IFDIR
                                                                             : S_IFREG;
    facts.size = (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    facts.device = info.dwVolumeSerialNumber;
    facts.inode = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

// The file at path itself: a reparse point (link, junction) is opened as it is, never followed.
HANDLE openItself(const std::string& path, DWORD access)
{
    const HANDLE file = ::CreateFileW(
        base::longPath(path).c_str(), access,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        errno = base::errnoOf(::GetLastError());
    return file;
}

} // namespace

bool pathFacts(const std::string& path, FileFacts& facts)
{
    const HANDLE file = openItself(path, FILE_READ_ATTRIBUTES);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const bool described = describe(file, facts);
    ::CloseHandle(file);
    return described;
}

bool fileFacts(int fd, FileFacts& facts)
{
    const auto file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (file == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return false;
    }
    return describe(file, facts);
}

int openForReading(const std::string& path)
{
    // Windows has no FIFOs in the file system; a reparse point at the name is refused as Linux
    // refuses a final symbolic link.
    const HANDLE file = openItself(path, GENERIC_READ);
    if (file == INVALID_HANDLE_VALUE)
        return -1;
    FileFacts facts;
    if (!describe(file, facts) || facts.type != S_IFREG) {
        const int error = facts.type == S_IFLNK ? ELOOP : facts.type == S_IFDIR ? EISDIR : errno;
        ::CloseHandle(file);
        errno = error;
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(file);
        errno = EMFILE;
    }
    return fd;
}

int openFolderHandle(const std::string& path)
{
    const HANDLE folder = openItself(path, FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE);
    if (folder == INVALID_HANDLE_VALUE)
        return -1;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(folder), _O_RDONLY);
    if (fd < 0) {
        ::CloseHandle(folder);
        errno = EMFILE;
    }
    return fd;
}

long long readAt(int fd, void* buffer, size_t size, uint64_t offset)
{
    const auto file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (file == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    // ReadFile takes a 32-bit count: a larger read is cut short, as pread may be.
    const DWORD want = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD read = 0;
    if (!::ReadFile(file, buffer, want, &read, &at)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_HANDLE_EOF)
            return 0;
        errno = base::errnoOf(error);
        return -1;
    }
    return read;
}

bool MappedBytes::mapFile(int fd, size_t size, bool writable)
{
    release();
    const auto file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (file == INVALID_HANDLE_VALUE || size == 0)
        return false;
    // The view keeps the mapping alive once made; its own handle can go at once.
    const HANDLE mapping = ::CreateFileMappingW(
        file, nullptr, writable ? PAGE_WRITECOPY : PAGE_READONLY, 0, 0, nullptr);
    if (mapping == nullptr)
        return false;
    void* view = ::MapViewOfFile(mapping, writable ? FILE_MAP_COPY : FILE_MAP_READ, 0, 0, size);
    ::CloseHandle(mapping);
    if (view == nullptr)
        return false;
    m_data = static_cast<uint8_t*>(view);
    m_size = size;
    m_mappedFile = true;
    return true;
}

bool MappedBytes::allocate(size_t size, bool /*large*/)
{
    // Large pages need a privilege an ordinary user lacks; plain pages serve.
    release();
    void* p = ::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (p == nullptr)
        return false;
    m_data = static_cast<uint8_t*>(p);
    m_size = size;
    return true;
}

void MappedBytes::willNeed() const
{
    if (m_data == nullptr)
        return;
    WIN32_MEMORY_RANGE_ENTRY range{m_data, m_size};
    ::PrefetchVirtualMemory(::GetCurrentProcess(), 1, &range, 0);
}

void MappedBytes::release()
{
    if (m_data != nullptr) {
        if (m_mappedFile)
            ::UnmapViewOfFile(m_data);
        else
            ::VirtualFree(m_data, 0, MEM_RELEASE);
    }
    m_data = nullptr;
    m_size = 0;
    m_mappedFile = false;
}

size_t pageSize()
{
    static const size_t page = [] {
        SYSTEM_INFO info{};
        ::GetSystemInfo(&info);
        return static_cast<size_t>(info.dwPageSize);
    }();
    return page;
}

void dropResidentPages(const void* data, size_t size)
{
    const size_t page = pageSize();
    const auto begin = reinterpret_cast<uintptr_t>(data);
    const uintptr_t first = (begin + page - 1) / page * page;
    const uintptr_t last = (begin + size) / page * page;
    // Unlocking pages that are not locked takes them out of the working set: Windows' way to
    // trim a range (it fails with ERROR_NOT_LOCKED, having done so). Changed pages keep their
    // bytes, in the page file.
    if (last > first)
        ::VirtualUnlock(reinterpret_cast<void*>(first), last - first);
}

uint64_t residentBytes()
{
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters))
        return 0;
    return counters.WorkingSetSize;
}

} // namespace corvanta::extractor
