#include "common/destination.h"
#include "common/finishedfiles.h"
#include "common/words.h"
#include "extractorprotocol.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <linux/openat2.h>
#include <memory>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace corvanta::extractor {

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
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const int fd = static_cast<int>(syscall(SYS_openat2, root, path.c_str(), &how, sizeof how));
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM))
        return fd;
    // Older kernels: one no-follow step per component.
    corvanta::base::FileDescriptor current;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t cut = std::min(path.find('/', start), path.size());
        const std::string part = path.substr(start, cut - start);
        corvanta::base::FileDescriptor next(openat(current.valid() ? current.get() : root,
                                                   part.c_str(),
                                                   O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid())
            return -1;
        current = std::move(next);
        start = cut + 1;
    }
    return current.release();
}

// One folder inside `at`, a symbolic link refused.
int openStep(int at, const std::string& name)
{
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const int fd = static_cast<int>(syscall(SYS_openat2, at, name.c_str(), &how, sizeof how));
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM))
        return fd;
    return openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The names of a path's folders, "." and empty steps dropped.
std::vector<std::string> pathComponents(const std::string& path)
{
    std::vector<std::string> parts;
    for (size_t start = 0; start <= path.size();) {
        const size_t cut = std::min(path.find('/', start), path.size());
        if (cut > start && path.compare(start, cut - start, ".") != 0)
            parts.push_back(path.substr(start, cut - start));
        start = cut + 1;
    }
    return parts;
}

std::atomic<unsigned> g_tempCounter{0};

constexpr std::string_view kTemporaryPrefix = exchange::kExtractorTemporaryPrefix;
constexpr std::string_view kTemporarySuffix = exchange::kExtractorTemporarySuffix;
constexpr int kNamedTemporary = 0;
constexpr int kLinkByHandle = 1;
constexpr int kLinkByProcPath = 2;

std::string temporaryName()
{
    static const std::string prefix =
        std::string(kTemporaryPrefix) + std::to_string(getpid()) + '-';
    return prefix + std::to_string(g_tempCounter.fetch_add(1)) + std::string(kTemporarySuffix);
}

// A temporary file is known as ours by this attribute, set on it before it has a name, whose
// value is the file's own inode number. Neither an archive (we never restore attributes) nor a
// copy of a leftover (a new inode) can carry it, so a user's file that merely looks like one
// of our temporaries is never taken for one. Where the file system has no user attributes,
// leftovers are not recognised and stay: better than deleting something not ours.
constexpr const char* kTemporaryAttribute = "user.corvanta-archive-watch.temporary";

void markTemporary(int fd)
{
    struct stat st
    {
    };
    if (fstat(fd, &st) != 0)
        return;
    const std::string value = std::to_string(st.st_ino);
    fsetxattr(fd, kTemporaryAttribute, value.data(), value.size(), 0);
}

bool isMarkedTemporary(int fd)
{
    struct stat st
    {
    };
    char value[32];
    const ssize_t length = fgetxattr(fd, kTemporaryAttribute, value, sizeof value);
    return length > 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
           std::string_view(value, static_cast<size_t>(length)) == std::to_string(st.st_ino);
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
        result = linkat(AT_FDCWD, path, folder, name.c_str(), AT_SYMLINK_FOLLOW);
    }
    return result == 0 ? 0 : errno;
}

// Which way of naming finished files works in this folder: tried once per run.
int probeLinkMethod(int folder)
{
    const corvanta::base::FileDescriptor file(
        openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (!file.valid())
        return kNamedTemporary;
    markTemporary(file.get());
    const std::string probe = temporaryName();
    for (const int candidate : {kLinkByHandle, kLinkByProcPath}) {
        if (linkByHandle(candidate, file.get(), folder, probe) == 0) {
            unlinkat(folder, probe.c_str(), 0);
            return candidate;
        }
    }
    return kNamedTemporary;
}

// The short name of the running program with this process id, or empty when there is none.
std::string programOf(long pid)
{
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// Removes the temporary files that killed runs left in the folder: those that carry our mark,
// whatever else is named like them. A run whose process still lives (as this program) keeps its
// own.
void removeLeftovers(int folder)
{
    corvanta::base::FileDescriptor listing(openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing.valid())
        return;
    // The listing handle passes to the directory stream, which closes it.
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(fdopendir(listing.get()), &closedir);
    if (!dir)
        return;
    listing.release();
    static const long self = getpid();
    static const std::string ownProgram = programOf(self);
    while (const dirent* item = readdir(dir.get())) {
        long pid = 0;
        if (!isTemporaryName(item->d_name, &pid) || pid == self)
            continue;
        const bool running = (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM) &&
                             programOf(pid) == ownProgram;
        struct stat st
        {
        };
        if (running || fstatat(folder, item->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode))
            continue;
        const corvanta::base::FileDescriptor file(openat(
            folder, item->d_name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
        if (file.valid() && isMarkedTemporary(file.get()))
            unlinkat(folder, item->d_name, 0);
    }
}

} // namespace

int openFolderBeneath(int root, const std::string& path)
{
    return path.empty() ? fcntl(root, F_DUPFD_CLOEXEC, 0) : openBeneath(root, path);
}

int makeSymbolicLink(int folder, const std::string& leaf, const std::string& target)
{
    return symlinkat(target.c_str(), folder, leaf.c_str()) == 0 ? 0 : errno;
}

std::string linkFailure(int error)
{
    return systemWords(error);
}

// Linux file systems hold every name but "/" and NUL, which no cleaned name has.
std::string holdableName(std::string_view name)
{
    return std::string(name);
}

Result<void> Destination::open(const std::string& path, const std::string& beneath)
{
    if (path.empty())
        return Failure{"cannot create the folder \"\": " + systemWords(ENOENT)};
    Result<Opened> opened = beneath.empty() ? openByPath(path) : openFromBase(path, beneath);
    if (!opened)
        return Failure{opened.reason()};
    corvanta::base::FileDescriptor fd = std::move(opened->handle);
    if (faccessat(fd.get(), ".", W_OK | X_OK, AT_EACCESS) != 0)
        return Failure{"cannot write to the folder " + path + ": " + systemWords(errno)};
    m_linkMethod = probeLinkMethod(fd.get());
    if (!opened->created)
        removeLeftovers(fd.get());
    m_folders.push_back({std::string(), std::move(fd)});
    m_kept = 1;
    return {};
}

// The path as the caller gave it, trusted as it stands; like mkdir -p for what is missing.
Result<Destination::Opened> Destination::openByPath(const std::string& path)
{
    for (size_t cut = path.find('/', 1); cut != std::string::npos; cut = path.find('/', cut + 1)) {
        const std::string prefix = path.substr(0, cut);
        if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST)
            return Failure{"cannot create the folder " + prefix + ": " + systemWords(errno)};
    }
    const bool created = mkdir(path.c_str(), 0777) == 0;
    if (!created && errno != EEXIST)
        return Failure{"cannot create the folder " + path + ": " + systemWords(errno)};
    corvanta::base::FileDescriptor fd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid())
        return Failure{"cannot open the folder " + path + ": " + systemWords(errno)};
    return Opened{std::move(fd), created};
}

// Only `base` is trusted (a folder someone chose, which others may be able to write into): the
// rest of the path is opened from it one folder at a time, and a symbolic link at any step ends
// the run before anything is written, wherever it would lead.
Result<Destination::Opened> Destination::openFromBase(const std::string& path,
                                                      const std::string& base)
{
    const std::vector<std::string> baseParts = pathComponents(base);
    std::vector<std::string> parts = pathComponents(path);
    const bool inside = (path[0] == '/') == (!base.empty() && base[0] == '/') &&
                        parts.size() >= baseParts.size() &&
                        std::equal(baseParts.begin(), baseParts.end(), parts.begin()) &&
                        std::find(parts.begin() + static_cast<std::ptrdiff_t>(baseParts.size()),
                                  parts.end(), "..") == parts.end();
    if (!inside)
        return Failure{"the folder " + path + " is not inside " + base + "; nothing was extracted"};
    corvanta::base::FileDescriptor current(::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!current.valid())
        return Failure{"cannot open the folder " + base + ": " + systemWords(errno)};
    std::string walked = base;
    bool created = false;
    for (size_t i = baseParts.size(); i < parts.size(); ++i) {
        const std::string& part = parts[i];
        walked += (walked.empty() || walked.back() == '/' ? "" : "/") + part;
        created = mkdirat(current.get(), part.c_str(), 0777) == 0;
        if (!created && errno != EEXIST)
            return Failure{"cannot create the folder " + walked + ": " + systemWords(errno)};
        corvanta::base::FileDescriptor next(openStep(current.get(), part));
        if (!next.valid()) {
            const int error = errno;
            struct stat st
            {
            };
            if (fstatat(current.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(st.st_mode))
                return Failure{walked + " is a symbolic link; nothing was extracted"};
            return Failure{"cannot open the folder " + walked + ": " + systemWords(error)};
        }
        current = std::move(next);
    }
    return Opened{std::move(current), created};
}

std::optional<uint64_t> Destination::freeBytes(const std::string& path)
{
    std::string probe = path.empty() ? std::string(".") : path;
    for (;;) {
        struct statvfs st
        {
        };
        if (statvfs(probe.c_str(), &st) == 0)
            return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
        if (errno != ENOENT && errno != ENOTDIR)
            return std::nullopt;
        while (probe.size() > 1 && probe.back() == '/')
            probe.pop_back();
        const size_t cut = probe.rfind('/');
        if (cut == std::string::npos)
            probe = ".";
        else if (cut == 0)
            probe = "/";
        else
            probe.resize(cut);
        if (probe == "." || probe == "/") {
            if (statvfs(probe.c_str(), &st) == 0)
                return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
            return std::nullopt;
        }
    }
}

Result<int> Destination::openFolder(int parent, const std::string& name)
{
    Result<FolderHandle> parentHandle = folderHandle(parent);
    if (!parentHandle)
        return Failure{parentHandle.reason()};
    const int at = parentHandle->fd;
    const bool created = mkdirat(at, name.c_str(), 0777) == 0;
    if (!created && errno != EEXIST)
        return Failure{errnoReason(errno)};
    corvanta::base::FileDescriptor fd(
        openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid())
        return Failure{obstacle(at, name.c_str(), errno)};
    // A folder that was there before may hold what a killed run left.
    if (!created)
        removeLeftovers(fd.get());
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
    if (!fd.valid()) {
        return Failure{errno == ELOOP || errno == EXDEV ? "a symbolic link is in the way"
                                                        : errnoReason(errno)};
    }
    const int raw = fd.get();
    return FolderHandle{raw, std::move(fd)};
}

// Writes go to the page cache in pieces of this size. The kernel sizes the cache's folios after
// the write, and large folios come from memory the host may have taken back, which made 1 MB
// writes several times slower than small ones (measured on the extractor benchmark).
constexpr size_t kWritePiece = size_t(128) << 10;

OutputFile::OutputFile(const Destination& destination, int folder)
    : m_destination(destination), m_folder(folder)
{
}

OutputFile::~OutputFile()
{
    discard();
}

void OutputFile::discard()
{
    m_fd.reset();
    m_unnamed = false;
    if (!m_tempName.empty()) {
        unlinkat(m_folderHandle.fd, m_tempName.c_str(), 0);
        m_tempName.clear();
    }
}

Result<void> OutputFile::create(unsigned mode)
{
    if (m_folderHandle.fd < 0) {
        Result<Destination::FolderHandle> handle = m_destination.folderHandle(m_folder);
        if (!handle)
            return Failure{handle.reason()};
        m_folderHandle = std::move(handle.value());
    }
    const int folder = m_folderHandle.fd;
    if (m_destination.m_linkMethod != kNamedTemporary) {
        m_fd.reset(openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode & 0777));
        if (!m_fd.valid())
            return Failure{errnoReason(errno)};
        m_unnamed = true;
        return {};
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = temporaryName();
        m_fd.reset(openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          mode & 0777));
        if (m_fd.valid()) {
            markTemporary(m_fd.get());
            m_tempName = std::move(name);
            return {};
        }
        if (errno != EEXIST)
            return Failure{errnoReason(errno)};
    }
    return Failure{"cannot find a free temporary name"};
}

int OutputFile::linkTo(const std::string& name) const
{
    return linkByHandle(m_destination.m_linkMethod, m_fd.get(), m_folderHandle.fd, name);
}

Result<void> OutputFile::write(const void* data, size_t size)
{
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(m_fd.get(), p, std::min(size, kWritePiece));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Failure{errnoReason(errno)};
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return {};
}

Result<void> OutputFile::hole(uint64_t size)
{
    // Setting the size makes a hole that ends the file one too.
    const off_t end = lseek(m_fd.get(), static_cast<off_t>(size), SEEK_CUR);
    if (end < 0 || ftruncate(m_fd.get(), end) != 0)
        return Failure{errnoReason(errno)};
    return {};
}

Result<Committed> OutputFile::existing(const std::string& name, int error, bool resume) const
{
    if (error == EEXIST) {
        struct stat st
        {
        };
        if (fstatat(m_folderHandle.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode)) {
            if (!resume)
                return Committed::AlreadyPresent;
            // Compared before this file goes: by its handle, or by its temporary name.
            const corvanta::base::FileDescriptor present(openat(
                m_folderHandle.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            const corvanta::base::FileDescriptor named(
                m_fd || m_tempName.empty() ? -1
                                           : openat(m_folderHandle.fd, m_tempName.c_str(),
                                                    O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            const int mine = m_fd ? m_fd.get() : named.get();
            return present && mine >= 0 && sameFileContent(present.get(), mine)
                       ? Committed::AlreadyFinished
                       : Committed::AlreadyPresent;
        }
        return Failure{obstacle(m_folderHandle.fd, name.c_str(), error)};
    }
    return Failure{errnoReason(error)};
}

Result<Committed> OutputFile::commit(const std::string& name, int64_t mtime, bool overwrite,
                                     bool resume)
{
    const int folder = m_folderHandle.fd;
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(mtime), 0}};
    futimens(m_fd.get(), times);
    if (m_unnamed && !overwrite) {
        // A link never replaces an existing name, whatever sits there.
        const int error = linkTo(name);
        Result<Committed> outcome =
            error == 0 ? Result<Committed>(Committed::Written) : existing(name, error, resume);
        discard();
        return outcome;
    }
    if (m_unnamed) {
        // Overwriting takes a rename, which needs a name to start from.
        markTemporary(m_fd.get());
        for (int attempt = 0; m_tempName.empty(); ++attempt) {
            std::string temp = temporaryName();
            const int error = linkTo(temp);
            if (error == 0) {
                m_tempName = std::move(temp);
            } else if (error != EEXIST || attempt == 100) {
                discard();
                return Failure{errnoReason(error)};
            }
        }
    }
    // The mark is for leftovers only; the finished file does not keep it. (Killed in the moment
    // between, a temporary stays unrecognised: left alone, never wrongly deleted.)
    fremovexattr(m_fd.get(), kTemporaryAttribute);
    if (close(m_fd.release()) != 0) {
        const int error = errno;
        discard();
        return Failure{errnoReason(error)};
    }
    const char* temp = m_tempName.c_str();
    if (overwrite) {
        // rename replaces the name itself, never writes through it; still, only regular
        // files are ours to replace.
        struct stat st
        {
        };
        if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
            std::string reason = obstacle(folder, name.c_str(), EEXIST);
            discard();
            return Failure{std::move(reason)};
        }
        if (renameat(folder, temp, folder, name.c_str()) != 0) {
            const int error = errno;
            discard();
            return Failure{errnoReason(error)};
        }
        m_tempName.clear();
        return Committed::Written;
    }
    int result = renameat2(folder, temp, folder, name.c_str(), RENAME_NOREPLACE);
    if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // File systems without RENAME_NOREPLACE: link fails on an existing name just the same.
        result = linkat(folder, temp, folder, name.c_str(), 0);
        if (result == 0)
            unlinkat(folder, temp, 0);
    }
    if (result == 0) {
        m_tempName.clear();
        return Committed::Written;
    }
    const int error = errno;
    Result<Committed> outcome = existing(name, error, resume);
    discard();
    return outcome;
}

} // namespace corvanta::extractor
