// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

class HidDevice;
class HidDeviceController;
struct HidDeviceInfo;

// The transmitter is known by these two IDs alone; other devices wear them too (hobby
// firmware on a shared vendor ID: relay boards, say).
constexpr uint16_t kTransmitterVendorId = 0x16C0;
constexpr uint16_t kTransmitterProductId = 0x05DF;
bool IsTransmitter(const HidDevice &device);
bool IsTransmitter(const HidDeviceInfo &device);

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
// A transmitter (by its IDs) that the choice picks.
bool Picks(const DeviceChoice &choice, const HidDeviceInfo &device);

// The choice of this run of the program, set from the command line before the window opens.
inline DeviceChoice ChosenTransmitter;

// Of these devices in list order, the one the program claims: the first transmitter that the
// choice picks and that is free (isFree(i): it opens for reading and writing, no other program
// holds it); when none of those is free, the first one it picks (which then shows "USB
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
// "3 devices with the transmitter's IDs (16C0:05DF) are attached; claimed /dev/hidraw2 ...",
// with how to choose another, one line.
QString ClaimAmongSeveralText(const HidDeviceInfo &claimed, int attached);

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
