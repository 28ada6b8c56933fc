#pragma once

#include "common/result.h"
#include "filedescriptor.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta::extractor {

using corvanta::base::FileDescriptor;

// The destination folder, reached only through handles: every folder below it is opened
// relative to its parent without following symbolic links, so nothing that already sits in
// the destination (a link planted by an earlier archive, say) can redirect a write.
class Destination
{
public:
    static constexpr int kRoot = 0;

    Destination() = default;
    Destination(const Destination&) = delete;
    Destination& operator=(const Destination&) = delete;

    // Opens the folder, creating it and its missing parents, and makes sure it can be written.
    // Without `beneath` the path given by the caller is trusted as it stands; only what lies
    // below it is guarded. With it, the path must lie at or below that folder and is opened from
    // there without following a symbolic link at any step.
    Result<void> open(const std::string& path, const std::string& beneath = {});

    // Free bytes for an unprivileged writer at path, or at its nearest existing parent.
    static std::optional<uint64_t> freeBytes(const std::string& path);

    // Creates (when missing) and opens the folder `name` inside folder `parent`; gives its id.
    // Called from one thread, parents before children.
    Result<int> openFolder(int parent, const std::string& name);

    // Gives up the handle kept for a folder (to stay below the handle limit); it is opened
    // again beneath the destination when a file needs it.
    void releaseFolder(int folder);
    size_t keptFolderHandles() const { return m_kept; }

private:
    friend class OutputFile;
    struct Opened
    {
        corvanta::base::FileDescriptor handle;
        bool created = false;
    };
    static Result<Opened> openByPath(const std::string& path);
    static Result<Opened> openFromBase(const std::string& path, const std::string& base);
    struct FolderHandle
    {
        int fd = -1;
        corvanta::base::FileDescriptor owned; // set when the handle was opened for the caller alone
    };
    // A handle to the folder. Thread-safe.
    Result<FolderHandle> folderHandle(int folder) const;

    struct Folder
    {
        std::string path; // relative to the destination
        corvanta::base::FileDescriptor handle;
    };
    std::vector<Folder> m_folders;
    size_t m_kept = 0;
    // How a finished file gets its name: 0 a named temporary file renamed into place; 1 and 2
    // an unnamed file (which a killed run never leaves behind) linked in by its handle, or by
    // its /proc path where linking by handle needs a privilege we lack.
    int m_linkMethod = 0;
};

enum class Committed
{
    Written,
    AlreadyPresent, // a regular file of that name exists and overwriting was not asked for
    // With resume: the file of that name has this one's size and bytes (a run cut off had
    // finished it).
    AlreadyFinished,
};

// One output file. It is written as an unnamed file in its folder (or, where the file system
// cannot, under a temporary name) and gets its final name only when complete; whatever goes
// wrong, or if the run is killed, no partial file ever sits under a final name.
class OutputFile
{
public:
    OutputFile(const Destination& destination, int folder);
    ~OutputFile(); // removes the temporary file unless committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    Result<void> create(unsigned mode);
    Result<void> write(const void* data, size_t size);
    // size bytes of zeros, left a hole where the file system keeps holes.
    Result<void> hole(uint64_t size);
    // Sets the modification time (seconds since the epoch) and puts the file in place. Without
    // overwrite an existing name is never touched; with it only a regular file is replaced.
    // With resume, a file of that name with the same size and bytes is recognised as finished.
    Result<Committed> commit(const std::string& name, int64_t mtime, bool overwrite,
                             bool resume = false);

private:
    void discard();
    int linkTo(const std::string& name) const; // 0 or errno
    Result<Committed> existing(const std::string& name, int error, bool resume) const;

    const Destination& m_destination;
    int m_folder;
    Destination::FolderHandle m_folderHandle;
    corvanta::base::FileDescriptor m_fd;
    bool m_unnamed = false;
    std::string m_tempName;
};

// A folder below root (empty: root itself), opened O_PATH, refusing a symbolic link at any
// step; -1 with errno when it cannot.
int openFolderBeneath(int root, const std::string& path);

// The hidden name of a file being written under a temporary name: ".cvw<pid>-<n>.tmp".
bool isTemporaryName(const std::string& name, long* pid = nullptr);

// Makes the symbolic link leaf in folder (a handle from openFolderBeneath) to target, a
// '/'-separated path relative to the link's folder: 0, or errno (EEXIST when the name is
// taken). Windows makes one only where it lets the user (developer mode, or the privilege to
// make links); elsewhere EPERM.
int makeSymbolicLink(int folder, const std::string& leaf, const std::string& target);

// Why a symbolic link could not be made (errno from makeSymbolicLink), for the entry's reason.
std::string linkFailure(int error);

// One name of a path as the platform's file systems can hold it: Linux holds every cleaned
// name as it is; Windows, windowsSafeName.
std::string holdableName(std::string_view name);

// A name Windows can hold, told apart from the others: each of <>:"|?* and control characters
// becomes '_' (':' would name a stream), so does each trailing dot and space (Windows would
// drop them), and a device name (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, in any case, with
// or without an extension) gets a leading '_'. A name Windows holds stays as it is.
std::string windowsSafeName(std::string_view name);

} // namespace corvanta::extractor
