#pragma once

#include <QObject>
#include <functional>

namespace corvanta {

// Calls onRequest from the event loop when a termination request arrives (SIGTERM, SIGINT
// or SIGHUP on Linux; Ctrl+C, Ctrl+Break or the console closing on Windows). Needs a
// QCoreApplication; context owns what is set up.
void OnTerminationRequest(QObject* context, std::function<void()> onRequest);

} // namespace corvanta
