// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/attach.h"

#include "link/reports.h"
#include "platform/hid/controller.h"
#include "platform/hid/device.h"

#include <QStringList>

#include <algorithm>
#include <vector>

// Decides which attached HID device the window claims, and words what people are told about it. A
// device has to pass three tests in turn: the two IDs, the operator's choice, and the size of its
// output report. TransmitterToClaim applies them to a plain list and gets its probe for free
// devices from the caller, so it needs no controller. IsTransmitterToClaim and
// AnotherTransmitterIsFree build that list from the controller, translate list positions back to
// controller indices, and read the shared ChosenTransmitter. The text functions take device
// details and return strings, without opening a device.
bool IsTransmitter(const HidDevice &device)
{
    return IsTransmitter(device.Info());
}

bool IsTransmitter(const HidDeviceInfo &device)
{
    return device.vendorId == kTransmitterVendorId && device.productId == kTransmitterProductId;
}

bool CanBeTheTransmitter(const HidDeviceInfo &device)
{
    // A size that is not told passes, since nothing speaks against the device. Otherwise the limit
    // is the four bytes of the control report less its report ID: 3 data bytes pass, 2 do not.
    return device.outputReportBytes == HidDeviceInfo::kNotTold || device.outputReportBytes >= kControlReportDataBytes;
}

QString RefusalText(const HidDeviceInfo &device)
{
    if (CanBeTheTransmitter(device))
        return {};
    return QStringLiteral("not the transmitter: it takes no output report of %1 bytes")
        .arg(QString::number(kControlReportDataBytes));
}

namespace {

struct ChoiceForm {
    DeviceChoice::By by;
    QLatin1String prefix;
};

// Both the parser and DeviceChoiceText read this table, so a form added here is understood and
// written alike. By::Any has no row, as its form is the empty string.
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
    for (const ChoiceForm &form : kChoiceForms) {
        // The size must exceed the prefix, so "serial:" alone is refused, while "serial:SIM0001"
        // gives the value "SIM0001". The prefix is compared with regard to case.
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
    // By::Any ends here, and ParseDeviceChoice turns the empty text back into it.
    return {};
}

bool Picks(const DeviceChoice &choice, const HidDeviceInfo &device)
{
    return Names(choice, device) && CanBeTheTransmitter(device);
}

bool PicksAny(const DeviceChoice &choice, std::span<const HidDeviceInfo> devices)
{
    return std::any_of(devices.begin(), devices.end(), [&](const HidDeviceInfo &d) { return Picks(choice, d); });
}

bool Names(const DeviceChoice &choice, const HidDeviceInfo &device)
{
    // The IDs come first, so a foreign device that happens to share the serial number, product or
    // port is not named.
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
        // An empty port means that it was not told, so it matches no choice, not even one with an
        // empty value.
        return !device.port.empty() && device.port == choice.value;
    }
    return false;
}

std::optional<size_t> TransmitterToClaim(std::span<const HidDeviceInfo> devices, const DeviceChoice &choice,
                                         const std::function<bool(size_t)> &isFree)
{
    // Holds positions in devices rather than copies, because both isFree and the caller count in
    // that list.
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
    return picked.front();
}

bool IsTransmitterToClaim(HidDeviceController &devices, int index)
{
    // The candidates: what may be claimed now, with their places in the controller's list.
    std::vector<HidDeviceInfo> candidates;
    // Skipped devices make the two lists differ: with device 0 unplugged, 1 lent out and 2
    // available, candidates has one entry and at[0] is 2.
    std::vector<int> at;
    int attached = 0;
    for (int i = 0; i < devices.Count(); ++i) {
        const HidDevice &device = *devices.Device(i);
        if (!device.IsPluggedIn())
            continue;
        // Counted before the check for lent-out devices, so that one already checked out still
        // counts towards "several" in the notice.
        attached += IsTransmitter(device) ? 1 : 0;
        if (!device.IsCheckedOut()) {
            candidates.push_back(device.Info());
            at.push_back(i);
        }
    }
    const std::optional<size_t> claimed = TransmitterToClaim(
        candidates, ChosenTransmitter, [&](size_t i) { return devices.Device(at[i])->OpensForReadWrite(); });
    // An empty result has to be ruled out before it is dereferenced. The whole list is judged
    // again on each call, and only the index of the picked device gets true.
    if (!claimed || at[*claimed] != index)
        return false;
    if (ChosenTransmitter.by == DeviceChoice::By::Any && attached > 1 && OnClaimAmongSeveral)
        OnClaimAmongSeveral(ClaimAmongSeveralText(candidates[*claimed], attached));
    return true;
}

QString ClaimAmongSeveralText(const HidDeviceInfo &claimed, int attached)
{
    // IDs are padded to four digits: 0x05DF would otherwise read "5DF".
    const auto hex = [](uint16_t id) { return QString::number(id, 16).toUpper().rightJustified(4, QLatin1Char('0')); };
    // One arg() call fills all the places at once, so a "%1" inside a device's own strings is not
    // taken for a place to fill.
    return QStringLiteral("%1 devices with the transmitter's IDs (%2:%3) are attached; claimed %4. To choose "
                          "one, give --device=serial:NUMBER, --device=product:NAME or --device=port:PATH; "
                          "--list-devices lists them.")
        .arg(QString::number(attached), hex(kTransmitterVendorId), hex(kTransmitterProductId), DeviceLine(claimed));
}

std::vector<HidDeviceInfo> AttachedWithTheIds(const HidDeviceController &devices)
{
    std::vector<HidDeviceInfo> attached;
    for (int i = 0; i < devices.Count(); ++i) {
        const HidDevice &device = *devices.Device(i);
        if (device.IsPluggedIn() && IsTransmitter(device))
            attached.push_back(device.Info());
    }
    return attached;
}

bool AnotherTransmitterIsFree(HidDeviceController &devices)
{
    std::vector<HidDeviceInfo> candidates;
    std::vector<int> at;
    for (int i = 0; i < devices.Count(); ++i) {
        const HidDevice &device = *devices.Device(i);
        if (device.IsPluggedIn() && !device.IsCheckedOut()) {
            candidates.push_back(device.Info());
            at.push_back(i);
        }
    }
    // With several candidates the one found free is probed a second time below; that second look
    // matters when none was free and the first was returned regardless.
    const auto isFree = [&](size_t i) { return devices.Device(at[i])->OpensForReadWrite(); };
    const std::optional<size_t> next = TransmitterToClaim(candidates, ChosenTransmitter, isFree);
    // The one device picked is claimed without a look: here it must be free to count.
    return next && isFree(*next);
}

bool SameTransmitter(const HidDeviceInfo &a, const HidDeviceInfo &b)
{
    // Two serial numbers settle it whatever the ports say: SIM0001 moved from port 1-1 to 1-3 is
    // still the same transmitter.
    if (!a.serialNumber.empty() && !b.serialNumber.empty())
        return a.serialNumber == b.serialNumber;
    // With a serial number on one side only, they count as different even on the same port.
    if (a.serialNumber.empty() != b.serialNumber.empty())
        return false;
    if (!a.port.empty() && !b.port.empty())
        return a.port == b.port;
    // Reached when neither has a serial number and at least one does not tell its port.
    return a.path == b.path;
}

QString TransmitterName(const HidDeviceInfo &device)
{
    QStringList parts;
    if (!device.serialNumber.empty())
        parts << QString::fromStdString(device.serialNumber);
    if (!device.port.empty())
        parts << QStringLiteral("port ") + QString::fromStdString(device.port);
    if (parts.isEmpty())
        parts << QString::fromStdString(device.path);
    return parts.join(QStringLiteral(", "));
}

namespace {

// The one thing that tells a transmitter: its serial number, or else its port, or else its node.
QString ShortName(const HidDeviceInfo &device)
{
    if (!device.serialNumber.empty())
        return QString::fromStdString(device.serialNumber);
    return TransmitterName(device); // "port 1-3", or the node
}

} // namespace

QString ClaimText(const HidDeviceInfo &claimed, const HidDeviceInfo *previous)
{
    QString text = QStringLiteral("%1: claimed %2").arg(QString::fromStdString(claimed.path), TransmitterName(claimed));
    // A null previous means there is nothing to compare with, so the line ends after the name.
    if (previous && !SameTransmitter(claimed, *previous))
        text += QStringLiteral(", in place of %1: keying off").arg(ShortName(*previous));
    return text;
}

QString TitleName(const HidDeviceInfo &device)
{
    if (!device.serialNumber.empty())
        return QString::fromStdString(device.serialNumber);
    return QString::fromStdString(device.port);
}

QString NoMatchText(const DeviceChoice &choice, std::span<const HidDeviceInfo> attached)
{
    QStringList items;
    for (const HidDeviceInfo &device : attached) {
        // TransmitterName would fall back to the path here, which already stands in front of the
        // bracket.
        const bool nameless = device.serialNumber.empty() && device.port.empty();
        QString item = QString::fromStdString(device.path) + QStringLiteral(" (")
            + (nameless ? QStringLiteral("no serial number") : TransmitterName(device));
        // A device can match the choice and still be listed here, because Picks also asks for the
        // report size; the reason keeps the line from seeming to contradict itself.
        if (!CanBeTheTransmitter(device))
            item += QStringLiteral(", ") + RefusalText(device);
        items << item + QLatin1Char(')');
    }
    return QStringLiteral("no device matches %1; attached: %2")
        .arg(DeviceChoiceText(choice), items.join(QStringLiteral(", ")));
}

QString DeviceLine(const HidDeviceInfo &device)
{
    // Quotes set a told value apart from the bare word "unknown", even if a device's string is
    // itself "unknown".
    const auto told = [](const char *what, const std::string &text) {
        return text.empty() ? QStringLiteral("%1 unknown").arg(QLatin1String(what))
                            : QStringLiteral("%1 %2").arg(QLatin1String(what), Quoted(text));
    };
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

void SetControlsEnabled(std::span<QWidget *const> controls, bool enabled)
{
    // Each pointer is used without a check, so the span must hold no null.
    for (QWidget *control : controls)
        control->setEnabled(enabled);
}
