// SPDX-License-Identifier: GPL-3.0-or-later
// The HID backend of Linux: hidapi (hidraw) for the devices, a libudev monitor for the
// notifications. Everything Linux-specific lives in this file; a port to another system
// brings a backend file of its own.
#include "platform/hid/backend.h"
#include "platform/hid/hidapi_handle.h"
#include "platform/hid/report_descriptor.h"

#include <QSocketNotifier>
#include <libudev.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

OpenProbe::OpenProbe(const char *path) : m_handle(::open(path, O_RDWR | O_CLOEXEC))
{
    if (m_handle >= 0) {
        // A lock of an open file description: another open of the node, in this process or
        // another, is refused it until this descriptor is closed.
        int locked;
        do {
            locked = ::flock(static_cast<int>(m_handle), LOCK_EX | LOCK_NB);
        } while (locked != 0 && errno == EINTR);
        if (locked == 0 || errno != EWOULDBLOCK)
            return; // claimed, or on a node that takes no locks: as before there were any
        ::close(static_cast<int>(m_handle));
        m_handle = -1;
        m_failure = HidOpenFailure::NoAccess; // another program holds it
        return;
    }
    switch (errno) {
    case ENOENT: // the node is gone
    case ENODEV: // the node is there, its device is not
    case ENXIO:
        m_failure = HidOpenFailure::Gone;
        break;
    default: // EACCES, EPERM: the rules give this user no access; nothing else counts as gone
        m_failure = HidOpenFailure::NoAccess;
        break;
    }
}

OpenProbe::~OpenProbe()
{
    if (m_handle >= 0)
        ::close(static_cast<int>(m_handle)); // and with it the lock
}

void OpenProbe::yieldToTheHandles() {}

bool SystemHidBackendTellsPorts()
{
    return true;
}

namespace {

class HidapiBackend : public hidapi::Backend {
public:
    // The kernel ends a write that fails or times out.
    HidapiBackend() : hidapi::Backend(hidapi::FailedWrite::Ended, &hidapi::HidapiWriter::open)
    {
        if (!available())
            return;
        m_udev = udev_new();
        startMonitor(); // without it the list still works, only hot-plug is missing
    }

    ~HidapiBackend() override
    {
        delete m_notifier;
        if (m_monitor)
            udev_monitor_unref(m_monitor);
        if (m_udev)
            udev_unref(m_udev);
    }

private:
    // The hid device above a hidraw node is named after its bus, IDs and a number that the
    // kernel counts up with every attachment ("0003:16C0:05DF.0007"), so a node that was
    // removed and added again between two looks at the list still reads as a new device.
    // The USB device above it is named after its port path ("1-2.3"), whatever is plugged in.
    hidapi::Place placeOf(const char *devnode) const override
    {
        hidapi::Place place;
        if (!m_udev)
            return place;
        const std::string path(devnode);
        const std::string::size_type slash = path.rfind('/');
        const std::string sysname = slash == std::string::npos ? path : path.substr(slash + 1);
        udev_device *node = udev_device_new_from_subsystem_sysname(m_udev, "hidraw", sysname.c_str());
        if (!node)
            return place;
        // The parents belong to the node and are freed with it.
        if (udev_device *hid = udev_device_get_parent_with_subsystem_devtype(node, "hid", nullptr)) {
            if (const char *name = udev_device_get_sysname(hid))
                place.attachment = name;
        }
        if (udev_device *usb = udev_device_get_parent_with_subsystem_devtype(node, "usb", "usb_device")) {
            if (const char *name = udev_device_get_sysname(usb))
                place.port = name;
        }
        if (const char *syspath = udev_device_get_syspath(node))
            place.outputReportBytes = OutputReportBytes(std::string(syspath) + "/device/report_descriptor");
        udev_device_unref(node);
        return place;
    }

    // The hid device's report descriptor lies in sysfs, readable by anyone without opening
    // the node. A descriptor that does not parse takes no output report anybody knows of.
    static int OutputReportBytes(const std::string &file)
    {
        std::FILE *in = std::fopen(file.c_str(), "rbe");
        if (!in)
            return HidDeviceInfo::kNotTold;
        uint8_t bytes[kMaxDescriptorBytes];
        const size_t n = std::fread(bytes, 1, sizeof bytes, in);
        const bool failed = std::ferror(in) != 0;
        std::fclose(in);
        if (failed)
            return HidDeviceInfo::kNotTold;
        const std::optional<HidReportSizes> sizes = ParseReportDescriptor(std::span<const uint8_t>(bytes, n));
        if (!sizes)
            return 0;
        return int(std::min<uint64_t>(sizes->outputBytes(0), uint64_t(kMaxDescriptorBytes)));
    }
    static constexpr size_t kMaxDescriptorBytes = 4096; // the kernel's HID_MAX_DESCRIPTOR_SIZE

    void startMonitor()
    {
        if (!m_udev)
            return;
        // "udev", not "kernel": the event comes after the rules ran, so the node already
        // has the permissions that they grant.
        m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
        if (!m_monitor || udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "hidraw", nullptr) < 0
            || udev_monitor_enable_receiving(m_monitor) < 0) {
            if (m_monitor)
                udev_monitor_unref(m_monitor);
            m_monitor = nullptr;
            return;
        }
        m_notifier = new QSocketNotifier(udev_monitor_get_fd(m_monitor), QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &HidapiBackend::drainMonitor);
    }

    // Takes every queued event and reports them as one change.
    void drainMonitor()
    {
        bool any = false;
        while (udev_device *device = udev_monitor_receive_device(m_monitor)) {
            udev_device_unref(device);
            any = true;
        }
        if (any)
            emit devicesChanged();
    }

    udev *m_udev = nullptr;
    udev_monitor *m_monitor = nullptr;
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace

std::unique_ptr<HidBackend> CreateSystemHidBackend()
{
    return std::make_unique<HidapiBackend>();
}
