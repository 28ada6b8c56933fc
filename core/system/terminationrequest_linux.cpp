/*
 * Turns termination signals into an ordinary call on the event loop. The signal handler writes a
 * byte to one end of a socket pair, and a notifier on the other end drains it and then calls the
 * request. The pair must exist before the handlers are installed, since the handler writes to
 * g_wakeFd unchecked.
 */
#include "terminationrequest.h"

#include <QSocketNotifier>
#include <array>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace corvanta::core {

namespace {

// Written by the signal handler, read by the event loop: nothing else is safe in a handler.
int g_wakeFd = -1;

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_wakeFd, &byte, 1);
}

} // namespace

void onTerminationRequest(QObject* context, std::function<void()> onRequest)
{
    std::array<int, 2> fds{};
    // Neither end blocks: the handler cannot hang on a full buffer, and the draining loop stops
    // once nothing is left. Without a pair the signals keep their earlier handling.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds.data()) != 0)
        return;
    g_wakeFd = fds[0];

    auto* notifier = new QSocketNotifier(fds[1], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context,
                     [readFd = fds[1], onRequest = std::move(onRequest)] {
                         char drained[16];
                         // Signals that pile up before the loop gets here are drained together and
                         // lead to one call.
                         while (::read(readFd, drained, sizeof drained) > 0) {
                         }
                         onRequest();
                     });

    struct sigaction action
    {
    };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGHUP, SIGINT})
        ::sigaction(signal, &action, nullptr);
}

bool isTerminationSignal(int signalNumber)
{
    return signalNumber == SIGTERM || signalNumber == SIGINT || signalNumber == SIGHUP;
}

void keepRunningWhenOutputCloses()
{
    ::signal(SIGPIPE, SIG_IGN);
}

} // namespace corvanta::core
