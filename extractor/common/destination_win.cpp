#include "common/destination.h"
#include "common/finishedfiles.h"
#include "common/ntfiles_win.h"
#include "common/words.h"
#include "extractorprotocol.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <io.h>
#include <process.h>

// The destination on Windows: every folder below the destination is opened relative to its
// parent's handle (NtCreateFile with a root directory), never through a reparse point (a
// junction or a symbolic link planted there), and every file is created relative to its
// folder's handle, so neither a path's length nor anything on the way can redirect a write.
// The handles are kept as C runtime descriptors (_open_osfhandle), as the shared header has it.

namespace corvanta::extractor {

using base::WinHandle;
using namespace nt;

namespace {

std::string errnoReason(int error)
{
    switch (error) {
    case ENOSPC:
        return "disk full";
    case EFBIG:
        return "file too large for the destination";
    case ENAMETOOLONG:
        return "name too long";
    default:
        return systemWords(error);
    }
}

constexpr ACCESS_MASK kFolderAccess = FILE_LIST_DIRECTORY | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY |
                                      FILE_TRAVERSE | FILE_READ_ATTRIBUTES;

// What sits at name when it is not what we need: the same words as on Linux.
std::string obstacle(HANDLE folder, const std::wstring& name, int error)
{
    WinHandle present;
    if (openRelative(folder, name, FILE_READ_ATTRIBUTES, kOpen, 0, present) >= 0) {
        const DWORD attributes = attributesOf(present.get());
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
                return "a symbolic link is in the way";
            if (attributes & FILE_ATTRIBUTE_DIRECTORY)
                return "a folder is in the way";
            if (::GetFileType(present.get()) != FILE_TYPE_DISK)
                return "a special file is in the way";
            return "a file is in the way";
        }
    }
    return errnoReason(error);
}

// One folder inside `at`, made when missing (create) or only opened; a reparse point is
// refused with ELOOP, a file with ENOTDIR.
int openStep(HANDLE at, const std::wstring& name, bool create)
{
    WinHandle folder;
    const NTSTATUS status = openRelative(at, name, kFolderAccess, create ? kOpenIf : kOpen,
                                         kDirectoryFile, folder, FILE_ATTRIBUTE_NORMAL);
    if (status < 0) {
        errno = status == kNotADirectory ? ENOTDIR : errnoOfStatus(status);
        return -1;
    }
    const DWORD attributes = attributesOf(folder.get());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        errno = ELOOP;
        return -1;
    }
    return descriptorOf(std::move(folder));
}

std::vector<std::wstring> pathComponents(const std::string& path)
{
    std::vector<std::wstring> parts;
    for (size_t start = 0; start <= path.size();) {
        const size_t cut = std::min(path.find_first_of("/\\", start), path.size());
        if (cut > start && path.compare(start, cut - start, ".") != 0)
            parts.push_back(base::toWide(path.substr(start, cut - start)));
        start = cut + 1;
    }
    return parts;
}

// Opens a folder below root one step at a time, refusing a reparse point at any step.
int openBeneath(int root, const std::string& path)
{
    WinHandle owned;
    HANDLE current = handleOf(root);
    for (const std::wstring& part : pathComponents(path)) {
        const int next = openStep(current, part, false);
        if (next < 0)
            return -1;
        HANDLE duplicate = nullptr;
        ::DuplicateHandle(::GetCurrentProcess(), handleOf(next), ::GetCurrentProcess(), &duplicate,
                          0, FALSE, DUPLICATE_SAME_ACCESS);
        ::_close(next);
        owned.reset(duplicate);
        current = owned.get();
        if (!owned) {
            errno = EMFILE;
            return -1;
        }
    }
    if (!owned) {
        HANDLE duplicate = nullptr;
        if (!::DuplicateHandle(::GetCurrentProcess(), current, ::GetCurrentProcess(), &duplicate, 0,
                               FALSE, DUPLICATE_SAME_ACCESS)) {
            errno = EMFILE;
            return -1;
        }
        owned.reset(duplicate);
    }
    return descriptorOf(std::move(owned));
}

std::atomic<unsigned> g_tempCounter{0};

std::string temporaryName()
{
    static const std::string prefix =
        std::string(exchange::kExtractorTemporaryPrefix) + std::to_string(::_getpid()) + '-';
    return prefix + std::to_string(g_tempCounter.fetch_add(1)) +
           std::string(exchange::kExtractorTemporarySuffix);
}

// Whether the file is deleted when its last handle closes: set while it is written, so a run
// killed midway leaves nothing behind (Windows has no unnamed files), cleared just before it
// gets its name.
bool setDeleteOnClose(HANDLE file, bool remove)
{
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = remove ? TRUE : FALSE;
    IO_STATUS_BLOCK io{};
    return ::NtSetInformationFile(
               file, &io, &disposition, sizeof disposition,
               static_cast<FILE_INFORMATION_CLASS>(kFileDispositionInformation)) >= 0;
}

// Gives the open file the name `name` in folder; 0 or errno (EEXIST when the name is taken and
// replace is false).
int renameInto(HANDLE file, HANDLE folder, const std::wstring& name, bool replace)
{
    std::vector<unsigned char> buffer(sizeof(RenameInformation) + name.size() * sizeof(wchar_t));
    auto* info = reinterpret_cast<RenameInformation*>(buffer.data());
    info->replaceIfExists = replace ? TRUE : FALSE;
    info->rootDirectory = folder;
    info->fileNameLength = static_cast<ULONG>(name.size() * sizeof(wchar_t));
    std::copy(name.begin(), name.end(), info->fileName);
    IO_STATUS_BLOCK io{};
    const NTSTATUS status =
        ::NtSetInformationFile(file, &io, info, static_cast<ULONG>(buffer.size()),
                               static_cast<FILE_INFORMATION_CLASS>(kFileRenameInformation));
    if (status >= 0)
        return 0;
    if (status == kObjectNameCollision)
        return EEXIST;
    if (status == kFileIsADirectory)
        return EISDIR;
    return errnoOfStatus(status);
}

} // namespace

int openFolderBeneath(int root, const std::string& path)
{
    return openBeneath(root, path);
}

namespace {

// The folder's own path in the long form, for the few calls that take no folder handle.
std::wstring pathOf(HANDLE folder)
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetFinalPathNameByHandleW(folder, path.data(), static_cast<DWORD>(path.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0)
            return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(length + 1);
    }
}

} // namespace

// CreateSymbolicLinkW with the unprivileged flag: developer mode or the privilege to make links
// lets it, and nothing else. A link the call reports made is looked for, since a system may
// report one it never made.
int makeSymbolicLink(int folder, const std::string& leaf, const std::string& target)
{
    const std::wstring folderPath = pathOf(handleOf(folder));
    if (folderPath.empty())
        return base::errnoOf(::GetLastError());
    std::wstring to = base::toWide(target);
    std::replace(to.begin(), to.end(), L'/', L'\\');
    const std::wstring link = folderPath + L'\\' + base::toWide(leaf);
    const DWORD targetAttributes = ::GetFileAttributesW((folderPath + L'\\' + to).c_str());
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (targetAttributes != INVALID_FILE_ATTRIBUTES &&
        (targetAttributes & FILE_ATTRIBUTE_DIRECTORY))
        flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    if (!::CreateSymbolicLinkW(link.c_str(), to.c_str(), flags)) {
        const DWORD error = ::GetLastError();
        return error == ERROR_PRIVILEGE_NOT_HELD || error == ERROR_INVALID_PARAMETER ? EPERM
               : error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS         ? EEXIST
                                                                             : base::errnoOf(error);
    }
    const DWORD made = ::GetFileAttributesW(link.c_str());
    return made != INVALID_FILE_ATTRIBUTES && (made & FILE_ATTRIBUTE_REPARSE_POINT) ? 0 : ENOTSUP;
}

std::string linkFailure(int error)
{
    if (error == EPERM)
        return "symbolic link, not created: Windows lets only developer mode or an "
               "administrator make one";
    if (error == ENOTSUP)
        return "symbolic link, not created: the system made none";
    return systemWords(error);
}

// Windows cannot hold every name: made safe here, and said by the readers.
std::string holdableName(std::string_view name)
{
    return windowsSafeName(name);
}

Result<void> Destination::open(const std::string& path, const std::string& beneath)
{
    if (path.empty())
        return Failure{"cannot create the folder \"\": " + systemWords(ENOENT)};
    Result<Opened> opened = beneath.empty() ? openByPath(path) : openFromBase(path, beneath);
    if (!opened)
        return Failure{opened.reason()};
    corvanta::base::FileDescriptor fd = std::move(opened->handle);
    // Writing is tried, not computed from access lists: a file that goes when closed.
    WinHandle probe;
    const NTSTATUS status =
        openRelative(handleOf(fd.get()), base::toWide(temporaryName()), GENERIC_WRITE | DELETE,
                     kCreate, kNonDirectoryFile | FILE_DELETE_ON_CLOSE, probe,
                     FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY);
    if (status < 0)
        return Failure{"cannot write to the folder " + path + ": " +
                       systemWords(errnoOfStatus(status))};
    m_folders.push_back({std::string(), std::move(fd)});
    m_kept = 1;
    return {};
}

// The path as the caller gave it, trusted as it stands; like mkdir -p for what is missing.
Result<Destination::Opened> Destination::openByPath(const std::string& path)
{
    // Past the drive ("C:\") or the share ("\\server\share\"), each folder in turn.
    const size_t first = path.starts_with("\\\\")
                             ? path.find_first_of("/\\", path.find_first_of("/\\", 2) + 1)
                             : path.find_first_of("/\\", 1);
    for (size_t cut = first == std::string::npos ? first : path.find_first_of("/\\", first + 1);
         cut != std::string::npos; cut = path.find_first_of("/\\", cut + 1)) {
        const std::string prefix = path.substr(0, cut);
        if (!::CreateDirectoryW(base::longPath(prefix).c_str(), nullptr) &&
            ::GetLastError() != ERROR_ALREADY_EXISTS)
            return Failure{"cannot create the folder " + prefix + ": " +
                           systemWords(base::errnoOf(::GetLastError()))};
    }
    const std::wstring wide = base::longPath(path);
    const bool created = ::CreateDirectoryW(wide.c_str(), nullptr) != 0;
    if (!created && ::GetLastError() != ERROR_ALREADY_EXISTS)
        return Failure{"cannot create the folder " + path + ": " +
                       systemWords(base::errnoOf(::GetLastError()))};
    WinHandle folder(::CreateFileW(wide.c_str(), kFolderAccess | SYNCHRONIZE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!folder || !(attributesOf(folder.get()) & FILE_ATTRIBUTE_DIRECTORY))
        return Failure{"cannot open the folder " + path + ": " +
                       systemWords(folder ? ENOTDIR : base::errnoOf(::GetLastError()))};
    corvanta::base::FileDescriptor fd(descriptorOf(std::move(folder)));
    if (!fd.valid())
        return Failure{"cannot open the folder " + path + ": " + systemWords(errno)};
    return Opened{std::move(fd), created};
}

// Only `base` is trusted (a folder someone chose, which others may be able to write into): the
// rest of the path is opened from it one folder at a time, and a reparse point at any step ends
// the run before anything is written, wherever it would lead. Names compare in any case, as
// Windows compares them.
Result<Destination::Opened> Destination::openFromBase(const std::string& path,
                                                      const std::string& base)
{
    const std::vector<std::wstring> baseParts = pathComponents(base);
    const std::vector<std::wstring> parts = pathComponents(path);
    const auto sameName = [](const std::wstring& a, const std::wstring& b) {
        return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                      static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
    };
    const bool inside = parts.size() >= baseParts.size() &&
                        std::equal(baseParts.begin(), baseParts.end(), parts.begin(), sameName) &&
                        std::find(parts.begin() + static_cast<std::ptrdiff_t>(baseParts.size()),
                                  parts.end(), L"..") == parts.end();
    if (!inside)
        return Failure{"the folder " + path + " is not inside " + base + "; nothing was extracted"};
    // The trusted folder itself is opened as it is, never made.
    WinHandle baseFolder(::CreateFileW(base::longPath(base).c_str(), kFolderAccess | SYNCHRONIZE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                       nullptr));
    if (!baseFolder)
        return Failure{"cannot open the folder " + base + ": " +
                       systemWords(base::errnoOf(::GetLastError()))};
    corvanta::base::FileDescriptor current(descriptorOf(std::move(baseFolder)));
    if (!current.valid())
        return Failure{"cannot open the folder " + base + ": " + systemWords(errno)};
    std::string walked = base;
    bool created = false;
    for (size_t i = baseParts.size(); i < parts.size(); ++i) {
        if (!walked.empty() && walked.back() != '\\' && walked.back() != '/')
            walked += '\\';
        walked += base::fromWide(parts[i]);
        WinHandle existing;
        created = openRelative(handleOf(current.get()), parts[i], FILE_READ_ATTRIBUTES, kOpen, 0,
                               existing) < 0;
        existing.reset();
        corvanta::base::FileDescriptor next(openStep(handleOf(current.get()), parts[i], true));
        if (!next.valid()) {
            if (errno == ELOOP)
                return Failure{walked + " is a symbolic link; nothing was extracted"};
            return Failure{"cannot open the folder " + walked + ": " + systemWords(errno)};
        }
        current = std::move(next);
    }
    return Opened{std::move(current), created};
}

std::optional<uint64_t> Destination::freeBytes(const std::string& path)
{
    std::string probe = path.empty() ? std::string(".") : path;
    for (;;) {
        ULARGE_INTEGER available{};
        if (::GetDiskFreeSpaceExW(base::longPath(probe).c_str(), &available, nullptr, nullptr))
            return available.QuadPart;
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND &&
            error != ERROR_DIRECTORY)
            return std::nullopt;
        while (probe.size() > 1 && (probe.back() == '\\' || probe.back() == '/'))
            probe.pop_back();
        const size_t cut = probe.find_last_of("/\\");
        if (cut == std::string::npos)
            return std::nullopt;
        probe.resize(cut + 1); // "C:\" keeps its separator
        if (probe.size() <= 3 && probe.find(':') != std::string::npos) {
            if (::GetDiskFreeSpaceExW(base::toWide(probe).c_str(), &available, nullptr, nullptr))
                return available.QuadPart;
            return std::nullopt;
        }
        probe.pop_back();
    }
}

Result<int> Destination::openFolder(int parent, const std::string& name)
{
    Result<FolderHandle> parentHandle = folderHandle(parent);
    if (!parentHandle)
        return Failure{parentHandle.reason()};
    const HANDLE at = handleOf(parentHandle->fd);
    const std::wstring wide = base::toWide(name);
    corvanta::base::FileDescriptor fd(openStep(at, wide, true));
    if (!fd.valid()) {
        const int error = errno;
        if (error == ELOOP)
            return Failure{"a symbolic link is in the way"};
        return Failure{obstacle(at, wide, error)};
    }
    const std::string& parentPath = m_folders[parent].path;
    m_folders.push_back({parentPath.empty() ? name : parentPath + '/' + name, std::move(fd)});
    ++m_kept;
    return static_cast<int>(m_folders.size() - 1);
}

void Destination::releaseFolder(int folder)
{
    Folder& f = m_folders[folder];
    if (folder != kRoot && f.handle.valid()) {
        f.handle.reset();
        --m_kept;
    }
}

Result<Destination::FolderHandle> Destination::folderHandle(int folder) const
{
    const Folder& f = m_folders[folder];
    if (f.handle.valid())
        return FolderHandle{f.handle.get(), {}};
    corvanta::base::FileDescriptor fd(openBeneath(m_folders[kRoot].handle.get(), f.path));
    if (!fd.valid())
        return Failure{errno == ELOOP ? "a symbolic link is in the way" : errnoReason(errno)};
    const int raw = fd.get();
    return FolderHandle{raw, std::move(fd)};
}

constexpr size_t kWritePiece = size_t(1) << 20;

OutputFile::OutputFile(const Destination& destination, int folder)
    : m_destination(destination), m_folder(folder)
{
}

OutputFile::~OutputFile()
{
    discard();
}

// The file is still marked for deletion: closing it removes it.
void OutputFile::discard()
{
    m_fd.reset();
    m_unnamed = false;
    m_tempName.clear();
}

Result<void> OutputFile::create(unsigned mode)
{
    (void)mode; // Windows files have no permission bits to restore
    if (m_folderHandle.fd < 0) {
        Result<Destination::FolderHandle> handle = m_destination.folderHandle(m_folder);
        if (!handle)
            return Failure{handle.reason()};
        m_folderHandle = std::move(handle.value());
    }
    const HANDLE folder = handleOf(m_folderHandle.fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = temporaryName();
        WinHandle file;
        const NTSTATUS status =
            openRelative(folder, base::toWide(name), GENERIC_READ | GENERIC_WRITE | DELETE, kCreate,
                         kNonDirectoryFile, file, FILE_ATTRIBUTE_NORMAL);
        if (status == kObjectNameCollision)
            continue;
        if (status < 0)
            return Failure{errnoReason(errnoOfStatus(status))};
        if (!setDeleteOnClose(file.get(), true))
            return Failure{errnoReason(base::errnoOf(::GetLastError()))};
        m_fd.reset(descriptorOf(std::move(file)));
        if (!m_fd.valid())
            return Failure{errnoReason(errno)};
        m_tempName = std::move(name);
        return {};
    }
    return Failure{"cannot find a free temporary name"};
}

int OutputFile::linkTo(const std::string& name) const
{
    return renameInto(handleOf(m_fd.get()), handleOf(m_folderHandle.fd), base::toWide(name), false);
}

Result<void> OutputFile::write(const void* data, size_t size)
{
    const auto* p = static_cast<const char*>(data);
    const HANDLE file = handleOf(m_fd.get());
    while (size > 0) {
        DWORD written = 0;
        if (!::WriteFile(file, p, static_cast<DWORD>(std::min(size, kWritePiece)), &written,
                         nullptr))
            return Failure{errnoReason(base::errnoOf(::GetLastError()))};
        p += written;
        size -= written;
    }
    return {};
}

Result<void> OutputFile::hole(uint64_t size)
{
    // Moving past the end and setting it there: the file system fills with zeros.
    const HANDLE file = handleOf(m_fd.get());
    LARGE_INTEGER distance{};
    distance.QuadPart = static_cast<LONGLONG>(size);
    if (!::SetFilePointerEx(file, distance, nullptr, FILE_CURRENT) || !::SetEndOfFile(file))
        return Failure{errnoReason(base::errnoOf(::GetLastError()))};
    return {};
}

Result<Committed> OutputFile::existing(const std::string& name, int error, bool resume) const
{
    const HANDLE folder = handleOf(m_folderHandle.fd);
    const std::wstring wide = base::toWide(name);
    if (error == EEXIST) {
        WinHandle present;
        if (openRelative(folder, wide, GENERIC_READ, kOpen, kNonDirectoryFile, present) >= 0 &&
            !(attributesOf(present.get()) & FILE_ATTRIBUTE_REPARSE_POINT) &&
            ::GetFileType(present.get()) == FILE_TYPE_DISK) {
            if (!resume)
                return Committed::AlreadyPresent;
            const corvanta::base::FileDescriptor presentFd(descriptorOf(std::move(present)));
            return presentFd && m_fd && sameFileContent(presentFd.get(), m_fd.get())
                       ? Committed::AlreadyFinished
                       : Committed::AlreadyPresent;
        }
        return Failure{obstacle(folder, wide, error)};
    }
    return Failure{errnoReason(error)};
}

// Windows compares names in any case: "README" and "readme" in one archive are one name, and
// the second never replaces the first unless overwriting was asked for.
Result<Committed> OutputFile::commit(const std::string& name, int64_t mtime, bool overwrite,
                                     bool resume)
{
    const HANDLE file = handleOf(m_fd.get());
    const HANDLE folder = handleOf(m_folderHandle.fd);
    const std::wstring wide = base::toWide(name);
    // Seconds since 1970 as 100 ns ticks since 1601.
    ULARGE_INTEGER ticks{};
    ticks.QuadPart = static_cast<ULONGLONG>(mtime * 10000000LL + 116444736000000000LL);
    const FILETIME modified{ticks.LowPart, ticks.HighPart};
    ::SetFileTime(file, nullptr, nullptr, &modified);
    if (overwrite) {
        // The rename replaces the name itself; still, only a regular file is ours to replace.
        WinHandle present;
        if (openRelative(folder, wide, FILE_READ_ATTRIBUTES, kOpen, 0, present) >= 0) {
            const DWORD attributes = attributesOf(present.get());
            if ((attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) ||
                ::GetFileType(present.get()) != FILE_TYPE_DISK) {
                present.reset();
                std::string reason = obstacle(folder, wide, EEXIST);
                discard();
                return Failure{std::move(reason)};
            }
        }
    }
    if (!setDeleteOnClose(file, false)) {
        const int error = base::errnoOf(::GetLastError());
        discard();
        return Failure{errnoReason(error)};
    }
    const int error = renameInto(file, folder, wide, overwrite);
    if (error == 0) {
        m_tempName.clear();
        if (!m_fd.close())
            return Failure{errnoReason(EIO)};
        return Committed::Written;
    }
    // Not named: marked again, so closing removes it.
    setDeleteOnClose(file, true);
    Result<Committed> outcome =
        overwrite ? Result<Committed>(Failure{errnoReason(error)}) : existing(name, error, resume);
    discard();
    return outcome;
}

} // namespace corvanta::extractor
