// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/termination.h"

#include <QCoreApplication>
#include <QPointer>

#include <atomic>
#include <memory>

#ifdef Q_OS_UNIX
#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace Termination {

namespace {

// Set by the signal handler, which may touch nothing but lock-free atomics.
std::atomic<bool> g_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

#ifdef Q_OS_UNIX

constexpr std::array kSignals{SIGTERM, SIGINT, SIGHUP};

// The handler's way to the event loop: a byte written to one end of a socket pair, whose
// other end the loop watches. The handlers stay installed for the rest of the process, so
// both ends stay open too: a handler that runs on another thread at any moment, even while
// the program ends, never writes to a descriptor that was closed and perhaps handed out
// again. The kernel closes them once the process is gone, and its handlers with it.
std::atomic<int> g_wakeUpWrite{-1};
static_assert(std::atomic<int>::is_always_lock_free);
int g_wakeUpRead = -1; // the application's thread only

void onSignal(int)
{
    const int savedErrno = errno; // the interrupted code may be about to read it
    g_requested.store(true);
    const char byte = 1;
    // A full socket wakes the loop already: a write that fails is of no matter.
    [[maybe_unused]] const ssize_t n = ::write(g_wakeUpWrite.load(), &byte, 1);
    errno = savedErrno;
}

bool install()
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) != 0)
        return false; // without it the signals keep their default
    g_wakeUpRead = ends[1];
    g_wakeUpWrite.store(ends[0]);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kSignals)
        sigaction(signal, &action, nullptr);
    return true;
}

// Watches the socket on the application's thread, as long as the application object lives.
QSocketNotifier *wakeUps()
{
    static QPointer<QSocketNotifier> notifier;
    if (!notifier && g_wakeUpRead >= 0 && QCoreApplication::instance()) {
        notifier = new QSocketNotifier(g_wakeUpRead, QSocketNotifier::Read, QCoreApplication::instance());
        // Connected first, so that it empties the socket before anyone answers.
        QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
            char bytes[16];
            while (::read(g_wakeUpRead, bytes, sizeof bytes) > 0) {}
        });
    }
    return notifier;
}

#endif

} // namespace

void CatchSignals()
{
#ifdef Q_OS_UNIX
    static const bool caught = install();
    (void)caught;
#endif
}

bool Requested()
{
    return g_requested.load();
}

void Forget()
{
    g_requested.store(false);
}

void OnRequest(QObject *context, std::function<void()> answer)
{
    auto once = [answered = std::make_shared<bool>(false), answer = std::move(answer)] {
        if (Requested() && !*answered) {
            *answered = true;
            answer();
        }
    };
#ifdef Q_OS_UNIX
    if (QSocketNotifier *notifier = wakeUps())
        QObject::connect(notifier, &QSocketNotifier::activated, context, once);
#endif
    // One that came before, its wake-up perhaps taken already by an earlier answer.
    if (Requested())
        QMetaObject::invokeMethod(context, once, Qt::QueuedConnection);
}

} // namespace Termination
