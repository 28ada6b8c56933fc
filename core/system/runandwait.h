#pragma once

// Starting a program and waiting for it: the result rules (the window style, the number for
// a program that cannot be started, the exit code) and the one wait for a helper's end. An
// extraction itself is never waited for: it reports its end by a signal (ExtractorRun).

#include <QString>
#include <chrono>
#include <optional>

class QProcess;

namespace corvanta::core {

// Base of object-defined error numbers; a start failure gives this plus the error number.
inline constexpr int kObjectErrorBase = -2147221504;
inline constexpr int kErrorFileNotFound = 53;
inline constexpr int kErrorPermissionDenied = 70;

// Show-window styles 0 to 6 are used as given; anything else, or none, is 6 (minimized
// without focus).
int effectiveWindowStyle(std::optional<int> style);

// The error number for a program that could not be started: 53 when it does not exist,
// 70 when it exists but cannot be run.
int startErrorNumber(const QString& program);

// The result for a start failure: kObjectErrorBase + errorNumber (53 gives -2147221451).
constexpr int startErrorResult(int errorNumber)
{
    return kObjectErrorBase + errorNumber;
}

// The core's only nested event loop is here, for closing: it must see the watcher and the
// extractor gone before it removes their files, and meanwhile the window goes on painting and
// a second closing request is handled rather than piling up behind a frozen loop.

// Runs the events already pending for this thread, then returns.
void letPendingEventsRun();

// Waits up to limit for process to end; false when it still runs. Pending events run between
// short waits.
bool waitForProcessEnd(QProcess& process, std::chrono::milliseconds limit);

} // namespace corvanta::core
