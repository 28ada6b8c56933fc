#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace extractor {

// The destination folder, reached only through handles: every folder below it is opened
// relative to its parent without following symbolic links, so nothing that already sits in
// the destination (a link planted by an earlier archive, say) can redirect a write.
class Destination
{
public:
    static constexpr int kRoot = 0;

    Destination() = default;
    ~Destination();
    Destination(const Destination&) = delete;
    Destination& operator=(const Destination&) = delete;

    // Opens the folder, creating it and its missing parents. The path given by the caller is
    // trusted as it stands; only what lies below it is guarded.
    bool open(const std::string& path, std::string& reason);

    // Free bytes for an unprivileged writer at path, or at its nearest existing parent.
    static std::optional<uint64_t> freeBytes(const std::string& path);

    // Creates (when missing) and opens the folder `name` inside folder `parent`; gives its id,
    // or -1 and a reason. Called from one thread, parents before children.
    int openFolder(int parent, const std::string& name, std::string& reason);

    // Gives up the handle kept for a folder (to stay below the handle limit); it is opened
    // again beneath the destination when a file needs it.
    void releaseFolder(int folder);
    size_t keptFolderHandles() const { return m_kept; }

private:
    friend class OutputFile;
    // A handle to the folder and whether the caller must close it. Thread-safe.
    int folderHandle(int folder, bool& owned, std::string& reason) const;

    struct Folder
    {
        std::string path; // relative to the destination
        int handle = -1;
    };
    std::vector<Folder> m_folders;
    size_t m_kept = 0;
    // How a finished file gets its name: 0 a named temporary file renamed into place; 1 and 2
    // an unnamed file (which a killed run never leaves behind) linked in by its handle, or by
    // its /proc path where linking by handle needs a privilege we lack.
    int m_linkMethod = 0;
};

enum class CommitResult
{
    Written,
    AlreadyPresent, // a regular file of that name exists and overwriting was not asked for
    Failed,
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

    bool create(unsigned mode, std::string& reason);
    bool write(const void* data, size_t size, std::string& reason);
    // The file's whole content as writable memory (space reserved first, so a full disk is an
    // error here and never a fault later); for large entries, which then need no buffer of
    // their own and no copy. Released by commit or by the destructor.
    uint8_t* map(uint64_t size, std::string& reason);
    // Sets the modification time (seconds since the epoch) and puts the file in place. Without
    // overwrite an existing name is never touched; with it only a regular file is replaced.
    CommitResult commit(const std::string& name, int64_t mtime, bool overwrite,
                        std::string& reason);

private:
    void discard();
    void unmap();
    int linkTo(const std::string& name) const; // 0 or errno
    CommitResult existing(const std::string& name, int error, std::string& reason) const;

    const Destination& m_destination;
    int m_folder;
    int m_folderHandle = -1;
    bool m_ownsFolderHandle = false;
    int m_fd = -1;
    bool m_unnamed = false;
    void* m_map = nullptr;
    size_t m_mapSize = 0;
    std::string m_tempName;
};

} // namespace extractor
