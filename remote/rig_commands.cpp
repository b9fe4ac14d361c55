// SPDX-License-Identifier: GPL-3.0-or-later
#include "remote/rig_commands.h"

#include "link/reports.h"

uint32_t LinkStateRigCommands::frequencyWord() const
{
    return ReportedFrequency;
}

bool LinkStateRigCommands::usb() const
{
    // Bit 0x40 of control report byte 3 holds the sideband: set is USB, clear is LSB.
    return (ControlReport[3] & 0x40) != 0;
}

bool LinkStateRigCommands::keyed() const
{
    return KeyingOn == 1;
}
