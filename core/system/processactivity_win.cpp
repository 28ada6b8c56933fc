/*
 * Reads the processor time and written bytes of a live process through a short-lived query handle,
 * and puts the exception code of a crashed one into words.
 */
#include "processactivity.h"

#include <windows.h>

namespace corvanta::core {

std::optional<ProcessActivity> processActivity(qint64 processId)
{
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(processId));
    if (process == nullptr)
        return std::nullopt;
    FILETIME created{}, exited{}, kernel{}, user{};
    IO_COUNTERS io{};
    DWORD exitCode = 0;
    // A process that has ended can still be opened while someone holds a handle to it, so the exit
    // code decides whether it counts as running.
    const bool told = ::GetProcessTimes(process, &created, &exited, &kernel, &user) &&
                      ::GetProcessIoCounters(process, &io) &&
                      ::GetExitCodeProcess(process, &exitCode) && exitCode == STILL_ACTIVE;
    ::CloseHandle(process);
    if (!told)
        return std::nullopt;
    const auto ticks = [](const FILETIME& time) {
        return (qint64(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    return ProcessActivity{ticks(kernel) + ticks(user), qint64(io.WriteTransferCount)};
}

// A crashed process ends with its exception code (0xC0000005 for an access violation).
QString signalName(int signal)
{
    // The code arrives as a negative int: -1073741819 is 0xC0000005 once unsigned.
    switch (quint32(signal)) {
    case 0xC0000005u:
        return QStringLiteral("access violation");
    case 0xC00000FDu:
        return QStringLiteral("stack overflow");
    case 0xC0000094u:
        return QStringLiteral("integer division by zero");
    case 0xC000001Du:
        return QStringLiteral("illegal instruction");
    case 0xC0000409u:
        return QStringLiteral("stack buffer overrun");
    default:
        // Padded to eight hexadecimal digits, so 5 reads "exception 0x00000005".
        return QStringLiteral("exception 0x%1").arg(quint32(signal), 8, 16, QLatin1Char('0'));
    }
}

} // namespace corvanta::core
