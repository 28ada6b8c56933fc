#include "common/process.h"
#include "extractorprotocol.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <mutex>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace corvanta::extractor {

namespace {

void archiveChanged(int)
{
    // A mapped file failed under us: the archive shrank (someone is rewriting it), or a file
    // system without space reservation ran full. Nothing sensible can go on; the files being
    // written are unnamed and vanish with the process.
    static const char message[] =
        "the archive changed while it was being read, or the disk is full\n";
    [[maybe_unused]] const ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
    _exit(static_cast<int>(exchange::ExtractorExit::ArchiveUnreadable));
}

} // namespace

void prepareProcess()
{
    // Without TZ the C library re-reads /etc/localtime for every DOS time converted; naming the
    // same file once keeps the local time and saves system calls per entry.
    setenv("TZ", ":/etc/localtime", 0);
    struct sigaction action = {};
    action.sa_handler = archiveChanged;
    sigaction(SIGBUS, &action, nullptr);
}

void keepSecretsOutOfCoreFiles()
{
    // No core at all, and the process kept from being dumped or read by a debugger of the same
    // user.
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    const rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
}

size_t raiseHandleLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 512;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    const rlim_t reserve = 128;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > 1u << 20)
        return 1u << 20;
    return limit.rlim_cur > reserve * 2 ? static_cast<size_t>(limit.rlim_cur - reserve) : 64;
}

unsigned affinityCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        if (const int count = CPU_COUNT(&set); count > 0)
            return static_cast<unsigned>(count);
    }
    // A mask larger than cpu_set_t (over 1024 processors) or none to be had.
    const unsigned machine = std::thread::hardware_concurrency();
    return machine > 0 ? machine : 1;
}

void wipeSecret(void* data, size_t size)
{
    explicit_bzero(data, size);
}

bool localTime(std::time_t when, std::tm& local)
{
    return localtime_r(&when, &local) != nullptr;
}

std::string errorText(int error)
{
    char buffer[128];
    return strerror_r(error, buffer, sizeof buffer);
}

void returnLargeBuffersWhenFreed()
{
    // malloc's threshold for giving such memory to the system when it is freed rises with every
    // large buffer freed, and the heap then keeps what the blocks had held: 200 MB resident on a
    // budget of 150 MiB. Fixed at 1 MiB, it stays at about 170 MB.
    static std::once_flag once;
    std::call_once(once, [] { mallopt(M_MMAP_THRESHOLD, 1 << 20); });
}

SilencedStandardError::SilencedStandardError()
    : m_saved(fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0)),
      m_null(open("/dev/null", O_WRONLY | O_CLOEXEC))
{
    if (m_saved.valid() && m_null.valid())
        dup2(m_null.get(), STDERR_FILENO);
}

SilencedStandardError::~SilencedStandardError()
{
    if (m_saved.valid() && m_null.valid())
        dup2(m_saved.get(), STDERR_FILENO);
}

} // namespace corvanta::extractor
