/*
 * Creates folders and files below one destination through directory handles, so each step below
 * the root starts from a handle already held. Destination::open must come first: it stores the
 * root as folder 0 and probes how finished files can get their names. The folder ids handed out
 * afterwards are what each OutputFile starts from. An OutputFile goes through create, then write
 * or map, then commit; unless commit succeeds, its temporary state is dropped by discard, at the
 * latest in the destructor.
 */
#include "destination.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace extractor {

namespace {

std::string errnoReason(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return "disk full";
    case EFBIG:
        return "file too large for the destination";
    case ENAMETOOLONG:
        return "name too long";
    default: {
        char buffer[128];
        // GNU strerror_r: thread-safe, returns the text.
        return strerror_r(error, buffer, sizeof buffer);
    }
    }
}

// What sits at name when it is not what we need.
std::string obstacle(int folder, const char* name, int error)
{
    struct stat st
    {
    };
    // AT_SYMLINK_NOFOLLOW makes this describe the link itself, not its target. The look comes
    // after the failed call, so the object may be gone by now; the caller's error is then the
    // answer, since errno already belongs to this call.
    if (fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode))
            return "a symbolic link is in the way";
        if (S_ISDIR(st.st_mode))
            return "a folder is in the way";
        if (!S_ISREG(st.st_mode))
            return "a special file is in the way";
        return "a file is in the way";
    }
    return errnoReason(error);
}

// Opens a folder below root, refusing symbolic links anywhere on the way.
int openBeneath(int root, const std::string& path)
{
    // Zero-initialised because openat2 rejects unknown bits that are set. O_PATH gives a handle
    // that serves only as a starting point for further *at calls, which needs no read permission
    // on the folder.
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const int fd = static_cast<int>(syscall(SYS_openat2, root, path.c_str(), &how, sizeof how));
    // ENOSYS means the kernel has no openat2, and a system-call filter may answer EPERM; both go
    // on to the loop below. Other errors return with errno intact for folderHandle to read.
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM))
        return fd;
    // Older kernels: one no-follow step per component.
    int current = root;
    size_t start = 0;
    // For "a/b" the first round opens "a" (cut 1), the second "b" (cut 3, the end of the string),
    // and start = 4 then ends the loop.
    while (start <= path.size()) {
        const size_t cut = std::min(path.find('/', start), path.size());
        const std::string part = path.substr(start, cut - start);
        const int next =
            openat(current, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // close may overwrite errno, so the error of openat is kept across it. The root handle
        // belongs to the Destination and is not closed here; the intermediate ones are.
        const int saved = errno;
        if (current != root)
            close(current);
        if (next < 0) {
            errno = saved;
            return -1;
        }
        current = next;
        start = cut + 1;
    }
    return current;
}

std::atomic<unsigned> g_tempCounter{0};

// The values of Destination::m_linkMethod. The two link methods apply to unnamed files, which are
// opened with O_TMPFILE.
constexpr int kNamedTemporary = 0;
constexpr int kLinkByHandle = 1;
constexpr int kLinkByProcPath = 2;

// The process id keeps concurrent runs apart and the atomic counter keeps threads apart, as in
// ".cvw4242-7.tmp". A file left by a killed process with the same id can still collide, so create
// and commit try another name on EEXIST.
std::string temporaryName()
{
    static const std::string prefix = ".cvw" + std::to_string(getpid()) + '-';
    return prefix + std::to_string(g_tempCounter.fetch_add(1)) + ".tmp";
}

// Gives the unnamed file fd the name `name` in folder; 0 or errno.
int linkByHandle(int method, int fd, int folder, const std::string& name)
{
    int result;
    if (method == kLinkByHandle) {
        result = linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH);
    } else {
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        // The /proc entry is a link to the open file. Without AT_SYMLINK_FOLLOW, linkat would try
        // to link that /proc entry itself instead of the file behind it.
        result = linkat(AT_FDCWD, path, folder, name.c_str(), AT_SYMLINK_FOLLOW);
    }
    return result == 0 ? 0 : errno;
}

// Which way of naming finished files works in this folder: tried once per run.
int probeLinkMethod(int folder)
{
    // Opening "." with O_TMPFILE makes a file without a name in this folder. O_EXCL is left out on
    // purpose, as it would forbid linking the file in later.
    const int fd = openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0)
        return kNamedTemporary;
    const std::string probe = temporaryName();
    int method = kNamedTemporary;
    for (const int candidate : {kLinkByHandle, kLinkByProcPath}) {
        // A real link is the test, because the handle method can fail for lack of privilege even
        // where O_TMPFILE works. The probe name exists only until the unlink, and a failed
        // candidate leaves no name behind for the next one.
        if (linkByHandle(candidate, fd, folder, probe) == 0) {
            unlinkat(folder, probe.c_str(), 0);
            method = candidate;
            break;
        }
    }
    close(fd);
    return method;
}

} // namespace

// OutputFiles may be borrowing these handles, so they have to be gone before the Destination is.
Destination::~Destination()
{
    for (const Folder& folder : m_folders) {
        if (folder.handle >= 0)
            close(folder.handle);
    }
}

bool Destination::open(const std::string& path, std::string& reason)
{
    const std::string target = path.empty() ? std::string(".") : path;
    // Missing parents first, like mkdir -p.
    for (size_t cut = target.find('/', 1); cut != std::string::npos;
         cut = target.find('/', cut + 1)) {
        const std::string prefix = target.substr(0, cut);
        if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
            reason = "cannot create " + prefix + ": " + errnoReason(errno);
            return false;
        }
    }
    // EEXIST is also what a plain file at this path gives; the O_DIRECTORY open below then fails
    // with ENOTDIR and reports "not a folder".
    if (mkdir(target.c_str(), 0777) != 0 && errno != EEXIST) {
        reason = "cannot create " + target + ": " + errnoReason(errno);
        return false;
    }
    const int fd = ::open(target.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        reason = "cannot open " + target + ": " +
                 (errno == ENOTDIR ? std::string("not a folder") : errnoReason(errno));
        return false;
    }
    // The root has to be the first element, since kRoot is index 0. Its relative path is empty,
    // which openFolder relies on when it joins paths.
    m_folders.push_back({std::string(), fd});
    m_kept = 1;
    m_linkMethod = probeLinkMethod(fd);
    return true;
}

std::optional<uint64_t> Destination::freeBytes(const std::string& path)
{
    std::string probe = path.empty() ? std::string(".") : path;
    // Climbs one component per round until statvfs succeeds: with only "/data" present,
    // "/data/x/y" tries "/data/x" and then "/data". This lets the space be checked before the
    // destination is created.
    for (;;) {
        struct statvfs st
        {
        };
        if (statvfs(probe.c_str(), &st) == 0)
            return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
        if (errno != ENOENT && errno != ENOTDIR)
            return std::nullopt;
        // Trailing slashes go first, or cutting at the last '/' would only strip a slash:
        // "out/new//" has to become "out".
        while (probe.size() > 1 && probe.back() == '/')
            probe.pop_back();
        const size_t cut = probe.rfind('/');
        if (cut == std::string::npos)
            probe = ".";
        else if (cut == 0)
            probe = "/";
        else
            probe.resize(cut);
        // "." and "/" have no parent to climb to, so they get one last try here and the loop ends.
        if (probe == "." || probe == "/") {
            if (statvfs(probe.c_str(), &st) == 0)
                return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
            return std::nullopt;
        }
    }
}

int Destination::openFolder(int parent, const std::string& name, std::string& reason)
{
    bool owned = false;
    const int parentHandle = folderHandle(parent, owned, reason);
    if (parentHandle < 0)
        return -1;
    int fd = -1;
    // EEXIST accepts whatever holds the name. The open below, with O_DIRECTORY and O_NOFOLLOW,
    // then decides whether it is a real folder, and obstacle explains a refusal.
    if (mkdirat(parentHandle, name.c_str(), 0777) == 0 || errno == EEXIST) {
        fd = openat(parentHandle, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            reason = obstacle(parentHandle, name.c_str(), errno);
    } else {
        reason = errnoReason(errno);
    }
    if (owned)
        close(parentHandle);
    if (fd < 0)
        return -1;
    const std::string& parentPath = m_folders[parent].path;
    // parentPath refers into m_folders, which may reallocate in push_back. The new Folder is built
    // in full before that happens, and the reference is not used afterwards. Ids are indexes and
    // stay valid because no element is ever removed.
    m_folders.push_back({parentPath.empty() ? name : parentPath + '/' + name, fd});
    ++m_kept;
    return static_cast<int>(m_folders.size() - 1);
}

void Destination::releaseFolder(int folder)
{
    Folder& f = m_folders[folder];
    // The root handle is kept for good, because openBeneath starts from it whenever a released
    // folder is needed again. No OutputFile may be borrowing the handle that is closed here.
    if (folder != kRoot && f.handle >= 0) {
        close(f.handle);
        f.handle = -1;
        --m_kept;
    }
}

// Only reads m_folders, so several threads may call it as long as none is in openFolder or
// releaseFolder. A kept handle is lent with owned false; a reopened one is the caller's to close.
int Destination::folderHandle(int folder, bool& owned, std::string& reason) const
{
    const Folder& f = m_folders[folder];
    owned = false;
    if (f.handle >= 0)
        return f.handle;
    const int fd = openBeneath(m_folders[kRoot].handle, f.path);
    if (fd < 0) {
        // openat2 gives ELOOP for a link under RESOLVE_NO_SYMLINKS and EXDEV for a path leading
        // out under RESOLVE_BENEATH.
        reason =
            errno == ELOOP || errno == EXDEV ? "a symbolic link is in the way" : errnoReason(errno);
        return -1;
    }
    owned = true;
    return fd;
}

OutputFile::OutputFile(const Destination& destination, int folder)
    : m_destination(destination), m_folder(folder)
{
}

OutputFile::~OutputFile()
{
    // Comes before the folder handle is closed, because removing the temporary name goes through
    // that handle.
    discard();
    if (m_ownsFolderHandle)
        close(m_folderHandle);
}

// Can be called repeatedly, as each resource is marked empty once released. An unnamed file
// disappears with its last handle unless it was linked, so commit also uses this to clean up after
// a successful link.
void OutputFile::discard()
{
    unmap();
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
    m_unnamed = false;
    if (!m_tempName.empty()) {
        unlinkat(m_folderHandle, m_tempName.c_str(), 0);
        m_tempName.clear();
    }
}

bool OutputFile::create(unsigned mode, std::string& reason)
{
    if (m_folderHandle < 0) {
        m_folderHandle = m_destination.folderHandle(m_folder, m_ownsFolderHandle, reason);
        if (m_folderHandle < 0)
            return false;
    }
    if (m_destination.m_linkMethod != kNamedTemporary) {
        // Read and write access is needed because map makes a shared writable mapping. The umask
        // still narrows the mode.
        m_fd = openat(m_folderHandle, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode & 0777);
        if (m_fd < 0) {
            reason = errnoReason(errno);
            return false;
        }
        m_unnamed = true;
        return true;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = temporaryName();
        const int fd = openat(m_folderHandle, name.c_str(),
                              O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777);
        if (fd >= 0) {
            m_fd = fd;
            m_tempName = std::move(name);
            return true;
        }
        if (errno != EEXIST) {
            reason = errnoReason(errno);
            return false;
        }
    }
    reason = "cannot find a free temporary name";
    return false;
}

int OutputFile::linkTo(const std::string& name) const
{
    return linkByHandle(m_destination.m_linkMethod, m_fd, m_folderHandle, name);
}

uint8_t* OutputFile::map(uint64_t size, std::string& reason)
{
    if (size == 0 || size > SIZE_MAX) {
        reason = "file too large to map";
        return nullptr;
    }
    // posix_fallocate returns its error instead of setting errno. Where it answers EOPNOTSUPP or
    // EINVAL, ftruncate gives the file its length, which the mapping needs: touching pages beyond
    // the end of a file raises SIGBUS.
    const int error = posix_fallocate(m_fd, 0, static_cast<off_t>(size));
    if (error != 0 && error != EOPNOTSUPP && error != EINVAL) {
        reason = errnoReason(error);
        return nullptr;
    }
    if (error != 0 && ftruncate(m_fd, static_cast<off_t>(size)) != 0) {
        reason = errnoReason(errno);
        return nullptr;
    }
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, 0);
    if (p == MAP_FAILED) {
        reason = errnoReason(errno);
        return nullptr;
    }
    m_map = p;
    m_mapSize = size;
    return static_cast<uint8_t*>(p);
}

void OutputFile::unmap()
{
    if (m_map != nullptr)
        munmap(m_map, m_mapSize);
    m_map = nullptr;
}

bool OutputFile::write(const void* data, size_t size, std::string& reason)
{
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        // write may take fewer bytes than asked, so the loop advances by what was accepted. An
        // interrupted call is simply repeated.
        const ssize_t n = ::write(m_fd, p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            reason = errnoReason(errno);
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

CommitResult OutputFile::existing(const std::string& name, int error, std::string& reason) const
{
    if (error == EEXIST) {
        struct stat st
        {
        };
        // Only a regular file counts as already present. A link, folder or special file of that
        // name is a failure, described by obstacle.
        if (fstatat(m_folderHandle, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode))
            return CommitResult::AlreadyPresent;
        reason = obstacle(m_folderHandle, name.c_str(), error);
    } else {
        reason = errnoReason(error);
    }
    return CommitResult::Failed;
}

CommitResult OutputFile::commit(const std::string& name, int64_t mtime, bool overwrite,
                                std::string& reason)
{
    // The mapping goes and the time is set only after the last write, because later writes would
    // move the modification time again. UTIME_OMIT leaves the access time alone.
    unmap();
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(mtime), 0}};
    futimens(m_fd, times);
    if (m_unnamed && !overwrite) {
        // A link never replaces an existing name, whatever sits there.
        const int error = linkTo(name);
        // After a successful link the new name keeps the content alive and only the handle closes;
        // after a failed one the content vanishes with the handle.
        discard();
        return error == 0 ? CommitResult::Written : existing(name, error, reason);
    }
    if (m_unnamed) {
        // Overwriting takes a rename, which needs a name to start from.
        for (int attempt = 0; m_tempName.empty(); ++attempt) {
            std::string temp = temporaryName();
            const int error = linkTo(temp);
            if (error == 0)
                m_tempName = std::move(temp);
            else if (error != EEXIST || attempt == 100) {
                reason = errnoReason(error);
                discard();
                return CommitResult::Failed;
            }
        }
    }
    // m_fd is cleared before close so that discard cannot close the same number again, which
    // another thread may have been given meanwhile. close can report a delayed write error, so its
    // result is checked before the file gets its final name.
    const int fd = m_fd;
    m_fd = -1;
    if (close(fd) != 0) {
        reason = errnoReason(errno);
        discard();
        return CommitResult::Failed;
    }
    const char* temp = m_tempName.c_str();
    if (overwrite) {
        // rename replaces the name itself, never writes through it; still, only regular
        // files are ours to replace.
        struct stat st
        {
        };
        if (fstatat(m_folderHandle, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            !S_ISREG(st.st_mode)) {
            reason = obstacle(m_folderHandle, name.c_str(), EEXIST);
            discard();
            return CommitResult::Failed;
        }
        if (renameat(m_folderHandle, temp, m_folderHandle, name.c_str()) != 0) {
            reason = errnoReason(errno);
            discard();
            return CommitResult::Failed;
        }
        // The temporary name is gone after the rename; forgetting it keeps the destructor from
        // trying to unlink it.
        m_tempName.clear();
        return CommitResult::Written;
    }
    int result = renameat2(m_folderHandle, temp, m_folderHandle, name.c_str(), RENAME_NOREPLACE);
    if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // File systems without RENAME_NOREPLACE: link fails on an existing name just the same.
        result = linkat(m_folderHandle, temp, m_folderHandle, name.c_str(), 0);
        // Linking leaves the file under both names, so the temporary one is removed here.
        if (result == 0)
            unlinkat(m_folderHandle, temp, 0);
    }
    if (result == 0) {
        m_tempName.clear();
        return CommitResult::Written;
    }
    // Saved first, because the close and unlink in discard may change errno.
    const int error = errno;
    discard();
    return existing(name, error, reason);
}

} // namespace extractor
