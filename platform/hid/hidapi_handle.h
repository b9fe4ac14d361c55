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

// The write side of a device: closing it (destroying it) cancels what it may have left pending.
class Writer {
public:
    virtual ~Writer() = default;
    // The report ID first; the bytes written (a system that pads to its report length may
    // count the padding) or a negative number.
    virtual int write(const uint8_t *data, size_t size) = 0;
};

// A hidapi handle that only writes.
class HidapiWriter : public Writer {
public:
    explicit HidapiWriter(hid_device *device) : m_device(device) {}
    ~HidapiWriter() override { hid_close(m_device); }
    static std::unique_ptr<Writer> open(const char *path)
    {
        hid_device *device = hid_open_path(path);
        return device ? std::make_unique<HidapiWriter>(device) : nullptr;
    }
    int write(const uint8_t *data, size_t size) override { return hid_write(m_device, data, size); }

private:
    hid_device *const m_device;
};

using OpenWriter = std::unique_ptr<Writer> (*)(const char *path);

// hidapi handles must not be shared between threads, and the reader thread reads while the
// GUI thread writes. So the device is opened twice: one handle only reads, the other only
// writes, and a write never waits for a read's time-out.
class Handle : public HidHandle {
public:
    Handle(std::unique_ptr<OpenProbe> claim, hid_device *reader, std::unique_ptr<Writer> writer,
           FailedWrite failedWrite)
        : m_claim(std::move(claim)), m_reader(reader), m_writer(std::move(writer)), m_failedWrite(failedWrite)
    {
    }
    // On the thread that writes (the GUI thread): the writer first, whose close cancels its
    // pending transfer, then the reader. The claim goes last.
    ~Handle() override
    {
        cancelPendingWrite();
        hid_close(m_reader);
    }

    // Both handles, or none left open and why. The node is opened by the system's own call
    // first, which tells a lack of access (or another program holding the device) from a node
    // that has gone, and claims it for as long as the handles live.
    static HidOpened open(const char *path, FailedWrite failedWrite, OpenWriter openWriter)
    {
        auto claim = std::make_unique<OpenProbe>(path);
        if (const std::optional<HidOpenFailure> failure = claim->failure())
            return {nullptr, *failure};
        claim->yieldToTheHandles();
        hid_device *reader = hid_open_path(path);
        std::unique_ptr<Writer> writer = reader ? openWriter(path) : nullptr;
        if (!writer) {
            if (reader)
                hid_close(reader);
            // It opened for reading and writing a moment ago: it went or changed since.
            return {nullptr, HidOpenFailure::Gone};
        }
        return {std::make_unique<Handle>(std::move(claim), reader, std::move(writer), failedWrite)};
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
        // Windows writes whole reports, padded with zeros to the device's report length, and
        // counts the padding. Of the caller's bytes, all went out.
        if (!m_writer)
            return -1; // cancelled after a failed write: the device is opened anew
        const int n = m_writer->write(data, size);
        return n < 0 ? -1 : int(std::min(size_t(n), size));
    }

    bool keepsAfterFailedWrite() const override { return m_failedWrite == FailedWrite::Ended; }

    // Closing the writer cancels its pending transfer, and the writer waits until the system
    // has done with it; the reader's handle is another.
    void cancelPendingWrite() override { m_writer.reset(); }

private:
    const std::unique_ptr<OpenProbe> m_claim;
    hid_device *const m_reader;
    std::unique_ptr<Writer> m_writer; // null once cancelled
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
    Backend(FailedWrite failedWrite, OpenWriter openWriter) : m_failedWrite(failedWrite), m_openWriter(openWriter) {}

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
        return Handle::open(device.path.c_str(), m_failedWrite, m_openWriter);
    }

protected:
    virtual Place placeOf(const char *path) const = 0;

private:
    Library m_library; // set up before, and torn down after, the system's part
    const FailedWrite m_failedWrite;
    const OpenWriter m_openWriter;
};

} // namespace hidapi
