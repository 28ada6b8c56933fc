/*
 * Serves the readers' requests for file facts, bytes and memory with direct Linux system calls. A
 * MappedBytes owns at most one mapping: mapFile and allocate drop the old one before making the
 * next, and release unmaps it. The page functions at the end work on plain addresses and the whole
 * process, not on a MappedBytes.
 */
#include "common/filebytes.h"
#include "filedescriptor.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvanta::extractor {

namespace {

void describe(const struct stat& st, FileFacts& facts)
{
    facts.type = st.st_mode & S_IFMT;
    facts.size = static_cast<uint64_t>(st.st_size);
    facts.device = st.st_dev;
    facts.inode = st.st_ino;
}

} // namespace

bool pathFacts(const std::string& path, FileFacts& facts)
{
    struct stat st
    {
    };
    if (lstat(path.c_str(), &st) != 0)
        return false;
    describe(st, facts);
    return true;
}

bool fileFacts(int fd, FileFacts& facts)
{
    struct stat st
    {
    };
    if (fstat(fd, &st) != 0)
        return false;
    describe(st, facts);
    return true;
}

int openForReading(const std::string& path)
{
    // O_NOFOLLOW checks the last component only; links among the parent folders are still
    // followed.
    return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

int openFolderHandle(const std::string& path)
{
    return ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

long long readAt(int fd, void* buffer, size_t size, uint64_t offset)
{
    // One call may return fewer bytes than asked for, even before the end of the file.
    return pread(fd, buffer, size, static_cast<off_t>(offset));
}

bool MappedBytes::mapFile(int fd, size_t size, bool writable)
{
    // Released first, so a failed mmap (a size of 0 fails too) leaves the object empty rather than
    // holding the earlier bytes.
    release();
    void* p =
        mmap(nullptr, size, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED)
        return false;
    m_data = static_cast<uint8_t*>(p);
    m_size = size;
    m_mappedFile = true;
    return true;
}

bool MappedBytes::allocate(size_t size, bool large)
{
    release();
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return false;
    // Only a hint: if the system declines it, the memory works the same in ordinary pages.
    if (large)
        madvise(p, size, MADV_HUGEPAGE);
    m_data = static_cast<uint8_t*>(p);
    m_size = size;
    return true;
}

void MappedBytes::willNeed() const
{
    if (m_data != nullptr)
        madvise(m_data, m_size, MADV_WILLNEED);
}

void MappedBytes::release()
{
    if (m_data != nullptr)
        munmap(m_data, m_size);
    m_data = nullptr;
    m_size = 0;
    m_mappedFile = false;
}

size_t pageSize()
{
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return page;
}

void dropResidentPages(const void* data, size_t size)
{
    const size_t page = pageSize();
    const auto begin = reinterpret_cast<uintptr_t>(data);
    // Rounds inward, so bytes of neighbours sharing an edge page stay. With 4096-byte pages, begin
    // 5000 and size 10000 give first 8192 and last 12288: one page goes. A range holding no whole
    // page gives last <= first, and the subtraction below would wrap.
    const uintptr_t first = (begin + page - 1) / page * page;
    const uintptr_t last = (begin + size) / page * page;
    if (last > first)
        madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

uint64_t residentBytes()
{
    const corvanta::base::FileDescriptor statm(open("/proc/self/statm", O_RDONLY | O_CLOEXEC));
    char text[128] = {};
    if (!statm.valid() || read(statm.get(), text, sizeof text - 1) <= 0)
        return 0;
    unsigned long long size = 0, resident = 0;
    // The second number is the resident count in pages, hence the multiplication: 300 pages of
    // 4096 bytes make 1228800.
    return std::sscanf(text, "%llu %llu", &size, &resident) == 2 ? resident * pageSize() : 0;
}

} // namespace corvanta::extractor
