// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/attach.h"

#include "platform/hid/controller.h"
#include "platform/hid/device.h"

#include <vector>

// Settles which attached HID device the program claims as its transmitter, and words the messages
// about devices and their link. A choice given as text becomes a DeviceChoice;
// IsTransmitterToClaim narrows the controller's list to devices that can be claimed now, and
// TransmitterToClaim picks one of them by that choice. ChosenTransmitter and OnClaimAmongSeveral
// are shared state read at each such decision, so both must be set before the first one.
bool IsTransmitter(const HidDevice &device)
{
    return IsTransmitter(device.Info());
}

bool IsTransmitter(const HidDeviceInfo &device)
{
    return device.vendorId == kTransmitterVendorId && device.productId == kTransmitterProductId;
}

namespace {

struct ChoiceForm {
    DeviceChoice::By by;
    QLatin1String prefix;
};

// Parsing and printing both use this table, so the two stay inverse. Any has no row because it has
// no prefix.
constexpr ChoiceForm kChoiceForms[] = {
    {DeviceChoice::By::SerialNumber, QLatin1String("serial:")},
    {DeviceChoice::By::Product, QLatin1String("product:")},
    {DeviceChoice::By::Port, QLatin1String("port:")},
};

QString Quoted(const std::string &text)
{
    return QLatin1Char('"') + QString::fromStdString(text) + QLatin1Char('"');
}

} // namespace

std::optional<DeviceChoice> ParseDeviceChoice(const QString &which)
{
    if (which.isEmpty())
        return DeviceChoice{};
    // The value must not be empty: "serial:SIM0001" gives SerialNumber with "SIM0001", while
    // "serial:" alone matches no form and is refused.
    for (const ChoiceForm &form : kChoiceForms) {
        if (which.startsWith(form.prefix) && which.size() > form.prefix.size())
            return DeviceChoice{form.by, which.mid(form.prefix.size()).toStdString()};
    }
    return std::nullopt;
}

QString DeviceChoiceText(const DeviceChoice &choice)
{
    for (const ChoiceForm &form : kChoiceForms) {
        if (form.by == choice.by)
            return form.prefix + QString::fromStdString(choice.value);
    }
    return {};
}

bool Picks(const DeviceChoice &choice, const HidDeviceInfo &device)
{
    // Checked before the choice, so a matching serial number or port on some other kind of device
    // never picks it.
    if (!IsTransmitter(device))
        return false;
    switch (choice.by) {
    case DeviceChoice::By::Any:
        return true;
    case DeviceChoice::By::SerialNumber:
        return device.serialNumber == choice.value;
    case DeviceChoice::By::Product:
        return device.product == choice.value;
    case DeviceChoice::By::Port:
        // An empty port means unknown, so it matches no choice, not even one with an empty value.
        return !device.port.empty() && device.port == choice.value;
    }
    return false;
}

// Returns an index into devices, and nothing only when no device matches. isFree is called only
// when several match, in list order up to the first free one.
std::optional<size_t> TransmitterToClaim(std::span<const HidDeviceInfo> devices, const DeviceChoice &choice,
                                         const std::function<bool(size_t)> &isFree)
{
    std::vector<size_t> picked;
    for (size_t i = 0; i < devices.size(); ++i) {
        if (Picks(choice, devices[i]))
            picked.push_back(i);
    }
    if (picked.empty())
        return std::nullopt;
    if (picked.size() == 1)
        return picked.front(); // claimed either way: nothing is opened to find out
    for (size_t i : picked) {
        if (isFree(i))
            return i;
    }
    // None is free: the first match is still the answer.
    return picked.front();
}

bool IsTransmitterToClaim(HidDeviceController &devices, int index)
{
    // The candidates: what may be claimed now, with their places in the controller's list.
    std::vector<HidDeviceInfo> candidates;
    // Maps a candidate's index to its controller index: with device 0 unplugged and 1 and 2
    // available, at is {1, 2}, so candidate 0 is device 1.
    std::vector<int> at;
    int attached = 0;
    for (int i = 0; i < devices.Count(); ++i) {
        const HidDevice &device = *devices.Device(i);
        if (!device.IsPluggedIn())
            continue;
        // Counted before the checked-out test, so the notice's number includes transmitters
        // already in use.
        attached += IsTransmitter(device) ? 1 : 0;
        if (!device.IsCheckedOut()) {
            candidates.push_back(device.Info());
            at.push_back(i);
        }
    }
    const std::optional<size_t> claimed = TransmitterToClaim(
        candidates, ChosenTransmitter, [&](size_t i) { return devices.Device(at[i])->OpensForReadWrite(); });
    if (!claimed || at[*claimed] != index)
        return false;
    // Reached only for the claimed index, so asking about the others raises no notice.
    if (ChosenTransmitter.by == DeviceChoice::By::Any && attached > 1 && OnClaimAmongSeveral)
        OnClaimAmongSeveral(ClaimAmongSeveralText(candidates[*claimed], attached));
    return true;
}

QString ClaimAmongSeveralText(const HidDeviceInfo &claimed, int attached)
{
    // Pads to four digits: 0x4D8 becomes "04D8".
    const auto hex = [](uint16_t id) { return QString::number(id, 16).toUpper().rightJustified(4, QLatin1Char('0')); };
    return QStringLiteral("%1 devices with the transmitter's IDs (%2:%3) are attached; claimed %4. To choose "
                          "one, give --device=serial:NUMBER, --device=product:NAME or --device=port:PATH; "
                          "--list-devices lists them.")
        .arg(QString::number(attached), hex(kTransmitterVendorId), hex(kTransmitterProductId), DeviceLine(claimed));
}

QString DeviceLine(const HidDeviceInfo &device)
{
    // Known text is quoted, so a device that calls itself unknown differs from one that gives
    // nothing.
    const auto told = [](const char *what, const std::string &text) {
        return text.empty() ? QStringLiteral("%1 unknown").arg(QLatin1String(what))
                            : QStringLiteral("%1 %2").arg(QLatin1String(what), Quoted(text));
    };
    // One arg() call fills all the places at once; with chained calls, a "%2" inside a device's
    // own strings would be replaced too.
    return QStringLiteral("%1  %2  %3  %4  %5")
        .arg(QString::fromStdString(device.path), told("port", device.port), told("serial", device.serialNumber),
             told("manufacturer", device.manufacturer), told("product", device.product));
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

// The pointers must not be null; an empty span does nothing.
void SetControlsEnabled(std::span<QWidget *const> controls, bool enabled)
{
    for (QWidget *control : controls)
        control->setEnabled(enabled);
}
