// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// USB HID devices emulated under umockdev, as the kernel presents them: sysfs entries for
// the USB device, its interface, the hid device and its hidraw node, a device node, and
// uevents when they come and go. Real hidapi and real libudev work against them, so the
// program's own HID backend can be tested unchanged.
//
// The test binary must run under umockdev-wrapper (the preload library), and the testbed
// must be created before the first hidapi call or udev monitor of the process (so a
// window under test is constructed after it). It must also outlive every handle opened on
// its devices.
//
// umockdev delivers uevents to each udev monitor of the process as datagrams and aborts the
// process when a monitor's queue is full (net.unix.max_dgram_qlen, often 10): let the event
// loop run between bursts of more than a few plug-ins or pull-outs.
//
// Each node's pty is made here, not by the testbed: umockdev 0.17.16 keeps every pty it has
// made in a table that removing a device does not clear, and refuses (aborts) to make a node
// under a name it has used before. So a node can be plugged in again under its old name.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;

// The open file descriptions of a node that one handle of the program's backend holds: the
// claim (the descriptor that holds the lock), one that only reads and one that only writes.
constexpr int kOpensPerHandle = 3;

// What a device is: its IDs, its name and its report descriptor.
struct HidDeviceModel {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string manufacturer;
    std::string product;
    std::vector<uint8_t> reportDescriptor;
    std::string serialNumber; // empty: the device has none

    // The DRM transmitter, 16C0:05DF: no report IDs, 3-byte input and output reports; with
    // this serial number.
    static HidDeviceModel transmitter(std::string serialNumber = {});
    // Another device on the transmitter's IDs, 16C0:05DF, with another product string: a USB
    // relay board of hobby firmware, with a feature report only.
    static HidDeviceModel relayBoard();
    // A keyboard, 046D:C31C, with two top-level collections (keys and media keys).
    static HidDeviceModel keyboard();
    // Another device on the transmitter's vendor ID, 16C0:05DC.
    static HidDeviceModel otherProduct();
};

// One emulated device. The device side (what the firmware and the kernel would do) runs on
// umockdev's worker thread; every member is safe to call from any thread.
class EmulatedHidDevice {
public:
    ~EmulatedHidDevice();
    EmulatedHidDevice(const EmulatedHidDevice &) = delete;
    EmulatedHidDevice &operator=(const EmulatedHidDevice &) = delete;

    const HidDeviceModel &model() const;
    // The hidraw node as hidapi lists it, e.g. "/dev/hidraw0".
    const std::string &devnode() const;
    // The sysfs path of the hidraw device.
    const std::string &syspath() const;
    // The port path of its USB device, e.g. "1-3": the same when plugged back into the same port.
    std::string port() const;
    // The sysfs name of the parent hid device, e.g. "0003:16C0:05DF.0002": its number counts
    // the attachments of the testbed, so it differs for every plug-in, even on the same node.
    const std::string &attachment() const;

    // Queues one input report (its data bytes; the transmitter has no report IDs) for
    // the program; it is returned by one read. Like a real node, a report is lost when
    // nobody has the device open: then false.
    bool sendInputReport(std::vector<uint8_t> data);
    // Every write that reached the device, exactly as the program wrote it (report ID
    // first), oldest first.
    std::vector<std::vector<uint8_t>> writes() const;
    // Called on the worker thread after each accepted write, with the bytes as written
    // (a model of the firmware; it may call sendInputReport).
    void setWriteHandler(std::function<void(const std::vector<uint8_t> &)> handler);
    // false: opening the node fails with EACCES, as for a user the udev rules give no
    // access to, while the node is there. Handles open already keep working.
    void setAccessible(bool accessible);
    // Called once, on the opening thread, when the node is next opened, before the open goes
    // on: a test's way to change the device at that very moment (pull it out, say).
    void beforeNextOpen(std::function<void()> action);
    // How many opens of the node have been refused so far (by any device on the node).
    int refusedOpens() const;
    // Open file descriptions of the node (a handle of our backend holds kOpensPerHandle).
    int openCount() const;
    bool isPluggedIn() const;

    // Faults of a device that stays listed (a link that died without the device going).
    // true: the node polls readable and every read fails with EIO, as a hidraw node does when
    // the transfers to its device fail; queued reports wait. false: reads work again.
    void setReadsFailing(bool failing);
    // true: every write fails with EIO and nothing reaches the device (writes() keeps only
    // the accepted ones). Open handles and new opens are not affected otherwise.
    void setWritesFailing(bool failing);

    struct State; // what the device side shares with the worker thread

private:
    friend class UmockdevHidBed;
    explicit EmulatedHidDevice(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

// The testbed: creates it, plugs devices in and pulls them out.
class UmockdevHidBed {
public:
    UmockdevHidBed();
    ~UmockdevHidBed();
    UmockdevHidBed(const UmockdevHidBed &) = delete;
    UmockdevHidBed &operator=(const UmockdevHidBed &) = delete;

    // Whether the process runs under the preload library (otherwise nothing is emulated).
    static bool preloaded();

    // Adds a device with all its sysfs entries and sends the "add" uevents. Each device
    // gets nodes of its own; numbers are never reused.
    EmulatedHidDevice &plugIn(const HidDeviceModel &model);
    EmulatedHidDevice &plugInTransmitter() { return plugIn(HidDeviceModel::transmitter()); }
    // Which node a device plugged back in gets.
    enum class Node {
        New,  // one of its own (as when other devices took the old one meanwhile)
        Same, // the one it had (/dev/hidrawN, /sys/class/hidraw/hidrawN), as the kernel gives
              // it back when nothing took it meanwhile
    };
    // A pulled-out device's model plugged in again into the same USB port, under a new parent
    // hid device with a higher number.
    EmulatedHidDevice &plugBackIn(EmulatedHidDevice &pulledOut, Node node = Node::New);

    // How a pull-out reaches the program besides the failing handles.
    enum class Removal {
        Announced, // the "remove" uevents go out
        Silent,    // no uevent at all (a lost or never sent notification)
    };
    // When the handles that are open on a pulled-out device see their hang-up.
    enum class HangUp {
        Now,   // as the kernel does it
        Later, // only on hangUp(): their reads just time out until then
    };

    // In the kernel's order as a program sees it: requests on open handles fail from now
    // on, the "remove" uevents go out (children first; none when Silent), the sysfs entries
    // and the node vanish, and open handles see a hang-up. The object stays valid (for
    // writes()).
    void pullOut(EmulatedHidDevice &device, Removal removal = Removal::Announced, HangUp hangUp = HangUp::Now);
    // The hang-up that pullOut left for later.
    void hangUp(EmulatedHidDevice &device);
    // A "change" uevent for the hidraw node, as udev sends when it has applied a rule to it
    // (after setAccessible, say).
    void announceChange(EmulatedHidDevice &device);
    // The "remove" uevents of a Silent pull-out, late: children first, as they would have
    // gone then. umockdev's sender builds a uevent from the device's sysfs entry, so the
    // entries that are gone are put back for the moment (their uevent files and subsystem
    // links only: no node, nothing a program's list would show) and taken away again.
    void announceRemoval(EmulatedHidDevice &device);

    // A quick USB reset: the device is pulled out (announced) and plugged back in on the same
    // node at once; the "remove" and the "add" uevents are all sent before this returns. The
    // new attachment is returned; the old object stays valid, pulled out.
    EmulatedHidDevice &replug(EmulatedHidDevice &device, HangUp hangUp = HangUp::Now);

private:
    EmulatedHidDevice &attach(const HidDeviceModel &model, unsigned node, unsigned port);

    UMockdevTestbed *m_testbed = nullptr;
    std::vector<std::unique_ptr<EmulatedHidDevice>> m_devices;
    unsigned m_nextNumber = 0;     // nodes and USB ports: a new device gets new ones
    unsigned m_nextAttachment = 0; // hid devices and USB device numbers: every attachment
};
