// SPDX-License-Identifier: GPL-3.0-or-later
#include "demo/transmitter_model.h"

#include "link/attach.h"

#include <QMetaObject>
#include <QString>
#include <algorithm>
#include <mutex>
#include <string>

// Where the device's write handler leaves reports for the model. The handler may run on any
// thread while the model is being destroyed; the lock keeps the model alive while a report is
// posted to it, and a report posted to a model that is gone is dropped by Qt.
struct TransmitterModel::Inbox {
    std::mutex mutex;
    TransmitterModel *model = nullptr;
};

TransmitterModel::TransmitterModel(SimulatedHidBackend &backend, QObject *parent)
    : QObject(parent), m_backend(backend), m_identity(SimulatedTransmitterIdentity(1)),
      m_inbox(std::make_shared<Inbox>()), m_timer(this)
{
    m_inbox->model = this;
    connect(&m_timer, &QTimer::timeout, this, &TransmitterModel::tick);
    connect(&m_backend, &HidBackend::devicesChanged, this, &TransmitterModel::checkDevice);
}

TransmitterModel::~TransmitterModel()
{
    {
        std::lock_guard lock(m_inbox->mutex);
        m_inbox->model = nullptr;
    }
    if (m_device)
        m_device->setWriteHandler(nullptr);
}

SimulatedHidDevice &TransmitterModel::plugIn()
{
    SimulatedHidDevice &device = m_backend.plugIn(kTransmitterVendorId, kTransmitterProductId, m_identity);
    attach(&device);
    return device;
}

void TransmitterModel::pullOut()
{
    if (m_device && m_device->isPluggedIn())
        m_backend.pullOut(*m_device);
    checkDevice();
}

void TransmitterModel::attach(SimulatedHidDevice *device)
{
    if (m_device)
        m_device->setWriteHandler(nullptr);
    m_device = device ? device->shared_from_this() : nullptr;
    if (m_device) {
        m_device->setWriteHandler([inbox = m_inbox, device](const std::vector<uint8_t> &report) {
            std::lock_guard lock(inbox->mutex);
            if (TransmitterModel *model = inbox->model) {
                QMetaObject::invokeMethod(
                    model, [model, device, report] { model->received(device, report); }, Qt::QueuedConnection);
            }
        });
    }
    m_connected = !m_device || !m_device->isPluggedIn(); // makes checkDevice() announce the new device
    checkDevice();
}

std::vector<uint8_t> TransmitterModel::statusReport() const
{
    return {static_cast<uint8_t>(m_word), static_cast<uint8_t>(m_word >> 8),
            static_cast<uint8_t>(((m_word >> 16) & 0x3F) | (m_onAir ? 0x80 : 0x00))};
}

void TransmitterModel::setReportInterval(std::chrono::milliseconds interval)
{
    m_interval = interval;
    m_timer.stop();
    checkDevice();
}

// Anything but a 4-byte report with ID 0 is not a control report and is ignored.
void TransmitterModel::received(SimulatedHidDevice *from, const std::vector<uint8_t> &report)
{
    if (from != m_device.get() || report.size() != m_lastControl.size() || report[0] != 0)
        return;
    std::copy(report.begin(), report.end(), m_lastControl.begin());
    ++m_controlReports;
    m_word = (uint32_t(report[3] & 0x3F) << 16) | (uint32_t(report[2]) << 8) | report[1];
    m_usb = (report[3] & 0x40) != 0;
    m_onAir = (report[3] & 0x80) != 0;
    sendStatus();
    emit stateChanged();
}

void TransmitterModel::sendStatus()
{
    if (!reporting())
        return;
    m_device->sendInputReport(statusReport());
    ++m_statusReports;
}

void TransmitterModel::tick()
{
    checkDevice();
    sendStatus();
}

// Runs the periodic reports while the followed device is plugged in, and tells when it came
// or went.
void TransmitterModel::checkDevice()
{
    const bool pluggedIn = m_device && m_device->isPluggedIn();
    if (pluggedIn && m_interval.count() > 0) {
        if (!m_timer.isActive())
            m_timer.start(m_interval);
    } else {
        m_timer.stop();
    }
    if (pluggedIn != m_connected) {
        m_connected = pluggedIn;
        emit stateChanged();
    }
}

SimulatedHidDevice::Identity SimulatedTransmitterIdentity(int n)
{
    return {QStringLiteral("SIM%1").arg(n, 4, 10, QLatin1Char('0')).toStdString(), "drm-tx-control demo",
            "Simulated DRM transmitter", "1-" + std::to_string(n)};
}
