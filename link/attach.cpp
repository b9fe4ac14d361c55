#include "link/attach.h"

#include "platform/hid/device.h"

bool IsTransmitter(const HidDevice &device)
{
    return device.VendorID() == kTransmitterVendorId && device.ProductID() == kTransmitterProductId;
}

QString ConnectedText(const HidDevice &transmitter)
{
    return transmitter.HasReadWriteAccess() ? kUsbConnected : kUsbConnectedNoAccess;
}

void SetControlsEnabled(std::span<QWidget *const> controls, bool enabled)
{
    for (QWidget *control : controls)
        control->setEnabled(enabled);
}
