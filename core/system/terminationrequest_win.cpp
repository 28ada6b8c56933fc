#include "terminationrequest.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <windows.h>

namespace corvanta::core {

namespace {

QPointer<QObject> g_context;
std::function<void()> g_onRequest;

BOOL WINAPI onConsoleEvent(DWORD)
{
    // Runs on a thread of its own: the request is handed to the event loop.
    if (g_context)
        QMetaObject::invokeMethod(
            g_context, [] { g_onRequest(); }, Qt::QueuedConnection);
    return TRUE;
}

} // namespace

void onTerminationRequest(QObject* context, std::function<void()> onRequest)
{
    g_context = context;
    g_onRequest = std::move(onRequest);
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

bool isTerminationSignal(int)
{
    // A console's Ctrl+C reaches the helpers as an ordinary exit, not a crash.
    return false;
}

void keepRunningWhenOutputCloses()
{
    // Windows has no SIGPIPE: a write to a closed pipe already fails with an error.
}

} // namespace corvanta::core
