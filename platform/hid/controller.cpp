// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/hid/controller.h"

#include <QMetaObject>
#include <algorithm>

HidDeviceController::HidDeviceController(QObject *parent, HidBackend *backend) : QObject(parent), m_backend(backend)
{
    if (!m_backend) {
        m_ownBackend = CreateSystemHidBackend();
        m_backend = m_ownBackend.get();
    }
    connect(m_backend, &HidBackend::devicesChanged, this, [this] {
        // A rule that grants access changes no list, only the node ("change"): any
        // notification is a chance that access came.
        retryAccess();
        deviceChangeMessage(false);
    });
    m_accessRetry.setInterval(kAccessRetryMs);
    connect(&m_accessRetry, &QTimer::timeout, this, &HidDeviceController::retryAccess);
    // The first notification, handled as soon as the event loop runs.
    QMetaObject::invokeMethod(
        this, [this] { deviceChangeMessage(true); }, Qt::QueuedConnection);
}

HidDeviceController::~HidDeviceController()
{
    m_destroying = true;
    m_accessRetry.stop();
    disconnect(m_backend, nullptr, this, nullptr);
    m_devices.clear(); // each device stops its reader and closes its handles
}

void HidDeviceController::deviceChangeMessage(bool first)
{
    if (m_destroying || !m_backend->available())
        return;
    if (m_handling) {
        // Not dropped: looked at again once the current one has been handled.
        m_recheck = true;
        return;
    }
    m_handling = true;
    struct Reset {
        bool &flag;
        ~Reset() { flag = false; }
    } reset{m_handling};
    bool raise = updateList() || first;
    do {
        m_recheck = false;
        if (raise && OnDeviceChange)
            OnDeviceChange(this);
        raise = m_recheck && !m_destroying && updateList();
    } while (raise);
    updateAccessRetry();
}

void HidDeviceController::linkStateChanged(HidDevice &device)
{
    updateAccessRetry();
    if (!m_destroying && OnDeviceStateChange)
        OnDeviceStateChange(&device);
}

void HidDeviceController::retryAccess()
{
    if (m_destroying)
        return;
    // By index: a state change handler, or a look at the list after a node was found gone,
    // may change the list.
    for (int i = 0; i < Count(); ++i)
        m_devices[i]->retryOpen();
    updateAccessRetry();
}

void HidDeviceController::updateAccessRetry()
{
    const bool waiting = !m_destroying && std::any_of(m_devices.begin(), m_devices.end(), [](const auto &d) {
        return d->m_checkedOut && d->m_pluggedIn && !d->m_handle;
    });
    if (waiting && !m_accessRetry.isActive())
        m_accessRetry.start();
    else if (!waiting)
        m_accessRetry.stop();
}

// Brings the list in line with the present devices. True when the owner must look:
// a device came or went, or a lent-out device that vanished still waits to be checked in.
bool HidDeviceController::updateList()
{
    const std::vector<HidDeviceInfo> present = m_backend->enumerate();
    auto isPresent = [&](const HidDeviceInfo &info) {
        return std::find(present.begin(), present.end(), info) != present.end();
    };
    bool changed = false;
    for (auto it = m_devices.begin(); it != m_devices.end();) {
        HidDevice &device = **it;
        if (device.m_pluggedIn && !isPresent(device.m_info)) {
            device.m_pluggedIn = false;
            changed = true;
        }
        if (!device.m_pluggedIn && !device.m_checkedOut) {
            it = m_devices.erase(it);
            continue;
        }
        if (!device.m_pluggedIn)
            changed = true; // waits to be checked in
        ++it;
    }
    for (const HidDeviceInfo &info : present) {
        const bool known = std::any_of(m_devices.begin(), m_devices.end(),
                                       [&](const auto &d) { return d->m_pluggedIn && d->m_info == info; });
        if (!known) {
            m_devices.emplace_back(new HidDevice(*this, *m_backend, info, this));
            changed = true;
        }
    }
    return changed;
}

int HidDeviceController::Enumerate()
{
    int visited = 0;
    for (int i = 0; i < Count(); ++i) {
        HidDevice *device = m_devices[i].get();
        if (!device->m_pluggedIn)
            continue;
        ++visited;
        if (OnEnumerate && !OnEnumerate(device, i))
            break;
    }
    // What was opened to find a free device and not claimed is let go.
    for (const auto &device : m_devices)
        device->letGoUnlessClaimed();
    return visited;
}

bool HidDeviceController::CheckOutByIndex(HidDevice *&dev, int index)
{
    dev = nullptr;
    if (index < 0 || index >= Count() || m_devices[index]->m_checkedOut)
        return false;
    HidDevice *device = m_devices[index].get();
    device->m_checkedOut = true;
    dev = device;
    device->startReaderIfReady();
    updateAccessRetry();
    return true;
}

void HidDeviceController::CheckIn(HidDevice *&dev)
{
    HidDevice *device = dev;
    if (!device)
        return;
    device->closeHandles();
    device->m_checkedOut = false;
    device->m_onData = nullptr;
    if (!device->m_pluggedIn) {
        auto it = std::find_if(m_devices.begin(), m_devices.end(), [&](const auto &d) { return d.get() == device; });
        if (it != m_devices.end())
            m_devices.erase(it);
    }
    dev = nullptr;
    updateAccessRetry();
}
