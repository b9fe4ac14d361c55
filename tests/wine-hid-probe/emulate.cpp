// SPDX-License-Identifier: GPL-3.0-or-later
// Linux side of the wine HID probe: an emulated transmitter under umockdev, then the given
// commands (wine ones) in its environment; at the end, what reached the device.
#include "umockdev_transmitter.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char **argv)
{
    if (!UmockdevHidBed::preloaded()) {
        std::puts("not preloaded");
        return 2;
    }
    UmockdevHidBed bed;
    EmulatedHidDevice &tx = bed.plugInTransmitter();
    std::printf("emulated %s (%s)\n", tx.devnode().c_str(), tx.syspath().c_str());
    std::fflush(stdout);
    int rc = 0;
    for (int i = 1; i < argc; ++i) {
        std::printf("$ %s\n", argv[i]);
        std::fflush(stdout);
        rc = std::system(argv[i]);
        std::printf("-> %d\n", rc);
        std::fflush(stdout);
    }
    std::printf("writes seen by the device: %zu, open count %d\n", tx.writes().size(), tx.openCount());
    for (const std::vector<uint8_t> &write : tx.writes()) {
        for (uint8_t byte : write)
            std::printf(" %02X", byte);
        std::printf("\n");
    }
    return 0;
}
