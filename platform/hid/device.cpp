// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/hid/device.h"

#include "platform/hid/controller.h"
#include "platform/hid/read_thread.h"

HidDevice::HidDevice(HidDeviceController &controller, HidBackend &backend, HidDeviceInfo info)
    : QObject(&controller), m_controller(controller), m_backend(backend), m_info(std::move(info))
{
}

HidDevice::~HidDevice()
{
    closeHandles();
}

bool HidDevice::IsReading() const
{
    return m_reader != nullptr;
}

HidLinkState HidDevice::LinkState() const
{
    if (!m_handle)
        return HidLinkState::NoAccess;
    if (m_readsFailing || m_writeFailed)
        return HidLinkState::NotResponding;
    return HidLinkState::Ok;
}

void HidDevice::SetDataEvent(HidDataEvent handler)
{
    m_onData = std::move(handler);
    if (!m_onData) {
        stopReader();
        return;
    }
    if (m_pluggedIn && m_checkedOut && !m_handle)
        openReadWrite();
    startReaderIfReady();
}

bool HidDevice::WriteFile(const void *buffer, uint32_t size, uint32_t &written)
{
    written = 0;
    if (!m_pluggedIn || !m_checkedOut)
        return false;
    if (!m_handle) {
        // Access may have been granted since the last attempt: then reports start flowing too.
        retryOpen();
        if (!m_handle)
            return false;
    }
    const int n = m_handle->write(static_cast<const uint8_t *>(buffer), size);
    setWriteFailed(n < 0 || uint32_t(n) != size);
    if (n < 0)
        return false;
    written = static_cast<uint32_t>(n);
    return true;
}

bool HidDevice::openReadWrite()
{
    m_handle = m_backend.open(m_info);
    return m_handle != nullptr;
}

// A claimed device without access is opened again when access may have come: on every
// device change, now and then while it lasts, and before a write.
void HidDevice::retryOpen()
{
    if (m_handle || !m_pluggedIn || !m_checkedOut)
        return;
    const HidLinkState before = LinkState();
    if (!openReadWrite())
        return;
    startReaderIfReady();
    linkStateMayHaveChanged(before);
}

void HidDevice::startReaderIfReady()
{
    if (m_reader || !m_onData || !m_handle || !m_pluggedIn || !m_checkedOut)
        return;
    m_reader = std::make_unique<HidReadThread>(
        m_handle,
        [this](const uint8_t *data, uint16_t size) {
            if (m_writeFailed)
                setWriteFailed(false); // it reports: it is there
            // A copy: the handler may cause this device to be checked in while it runs.
            const HidDataEvent handler = m_onData;
            if (handler)
                handler(this, 0, data, size); // the transmitter has no numbered reports
        },
        [this](bool failing, int forMs) { readsFailing(failing, forMs); });
}

// A failing read may mean the device has gone or been replaced although no notification
// came (or it was merged with the one that brought the device back): the list is looked at
// again at once. A device that is still listed and keeps failing is not responding.
void HidDevice::readsFailing(bool failing, int forMs)
{
    const HidLinkState before = LinkState();
    m_readsFailing = failing && forMs >= kNotRespondingAfterMs;
    if (!failing)
        m_writeFailed = false; // the device answers again
    linkStateMayHaveChanged(before);
    // Once the list knows it has gone, its failing reads have nothing more to tell.
    if (failing && m_pluggedIn)
        m_controller.recheck(); // may check this device in and delete it: nothing after this
}

void HidDevice::setWriteFailed(bool failed)
{
    const HidLinkState before = LinkState();
    m_writeFailed = failed;
    linkStateMayHaveChanged(before);
}

void HidDevice::linkStateMayHaveChanged(HidLinkState before)
{
    if (LinkState() != before)
        m_controller.linkStateChanged(this);
}

void HidDevice::stopReader()
{
    if (m_reader) {
        m_reader->stopAndWait();
        m_reader.reset();
    }
}

void HidDevice::closeHandles()
{
    stopReader();
    m_handle.reset();
    m_readsFailing = false;
    m_writeFailed = false;
}
