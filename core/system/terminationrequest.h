#pragma once

#include <QObject>
#include <chrono>
#include <functional>

namespace corvanta::core {

// Calls onRequest from the event loop when the platform asks the process to end (SIGTERM,
// SIGINT or SIGHUP on Linux; Ctrl+C, Ctrl+Break or the console closing on Windows): the
// handler only wakes the event loop, the call happens there. Needs a QCoreApplication;
// context owns what is set up.
void onTerminationRequest(QObject* context, std::function<void()> onRequest);

// Whether a helper that crashed with this signal number was asked to end (SIGTERM, SIGINT,
// SIGHUP): sent to the whole process group (Ctrl+C in a terminal, kill -TERM -PGID), the same
// request reaches this program too, perhaps a moment later.
bool isTerminationSignal(int signalNumber);
// How long a helper's end by such a signal is held back, so that this program's own request
// closes it (status 0) instead of the helper's end stopping monitoring.
inline constexpr std::chrono::milliseconds kGroupTerminationGrace{1500};

// Writes to a standard output whose reader went away fail instead of ending the process.
void keepRunningWhenOutputCloses();

} // namespace corvanta::core
