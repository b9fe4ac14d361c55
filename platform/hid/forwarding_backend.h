// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A backend seen through another, for stand-ins that watch, slow or hold back what goes
// through a real or simulated backend: the same list, the same notifications and the same
// opens, with each handle given to wrap() before the opener gets it.
#include "platform/hid/backend.h"

#include <memory>
#include <utility>
#include <vector>

class ForwardingBackend : public HidBackend {
public:
    explicit ForwardingBackend(HidBackend &inner) : m_inner(inner)
    {
        connect(&inner, &HidBackend::devicesChanged, this, &HidBackend::devicesChanged);
    }
    bool available() const override { return m_inner.available(); }
    std::vector<HidDeviceInfo> enumerate() override { return m_inner.enumerate(); }
    std::unique_ptr<HidHandle> open(const HidDeviceInfo &device) override { return tryOpen(device).handle; }
    HidOpened tryOpen(const HidDeviceInfo &device) override
    {
        HidOpened opened = m_inner.tryOpen(device);
        if (opened.handle)
            opened.handle = wrap(std::move(opened.handle));
        return opened;
    }

protected:
    // The handle the opener gets in place of the inner backend's.
    virtual std::unique_ptr<HidHandle> wrap(std::unique_ptr<HidHandle> handle) = 0;

private:
    HidBackend &m_inner;
};

// A handle that passes every call on to the one it holds; a stand-in overrides what it changes.
class ForwardingHandle : public HidHandle {
public:
    explicit ForwardingHandle(std::unique_ptr<HidHandle> inner) : m_inner(std::move(inner)) {}
    int read(uint8_t *buf, size_t size, int timeoutMs) override { return m_inner->read(buf, size, timeoutMs); }
    int write(const uint8_t *data, size_t size) override { return m_inner->write(data, size); }
    bool keepsAfterFailedWrite() const override { return m_inner->keepsAfterFailedWrite(); }
    void cancelPendingWrite() override { m_inner->cancelPendingWrite(); }

private:
    std::unique_ptr<HidHandle> m_inner;
};
