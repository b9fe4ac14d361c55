// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "platform/hid/backend.h"

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>

class HidDevice;
class HidReadThread;

// Input-report handler: the device, the report ID, the data bytes after it and their count.
using HidDataEvent = std::function<void(HidDevice *HidDev, uint8_t ReportID, const uint8_t *Data, uint16_t Size)>;

// How the link to a claimed device stands, as far as the program can tell.
enum class HidLinkState {
    Ok,
    NoAccess,      // it could not be opened for reading and writing at the last attempt
    NotResponding, // its reads have kept failing for a while, a write failed since the last one
                   // that worked, or its node was gone at the last attempt to open it
};

// What a device tells whoever keeps the list it belongs to. The device knows nothing more of
// its keeper: the dependency runs from the list to the devices.
class HidDeviceListener {
public:
    // The device's LinkState() changed.
    virtual void linkStateChanged(HidDevice &device) = 0;
    // A read, write or open failed in a way that may mean the device has gone although the
    // list still has it. The list is looked at again (at once, or right after the device
    // change that is being handled); its owner may check the device in meanwhile, which
    // deletes it when it has gone.
    virtual void mayHaveGone(HidDevice &device) = 0;

protected:
    ~HidDeviceListener() = default;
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
    // Whether the device could be claimed and used now: it opens for reading and writing.
    // False while another program holds it, while this user has no access, or when it has
    // gone. The handles it opened are kept, and with them the hold on the device, so that
    // no other program takes it between this look and the claim: the controller lets them go
    // at the end of the enumeration unless the device was claimed in it. A device lent out
    // here tells whether it has its handles.
    bool OpensForReadWrite();

    // Stores the handler, then starts the reader if the device is plugged in, checked out,
    // can be opened for reading and writing, and has no reader yet. An open that finds the
    // node gone makes the list be looked at again (see HidDeviceListener::mayHaveGone).
    void SetDataEvent(HidDataEvent handler);

    // Writes size bytes (report ID first) synchronously. Opens the device on first use while
    // it is plugged in and checked out. False when it cannot be opened or refuses the write.
    // A write that fails makes the list be looked at again: the device may be checked in and
    // deleted before this returns (see HidDeviceListener::mayHaveGone).
    bool WriteFile(const void *buffer, uint32_t size, uint32_t &written);

    // Every input report read from any device is numbered, in the order the readers read
    // them: the number of the latest one read so far, and, while the data handler runs, the
    // number of the report it was given. A report numbered above a value taken at some
    // moment was read after that moment.
    static uint64_t ReportsReadSoFar();
    uint64_t HandedOverReport() const { return m_handedOver; }

    // Reads keep failing this long before the device counts as not responding.
    static constexpr int kNotRespondingAfterMs = 1000;

private:
    friend class HidDeviceController;
    HidDevice(HidDeviceListener &listener, HidBackend &backend, HidDeviceInfo info, QObject *parent);

    bool openReadWrite();
    bool retryOpen();
    void startReaderIfReady();
    void stopReader();
    void closeHandles();
    void letGoUnlessClaimed();
    void readsFailing(bool failing, int forMs);
    void writeFailed();
    void linkStateMayHaveChanged(HidLinkState before);
    void lookAtTheListAgain(HidLinkState before);

    HidDeviceListener &m_listener;
    HidBackend &m_backend;
    HidDeviceInfo m_info;
    bool m_pluggedIn = true;
    bool m_checkedOut = false;
    bool m_readsFailing = false;                             // for kNotRespondingAfterMs or longer
    bool m_writeFailed = false;                              // until a write works or the device is given back
    HidOpenFailure m_openFailure = HidOpenFailure::NoAccess; // while there is no handle
    uint64_t m_handedOver = 0;
    HidDataEvent m_onData;
    std::shared_ptr<HidHandle> m_handle;
    std::unique_ptr<HidReadThread> m_reader;
};
