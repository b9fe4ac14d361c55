// SPDX-License-Identifier: GPL-3.0-or-later
// The program as the demo starts it, on a simulated transmitter that is driven through
// standard input instead of a window, so that a test can pull its cable while reading the
// program's standard output. One command per line:
//   pull out | plug in | plug in without access | writes fail | wait <status text>
// "wait" answers "reached <status text>" on standard error once the status line reads it;
// standard output stays the program's own. The end of standard input changes nothing: the
// program ends as the demo does (SIGTERM closes the window).
#include "app/main.h"
#include "app/program_start.h"
#include "demo/transmitter_model.h"
#include "platform/application.h"
#include "platform/hid/simulated_backend.h"

#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

class Script : public QObject {
public:
    Script(TransmitterModel &transmitter, TForm1 &form) : m_transmitter(transmitter), m_form(form)
    {
        connect(&m_input, &QSocketNotifier::activated, this, &Script::read);
        m_poll.setInterval(5);
        connect(&m_poll, &QTimer::timeout, this, &Script::checkWaits);
    }

private:
    void read()
    {
        char buffer[512];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            m_input.setEnabled(false);
            return;
        }
        m_pending.append(buffer, qsizetype(n));
        for (qsizetype end; (end = m_pending.indexOf('\n')) >= 0;) {
            run(QString::fromUtf8(m_pending.left(end)));
            m_pending.remove(0, end + 1);
        }
    }

    void run(const QString &command)
    {
        if (command == QLatin1String("pull out")) {
            m_transmitter.pullOut();
        } else if (command == QLatin1String("plug in")) {
            m_transmitter.plugIn();
        } else if (command == QLatin1String("plug in without access")) {
            m_transmitter.plugIn().setAccessible(false); // before the program hears of it
        } else if (command == QLatin1String("writes fail")) {
            if (SimulatedHidDevice *device = m_transmitter.device())
                device->setWritesFail(true);
        } else if (command.startsWith(QLatin1String("wait "))) {
            m_waits.append(command.mid(5));
            m_poll.start();
            checkWaits();
        } else {
            std::fprintf(stderr, "unknown command: %s\n", qPrintable(command));
        }
    }

    void checkWaits()
    {
        while (!m_waits.isEmpty() && m_form.StatusBar1->SimpleText() == m_waits.front()) {
            std::fprintf(stderr, "reached %s\n", qPrintable(m_waits.takeFirst()));
            std::fflush(stderr);
        }
        if (m_waits.isEmpty())
            m_poll.stop();
    }

    TransmitterModel &m_transmitter;
    TForm1 &m_form;
    QSocketNotifier m_input{STDIN_FILENO, QSocketNotifier::Read};
    QTimer m_poll;
    QByteArray m_pending;
    QStringList m_waits;
};

} // namespace

int main(int argc, char *argv[])
{
    ProgramStart start(argc, argv, QStringLiteral("The program on a simulated transmitter driven by standard input."));
    if (start.exitCode())
        return *start.exitCode();
    SimulatedHidBackend backend;
    TransmitterModel transmitter(backend);
    transmitter.plugIn();
    std::unique_ptr<Script> script;

    return Application::Run(argc, argv, [&] {
        Form1 = new TForm1(&backend);
        start.serveWindow(Form1);
        script = std::make_unique<Script>(transmitter, *Form1);
        return Form1;
    });
}
