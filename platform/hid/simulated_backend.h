// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "platform/hid/backend.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// A HID device that exists only in memory. Safe to use from any thread. What it keeps is
// bounded, so that a long run (the demo under a flood of commands) costs no more memory than
// a short one.
// What a simulated device says of itself and where it is plugged in (see HidDeviceInfo).
struct SimulatedHidIdentity {
    std::string serialNumber;
    std::string manufacturer;
    std::string product;
    std::string port;
    int outputReportBytes = HidDeviceInfo::kNotTold; // as its report descriptor would say
};

class SimulatedHidDevice : public std::enable_shared_from_this<SimulatedHidDevice> {
public:
    // Input reports waiting to be read, as in a hidraw node's queue: when it is full, a new
    // report drops the oldest.
    static constexpr size_t kInputQueueLength = 64;
    // The writes that writes() keeps, the latest ones.
    static constexpr size_t kWriteHistoryLength = 1024;

    using Identity = SimulatedHidIdentity;

    SimulatedHidDevice(std::string path, uint16_t vendorId, uint16_t productId, std::string attachment,
                       Identity identity = {});

    const std::string &path() const { return m_path; }
    const std::string &attachment() const { return m_attachment; }
    uint16_t vendorId() const { return m_vendorId; }
    uint16_t productId() const { return m_productId; }
    const Identity &identity() const { return m_identity; }

    // Queues one input report (the data bytes that follow the report ID) for whoever has
    // the device open; like a real node, a report that nobody has open is lost.
    void sendInputReport(std::vector<uint8_t> data);
    // The buffers written to the device, as handed over (report ID first), oldest first: all
    // of them, or the latest kWriteHistoryLength.
    std::vector<std::vector<uint8_t>> writes() const;
    // How many writes the device has taken in all.
    uint64_t writeCount() const;
    // false: the device cannot be opened for reading and writing.
    void setAccessible(bool accessible);
    // true: reads on open handles fail at once (a dead link: the device is still listed),
    // writes are refused. Handles stay open.
    void setReadsFail(bool fail);
    void setWritesFail(bool fail);
    bool isOpen() const;
    bool isPluggedIn() const;
    // Input reports queued and not read yet.
    size_t pendingInputReports() const;
    // Input reports made as they are read, beyond what the queue holds: a read that finds the
    // queue empty takes the next report from source at once, so that a reader never waits
    // for the device. Once source has none (nullopt) it is dropped and reads wait as before.
    // It runs on the reading thread with the device locked: it must not call the device.
    void setInputSource(std::function<std::optional<std::vector<uint8_t>>()> source);
    // Called on the writing thread after each successful write (a model of the firmware).
    void setWriteHandler(std::function<void(const std::vector<uint8_t> &)> handler);
    // Called once, on the opening thread, when the device is next opened, before the open
    // goes on (a test's way to change the device at that very moment).
    void beforeNextOpen(std::function<void()> action);

private:
    friend class SimulatedHidBackend;
    friend class SimulatedHidHandle;
    HidOpened open();
    void unplug(bool hangUp);
    void hangUp();
    void closeOne();
    int read(uint8_t *buf, size_t size, int timeoutMs);
    int write(const uint8_t *data, size_t size);

    const std::string m_path;
    const std::string m_attachment;
    const uint16_t m_vendorId;
    const uint16_t m_productId;
    const Identity m_identity;
    mutable std::mutex m_mutex;
    std::condition_variable m_inputReady;
    std::deque<std::vector<uint8_t>> m_input;
    std::deque<std::vector<uint8_t>> m_writes;
    uint64_t m_writeCount = 0;
    std::function<void(const std::vector<uint8_t> &)> m_writeHandler;
    std::function<std::optional<std::vector<uint8_t>>()> m_inputSource;
    std::function<void()> m_beforeOpen;
    bool m_accessible = true;
    bool m_readsFail = false;
    bool m_writesFail = false;
    bool m_pluggedIn = true;
    bool m_hungUp = false; // open handles see that it is gone
    int m_openHandles = 0;
};

// Devices plugged in and pulled out by a test or the demo. Each change is announced the way
// the system announces one: later, through the event loop of the backend's thread.
class SimulatedHidBackend : public HidBackend {
    Q_OBJECT
public:
    explicit SimulatedHidBackend(QObject *parent = nullptr);
    ~SimulatedHidBackend() override;

    // When the handles open on a pulled-out device see that it is gone.
    enum class HangUp {
        Now,   // their reads fail at once, as the kernel does it
        Later, // only on hangUp(): their reads just time out until then (writes fail)
    };

    SimulatedHidDevice &plugIn(uint16_t vendorId, uint16_t productId, SimulatedHidDevice::Identity identity = {});
    // announce false: the system's notification never comes (it was lost or merged).
    void pullOut(SimulatedHidDevice &device, bool announce = true, HangUp hangUp = HangUp::Now);
    // The hang-up that pullOut left for later.
    void hangUp(SimulatedHidDevice &device);
    // Pulls the device out and plugs the same model in again on the same path and port, announced as
    // one change (both events in one look at the list, as after a quick USB reset). The new
    // attachment is returned; the old object stays valid, pulled out.
    SimulatedHidDevice &replug(SimulatedHidDevice &device);
    // false: behave as if the system's HID services could not be set up.
    void setAvailable(bool available);

    bool available() const override;
    std::vector<HidDeviceInfo> enumerate() override;
    std::unique_ptr<HidHandle> open(const HidDeviceInfo &device) override;
    HidOpened tryOpen(const HidDeviceInfo &device) override;

private:
    void announce();

    mutable std::mutex m_mutex;
    std::list<std::shared_ptr<SimulatedHidDevice>> m_devices;   // plugged in
    std::list<std::shared_ptr<SimulatedHidDevice>> m_pulledOut; // kept: references stay valid
    unsigned m_nextNumber = 0;
    unsigned m_nextAttachment = 0;
    bool m_available = true;
};
