// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "link/reports.h"
#include "platform/hid/simulated_backend.h"

#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <memory>

// A stand-in for the transmitter's firmware, working on a simulated HID device. It takes the
// 4-byte control report (report ID 0 first) at any time, tunes to its frequency word, takes the
// sideband from bit 6 and stays on the air while bit 7 is set. It answers every control report
// with a status report and sends one every reportInterval() on its own.
//
// The model follows one device at a time. Pulling the device out stops the reports but keeps
// what the transmitter holds, as with a transmitter on its own supply whose USB cable is
// pulled; the next device it is given carries on from there.
//
// Writes may arrive on any thread; they are handed over to the model's thread, where its state
// lives. Its accessors and signal belong to that thread.
class TransmitterModel : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDefaultReportInterval{100};

    // The backend must outlive the model.
    explicit TransmitterModel(SimulatedHidBackend &backend, QObject *parent = nullptr);
    ~TransmitterModel() override;

    // Plugs a new transmitter (the program's vendor and product ID, and the identity below)
    // into the backend and follows it.
    SimulatedHidDevice &plugIn();
    // What the transmitters it plugs in from now on say of themselves and where they are
    // plugged in: by default those of the demo's first transmitter, so that the one transmitter
    // plugged in again is the same one.
    void setIdentity(SimulatedHidDevice::Identity identity) { m_identity = std::move(identity); }
    const SimulatedHidDevice::Identity &identity() const { return m_identity; }
    // Pulls the followed device out of the backend (nothing happens without one).
    void pullOut();
    // Follows this device from now on; nullptr follows none.
    void attach(SimulatedHidDevice *device);

    SimulatedHidDevice *device() const { return m_device.get(); }
    // A device is followed and the model has not seen it pulled out: status reports go out.
    bool reporting() const { return m_connected; }

    uint32_t frequencyWord() const { return m_word; }
    bool usb() const { return m_usb; }
    bool onAir() const { return m_onAir; }
    // The latest control report accepted (all zero before the first) and how many were.
    ControlReportBytes lastControlReport() const { return m_lastControl; }
    uint64_t controlReportsReceived() const { return m_controlReports; }
    uint64_t statusReportsSent() const { return m_statusReports; }
    // The status report the transmitter sends now: its word and, in bit 7 of byte 2, on air.
    std::vector<uint8_t> statusReport() const;

    // Zero: no reports of its own, only the answers to control reports.
    void setReportInterval(std::chrono::milliseconds interval);
    std::chrono::milliseconds reportInterval() const { return m_interval; }

signals:
    // The transmitter's settings, its last control report or its connection changed.
    void stateChanged();

private:
    struct Inbox;
    void received(SimulatedHidDevice *from, const std::vector<uint8_t> &report);
    void sendStatus();
    void tick();
    void checkDevice();

    SimulatedHidBackend &m_backend;
    SimulatedHidDevice::Identity m_identity;
    std::shared_ptr<Inbox> m_inbox;
    std::shared_ptr<SimulatedHidDevice> m_device;
    bool m_connected = false;
    QTimer m_timer;
    std::chrono::milliseconds m_interval = kDefaultReportInterval;

    uint32_t m_word = 0;
    bool m_usb = false;
    bool m_onAir = false;
    ControlReportBytes m_lastControl{};
    uint64_t m_controlReports = 0;
    uint64_t m_statusReports = 0;
};

// The identity of the demo's n-th simulated transmitter (from 1): serial number "SIM000n",
// port "1-n", the same manufacturer and product strings for all.
SimulatedHidDevice::Identity SimulatedTransmitterIdentity(int n);
