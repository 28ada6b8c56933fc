#pragma once

// An archive's bytes as the readers get them, one file per platform: read at an offset, or
// mapped into memory; and the memory pages the readers hand back.

#include <cstddef>
#include <cstdint>
#include <string>

namespace corvanta::extractor {

// What a path or an open file is, as far as the readers ask.
struct FileFacts
{
    unsigned type = 0; // the POSIX type bits (filemodes.h): S_IFREG, S_IFDIR, S_IFLNK…
    uint64_t size = 0;
    uint64_t device = 0; // with inode, which file it is
    uint64_t inode = 0;
};

// The file at path itself (a final link is not followed, nothing is opened for reading); false
// with errno.
bool pathFacts(const std::string& path, FileFacts& facts);
bool fileFacts(int fd, FileFacts& facts);

// Opens path for reading, refusing a final link (ELOOP) and never waiting on a FIFO; -1 with
// errno.
int openForReading(const std::string& path);

// A handle to the folder at path, to open names beneath it by; -1 with errno.
int openFolderHandle(const std::string& path);

// Reads up to size bytes at offset of the open file fd without moving a position other readers
// rely on: how many were read (0 at the end), or -1 with errno.
long long readAt(int fd, void* buffer, size_t size, uint64_t offset);

// Memory that a file's bytes are mapped into, or that is merely allocated; given back when it
// goes.
class MappedBytes
{
public:
    MappedBytes() = default;
    ~MappedBytes() { release(); }
    MappedBytes(const MappedBytes&) = delete;
    MappedBytes& operator=(const MappedBytes&) = delete;

    // The first size bytes of fd; with writable, private pages a change never reaches the file
    // (pages never written stay shared with the system's cache). False when it cannot be mapped.
    bool mapFile(int fd, size_t size, bool writable);
    // size bytes of zeros, readable and writable; with large, in large pages where they pay.
    bool allocate(size_t size, bool large = false);
    // Tells the system the whole range will be read soon.
    void willNeed() const;

    uint8_t* data() const { return m_data; }
    size_t size() const { return m_size; }
    void release();

private:
    uint8_t* m_data = nullptr;
    size_t m_size = 0;
    bool m_mappedFile = false;
};

// The size of a memory page.
size_t pageSize();

// Takes the whole pages inside [data, data + size) of a mapped file out of this process's
// resident memory; they are read again from the file when touched (on Linux a page changed in
// memory loses its change, so the caller keeps to pages it never wrote).
void dropResidentPages(const void* data, size_t size);

// This process's resident bytes, or 0 when they cannot be read.
uint64_t residentBytes();

} // namespace corvanta::extractor
