// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/main.h"
#include "app/program_start.h"
#include "platform/application.h"
#include "platform/log.h"
#include "platform/termination.h"

int main(int argc, char *argv[])
{
    // Before anything else: descriptors 0-2 valid and SIGPIPE ignored, so that no log line
    // lands in a descriptor opened later or ends the program; then the signals that ask the
    // program to end are caught. Only the loader's own time comes before this.
    Log::PrepareStandardStreams();
    Termination::CatchSignals();
    Log::CaptureQtMessages();
    // The command line is read and the remote-control port bound before the window exists.
    ProgramStart start(argc, argv, QStringLiteral("Controls a USB HF transmitter for DRM broadcasts."));
    if (start.exitCode())
        return *start.exitCode();
    return Application::Run(argc, argv, [&] {
        Form1 = new TForm1;
        start.serveWindow(Form1);
        return Form1;
    });
}
