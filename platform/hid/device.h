// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "platform/hid/backend.h"

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>

class HidDevice;
class HidDeviceController;
class HidReadThread;

// Input-report handler: the device, the report ID, the data bytes after it and their count.
using HidDataEvent = std::function<void(HidDevice *HidDev, uint8_t ReportID, const uint8_t *Data, uint16_t Size)>;

// How the link to a claimed device stands, as far as the program can tell.
enum class HidLinkState {
    Ok,
    NoAccess,      // it could not be opened for reading and writing at the last attempt
    NotResponding, // its reads have kept failing for a while, or the last write failed
};

// One HID device in the controller's list. The controller owns it; a program holds it only
// between CheckOutByIndex and CheckIn.
class HidDevice : public QObject {
    Q_OBJECT
public:
    ~HidDevice() override;

    uint16_t VendorID() const { return m_info.vendorId; }
    uint16_t ProductID() const { return m_info.productId; }
    const HidDeviceInfo &Info() const { return m_info; }
    bool IsPluggedIn() const { return m_pluggedIn; }
    bool IsCheckedOut() const { return m_checkedOut; }
    // Whether the last attempt to open the device for reading and writing succeeded.
    bool HasReadWriteAccess() const { return m_handle != nullptr; }
    bool IsReading() const;
    HidLinkState LinkState() const;

    // Stores the handler, then starts the reader if the device is plugged in, checked out,
    // can be opened for reading and writing, and has no reader yet.
    void SetDataEvent(HidDataEvent handler);

    // Writes size bytes (report ID first) synchronously. Opens the device on first use while
    // it is plugged in and checked out. False when it cannot be opened or refuses the write.
    bool WriteFile(const void *buffer, uint32_t size, uint32_t &written);

    // Reads keep failing this long before the device counts as not responding.
    static constexpr int kNotRespondingAfterMs = 1000;

private:
    friend class HidDeviceController;
    HidDevice(HidDeviceController &controller, HidBackend &backend, HidDeviceInfo info);

    bool openReadWrite();
    void retryOpen();
    void startReaderIfReady();
    void stopReader();
    void closeHandles();
    void readsFailing(bool failing, int forMs);
    void setWriteFailed(bool failed);
    void linkStateMayHaveChanged(HidLinkState before);

    HidDeviceController &m_controller;
    HidBackend &m_backend;
    HidDeviceInfo m_info;
    bool m_pluggedIn = true;
    bool m_checkedOut = false;
    bool m_readsFailing = false; // for kNotRespondingAfterMs or longer
    bool m_writeFailed = false;
    HidDataEvent m_onData;
    std::shared_ptr<HidHandle> m_handle;
    std::unique_ptr<HidReadThread> m_reader;
};
