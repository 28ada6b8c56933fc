#include "common/process.h"
#include "extractorprotocol.h"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <thread>
#include <windows.h>

namespace corvanta::extractor {

namespace {

LONG WINAPI archiveChanged(EXCEPTION_POINTERS* exception)
{
    // A page of a mapped file could not be read: the archive shrank (someone is rewriting it),
    // or its volume went away. Nothing sensible can go on; the files being written have
    // temporary names and are deleted on close.
    if (exception->ExceptionRecord->ExceptionCode != EXCEPTION_IN_PAGE_ERROR)
        return EXCEPTION_CONTINUE_SEARCH;
    static const char message[] = "the archive changed while it was being read\n";
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), message, sizeof message - 1, &written, nullptr);
    ::ExitProcess(static_cast<UINT>(exchange::ExtractorExit::ArchiveUnreadable));
}

} // namespace

void prepareProcess()
{
    // The C runtime reads the time zone from the system, once; nothing to name here.
    ::AddVectoredExceptionHandler(1, archiveChanged);
}

void keepSecretsOutOfCoreFiles()
{
    // Windows writes no core file of its own; Windows Error Reporting's dump of a crashed
    // program is what could carry passwords, and without its fault dialog no report is made.
    // (Another process of the same user can read our memory anyway; Windows offers an
    // unprivileged program no way to forbid that.)
    ::SetErrorMode(::GetErrorMode() | SEM_NOGPFAULTERRORBOX);
}

size_t raiseHandleLimit()
{
    // Kernel handles have no per-process limit worth the name; the C runtime's descriptor
    // table, which our handles live in, holds 2048 with msvcrt (8192 with the UCRT), and no
    // call raises that.
    return 2048 - 128;
}

unsigned affinityCores()
{
    DWORD_PTR process = 0, system = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0)
        return static_cast<unsigned>(std::popcount(static_cast<unsigned long long>(process)));
    const unsigned machine = std::thread::hardware_concurrency();
    return machine > 0 ? machine : 1;
}

void wipeSecret(void* data, size_t size)
{
    ::SecureZeroMemory(data, size);
}

bool localTime(std::time_t when, std::tm& local)
{
    return localtime_s(&local, &when) == 0;
}

std::string errorText(int error)
{
    char buffer[128];
    return strerror_s(buffer, sizeof buffer, error) == 0 ? buffer : "unknown error";
}

void returnLargeBuffersWhenFreed()
{
    // The Windows heap gives blocks this large to the system when they are freed.
}

SilencedStandardError::SilencedStandardError()
    : m_saved(_dup(2)), m_null(_open("NUL", _O_WRONLY | _O_NOINHERIT))
{
    if (m_saved.valid() && m_null.valid())
        _dup2(m_null.get(), 2);
}

SilencedStandardError::~SilencedStandardError()
{
    if (m_saved.valid() && m_null.valid())
        _dup2(m_saved.get(), 2);
}

} // namespace corvanta::extractor
