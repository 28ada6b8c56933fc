#include "widetext_win.h"
#include "writeraccess.h"

#include <io.h>

namespace corvanta::watcher {

bool heldOpenForWriting(int fd)
{
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    // Sharing reading alone conflicts with every handle that has write access, ours excepted
    // (it reads only).
    base::WinHandle again(::ReOpenFile(handle, GENERIC_READ, FILE_SHARE_READ, 0));
    return !again && ::GetLastError() == ERROR_SHARING_VIOLATION;
}

// ReadDirectoryChangesW tells writes, never a close.
bool writerCloseIsTold()
{
    return false;
}

} // namespace corvanta::watcher
