// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/program_start.h"

#include "app/form_rig_commands.h"
#include "app/main.h"
#include "platform/hid/backend.h"
#include "platform/log.h"
#include "platform/termination.h"
#include "remote/rigctl_server.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

// Startup runs in two stages around the creation of the window. The ProgramStart constructor
// creates the Qt application object, turns the arguments into a CommandLine value, prints its
// texts and then either sets an exit code, leaves a device list to the caller, or opens the
// transmit record and the rigctld port. Once the window exists, serveWindow() hands the record to
// the transmit watch and connects the listening server to the window's commands. The parsing and
// list-building functions return their texts instead of printing them, and the callers print. A
// failure in the first stage ends the program before a window is shown.
const QString kRigctld = QStringLiteral("rigctld");

// --help, --version and the like are answered without a window system.
bool AsksForTextOnly(int argc, char **argv)
{
    // Whole arguments are compared before a parser exists, so this can be mistaken: in "--tx-log
    // -v" the -v is a file name, yet it counts as a request for the version. The ProgramStart
    // constructor makes up for that after the real parse.
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        // Behind "--" a word such as --help is a positional argument and no longer an option.
        if (std::strcmp(arg, "--") == 0)
            return false;
        for (const char *option : {"-h", "--help", "-?", "--help-all", "-v", "--version", "--list-devices"}) {
            if (std::strcmp(arg, option) == 0)
                return true;
        }
    }
    return false;
}

// What QGuiApplication takes out of the arguments, which the core application leaves in: a
// program that needs no window system (--list-devices) takes them as a window would, and
// ignores them ("-platform offscreen", as a service gives it, included).
QStringList WithoutWindowOptions(QStringList arguments)
{
    static const QStringList withValue{
        QStringLiteral("-platform"),        QStringLiteral("-platformpluginpath"),
        QStringLiteral("-platformtheme"),   QStringLiteral("-plugin"),
        QStringLiteral("-qwindowgeometry"), QStringLiteral("-qwindowicon"),
        QStringLiteral("-qwindowtitle"),    QStringLiteral("-display"),
        QStringLiteral("-geometry"),        QStringLiteral("-style"),
        QStringLiteral("-stylesheet"),      QStringLiteral("-session"),
        QStringLiteral("-qmljsdebugger"),   QStringLiteral("-screen"),
    };
    static const QStringList flags{QStringLiteral("-reverse"), QStringLiteral("-widgetcount"),
                                   QStringLiteral("-nograb"), QStringLiteral("-dograb"), QStringLiteral("-sync")};
    // The index moves on only when an argument is kept: after a removal the next one has slid into
    // the same place. It starts at 1 to leave the program's name alone.
    for (qsizetype i = 1; i < arguments.size();) {
        const QString &arg = arguments[i];
        if (arg == QLatin1String("--"))
            break;
        // One and two dashes mean the same to Qt here, so both are reduced to the single-dash
        // spelling of the lists. "--platform=offscreen" becomes "-platform=offscreen"; the text
        // before its equals sign is in withValue, and that one argument is removed.
        QString single = arg.startsWith(QLatin1String("--")) ? arg.mid(1) : arg;
        const qsizetype equals = single.indexOf(QLatin1Char('='));
        if (equals > 0 && withValue.contains(single.left(equals))) {
            arguments.removeAt(i);
        } else if (withValue.contains(single)) {
            // The value is the next argument and goes too. When the option stands last there is
            // none: with 3 arguments and i at 2, min(2, 1) removes just the option and stays
            // inside the list.
            arguments.remove(i, std::min<qsizetype>(2, arguments.size() - i));
        } else if (flags.contains(single)) {
            arguments.removeAt(i);
        } else {
            ++i;
        }
    }
    return arguments;
}

// The endpoint must carry the real port. For a fixed port ParseCommandLine() can word the warning;
// for port 0 the constructor does it after binding.
QString BeyondThisComputerWarning(const QString &endpoint)
{
    return QCoreApplication::applicationName()
        + QStringLiteral(": warning: rigctld listens on %1, beyond this computer: anyone who "
                         "can reach this port can tune and key the transmitter.\n")
              .arg(endpoint);
}

} // namespace

// The order of the checks decides which answer wins: help, version, a failed parse, stray
// arguments, then the option values one by one, ending at the first bad one. Nothing is printed or
// opened here; the caller acts on the result.
CommandLine ParseCommandLine(const QStringList &arguments, const QString &description, Program which)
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
    const QCommandLineOption device(
        QStringLiteral("device"),
        QStringLiteral("Claim only this device with the transmitter's IDs: serial:NUMBER (its serial "
                       "number), product:NAME (its product string) or port:PATH (the USB port it is "
                       "plugged into, such as 1-2.3; not on Windows). Empty: the first free one, as "
                       "without the option. --list-devices shows the values."),
        QStringLiteral("WHICH"));
    parser.addOption(device);
    const QCommandLineOption listDevices(QStringLiteral("list-devices"),
                                         QStringLiteral("List the attached devices with the transmitter's IDs, "
                                                        "mark the one that would be claimed, and end."));
    parser.addOption(listDevices);
    const QCommandLineOption transmitters(QStringLiteral("transmitters"),
                                          QStringLiteral("Simulate N transmitters, each with its own serial "
                                                         "number and port (1 to %1; 1 by default).")
                                              .arg(kMaxSimulatedTransmitters),
                                          QStringLiteral("N"));
    // In the other program the option stays unregistered, so --transmitters is refused there as
    // unknown.
    if (which == Program::Demo)
        parser.addOption(transmitters);
    const QCommandLineOption txTimeout(
        QStringLiteral("tx-timeout"),
        QStringLiteral("Unkey the transmitter once it has been keyed for SECONDS without a break (1 to 86400), "
                       "from the window or a client; a client's T 1 is then refused (RPRT -9) until a client "
                       "sends T 0 or Keying is pressed in the window."),
        QStringLiteral("SECONDS"));
    parser.addOption(txTimeout);
    const QCommandLineOption unkeyOnDisconnect(
        QStringLiteral("unkey-on-disconnect"),
        QStringLiteral("Unkey the transmitter when the rigctld client whose T 1 keyed it goes while it is "
                       "still keyed (quit, closed, killed, timed out). The window's keying stays."));
    parser.addOption(unkeyOnDisconnect);
    const QCommandLineOption txLog(
        QStringLiteral("tx-log"),
        QStringLiteral("Append a CSV line to FILE each time the transmitter goes on or off the air: UTC time, "
                       "event, frequency (kHz), sideband, who, seconds on the air. A new file is created "
                       "0640 with a header line."),
        QStringLiteral("FILE"));
    parser.addOption(txLog);

    // The value of --rigctld is optional: a bare --rigctld must not take the next argument.
    QStringList args = arguments;
    // The added equals sign gives the option an explicit empty value. "--rigctld=4532" is left as
    // it is, while "--rigctld 4532" turns into "--rigctld=" and a stray 4532, which is refused
    // below as an unexpected argument.
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--"))
            break;
        if (args[i] == QLatin1String("--rigctld") || args[i] == QLatin1String("-rigctld"))
            args[i] = QStringLiteral("--rigctld=");
    }

    CommandLine result;
    const QString program = QCoreApplication::applicationName();
    // parse() merely reports failure, where process() would print and end the program by itself.
    // The outcome is kept and looked at after help and version, so --help is answered even beside
    // an unknown option.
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
    // Options accepted before the bad one stay in the returned value, but the Exit action makes
    // the constructor return before it uses them.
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
        // An option given several times counts with its last value: "--rigctld=4532
        // --rigctld=4533" listens on 4533. The other options with a value follow the same rule.
        const QString value = parser.values(rigctld).back();
        result.rigctld = ParseRigctldValue(value);
        if (!result.rigctld) {
            return refuse(QStringLiteral("Invalid value for --rigctld: '%1'. Give PORT, ADDRESS:PORT or "
                                         "[IPv6]:PORT, for instance 4532, 127.0.0.1:4532 or [::1]:4532.")
                              .arg(value));
        }
    }
    if (parser.isSet(device)) {
        const QString value = parser.values(device).back();
        const std::optional<DeviceChoice> choice = ParseDeviceChoice(value);
        if (!choice) {
            return refuse(QStringLiteral("Invalid value for --device: '%1'. Give serial:NUMBER, product:NAME or "
                                         "port:PATH (--list-devices shows them), or nothing for the first free "
                                         "transmitter.")
                              .arg(value));
        }
        // Refused at the start, because a port choice could not match a device on a system that
        // does not tell ports.
        if (choice->by == DeviceChoice::By::Port && !SystemHidBackendTellsPorts()) {
            return refuse(QStringLiteral("Invalid value for --device: '%1'. This system does not tell which port "
                                         "a device is plugged into: give serial:NUMBER or product:NAME.")
                              .arg(value));
        }
        result.device = *choice;
    }
    if (which == Program::Demo && parser.isSet(transmitters)) {
        const QString value = parser.values(transmitters).back();
        bool number = false;
        // toInt() gives 0 both for "0" and for text it cannot convert, such as "3x" or a number
        // too large for an int; the flag tells these apart from a real number before the range is
        // checked.
        const int n = value.toInt(&number);
        if (!number || n < 1 || n > kMaxSimulatedTransmitters)
            return refuse(QStringLiteral("Invalid value for --transmitters: '%1'. Give a number from 1 to %2.")
                              .arg(value)
                              .arg(kMaxSimulatedTransmitters));
        result.transmitters = n;
    }
    if (parser.isSet(txTimeout)) {
        const QString value = parser.values(txTimeout).back();
        const std::optional<std::chrono::seconds> seconds = ParseTxTimeout(value);
        if (!seconds)
            return refuse(QStringLiteral("Invalid value for --tx-timeout: '%1'. Give whole seconds from 1 to %2 "
                                         "(a day), for instance 180.")
                              .arg(value)
                              .arg(TransmitWatchOptions::kLongestTimeOut.count()));
        result.watch.timeOut = *seconds;
    }
    result.watch.unkeyOnDisconnect = parser.isSet(unkeyOnDisconnect);
    if (parser.isSet(txLog)) {
        result.watch.txLog = parser.values(txLog).back();
        // The parser accepts "--tx-log=" with nothing behind it. The constructor reads an empty
        // path as no record wanted, so without this check the operator would get no log and no
        // word about it.
        if (result.watch.txLog.isEmpty())
            return refuse(QStringLiteral("Invalid value for --tx-log: it is empty. Give the file's path."));
    }
    // Asked after the values have been checked, so a mistake in another option is still reported
    // when a list is wanted.
    if (parser.isSet(listDevices)) {
        result.action = CommandLine::ListDevices;
        result.rigctld.reset(); // nothing is served: the program ends after the list
        return result;
    }
    // Any free port (0) is named once it is bound.
    if (result.rigctld && !result.rigctld->address.isLoopback() && result.rigctld->port != 0)
        result.standardError = BeyondThisComputerWarning(EndpointText(result.rigctld->address, result.rigctld->port));
    return result;
}

// Indexes given to isFree count through the whole of devices, including those that are not listed.
// The answer may cost an attempt to open the device, as it does from ListDevices().
QString DeviceListText(std::span<const HidDeviceInfo> devices, const DeviceChoice &choice,
                       const std::function<bool(size_t)> &isFree)
{
    const std::optional<size_t> claimed = TransmitterToClaim(devices, choice, isFree);
    // A device can be picked although it is not free; asking again for the picked one tells which
    // of the two remarks its line gets.
    const bool held = claimed && !isFree(*claimed);
    QString text;
    int listed = 0;
    for (size_t i = 0; i < devices.size(); ++i) {
        // Devices with other IDs are skipped without being taken out, so i still agrees with
        // claimed and isFree.
        if (!IsTransmitter(devices[i]))
            continue;
        ++listed;
        text += DeviceLine(devices[i]);
        if (!CanBeTheTransmitter(devices[i]))
            text += QStringLiteral("  (") + RefusalText(devices[i]) + QLatin1Char(')');
        // An empty optional equals no index, so no line is marked when nothing would be claimed.
        if (claimed == i) {
            text += held ? QStringLiteral("  (would be claimed; no access now: another program holds it, or this "
                                          "user may not open it)")
                         : QStringLiteral("  (would be claimed)");
        }
        text += QLatin1Char('\n');
    }
    // Returning here keeps the remarks below, which speak of "none of them", from following an
    // empty list.
    if (listed == 0)
        return QStringLiteral("No device with the transmitter's IDs (16C0:05DF) is attached.\n");
    if (!claimed && choice.by == DeviceChoice::By::Any)
        text += QStringLiteral("None of them would be claimed: none can be the transmitter.\n");
    else if (!claimed)
        text += QStringLiteral("None of them would be claimed: --device=%1 picks none.\n")
                    .arg(DeviceChoiceText(choice));
    return text;
}

// The result is the process's exit code. It is 1 when the HID services are missing or a named
// choice picks nothing; without --device, an empty list still ends with 0. A picked device that
// another program holds does not make it 1, as PicksAny() is given no access test.
int ListDevices(HidBackend &backend, const DeviceChoice &choice)
{
    if (!backend.available()) {
        Log::Err(QCoreApplication::applicationName()
                 + QStringLiteral(": the system's HID services are not available: no devices to list.\n"));
        return 1;
    }
    const std::vector<HidDeviceInfo> devices = backend.enumerate();
    // Free means that the device could be opened at this moment; it may be taken by another
    // program right after the list is printed.
    Log::Out(DeviceListText(devices, choice, [&](size_t i) { return backend.tryOpen(devices[i]).handle != nullptr; }));
    // A choice that picks nothing is a mistake a script must see.
    return choice.by != DeviceChoice::By::Any && !PicksAny(choice, devices) ? 1 : 0;
}

// main() calls this before it creates ProgramStart, so messages Qt gives while the application
// object is built are captured too. CatchSignals() runs again in that constructor and must bear
// being called twice.
void PrepareProcess()
{
    Log::PrepareStandardStreams();
    Termination::CatchSignals();
    Log::CaptureQtMessages();
}

// Qt's application object keeps the reference to argc, so argc and argv must outlive
// m_application. Afterwards a set exit code means that the caller should end with it; without one,
// the caller lists the devices or goes on to build the window.
ProgramStart::ProgramStart(int &argc, char **argv, const QString &description, Program program)
{
    // From here on (from the start of main(), where main() does it) SIGTERM, SIGINT and SIGHUP,
    // whenever they come, end the program with its usual close (exit code 0), never where it
    // stands.
    Termination::CatchSignals();

    // The kind of application has to be settled before the parse, because
    // QCoreApplication::arguments() needs an application object and a QApplication needs a window
    // system.
    const bool textOnly = AsksForTextOnly(argc, argv);
    if (textOnly)
        m_application = std::make_unique<QCoreApplication>(argc, argv);
    else
        m_application = std::make_unique<QApplication>(argc, argv);
    // Set ahead of the parse, which builds the --version text from it.
    QCoreApplication::setApplicationVersion(QStringLiteral(DRMTX_VERSION));

    const QStringList arguments = QCoreApplication::arguments();
    m_line = ParseCommandLine(textOnly ? WithoutWindowOptions(arguments) : arguments, description, program);
    const CommandLine &line = m_line;
    // Both texts go out before the action is looked at: a command line that lets the program go on
    // can still carry the warning about a reachable address.
    Log::Out(line.standardOutput);
    Log::Err(line.standardError);
    if (line.action == CommandLine::Exit) {
        m_exitCode = line.exitCode;
        return;
    }
    if (line.action == CommandLine::ListDevices)
        return; // main() lists; no window system needed
    // Set before the window is built, since its title and its notice about an unmatched choice
    // depend on it.
    ChosenTransmitter = line.device;
    if (textOnly) { // "-v" and the like after all stood for something else: the window needs its application
        // Qt allows one application object at a time. Assigning the new one directly would
        // construct it while the old one still lived, so the old one goes first.
        m_application.reset();
        m_application = std::make_unique<QApplication>(argc, argv);
    }
    // A record that cannot be kept ends the start before anything listens.
    if (!line.watch.txLog.isEmpty()) {
        m_record = std::make_unique<TxRecord>();
        QString why;
        if (!m_record->open(line.watch.txLog, &why)) {
            Log::Err(QStringLiteral("%1: --tx-log: cannot open %2 for writing: %3\n")
                         .arg(QCoreApplication::applicationName(), line.watch.txLog, why));
            m_record.reset();
            m_exitCode = 1;
            return;
        }
    }
    if (line.rigctld) {
        m_server = std::make_unique<RigctlServer>();
        // Bound before a window exists: a port already in use ends the start with exit code 1. The
        // server has no commands on the window until serveWindow() gives it some.
        if (!m_server->listen(line.rigctld->address, line.rigctld->port)) {
            Log::Err(QStringLiteral("%1: rigctld: cannot listen on %2: %3\n")
                         .arg(QCoreApplication::applicationName(),
                              EndpointText(line.rigctld->address, line.rigctld->port), m_server->errorString()));
            // Dropped only after errorString() has been read, since the message needs the server.
            m_server.reset();
            m_exitCode = 1;
            return;
        }
        // Read back from the server, because with port 0 the system picks the number and the
        // option still says 0.
        const QString bound = EndpointText(m_server->address(), m_server->port());
        if (!line.rigctld->address.isLoopback() && line.rigctld->port == 0)
            Log::Err(BeyondThisComputerWarning(bound));
        Log::Out(QStringLiteral("rigctld: listening on %1\n").arg(bound));
    }
    // Which device is claimed, on one stream: served, on standard output with the status lines
    // (one journal entry each); otherwise on standard error, as a message of the program.
    const auto tell = [served = m_server != nullptr](const QString &text) {
        // Whether the program is served was copied into the lambda when it was made, so both
        // notices below keep to one stream for the whole run.
        if (served)
            Log::OutLine(text);
        else
            Log::Err(QCoreApplication::applicationName() + QStringLiteral(": ") + text + QLatin1Char('\n'));
    };
    // In place before the caller builds the window, so the notice of its first claim is not lost.
    OnDeviceNotice = tell;
    // exchange() sets told and gives back its old value: the first call gets false and tells the
    // text, later calls get true and stay silent. The flag lives in the lambda's own capture,
    // hence mutable, and a copy of the function would carry a flag of its own.
    OnClaimAmongSeveral = [tell, told = false](const QString &text) mutable {
        if (!std::exchange(told, true))
            tell(text);
    };
}

ProgramStart::~ProgramStart() = default;

// Meant for one call, after a start without an exit code: the record is moved out of this object
// into the watch, and a second call would have none to give.
void ProgramStart::serveWindow(TForm1 *form)
{
    const auto printLine = [](const QString &line) { Log::OutLine(line); };
    // The watch tells in the log only where there is one: when served.
    TransmitWatch *watch = nullptr;
    // Made with or without a server, because the time limit and the record also cover keying from
    // the window.
    if (m_line.watch.any())
        watch = new TransmitWatch(form, m_line.watch, std::move(m_record),
                                  m_server ? TransmitWatch::LogLine(printLine) : TransmitWatch::LogLine(),
                                  m_server != nullptr);
    if (!m_server)
        return;
    // Served, the program may run where nobody sees the window: standard output (the journal,
    // under systemd) tells each change of the status line and each set the transmitter did
    // not get.
    QObject::connect(form->StatusBar1, &TStatusBar::SimpleTextChanged, form,
                     [](const QString &line) { Log::StatusLine(line); });
    // The layers are built from the inside out. With a watch, its commands take over the window's
    // commands, so what a client sends meets the watch's layer before it reaches the window.
    std::unique_ptr<RigCommands> commands = std::make_unique<FormRigCommands>(form, printLine);
    if (watch)
        commands = std::make_unique<WatchedRigCommands>(std::move(commands), watch, printLine);
    m_server->setCommands(std::move(commands));
    // Installed last, once the server has its commands; from then on closing the window stops it.
    EndRemoteWorkOnClose(form, m_server.get());
}

namespace {

// The main window accepts every close: its Close event is the window closing. Seen before
// the window handles it, so that nothing a client queued runs while the program ends.
class RemoteWorkEndsOnClose : public QObject {
public:
    // The window is the filter's parent and deletes it, so the caller keeps no pointer to it.
    RemoteWorkEndsOnClose(QWidget *window, RigctlServer *server) : QObject(window), m_server(server) {}

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Close && m_server)
            m_server->stop();
        // False passes the event on to the window. True would swallow it, and the window would
        // stay open with its server already stopped.
        return false;
    }

private:
    // The filter does not own the server. Should the server be destroyed before the window, this
    // pointer turns null and the Close event skips stop().
    QPointer<RigctlServer> m_server;
};

} // namespace

void EndRemoteWorkOnClose(QWidget *window, RigctlServer *server)
{
    // Each call adds another filter, so one call for a window is enough.
    window->installEventFilter(new RemoteWorkEndsOnClose(window, server));
}
