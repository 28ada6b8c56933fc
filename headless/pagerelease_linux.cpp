#include "pagerelease.h"

#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

namespace corvanta {

void releaseCarriedPages(const QByteArray& bytes)
{
    // Only whole pages inside the bytes; an unmodified file mapping loses nothing by it.
    const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    const auto begin = (std::uintptr_t(bytes.constData()) + page - 1) & ~(page - 1);
    const auto end =
        (std::uintptr_t(bytes.constData()) + std::uintptr_t(bytes.size())) & ~(page - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

} // namespace corvanta
