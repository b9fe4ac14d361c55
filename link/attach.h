// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QString>
#include <QWidget>
#include <cstdint>
#include <span>

class HidDevice;

// The transmitter is known by these two IDs alone.
constexpr uint16_t kTransmitterVendorId = 0x16C0;
constexpr uint16_t kTransmitterProductId = 0x05DF;
bool IsTransmitter(const HidDevice &device);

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
