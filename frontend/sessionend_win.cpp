#include "sessionend.h"

namespace corvanta {

void CloseOnSessionEnd(QObject*, std::function<void()>)
{
    // Windows ends a session with WM_ENDSESSION, which Qt turns into aboutToQuit; the window
    // already runs its closing sequence then.
}

} // namespace corvanta
