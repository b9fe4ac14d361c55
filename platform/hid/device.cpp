// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/hid/device.h"

#include "platform/hid/read_thread.h"

#include <QPointer>

HidDevice::HidDevice(HidDeviceListener &listener, HidBackend &backend, HidDeviceInfo info, QObject *parent)
    : QObject(parent), m_listener(listener), m_backend(backend), m_info(std::move(info))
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
    if (!m_handle) {
        // A node that was gone is no question of access: the list is looked at again.
        return m_openFailure == HidOpenFailure::Gone ? HidLinkState::NotResponding : HidLinkState::NoAccess;
    }
    if (m_readsFailing || m_writeFailed)
        return HidLinkState::NotResponding;
    return HidLinkState::Ok;
}

bool HidDevice::OpensForReadWrite()
{
    if (m_checkedOut || m_handle)
        return m_handle != nullptr;
    return m_pluggedIn && openReadWrite();
}

// A device that was found free in an enumeration and not claimed in it is nobody's again.
void HidDevice::letGoUnlessClaimed()
{
    if (!m_checkedOut && m_handle)
        closeHandles();
}

uint64_t HidDevice::ReportsReadSoFar()
{
    return HidReadThread::reportsReadSoFar();
}

void HidDevice::SetDataEvent(HidDataEvent handler)
{
    m_onData = std::move(handler);
    if (!m_onData) {
        stopReader();
        return;
    }
    if (m_pluggedIn && m_checkedOut && !m_handle && !openReadWrite() && m_openFailure == HidOpenFailure::Gone) {
        m_listener.mayHaveGone(*this); // may check this device in and delete it: nothing after this
        return;
    }
    startReaderIfReady();
}

bool HidDevice::WriteFile(const void *buffer, uint32_t size, uint32_t &written)
{
    written = 0;
    if (!m_pluggedIn || !m_checkedOut)
        return false;
    // Access may have been granted since the last attempt: then reports start flowing too.
    if (!m_handle && !retryOpen())
        return false; // this device may be deleted by now
    const int n = m_handle->write(static_cast<const uint8_t *>(buffer), size);
    if (n >= 0)
        written = static_cast<uint32_t>(n);
    if (n >= 0 && written == size) {
        const HidLinkState before = LinkState();
        m_writeFailed = false;
        linkStateMayHaveChanged(before);
        return true;
    }
    writeFailed(); // may check this device in and delete it: nothing after this
    return n >= 0;
}

bool HidDevice::openReadWrite()
{
    HidOpened opened = m_backend.tryOpen(m_info);
    m_handle = std::move(opened.handle);
    m_openFailure = opened.failure;
    return m_handle != nullptr;
}

// A claimed device without a handle is opened again when access may have come: on every
// device change, now and then while it lasts, and before a write. False when it still has
// none; when its node was gone the list is looked at again, and the device may be deleted
// by the time this returns.
bool HidDevice::retryOpen()
{
    if (m_handle)
        return true;
    if (!m_pluggedIn || !m_checkedOut)
        return false;
    const HidLinkState before = LinkState();
    if (openReadWrite()) {
        startReaderIfReady();
        linkStateMayHaveChanged(before);
        return true;
    }
    if (m_openFailure == HidOpenFailure::Gone)
        lookAtTheListAgain(before); // may check this device in and delete it: nothing after this
    else
        linkStateMayHaveChanged(before);
    return false;
}

void HidDevice::startReaderIfReady()
{
    if (m_reader || !m_onData || !m_handle || !m_pluggedIn || !m_checkedOut)
        return;
    m_reader = std::make_unique<HidReadThread>(
        m_handle,
        [this](const uint8_t *data, uint16_t size, uint64_t number) {
            // A copy: the handler may cause this device to be checked in while it runs.
            const HidDataEvent handler = m_onData;
            m_handedOver = number;
            if (handler)
                handler(this, 0, data, size); // the transmitter has no numbered reports
        },
        [this](bool failing, int forMs) { readsFailing(failing, forMs); });
}

// A failing read may mean the device has gone or been replaced although no notification
// came (or it was merged with the one that brought the device back): the list is looked at
// again at once. A device that is still listed and keeps failing is not responding. Reads
// that work again say nothing about writes: a refused write still counts until one works.
void HidDevice::readsFailing(bool failing, int forMs)
{
    const HidLinkState before = LinkState();
    m_readsFailing = failing && forMs >= kNotRespondingAfterMs;
    // Once the list knows it has gone, its failing reads have nothing more to tell.
    if (failing && m_pluggedIn)
        lookAtTheListAgain(before); // may check this device in and delete it: nothing after this
    else
        linkStateMayHaveChanged(before);
}

// A refused write counts until a write works. Where a failed write may still be pending in
// the system (it timed out, and would go out whenever the device takes it), it is cancelled
// first of all, before the reader is stopped (which takes up to a read's time-out and a report
// handler, time enough for the device to take the report); then the handles are closed and the
// device is opened anew, as for an attachment. Like a failing read, a failing write may mean that the
// device has gone: the list is looked at again.
void HidDevice::writeFailed()
{
    const HidLinkState before = LinkState();
    m_writeFailed = true;
    if (!m_handle->keepsAfterFailedWrite()) {
        m_handle->cancelPendingWrite();
        stopReader();
        m_handle.reset();
        m_readsFailing = false;
        if (openReadWrite())
            startReaderIfReady();
    }
    if (m_pluggedIn)
        lookAtTheListAgain(before); // may check this device in and delete it: nothing after this
    else
        linkStateMayHaveChanged(before);
}

void HidDevice::linkStateMayHaveChanged(HidLinkState before)
{
    if (LinkState() != before)
        m_listener.linkStateChanged(*this);
}

// The list first: a device that has gone is given back (and deleted), and how its link stood
// no longer matters; one that is still there then tells of its link state.
void HidDevice::lookAtTheListAgain(HidLinkState before)
{
    const QPointer<HidDevice> self(this);
    m_listener.mayHaveGone(*this);
    if (self)
        linkStateMayHaveChanged(before);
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
    m_openFailure = HidOpenFailure::NoAccess;
}
