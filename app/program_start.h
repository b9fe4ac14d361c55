// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The command line of both programs, and what happens with it before the window opens.
#include "remote/options.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class QCoreApplication;
class QWidget;
class RigctlServer;
class TForm1;

// What the command line asks for.
struct CommandLine {
    enum Action { RunWindow, Exit } action = RunWindow;
    int exitCode = 0;
    QString standardOutput;                 // to print before anything else (help, version)
    QString standardError;                  // messages and warnings
    std::optional<RigctldEndpoint> rigctld; // absent: nothing listens
};

// Parses the arguments as the application object holds them (its own options, -platform and
// the like, already taken out; the program's path first). --help and --version print and exit
// 0; an unknown option or a bad value prints Qt's message and the usage, and exits 1.
CommandLine ParseCommandLine(const QStringList &arguments, const QString &description);

// Remote work ends as the window closes (its close button, or a termination signal, which
// closes it the same way): from then on no remote command runs and no client is served.
void EndRemoteWorkOnClose(QWidget *window, RigctlServer *server);

// The start of both programs: catches the signals that ask the program to end (Termination),
// makes the application object, reads the command line and binds the remote-control server,
// all before any window exists. When exitCode() is set, main() returns it at once; the
// messages are printed already.
class ProgramStart {
public:
    ProgramStart(int &argc, char **argv, const QString &description);
    ~ProgramStart();

    std::optional<int> exitCode() const { return m_exitCode; }
    // The window that remote commands go through (call once it exists); nothing without a server.
    void serveWindow(TForm1 *form);
    RigctlServer *server() const { return m_server.get(); }

private:
    std::unique_ptr<QCoreApplication> m_application;
    std::unique_ptr<RigctlServer> m_server;
    std::optional<int> m_exitCode;
};
