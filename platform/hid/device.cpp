#include "platform/hid/device.h"

#include "platform/hid/read_thread.h"

HidDevice::HidDevice(HidBackend &backend, HidDeviceInfo info, QObject *parent)
    : QObject(parent), m_backend(backend), m_info(std::move(info))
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
        if (!openReadWrite())
            return false;
        startReaderIfReady();
    }
    const int n = m_handle->write(static_cast<const uint8_t *>(buffer), size);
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

void HidDevice::startReaderIfReady()
{
    if (m_reader || !m_onData || !m_handle || !m_pluggedIn || !m_checkedOut)
        return;
    m_reader = std::make_unique<HidReadThread>(m_handle, [this](const uint8_t *data, uint16_t size) {
        // A copy: the handler may cause this device to be checked in while it runs.
        const HidDataEvent handler = m_onData;
        if (handler)
            handler(this, 0, data, size); // the transmitter has no numbered reports
    });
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
}
