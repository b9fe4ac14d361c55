// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the hidapi backends of every system share: the library's process-wide set-up, a
// device handle that reads and writes at the same time, and the list of devices.
#include "platform/hid/backend.h"

#include <hidapi/hidapi.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace hidapi {

// hid_init() sets up process-wide state, and hid_exit() tears it down for everyone: keep
// it up while any backend lives.
class Library {
public:
    Library()
    {
        std::lock_guard lock(mutex());
        if (users()++ == 0)
            initialised() = hid_init() == 0;
        m_ok = initialised();
    }
    ~Library()
    {
        std::lock_guard lock(mutex());
        if (--users() == 0 && initialised()) {
            hid_exit();
            initialised() = false;
        }
    }
    Library(const Library &) = delete;
    Library &operator=(const Library &) = delete;

    bool ok() const { return m_ok; }

private:
    static std::mutex &mutex()
    {
        static std::mutex m;
        return m;
    }
    static int &users()
    {
        static int n = 0;
        return n;
    }
    static bool &initialised()
    {
        static bool b = false;
        return b;
    }
    bool m_ok = false;
};

// hidapi handles must not be shared between threads, and the reader thread reads while the
// GUI thread writes. So the device is opened twice: one handle only reads, the other only
// writes, and a write never waits for a read's time-out.
class Handle : public HidHandle {
public:
    Handle(hid_device *reader, hid_device *writer) : m_reader(reader), m_writer(writer) {}
    ~Handle() override
    {
        hid_close(m_reader);
        hid_close(m_writer);
    }

    // Both handles, or nullptr (and none left open) when either cannot be had.
    static std::unique_ptr<HidHandle> open(const char *path)
    {
        hid_device *reader = hid_open_path(path);
        if (!reader)
            return nullptr;
        hid_device *writer = hid_open_path(path);
        if (!writer) {
            hid_close(reader);
            return nullptr;
        }
        return std::make_unique<Handle>(reader, writer);
    }

    int read(uint8_t *buf, size_t size, int timeoutMs) override
    {
        // No numbered reports: hidapi hands over the data bytes alone (on Windows it drops
        // the report ID 0 that the system puts in front).
        const int n = hid_read_timeout(m_reader, buf, size, timeoutMs);
        return n < 0 ? -1 : n;
    }

    int write(const uint8_t *data, size_t size) override
    {
        // Windows writes whole reports: hidapi pads a shorter one with zeros to the device's
        // report length and counts the padding. Of the caller's bytes, all went out.
        const int n = hid_write(m_writer, data, size);
        return n < 0 ? -1 : int(std::min(size_t(n), size));
    }

private:
    hid_device *const m_reader;
    hid_device *const m_writer;
};

// A backend on hidapi: the library set up while it lives, the list and the handles. The
// system's part tells each node's attachment and raises devicesChanged.
class Backend : public HidBackend {
public:
    bool available() const override { return m_library.ok(); }

    // The present HID devices, each node once: hidapi lists a node once per top-level usage,
    // and the first is kept.
    std::vector<HidDeviceInfo> enumerate() override
    {
        std::vector<HidDeviceInfo> list;
        if (!available())
            return list;
        std::set<std::string> seen;
        hid_device_info *all = hid_enumerate(0, 0);
        for (const hid_device_info *d = all; d; d = d->next) {
            if (d->path && seen.insert(d->path).second)
                list.push_back({d->path, d->vendor_id, d->product_id, attachmentOf(d->path)});
        }
        hid_free_enumeration(all);
        return list;
    }

    std::unique_ptr<HidHandle> open(const HidDeviceInfo &device) override
    {
        if (!available())
            return nullptr;
        return Handle::open(device.path.c_str());
    }

protected:
    virtual std::string attachmentOf(const char *path) const = 0;

private:
    Library m_library; // set up before, and torn down after, the system's part
};

} // namespace hidapi
