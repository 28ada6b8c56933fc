/*
 * Holds the rules for starting a program, and a wait that alternates between handling pending
 * events and sleeping briefly on the process.
 */
#include "runandwait.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <algorithm>

namespace corvanta::core {

int effectiveWindowStyle(std::optional<int> style)
{
    if (!style || *style < 0 || *style > 6)
        return 6;
    return *style;
}

int startErrorNumber(const QString& program)
{
    return QFileInfo::exists(program) ? kErrorPermissionDenied : kErrorFileNotFound;
}

void letPendingEventsRun()
{
    QCoreApplication::processEvents();
}

bool waitForProcessEnd(QProcess& process, std::chrono::milliseconds limit)
{
    // Short enough that the window never seems frozen.
    constexpr qint64 kSliceMs = 20;
    const QDeadlineTimer deadline(limit);
    while (process.state() != QProcess::NotRunning) {
        if (deadline.hasExpired())
            return false;
        letPendingEventsRun();
        // Sleeps 20 ms at most, or 7 when 7 remain; the floor of 1 covers a deadline that passes
        // while events are handled.
        process.waitForFinished(int(std::clamp<qint64>(deadline.remainingTime(), 1, kSliceMs)));
    }
    return true;
}

} // namespace corvanta::core
