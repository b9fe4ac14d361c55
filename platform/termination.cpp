// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/termination.h"

#ifdef Q_OS_UNIX
#include <QSocketNotifier>

#include <array>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr std::array kSignals{SIGTERM, SIGINT, SIGHUP};

// A signal handler may do almost nothing: it writes one byte, and the event loop reads it.
int g_wakeUp[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_wakeUp[0], &byte, 1);
}

} // namespace

CloseOnTermination::CloseOnTermination(QWidget *window) : m_window(window)
{
    if (g_wakeUp[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_wakeUp) != 0)
        return; // one at a time; without it the signals keep their default
    auto *notifier = new QSocketNotifier(g_wakeUp[1], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        while (::read(g_wakeUp[1], bytes, sizeof bytes) > 0) {}
        requested();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kSignals)
        sigaction(signal, &action, nullptr);
    m_installed = true;
}

CloseOnTermination::~CloseOnTermination()
{
    if (!m_installed)
        return;
    for (int signal : kSignals)
        std::signal(signal, SIG_DFL);
    qDeleteAll(findChildren<QSocketNotifier *>());
    ::close(g_wakeUp[0]);
    ::close(g_wakeUp[1]);
    g_wakeUp[0] = g_wakeUp[1] = -1;
}

#else

CloseOnTermination::CloseOnTermination(QWidget *window) : m_window(window) {}
CloseOnTermination::~CloseOnTermination() = default;

#endif

void CloseOnTermination::requested()
{
    if (m_window)
        m_window->close();
}
