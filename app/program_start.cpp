// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/program_start.h"

#include "app/form_rig_commands.h"
#include "app/main.h"
#include "platform/log.h"
#include "platform/termination.h"
#include "remote/rigctl_server.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <cstring>

namespace {

const QString kRigctld = QStringLiteral("rigctld");

// --help, --version and the like are answered without a window system.
bool AsksForTextOnly(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (std::strcmp(arg, "--") == 0)
            return false;
        for (const char *option : {"-h", "--help", "-?", "--help-all", "-v", "--version"}) {
            if (std::strcmp(arg, option) == 0)
                return true;
        }
    }
    return false;
}

QString BeyondThisComputerWarning(const QString &endpoint)
{
    return QCoreApplication::applicationName()
        + QStringLiteral(": warning: rigctld listens on %1, beyond this computer: anyone who "
                         "can reach this port can tune and key the transmitter.\n")
              .arg(endpoint);
}

} // namespace

CommandLine ParseCommandLine(const QStringList &arguments, const QString &description)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(description);
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption rigctld(
        kRigctld,
        QStringLiteral("Serve Hamlib's rigctld protocol (\"NET rigctl\", model 2) on ADDRESS:PORT, "
                       "by default 127.0.0.1:4532. The value may be left out (--rigctld), or be "
                       "PORT, ADDRESS:PORT or [IPv6]:PORT. On any address but loopback, anyone who "
                       "reaches the port can key the transmitter."),
        QStringLiteral("[ADDRESS:]PORT"));
    parser.addOption(rigctld);

    // The value of --rigctld is optional: a bare --rigctld must not take the next argument.
    QStringList args = arguments;
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--"))
            break;
        if (args[i] == QLatin1String("--rigctld") || args[i] == QLatin1String("-rigctld"))
            args[i] = QStringLiteral("--rigctld=");
    }

    CommandLine result;
    const QString program = QCoreApplication::applicationName();
    const bool parsed = parser.parse(args);
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        result.action = CommandLine::Exit;
        result.standardOutput = parser.helpText();
        return result;
    }
    if (parser.isSet(version)) {
        result.action = CommandLine::Exit;
        result.standardOutput = program + QLatin1Char(' ') + QCoreApplication::applicationVersion() + QLatin1Char('\n');
        return result;
    }
    auto refuse = [&](const QString &message) {
        result.action = CommandLine::Exit;
        result.exitCode = 1;
        result.standardError = program + QStringLiteral(": ") + message + QLatin1Char('\n') + parser.helpText();
        return result;
    };
    if (!parsed)
        return refuse(parser.errorText());
    if (!parser.positionalArguments().isEmpty())
        return refuse(QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().front()));
    if (parser.isSet(rigctld)) {
        const QString value = parser.values(rigctld).back();
        result.rigctld = ParseRigctldValue(value);
        if (!result.rigctld) {
            return refuse(QStringLiteral("Invalid value for --rigctld: '%1'. Give PORT, ADDRESS:PORT or "
                                         "[IPv6]:PORT, for instance 4532, 127.0.0.1:4532 or [::1]:4532.")
                              .arg(value));
        }
        // Any free port (0) is named once it is bound.
        if (!result.rigctld->address.isLoopback() && result.rigctld->port != 0)
            result.standardError = BeyondThisComputerWarning(
                EndpointText(result.rigctld->address, result.rigctld->port));
    }
    return result;
}

ProgramStart::ProgramStart(int &argc, char **argv, const QString &description)
{
    // From here on (from the start of main(), where main() does it) SIGTERM, SIGINT and SIGHUP,
    // whenever they come, end the program with its usual close (exit code 0), never where it
    // stands.
    Termination::CatchSignals();

    const bool textOnly = AsksForTextOnly(argc, argv);
    if (textOnly)
        m_application = std::make_unique<QCoreApplication>(argc, argv);
    else
        m_application = std::make_unique<QApplication>(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(DRMTX_VERSION));

    const CommandLine line = ParseCommandLine(QCoreApplication::arguments(), description);
    Log::Out(line.standardOutput);
    Log::Err(line.standardError);
    if (line.action == CommandLine::Exit) {
        m_exitCode = line.exitCode;
        return;
    }
    if (textOnly) { // "-v" and the like after all stood for something else: the window needs its application
        m_application.reset();
        m_application = std::make_unique<QApplication>(argc, argv);
    }
    if (line.rigctld) {
        m_server = std::make_unique<RigctlServer>();
        if (!m_server->listen(line.rigctld->address, line.rigctld->port)) {
            Log::Err(QStringLiteral("%1: rigctld: cannot listen on %2: %3\n")
                         .arg(QCoreApplication::applicationName(),
                              EndpointText(line.rigctld->address, line.rigctld->port), m_server->errorString()));
            m_server.reset();
            m_exitCode = 1;
            return;
        }
        const QString bound = EndpointText(m_server->address(), m_server->port());
        if (!line.rigctld->address.isLoopback() && line.rigctld->port == 0)
            Log::Err(BeyondThisComputerWarning(bound));
        Log::Out(QStringLiteral("rigctld: listening on %1\n").arg(bound));
    }
}

ProgramStart::~ProgramStart() = default;

void ProgramStart::serveWindow(TForm1 *form)
{
    if (!m_server)
        return;
    // Served, the program may run where nobody sees the window: standard output (the journal,
    // under systemd) tells each change of the status line and each set the transmitter did
    // not get.
    const auto printLine = [](const QString &line) { Log::OutLine(line); };
    QObject::connect(form->StatusBar1, &TStatusBar::SimpleTextChanged, form, printLine);
    m_server->setCommands(std::make_unique<FormRigCommands>(form, printLine));
    EndRemoteWorkOnClose(form, m_server.get());
}

namespace {

// The main window accepts every close: its Close event is the window closing. Seen before
// the window handles it, so that nothing a client queued runs while the program ends.
class RemoteWorkEndsOnClose : public QObject {
public:
    RemoteWorkEndsOnClose(QWidget *window, RigctlServer *server) : QObject(window), m_server(server) {}

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Close && m_server)
            m_server->stop();
        return false;
    }

private:
    QPointer<RigctlServer> m_server;
};

} // namespace

void EndRemoteWorkOnClose(QWidget *window, RigctlServer *server)
{
    window->installEventFilter(new RemoteWorkEndsOnClose(window, server));
}
