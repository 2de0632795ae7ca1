/*
 * Turns SIGTERM and SIGINT into a flag that code can poll and a callback run by the Qt event loop.
 * The handler sets the flag and writes a byte to a pipe; a socket notifier on the read end then
 * runs the callback outside the signal handler.
 */
#include "core/termination.h"

#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace pkq {

namespace {

volatile std::sig_atomic_t g_requested = 0;
// The write end of a pipe the handler writes one byte to, so that the event loop wakes up.
int g_wakeWrite = -1;
int g_wakeRead = -1;

extern "C" void onTerminationSignal(int signo)
{
    if (g_requested) {
        // A second request: the default action, at once.
        std::signal(signo, SIG_DFL);
        // The signal is blocked while its own handler runs, so this one takes effect when the
        // handler returns.
        std::raise(signo);
        return;
    }
    g_requested = 1;
    if (g_wakeWrite >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(g_wakeWrite, &byte, 1);
    }
}

bool makeWakePipe()
{
    // Non-blocking, so that the handler cannot stall on a full pipe and the draining loop ends on
    // an empty one.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    g_wakeRead = fds[0];
    g_wakeWrite = fds[1];
    return true;
}

} // namespace

void installTerminationHandler()
{
    static std::once_flag once;
    std::call_once(once, [] {
        makeWakePipe();
        struct sigaction action {};
        action.sa_handler = onTerminationSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &action, nullptr);
        sigaction(SIGINT, &action, nullptr);
    });
}

bool terminationRequested() { return g_requested != 0; }

void whenTerminationRequested(QObject *context, std::function<void()> onRequest)
{
    installTerminationHandler();
    if (terminationRequested()) {
        QTimer::singleShot(0, context, std::move(onRequest));
        return;
    }
    // Without the pipe a later signal is seen only through the polled flag.
    if (g_wakeRead < 0)
        return;
    // A signal that arrived after the check above is not lost: its byte waits in the pipe.
    auto *notifier = new QSocketNotifier(g_wakeRead, QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [notifier, onRequest] {
        char buffer[16];
        while (::read(g_wakeRead, buffer, sizeof buffer) > 0) {
        }
        notifier->setEnabled(false);
        onRequest();
    });
}

} // namespace pkq
