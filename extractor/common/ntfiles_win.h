#pragma once

// Opening by name relative to a folder's handle (NtCreateFile with a root directory), for the
// extractor's Windows writer and its finished-file checks: no path is ever put together, so
// neither its length nor a reparse point on the way matters.

#include "widetext_win.h"

#include <io.h>
#include <string>
#include <winternl.h>

namespace corvanta::extractor::nt {

using base::WinHandle;

// NTSTATUS values used here (ntstatus.h would clash with windows.h's own).
constexpr NTSTATUS kObjectNameCollision = static_cast<NTSTATUS>(0xC0000035L);
constexpr NTSTATUS kNotADirectory = static_cast<NTSTATUS>(0xC0000103L);
constexpr NTSTATUS kFileIsADirectory = static_cast<NTSTATUS>(0xC00000BAL);

// NtCreateFile's options and dispositions (winternl.h names only a few).
constexpr ULONG kDirectoryFile = 0x00000001;
constexpr ULONG kSynchronousIo = 0x00000020;
constexpr ULONG kNonDirectoryFile = 0x00000040;
constexpr ULONG kOpenReparsePoint = 0x00200000;
constexpr ULONG kOpen = 1;
constexpr ULONG kCreate = 2;
constexpr ULONG kOpenIf = 3;
constexpr ULONG kFileRenameInformation = 10;
constexpr ULONG kFileDispositionInformation = 13;

struct RenameInformation
{
    BOOLEAN replaceIfExists;
    HANDLE rootDirectory;
    ULONG fileNameLength;
    WCHAR fileName[1];
};

inline int errnoOfStatus(NTSTATUS status)
{
    return base::errnoOf(::RtlNtStatusToDosError(status));
}

inline HANDLE handleOf(int fd)
{
    return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

// The handle as a descriptor, which then owns it; -1 (the handle closed) when there are no
// descriptors left.
inline int descriptorOf(WinHandle handle)
{
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle.get()), 0);
    if (fd >= 0)
        handle.release();
    else
        errno = EMFILE;
    return fd;
}

// One name inside the folder `at`, never through a reparse point at the name itself (which
// FILE_OPEN_REPARSE_POINT opens as it is, for the caller to see and refuse).
inline NTSTATUS openRelative(HANDLE at, const std::wstring& name, ACCESS_MASK access,
                             ULONG disposition, ULONG options, WinHandle& opened,
                             ULONG attributes = FILE_ATTRIBUTE_NORMAL)
{
    UNICODE_STRING objectName;
    objectName.Buffer = const_cast<PWSTR>(name.c_str());
    objectName.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    objectName.MaximumLength = objectName.Length;
    OBJECT_ATTRIBUTES object;
    InitializeObjectAttributes(&object, &objectName, OBJ_CASE_INSENSITIVE, at, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE handle = nullptr;
    const NTSTATUS status =
        ::NtCreateFile(&handle, access | SYNCHRONIZE, &object, &io, nullptr, attributes,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, disposition,
                       options | kSynchronousIo | kOpenReparsePoint, nullptr, 0);
    opened.reset(status >= 0 ? handle : INVALID_HANDLE_VALUE);
    return status;
}

inline DWORD attributesOf(HANDLE handle)
{
    FILE_BASIC_INFO info{};
    if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &info, sizeof info))
        return INVALID_FILE_ATTRIBUTES;
    return info.FileAttributes;
}

} // namespace corvanta::extractor::nt
