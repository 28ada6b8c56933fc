#pragma once

#include <QObject>
#include <functional>

namespace corvanta::core {

// Calls onRequest from the event loop when the platform asks the process to end (SIGTERM,
// SIGINT or SIGHUP on Linux; Ctrl+C, Ctrl+Break or the console closing on Windows): the
// handler only wakes the event loop, the call happens there. Needs a QCoreApplication;
// context owns what is set up.
void onTerminationRequest(QObject* context, std::function<void()> onRequest);

// Writes to a standard output whose reader went away fail instead of ending the process.
void keepRunningWhenOutputCloses();

} // namespace corvanta::core
