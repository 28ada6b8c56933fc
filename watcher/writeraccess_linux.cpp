#include "writeraccess.h"

#include <cerrno>
#include <fcntl.h>

namespace corvanta::watcher {

// A read lease cannot be taken while anyone has the file open for writing. It is given back
// at once: held, it would make the next writer's open wait. Where no lease can be taken for
// other reasons (not the file's owner, a file system without leases) nothing is known.
bool heldOpenForWriting(int fd)
{
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
        return false;
    }
    return errno == EAGAIN;
}

bool writerCloseIsTold()
{
    return true;
}

} // namespace corvanta::watcher
