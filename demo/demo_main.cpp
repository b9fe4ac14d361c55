// SPDX-License-Identifier: GPL-3.0-or-later
// The program on simulated transmitters: the same main window, and beside it a window for
// each transmitter that shows what it holds and lets its USB cable be plugged in and pulled
// out. --transmitters=N plugs in N of them, each with its own serial number and port, so that
// --device and --list-devices can be tried without hardware.
#include "app/main.h"
#include "app/program_start.h"
#include "demo/simulator_window.h"
#include "demo/transmitter_model.h"
#include "platform/application.h"
#include "platform/hid/simulated_backend.h"

#include <memory>
#include <vector>

int main(int argc, char *argv[])
{
    PrepareProcess();
    ProgramStart start(argc, argv, QStringLiteral("The transmitter control window on a simulated transmitter."),
                       Program::Demo);
    if (start.exitCode())
        return *start.exitCode();
    SimulatedHidBackend backend;
    std::vector<std::unique_ptr<TransmitterModel>> transmitters;
    for (int i = 1; i <= start.transmitters(); ++i) {
        auto &transmitter = transmitters.emplace_back(std::make_unique<TransmitterModel>(backend));
        transmitter->setIdentity(SimulatedTransmitterIdentity(i));
        transmitter->plugIn();
    }
    if (start.listsDevices())
        return start.listDevices(backend);
    std::vector<std::unique_ptr<SimulatorWindow>> simulators;

    return Application::Run(argc, argv, [&] {
        Form1 = new TForm1(&backend);
        start.serveWindow(Form1);
        const QWidget *beside = Form1;
        for (const auto &transmitter : transmitters) {
            auto &simulator = simulators.emplace_back(std::make_unique<SimulatorWindow>(*transmitter));
            if (transmitters.size() > 1) // which one it is
                simulator->setWindowTitle(simulator->windowTitle() + QLatin1Char(' ')
                                          + QString::fromStdString(transmitter->identity().serialNumber));
            simulator->placeBeside(*beside);
            simulator->show();
            beside = simulator.get();
        }
        return Form1;
    });
}
