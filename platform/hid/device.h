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
using HidDataEvent = std::function<void(HidDevice *HidDev, uint8_t ReportID, const uint8_t *Data,
                                        uint16_t Size)>;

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

    // Stores the handler, then starts the reader if the device is plugged in, checked out,
    // can be opened for reading and writing, and has no reader yet.
    void SetDataEvent(HidDataEvent handler);

    // Writes size bytes (report ID first) synchronously. Opens the device on first use while
    // it is plugged in and checked out. False when it cannot be opened or refuses the write.
    bool WriteFile(const void *buffer, uint32_t size, uint32_t &written);

private:
    friend class HidDeviceController;
    HidDevice(HidBackend &backend, HidDeviceInfo info, QObject *parent);

    bool openReadWrite();
    void startReaderIfReady();
    void stopReader();
    void closeHandles();

    HidBackend &m_backend;
    HidDeviceInfo m_info;
    bool m_pluggedIn = true;
    bool m_checkedOut = false;
    HidDataEvent m_onData;
    std::shared_ptr<HidHandle> m_handle;
    std::unique_ptr<HidReadThread> m_reader;
};
