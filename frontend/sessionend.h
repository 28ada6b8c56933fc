#pragma once

// The end of the user's session reaches the program as a request to close its window, so the
// closing sequence (stop marker, clean-up, icon out of the tray) runs then too.

#include <QObject>
#include <functional>

namespace corvanta {

// Calls close whenever the platform asks the process to end (on Linux SIGTERM, SIGHUP and
// SIGINT; the handler only wakes the event loop, the call happens there).
void CloseOnSessionEnd(QObject* context, std::function<void()> close);

} // namespace corvanta
