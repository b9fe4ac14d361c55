// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

class HidDevice;
class HidDeviceController;
struct HidDeviceInfo;

// The transmitter is known by these two IDs alone; other devices wear them too (hobby
// firmware on a shared vendor ID: relay boards, say).
constexpr uint16_t kTransmitterVendorId = 0x16C0;
constexpr uint16_t kTransmitterProductId = 0x05DF;
bool IsTransmitter(const HidDevice &device);
bool IsTransmitter(const HidDeviceInfo &device);
// Whether a device with the IDs can be the transmitter: its report descriptor has an output
// report without a report ID that holds the control report's data bytes (or the system does
// not tell). A relay board with feature reports only cannot, and gets no control report.
bool CanBeTheTransmitter(const HidDeviceInfo &device);
// Why a device with the IDs cannot be the transmitter, for people; empty when it can.
QString RefusalText(const HidDeviceInfo &device);

// Which device with the transmitter's IDs the program may claim (--device=WHICH).
struct DeviceChoice {
    enum class By {
        Any,          // "": any of them, the first free one
        SerialNumber, // "serial:S": the device whose serial number is S
        Product,      // "product:P": a device whose product string is P
        Port,         // "port:P": the device plugged into port P (HidDeviceInfo::port)
    } by
        = By::Any;
    std::string value; // UTF-8, compared exactly

    bool operator==(const DeviceChoice &) const = default;
};

// WHICH as the command line gives it: "" (any), "serial:S", "product:P" or "port:P", each
// with a value that is not empty. nullopt for anything else.
std::optional<DeviceChoice> ParseDeviceChoice(const QString &which);
// The form that gave the choice ("serial:S"; "" for any).
QString DeviceChoiceText(const DeviceChoice &choice);
// A device with the transmitter's IDs that the choice names, whether it can be the transmitter
// or not.
bool Names(const DeviceChoice &choice, const HidDeviceInfo &device);
// A device the choice names that can be the transmitter.
bool Picks(const DeviceChoice &choice, const HidDeviceInfo &device);
// Whether the choice picks any of these devices.
bool PicksAny(const DeviceChoice &choice, std::span<const HidDeviceInfo> devices);

// The choice of this run of the program, set from the command line before the window opens.
inline DeviceChoice ChosenTransmitter;

// Of these devices in list order, the one the program claims: the first transmitter that the
// choice picks and that is free (isFree(i): it opens for reading and writing, no other program
// holds it; where the probe is a device of the controller's, it keeps holding the device it
// found free, so that no other program can take it before it is claimed); when none of those
// is free, the first one it picks (which then shows "USB
// connected, no access" until it comes free). isFree is asked in list order, only until a free
// one is found, and not at all when the choice picks one device only. nullopt when it picks
// none.
std::optional<size_t> TransmitterToClaim(std::span<const HidDeviceInfo> devices, const DeviceChoice &choice,
                                         const std::function<bool(size_t)> &isFree);

// Whether the window claims the controller's device at this index, by TransmitterToClaim over
// the plugged-in devices that are not lent out, with ChosenTransmitter. When it does, and the
// choice is any while more than one device with the transmitter's IDs is plugged in,
// OnClaimAmongSeveral is told (ClaimAmongSeveralText); the program says it once.
bool IsTransmitterToClaim(HidDeviceController &devices, int index);
inline std::function<void(const QString &text)> OnClaimAmongSeveral;
// Told each claim (ClaimText) and a choice that picks none of the devices attached
// (NoMatchText), one line each.
inline std::function<void(const QString &text)> OnDeviceNotice;
// "3 devices with the transmitter's IDs (16C0:05DF) are attached; claimed /dev/hidraw2 ...",
// with how to choose another, one line.
QString ClaimAmongSeveralText(const HidDeviceInfo &claimed, int attached);

// The plugged-in devices of the controller with the transmitter's IDs, in list order.
std::vector<HidDeviceInfo> AttachedWithTheIds(const HidDeviceController &devices);
// Whether a free transmitter that the choice picks is there besides the claimed one (which has
// no access, say); it is held from now on, until the controller's next enumeration has claimed
// it or let it go.
bool AnotherTransmitterIsFree(HidDeviceController &devices);

// Whether two attachments are the same transmitter: the same serial number where both have
// one, otherwise the same port where both tell one, otherwise the same node.
bool SameTransmitter(const HidDeviceInfo &a, const HidDeviceInfo &b);
// How a transmitter is named to people: "SIM0001, port 1-3", "SIM0001" or "port 1-3"; its
// node when it tells neither.
QString TransmitterName(const HidDeviceInfo &device);
// The log line of a claim, "/dev/hidraw3: claimed SIM0002, port 1-3"; when it is another
// transmitter than the one held before (previous), ", in place of SIM0001: keying off" follows
// (the one before named by its serial number, or else its port, or else its node).
QString ClaimText(const HidDeviceInfo &claimed, const HidDeviceInfo *previous);
// What the window's title ends with when it names the transmitter: its serial number, or its
// port; empty when it tells neither.
QString TitleName(const HidDeviceInfo &device);
// "no device matches serial:NOPE; attached: /dev/hidraw0 (SIM0001, port 1-1), ...": a choice
// that picks none of the devices with the IDs attached; each device it names that cannot be
// the transmitter says why.
QString NoMatchText(const DeviceChoice &choice, std::span<const HidDeviceInfo> attached);

// One device on one line, for people: its path, port, serial number, manufacturer and
// product strings, each said to be unknown when the system does not tell it.
QString DeviceLine(const HidDeviceInfo &device);

inline const QString kUsbConnected = QStringLiteral("USB connected");
inline const QString kUsbConnectedNoAccess = QStringLiteral("USB connected, no access");
inline const QString kUsbConnectedNotResponding = QStringLiteral("USB connected, not responding");
inline const QString kUsbNotConnected = QStringLiteral("USB not connected");

// "USB connected"; "USB connected, no access" while the claimed transmitter could not be
// opened for reading and writing (nothing would reach it); "USB connected, not responding"
// while its reads keep failing, from a write it refused until a write goes through, or while
// its node was found gone and the list has not caught up.
QString ConnectedText(const HidDevice &transmitter);

// The operating controls are always switched together, in the order given.
void SetControlsEnabled(std::span<QWidget *const> controls, bool enabled);
