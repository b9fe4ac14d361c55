// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QObject>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One HID device as the system lists it. An entry is identified by its path, IDs and
// attachment together: a node reused by another device, or by the same device plugged in
// again, is a new device.
struct HidDeviceInfo {
    std::string path;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    // Changes with every attachment, even when the node keeps its path: a transmitter that
    // dropped off the bus and came back must be opened anew, its old handles are dead.
    std::string attachment;

    // What the device says of itself (UTF-8), each empty when it says nothing. Read with the
    // list; no part of the entry's identity.
    std::string serialNumber;
    std::string manufacturer;
    std::string product;
    // Where it is plugged in, the same for whatever device is plugged into that socket again:
    // on Linux the USB port path of its USB device ("1-2.3": bus 1, port 2 of the root hub,
    // port 3 of the hub there). Empty where the system does not tell (see
    // SystemHidBackendTellsPorts).
    std::string port;
    // The data bytes of the output report without a report ID that the device takes, as its
    // report descriptor says (read without opening the device): 0 when it takes none (feature
    // reports only, say, or numbered reports only). kNotTold where the system does not tell.
    static constexpr int kNotTold = -1;
    int outputReportBytes = kNotTold;

    bool operator==(const HidDeviceInfo &other) const
    {
        return path == other.path && vendorId == other.vendorId && productId == other.productId
            && attachment == other.attachment;
    }
};

// A device opened for reading and writing. read() may run on a reader thread while
// write() runs on the GUI thread; implementations keep the two apart.
class HidHandle {
public:
    virtual ~HidHandle() = default;
    // Waits at most timeoutMs for one input report and copies its data bytes (those that
    // follow the report ID) into buf. Returns their count, 0 on time-out, -1 on failure.
    virtual int read(uint8_t *buf, size_t size, int timeoutMs) = 0;
    // Writes one output report, report ID first. Returns the bytes written or -1.
    virtual int write(const uint8_t *data, size_t size) = 0;
    // Whether the handle may be written to again after a write failed. False where a write that
    // timed out stays pending in the system, to go out whenever the device takes it: only
    // closing the handle cancels it.
    virtual bool keepsAfterFailedWrite() const { return true; }
    // Where it does not keep: cancels such a pending write at once, before anything else is
    // done with the handle (stopping its reader takes a while, and the device could take the
    // report meanwhile). The handle writes nothing more; it still reads until it is closed.
    // On the thread that writes.
    virtual void cancelPendingWrite() {}
};

// Why a device could not be opened for reading and writing.
enum class HidOpenFailure {
    NoAccess, // its node is there and refuses this user, or another program holds it (one of
              // ours that claimed it, or any that opened it for itself alone)
    Gone,     // its node is gone, or no device stands behind it: the list is out of date
};

// A device opened for reading and writing, or why it could not be.
struct HidOpened {
    std::unique_ptr<HidHandle> handle;
    HidOpenFailure failure = HidOpenFailure::NoAccess; // when handle is nullptr
};

// Where devices come from: a list of the present HID devices, a way to open one, and a
// signal whenever the system says that device nodes changed (of any kind, possibly none
// of them HID: the controller compares lists itself).
class HidBackend : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~HidBackend() override = default;

    // False when the system's HID services could not be set up: no list, no notifications.
    virtual bool available() const = 0;
    // The present HID devices, each with what it says of itself and, where the system tells,
    // its port.
    virtual std::vector<HidDeviceInfo> enumerate() = 0;
    // nullptr when the device cannot be opened for reading and writing. While the handle
    // lives, the device is held: another program's open through a backend of this program
    // fails as for a lack of access (on Linux an advisory lock on the node, which programs
    // that do not ask for it ignore; on Windows the first open asks for the device alone).
    virtual std::unique_ptr<HidHandle> open(const HidDeviceInfo &device) = 0;
    // The same, telling why there is no handle. A backend that cannot tell takes every
    // failure for a lack of access.
    virtual HidOpened tryOpen(const HidDeviceInfo &device) { return {open(device)}; }

signals:
    void devicesChanged();
};

// The backend of this platform (hidapi, with the system's device notifications).
std::unique_ptr<HidBackend> CreateSystemHidBackend();
// Whether that backend tells each device's port (HidDeviceInfo::port): true on Linux. Windows
// names a device by an interface path that does not say where it is plugged in.
bool SystemHidBackendTellsPorts();
