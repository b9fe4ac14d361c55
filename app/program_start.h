// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The command line of both programs, and what happens with it before the window opens.
#include "app/transmit_watch.h"
#include "link/attach.h"
#include "remote/options.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <span>

class QCoreApplication;
class QWidget;
class RigctlServer;
class TForm1;

class HidBackend;

// Which of the two programs reads its command line: the demo also takes --transmitters.
enum class Program { Control, Demo };

// What the command line asks for.
struct CommandLine {
    enum Action {
        RunWindow,
        ListDevices, // print the devices with the transmitter's IDs and end, without a window
        Exit,
    } action
        = RunWindow;
    int exitCode = 0;
    QString standardOutput;                 // to print before anything else (help, version)
    QString standardError;                  // messages and warnings
    std::optional<RigctldEndpoint> rigctld; // absent: nothing listens
    DeviceChoice device;                    // --device: which transmitter may be claimed
    int transmitters = 1;                   // the demo's --transmitters
    TransmitWatchOptions watch;             // --tx-timeout, --unkey-on-disconnect, --tx-log
};

// The demo simulates at most this many transmitters.
constexpr int kMaxSimulatedTransmitters = 8;

// Parses the arguments as the application object holds them (its own options, -platform and
// the like, already taken out; the program's path first). --help and --version print and exit
// 0; an unknown option or a bad value prints Qt's message and the usage, and exits 1.
CommandLine ParseCommandLine(const QStringList &arguments, const QString &description,
                             Program program = Program::Control);

// --list-devices: every present device with the transmitter's IDs on standard output, one a
// line (DeviceLine), each that cannot be the transmitter with the reason, the one that the
// window would claim with this choice marked; "No device ..." when there is none. 0; 1 when
// the system's HID services are not there, or when --device picks none of the devices.
int ListDevices(HidBackend &backend, const DeviceChoice &choice);
// The lines that ListDevices prints, from the devices the backend lists and whether each is
// free (see TransmitterToClaim).
QString DeviceListText(std::span<const HidDeviceInfo> devices, const DeviceChoice &choice,
                       const std::function<bool(size_t)> &isFree);

// First thing in main(): descriptors 0-2 valid and SIGPIPE ignored, so that no log line lands
// in a descriptor opened later or ends the program; then the signals that ask the program to
// end are caught, and Qt's own messages go through the log. Only the loader's own time comes
// before this.
void PrepareProcess();

// Remote work ends as the window closes (its close button, or a termination signal, which
// closes it the same way): from then on no remote command runs and no client is served.
void EndRemoteWorkOnClose(QWidget *window, RigctlServer *server);

// The start of both programs: catches the signals that ask the program to end (Termination),
// makes the application object, reads the command line and binds the remote-control server,
// all before any window exists. When exitCode() is set, main() returns it at once; the
// messages are printed already.
class ProgramStart {
public:
    ProgramStart(int &argc, char **argv, const QString &description, Program program = Program::Control);
    ~ProgramStart();

    std::optional<int> exitCode() const { return m_exitCode; }
    // --list-devices: main() lists its backend's devices (listDevices) instead of opening the
    // window. There is no window system then, only the core application.
    bool listsDevices() const { return m_line.action == CommandLine::ListDevices; }
    int listDevices(HidBackend &backend) const { return ListDevices(backend, m_line.device); }
    // The demo's transmitters.
    int transmitters() const { return m_line.transmitters; }
    // The window that remote commands go through (call once it exists), and the transmit
    // watch on it when the command line asks for one; nothing without a server or the watch.
    void serveWindow(TForm1 *form);
    RigctlServer *server() const { return m_server.get(); }

private:
    std::unique_ptr<QCoreApplication> m_application;
    std::unique_ptr<RigctlServer> m_server;
    std::optional<int> m_exitCode;
    CommandLine m_line;
    std::unique_ptr<TxRecord> m_record; // --tx-log's file, opened before the window
};
