// SPDX-License-Identifier: GPL-3.0-or-later
// The program on a simulated transmitter: the same main window, and beside it a window that
// shows what the transmitter holds and lets its USB cable be plugged in and pulled out.
#include "app/main.h"
#include "app/program_start.h"
#include "demo/simulator_window.h"
#include "demo/transmitter_model.h"
#include "platform/application.h"
#include "platform/hid/simulated_backend.h"
#include "platform/log.h"
#include "platform/termination.h"

#include <memory>

int main(int argc, char *argv[])
{
    // Before anything else: descriptors 0-2 valid and SIGPIPE ignored, so that no log line
    // lands in a descriptor opened later or ends the program; then the signals that ask the
    // program to end are caught. Only the loader's own time comes before this.
    Log::PrepareStandardStreams();
    Termination::CatchSignals();
    Log::CaptureQtMessages();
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
