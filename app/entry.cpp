// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/main.h"
#include "app/program_start.h"
#include "platform/application.h"
#include "platform/hid/backend.h"

int main(int argc, char *argv[])
{
    PrepareProcess();
    // The command line is read and the remote-control port bound before the window exists.
    ProgramStart start(argc, argv, QStringLiteral("Controls a USB HF transmitter for DRM broadcasts."));
    if (start.exitCode())
        return *start.exitCode();
    if (start.listsDevices())
        return start.listDevices(*CreateSystemHidBackend());
    return Application::Run(argc, argv, [&] {
        Form1 = new TForm1;
        start.serveWindow(Form1);
        return Form1;
    });
}
