// SPDX-License-Identifier: GPL-3.0-or-later
// The program on a simulated transmitter: the same main window, and beside it a window that
// shows what the transmitter holds and lets its USB cable be plugged in and pulled out.
#include "app/main.h"
#include "app/program_start.h"
#include "demo/simulator_window.h"
#include "demo/transmitter_model.h"
#include "platform/application.h"
#include "platform/hid/simulated_backend.h"

#include <memory>

int main(int argc, char *argv[])
{
    ProgramStart start(argc, argv, QStringLiteral("The transmitter control window on a simulated transmitter."));
    if (start.exitCode())
        return *start.exitCode();
    SimulatedHidBackend backend;
    TransmitterModel transmitter(backend);
    transmitter.plugIn();
    std::unique_ptr<SimulatorWindow> simulator;

    return Application::Run(argc, argv, [&] {
        Form1 = new TForm1(&backend);
        start.serveWindow(Form1);
        simulator = std::make_unique<SimulatorWindow>(transmitter);
        simulator->placeBeside(*Form1);
        simulator->show();
        return Form1;
    });
}
