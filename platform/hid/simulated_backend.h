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
#include <string>
#include <vector>

// A HID device that exists only in memory. Safe to use from any thread.
class SimulatedHidDevice : public std::enable_shared_from_this<SimulatedHidDevice> {
public:
    SimulatedHidDevice(std::string path, uint16_t vendorId, uint16_t productId, std::string attachment);

    const std::string &path() const { return m_path; }
    const std::string &attachment() const { return m_attachment; }
    uint16_t vendorId() const { return m_vendorId; }
    uint16_t productId() const { return m_productId; }

    // Queues one input report (the data bytes that follow the report ID) for whoever has
    // the device open; like a real node, a report that nobody has open is lost.
    void sendInputReport(std::vector<uint8_t> data);
    // Every buffer written to the device, as handed over (report ID first).
    std::vector<std::vector<uint8_t>> writes() const;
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
    // Called on the writing thread after each successful write (a model of the firmware).
    void setWriteHandler(std::function<void(const std::vector<uint8_t> &)> handler);

private:
    friend class SimulatedHidBackend;
    friend class SimulatedHidHandle;
    std::unique_ptr<HidHandle> open();
    void unplug();
    void closeOne();
    int read(uint8_t *buf, size_t size, int timeoutMs);
    int write(const uint8_t *data, size_t size);

    const std::string m_path;
    const std::string m_attachment;
    const uint16_t m_vendorId;
    const uint16_t m_productId;
    mutable std::mutex m_mutex;
    std::condition_variable m_inputReady;
    std::deque<std::vector<uint8_t>> m_input;
    std::vector<std::vector<uint8_t>> m_writes;
    std::function<void(const std::vector<uint8_t> &)> m_writeHandler;
    bool m_accessible = true;
    bool m_readsFail = false;
    bool m_writesFail = false;
    bool m_pluggedIn = true;
    int m_openHandles = 0;
};

// Devices plugged in and pulled out by a test or the demo. Each change is announced the way
// the system announces one: later, through the event loop of the backend's thread.
class SimulatedHidBackend : public HidBackend {
    Q_OBJECT
public:
    explicit SimulatedHidBackend(QObject *parent = nullptr);
    ~SimulatedHidBackend() override;

    SimulatedHidDevice &plugIn(uint16_t vendorId, uint16_t productId);
    // announce false: the system's notification never comes (it was lost or merged).
    void pullOut(SimulatedHidDevice &device, bool announce = true);
    // Pulls the device out and plugs the same model in again on the same path, announced as
    // one change (both events in one look at the list, as after a quick USB reset). The new
    // attachment is returned; the old object stays valid, pulled out.
    SimulatedHidDevice &replug(SimulatedHidDevice &device);
    // false: behave as if the system's HID services could not be set up.
    void setAvailable(bool available);

    bool available() const override;
    std::vector<HidDeviceInfo> enumerate() override;
    std::unique_ptr<HidHandle> open(const HidDeviceInfo &device) override;

private:
    void announce();

    mutable std::mutex m_mutex;
    std::list<std::shared_ptr<SimulatedHidDevice>> m_devices;   // plugged in
    std::list<std::shared_ptr<SimulatedHidDevice>> m_pulledOut; // kept: references stay valid
    unsigned m_nextNumber = 0;
    unsigned m_nextAttachment = 0;
    bool m_available = true;
};
