// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/attach.h"

#include "platform/hid/device.h"

bool IsTransmitter(const HidDevice &device)
{
    return device.VendorID() == kTransmitterVendorId && device.ProductID() == kTransmitterProductId;
}

QString ConnectedText(const HidDevice &transmitter)
{
    switch (transmitter.LinkState()) {
    case HidLinkState::NoAccess:
        return kUsbConnectedNoAccess;
    case HidLinkState::NotResponding:
        return kUsbConnectedNotResponding;
    case HidLinkState::Ok:
        break;
    }
    return kUsbConnected;
}

void SetControlsEnabled(std::span<QWidget *const> controls, bool enabled)
{
    for (QWidget *control : controls)
        control->setEnabled(enabled);
}
