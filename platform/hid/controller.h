// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "platform/hid/backend.h"
#include "platform/hid/device.h"

#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

// Keeps the list of present HID devices, tells its owner when the list changed, and lends
// devices out. Lives on the GUI thread; every event it raises runs there. Its devices tell it
// of themselves through HidDeviceListener only.
class HidDeviceController : public QObject, private HidDeviceListener {
    Q_OBJECT
public:
    // backend == nullptr: the system's own backend, owned by the controller. Otherwise the
    // caller keeps ownership and keeps the backend alive longer than the controller.
    explicit HidDeviceController(QObject *parent = nullptr, HidBackend *backend = nullptr);
    ~HidDeviceController() override;

    // Raised once after creation (from the event loop, whatever is attached), and then
    // whenever the list of HID devices has changed.
    std::function<void(QObject *Sender)> OnDeviceChange;
    // Raised by Enumerate for each plugged-in device; returning false stops the enumeration.
    std::function<bool(HidDevice *HidDev, int Idx)> OnEnumerate;
    // Raised when a lent-out device's LinkState() changes (access came, reads stopped or
    // started working again, a write failed).
    std::function<void(HidDevice *HidDev)> OnDeviceStateChange;

    // A lent-out device without access is tried again this often while it lasts.
    static constexpr int kAccessRetryMs = 1000;

    // Visits the plugged-in devices in list order; returns how many were visited. Afterwards
    // a device that is not lent out holds no handles (see HidDevice::OpensForReadWrite).
    int Enumerate();
    // Sets dev to nullptr, then lends out the device at index if it is not lent out already.
    bool CheckOutByIndex(HidDevice *&dev, int index);
    // Stops the device's reader and waits for it, closes its handles, and takes it back:
    // kept in the list while plugged in, deleted otherwise. Sets dev to nullptr.
    void CheckIn(HidDevice *&dev);

    // From now on device changes are ignored (the owner is being destroyed).
    void BeginDestroy() { m_destroying = true; }

    int Count() const { return static_cast<int>(m_devices.size()); }
    HidDevice *Device(int index) const { return m_devices.at(index).get(); }

private:
    void deviceChangeMessage(bool first);
    bool updateList();
    void linkStateChanged(HidDevice &device) override;
    void mayHaveGone(HidDevice &) override { deviceChangeMessage(false); }
    void retryAccess();
    void updateAccessRetry();

    std::unique_ptr<HidBackend> m_ownBackend;
    HidBackend *m_backend;
    std::vector<std::unique_ptr<HidDevice>> m_devices;
    bool m_destroying = false;
    bool m_handling = false;
    bool m_recheck = false;
    QTimer m_accessRetry; // runs only while a lent-out device has no access
};
