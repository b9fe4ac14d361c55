// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the hidapi backends of every system share: the library's process-wide set-up, a
// device handle that reads and writes at the same time, and the list of devices.
#include "platform/hid/backend.h"
#include "platform/hid/open_probe.h"

#include <QString>
#include <hidapi/hidapi.h>

#include <algorithm>
#include <memory>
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

// What a write that failed leaves behind on a system.
enum class FailedWrite {
    Ended,        // the system ended its transfer: the handle can be written to again
    MayBePending, // it may still be pending, to go out whenever the device takes it
};

// hidapi handles must not be shared between threads, and the reader thread reads while the
// GUI thread writes. So the device is opened twice: one handle only reads, the other only
// writes, and a write never waits for a read's time-out.
class Handle : public HidHandle {
public:
    Handle(std::unique_ptr<OpenProbe> claim, hid_device *reader, hid_device *writer, FailedWrite failedWrite)
        : m_claim(std::move(claim)), m_reader(reader), m_writer(writer), m_failedWrite(failedWrite)
    {
    }
    // On the thread that writes (the GUI thread): hidapi's close cancels the pending transfers
    // of the calling thread. The claim goes last.
    ~Handle() override
    {
        cancelPendingWrite();
        hid_close(m_reader);
    }

    // Both handles, or none left open and why. The node is opened by the system's own call
    // first, which tells a lack of access (or another program holding the device) from a node
    // that has gone, and claims it for as long as the handles live.
    static HidOpened open(const char *path, FailedWrite failedWrite)
    {
        auto claim = std::make_unique<OpenProbe>(path);
        if (const std::optional<HidOpenFailure> failure = claim->failure())
            return {nullptr, *failure};
        claim->yieldToTheHandles();
        hid_device *reader = hid_open_path(path);
        hid_device *writer = reader ? hid_open_path(path) : nullptr;
        if (!writer) {
            if (reader)
                hid_close(reader);
            // It opened for reading and writing a moment ago: it went or changed since.
            return {nullptr, HidOpenFailure::Gone};
        }
        return {std::make_unique<Handle>(std::move(claim), reader, writer, failedWrite)};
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
        if (!m_writer)
            return -1; // cancelled after a failed write: the device is opened anew
        const int n = hid_write(m_writer, data, size);
        return n < 0 ? -1 : int(std::min(size_t(n), size));
    }

    bool keepsAfterFailedWrite() const override { return m_failedWrite == FailedWrite::Ended; }

    // Closing the write handle cancels its pending transfer (hidapi's close cancels the
    // calling thread's, and the writes come from this thread); the reader's handle is another.
    void cancelPendingWrite() override
    {
        if (m_writer)
            hid_close(m_writer);
        m_writer = nullptr;
    }

private:
    const std::unique_ptr<OpenProbe> m_claim;
    hid_device *const m_reader;
    hid_device *m_writer; // null once cancelled
    const FailedWrite m_failedWrite;
};

// What the system tells of a node beyond hidapi: its attachment (HidDeviceInfo::attachment),
// its port and the size of its output report, empty (not told) where it does not tell.
struct Place {
    std::string attachment;
    std::string port;
    int outputReportBytes = HidDeviceInfo::kNotTold;
};

// hidapi's strings are wide; the program's are UTF-8.
inline std::string Utf8(const wchar_t *text)
{
    return text ? QString::fromWCharArray(text).toStdString() : std::string();
}

// A backend on hidapi: the library set up while it lives, the list and the handles. The
// system's part tells each node's place and raises devicesChanged.
class Backend : public HidBackend {
public:
    explicit Backend(FailedWrite failedWrite) : m_failedWrite(failedWrite) {}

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
            if (!d->path || !seen.insert(d->path).second)
                continue;
            Place place = placeOf(d->path);
            list.push_back({d->path, d->vendor_id, d->product_id, std::move(place.attachment), Utf8(d->serial_number),
                            Utf8(d->manufacturer_string), Utf8(d->product_string), std::move(place.port),
                            place.outputReportBytes});
        }
        hid_free_enumeration(all);
        return list;
    }

    std::unique_ptr<HidHandle> open(const HidDeviceInfo &device) override { return tryOpen(device).handle; }

    HidOpened tryOpen(const HidDeviceInfo &device) override
    {
        if (!available())
            return {};
        return Handle::open(device.path.c_str(), m_failedWrite);
    }

protected:
    virtual Place placeOf(const char *path) const = 0;

private:
    Library m_library; // set up before, and torn down after, the system's part
    const FailedWrite m_failedWrite;
};

} // namespace hidapi
