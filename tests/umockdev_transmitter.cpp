// SPDX-License-Identifier: GPL-3.0-or-later
#include "umockdev_transmitter.h"

#include "forward_open.h"

#include <umockdev.h>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>

// ---------------------------------------------------------------------------------------
// Refusing to open a node. The preload library maps the node to a pty that the test
// process owns, and a test running as root passes every file mode check anyway; so the
// kernel's permission check is modelled here instead: this binary's open() is found
// before the preload library's and the C library's, and fails with EACCES for the nodes
// that a test made inaccessible. Everything else goes on to the next open().
namespace {

std::atomic<int> g_refusedCount{0};

std::mutex &refusedMutex()
{
    static std::mutex m;
    return m;
}

std::set<std::string> &refusedNodes()
{
    static std::set<std::string> nodes;
    return nodes;
}

std::map<std::string, int> &refusedOpenCounts()
{
    static std::map<std::string, int> counts;
    return counts;
}

// Counts the refusal too. The kernel looks a node up before it checks the permissions: a
// node that is gone gives ENOENT, refused or not.
bool isRefused(const char *path)
{
    if (g_refusedCount.load() == 0 || !path)
        return false;
    std::lock_guard lock(refusedMutex());
    if (refusedNodes().count(path) == 0 || ::access(path, F_OK) != 0)
        return false;
    ++refusedOpenCounts()[path];
    return true;
}

// What a test does the moment a node is next opened (EmulatedHidDevice::beforeNextOpen).
std::mutex &beforeOpenMutex()
{
    static std::mutex m;
    return m;
}

std::map<std::string, std::function<void()>> &beforeOpen()
{
    static std::map<std::string, std::function<void()>> actions;
    return actions;
}

std::atomic<int> g_beforeOpenCount{0};

// Runs and forgets the action for this node, on the opening thread; opens made by the action
// itself go on as usual.
void runBeforeOpen(const char *path)
{
    thread_local bool running = false;
    if (g_beforeOpenCount.load() == 0 || !path || running)
        return;
    std::function<void()> action;
    {
        std::lock_guard lock(beforeOpenMutex());
        const auto it = beforeOpen().find(path);
        if (it == beforeOpen().end())
            return;
        action = std::move(it->second);
        beforeOpen().erase(it);
        g_beforeOpenCount = static_cast<int>(beforeOpen().size());
    }
    running = true;
    action();
    running = false;
}

void setRefused(const std::string &node, bool refused)
{
    std::lock_guard lock(refusedMutex());
    if (refused)
        refusedNodes().insert(node);
    else
        refusedNodes().erase(node);
    g_refusedCount = static_cast<int>(refusedNodes().size());
}

void forgetRefusals(const std::string &node)
{
    setRefused(node, false);
    std::lock_guard lock(refusedMutex());
    refusedOpenCounts().erase(node);
}

int refusedOpensOf(const std::string &node)
{
    std::lock_guard lock(refusedMutex());
    const auto it = refusedOpenCounts().find(node);
    return it == refusedOpenCounts().end() ? 0 : it->second;
}

} // namespace

extern "C" int open(const char *path, int flags, ...)
{
    runBeforeOpen(path);
    if (isRefused(path)) {
        errno = EACCES;
        return -1;
    }
    va_list args;
    va_start(args, flags);
    const int fd = ForwardOpen("open", path, flags, args);
    va_end(args);
    return fd;
}

extern "C" int open64(const char *path, int flags, ...)
{
    runBeforeOpen(path);
    if (isRefused(path)) {
        errno = EACCES;
        return -1;
    }
    va_list args;
    va_start(args, flags);
    const int fd = ForwardOpen("open64", path, flags, args);
    va_end(args);
    return fd;
}

// ---------------------------------------------------------------------------------------
// Device models

namespace {

// Vendor-defined page, one application collection of 8-bit fields, no report IDs, with these
// main items.
std::vector<uint8_t> vendorCollection(std::initializer_list<uint8_t> items)
{
    std::vector<uint8_t> descriptor{
        0x06, 0x00, 0xFF, // Usage Page (Vendor Defined 0xFF00)
        0x09, 0x01,       // Usage (0x01)
        0xA1, 0x01,       // Collection (Application)
        0x15, 0x00,       //   Logical Minimum (0)
        0x26, 0xFF, 0x00, //   Logical Maximum (255)
        0x75, 0x08,       //   Report Size (8)
    };
    descriptor.insert(descriptor.end(), items);
    descriptor.push_back(0xC0); // End Collection
    return descriptor;
}

// reportBytes data bytes in each direction.
std::vector<uint8_t> vendorDescriptor(uint8_t reportBytes)
{
    return vendorCollection({
        0x95, reportBytes, // Report Count
        0x09, 0x01,        // Usage (0x01)
        0x81, 0x02,        // Input (Data, Variable, Absolute)
        0x95, reportBytes, // Report Count
        0x09, 0x01,        // Usage (0x01)
        0x91, 0x02,        // Output (Data, Variable, Absolute)
    });
}

} // namespace

HidDeviceModel HidDeviceModel::transmitter(std::string serialNumber)
{
    return {0x16C0, 0x05DF, "DRM", "DRM Signal Transmitter", vendorDescriptor(3), std::move(serialNumber)};
}

HidDeviceModel HidDeviceModel::relayBoard()
{
    // As such boards are: one 8-byte feature report (switched by SET_REPORT), no input or
    // output report at all.
    return {0x16C0,
            0x05DF,
            "www.dcttech.com",
            "USBRelay2",
            vendorCollection({
                0x95, 0x08,       // Report Count (8)
                0x09, 0x00,       // Usage (0x00)
                0xB2, 0x02, 0x01, // Feature (Data, Variable, Absolute, Buffered Bytes)
            }),
            {}}; // no serial number
}

HidDeviceModel HidDeviceModel::keyboard()
{
    // Two top-level collections, as on many keyboards: hidapi lists such a node once per
    // collection.
    return {0x046D,
            0xC31C,
            "Logitech",
            "USB Keyboard",
            {
                0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x85, 0x01, // Keyboard, report ID 1
                0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00, //   modifier keys
                0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08, 0x81, 0x03, //   reserved byte
                0x95, 0x06, 0x75, 0x08, 0x15, 0x00, 0x26, 0xFF,                                     //   six key codes
                0x00, 0x05, 0x07, 0x19, 0x00, 0x2A, 0xFF, 0x00, 0x81, 0x00, 0xC0, 0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01,
                0x85, 0x02, // Consumer Control, report ID 2
                0x15, 0x00, 0x26, 0xFF, 0x03, 0x19, 0x00, 0x2A, 0xFF, 0x03, 0x75, 0x10, 0x95, 0x01, 0x81, 0x00, 0xC0,
            },
            {}}; // no serial number
}

HidDeviceModel HidDeviceModel::otherProduct()
{
    return {0x16C0, 0x05DC, "DRM", "Another Device", vendorDescriptor(8), {}}; // no serial number
}

// ---------------------------------------------------------------------------------------
// The device side

struct EmulatedHidDevice::State {
    HidDeviceModel model;
    unsigned node = 0; // hidrawN
    unsigned port = 0; // the USB device is 1-<port>
    std::string devnode;
    std::string syspath;            // hidraw device
    std::string attachment;         // sysfs name of the hid device
    std::vector<std::string> chain; // sysfs paths, USB device first, hidraw device last
    // What the uevent sender reads of each chain entry (its uevent file, its subsystem
    // link), kept at a pull-out whose "remove" went unannounced.
    std::vector<std::pair<std::string, std::string>> unannounced;
    std::string ptymapLink; // the testbed's record of the pty's device number
    UMockdevIoctlBase *handler = nullptr;
    int peer = -1; // our own descriptor of the pty's other end, to take marker bytes

    mutable std::mutex mutex;
    int master = -1; // pty master, ours; closed at the hang-up
    bool pluggedIn = true;
    bool readsFailing = false;
    bool writesFailing = false;
    bool failMarker = false;                 // a marker byte in the pty that no report stands behind
    std::set<UMockdevIoctlClient *> clients; // open files of the node
    std::deque<std::vector<uint8_t>> input;
    std::vector<std::vector<uint8_t>> writes;
    std::function<void(const std::vector<uint8_t> &)> writeHandler;

    // While reads fail the node has to poll readable, or a reader would only see its
    // time-outs: one marker byte stays in the pty that no read takes. Mutex held.
    void keepFailMarker()
    {
        if (!readsFailing || failMarker || !pluggedIn || master < 0 || clients.empty())
            return;
        const uint8_t marker = 0x01;
        failMarker = ::write(master, &marker, 1) == 1;
    }

    // Drops the clients that have closed the node; call with the mutex held. Every open
    // file of a hidraw node has a report queue of its own that dies with it.
    void forgetClosedClients()
    {
        const bool hadClients = !clients.empty();
        for (auto it = clients.begin(); it != clients.end();) {
            if (umockdev_ioctl_client_get_connected(*it)) {
                ++it;
                continue;
            }
            g_object_unref(*it);
            it = clients.erase(it);
        }
        if (hadClients && clients.empty()) {
            input.clear();
            uint8_t marker;
            while (peer >= 0 && ::read(peer, &marker, 1) == 1) {}
            failMarker = false;
        }
    }
};

namespace {

using State = EmulatedHidDevice::State;

// The testbed tells when a client opens the node. That it closed it shows only as the
// client's "connected" going false, without a signal; so closed clients are looked for
// whenever their number matters.
void onConnected(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer data)
{
    auto *s = static_cast<State *>(data);
    std::lock_guard lock(s->mutex);
    s->forgetClosedClients(); // a new open file starts with an empty queue
    s->clients.insert(static_cast<UMockdevIoctlClient *>(g_object_ref(client)));
    s->keepFailMarker();
}

gboolean onIoctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer data)
{
    auto *s = static_cast<State *>(data);
    {
        std::lock_guard lock(s->mutex);
        if (!s->pluggedIn) {
            umockdev_ioctl_client_complete(client, -1, ENODEV);
            return TRUE;
        }
    }
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    const std::vector<uint8_t> &rdesc = s->model.reportDescriptor;
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    GError *error = nullptr;
    if (request == HIDIOCGRDESCSIZE) {
        UMockdevIoctlData *size = umockdev_ioctl_data_resolve(arg, 0, sizeof(int), &error);
        if (!size) {
            g_clear_error(&error);
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return TRUE;
        }
        const int n = static_cast<int>(rdesc.size());
        std::memcpy(size->data, &n, sizeof n);
        umockdev_ioctl_client_complete(client, 0, 0);
    } else if (request == HIDIOCGRDESC) {
        UMockdevIoctlData *desc = umockdev_ioctl_data_resolve(arg, 0, sizeof(hidraw_report_descriptor), &error);
        if (!desc) {
            g_clear_error(&error);
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return TRUE;
        }
        auto *d = reinterpret_cast<hidraw_report_descriptor *>(desc->data);
        if (d->size > HID_MAX_DESCRIPTOR_SIZE - 1) {
            umockdev_ioctl_client_complete(client, -1, EINVAL);
            return TRUE;
        }
        std::memcpy(d->value, rdesc.data(), std::min<size_t>(d->size, rdesc.size()));
        umockdev_ioctl_client_complete(client, 0, 0);
    } else if (request == HIDIOCGRAWINFO) {
        UMockdevIoctlData *info = umockdev_ioctl_data_resolve(arg, 0, sizeof(hidraw_devinfo), &error);
        if (!info) {
            g_clear_error(&error);
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return TRUE;
        }
        hidraw_devinfo i{};
        i.bustype = 3; // BUS_USB
        i.vendor = static_cast<__s16>(s->model.vendorId);
        i.product = static_cast<__s16>(s->model.productId);
        std::memcpy(info->data, &i, sizeof i);
        umockdev_ioctl_client_complete(client, 0, 0);
    } else {
        umockdev_ioctl_client_complete(client, -1, ENOTTY);
    }
    return TRUE;
}

// One queued report per read, its data bytes only (no report IDs); the marker byte that
// made poll() wake is taken along with it.
gboolean onRead(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer data)
{
    auto *s = static_cast<State *>(data);
    std::vector<uint8_t> report;
    {
        std::lock_guard lock(s->mutex);
        if (!s->pluggedIn || s->readsFailing) {
            umockdev_ioctl_client_complete(client, -1, EIO); // the marker stays: polls readable
            return TRUE;
        }
        if (s->input.empty()) {
            umockdev_ioctl_client_complete(client, -1, EAGAIN);
            return TRUE;
        }
        report = std::move(s->input.front());
        s->input.pop_front();
        uint8_t marker;
        if (::read(s->peer, &marker, 1) != 1)
            std::fprintf(stderr, "emulated %s: marker byte missing\n", s->devnode.c_str());
    }
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    const size_t n = std::min<size_t>(report.size(), static_cast<size_t>(arg->data_len));
    umockdev_ioctl_data_update(arg, 0, report.data(), static_cast<gint>(n));
    umockdev_ioctl_client_complete(client, static_cast<glong>(n), 0);
    return TRUE;
}

// hidraw takes a report ID first (0 for a device without numbered reports) and strips it
// before the report goes on the wire; the device records what the program wrote.
gboolean onWrite(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer data)
{
    auto *s = static_cast<State *>(data);
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    const std::vector<uint8_t> bytes(arg->data, arg->data + arg->data_len);
    std::function<void(const std::vector<uint8_t> &)> handler;
    {
        std::lock_guard lock(s->mutex);
        if (!s->pluggedIn) {
            umockdev_ioctl_client_complete(client, -1, ENODEV);
            return TRUE;
        }
        if (bytes.size() < 2) {
            umockdev_ioctl_client_complete(client, -1, EINVAL);
            return TRUE;
        }
        if (s->writesFailing) {
            umockdev_ioctl_client_complete(client, -1, EIO); // not taken: not recorded
            return TRUE;
        }
        s->writes.push_back(bytes);
        handler = s->writeHandler;
    }
    umockdev_ioctl_client_complete(client, static_cast<glong>(bytes.size()), 0);
    if (handler)
        handler(bytes);
    return TRUE;
}

std::string hex(const std::vector<uint8_t> &bytes)
{
    std::string s;
    char b[3];
    for (uint8_t v : bytes) {
        std::snprintf(b, sizeof b, "%02X", v);
        s += b;
    }
    return s;
}

// The testbed's directory, which stands for / to the emulated devices' users.
std::string rootDir(UMockdevTestbed *testbed)
{
    gchar *root = umockdev_testbed_get_root_dir(testbed); // a copy of our own
    std::string dir = root;
    g_free(root);
    return dir;
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string readLink(const std::string &path)
{
    char target[512];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    return n < 0 ? std::string() : std::string(target, static_cast<size_t>(n));
}

// Removes a directory tree that this file made (plain files, links and directories).
void removeTree(const std::string &path)
{
    if (::unlink(path.c_str()) == 0 || errno != EISDIR)
        return;
    if (DIR *dir = ::opendir(path.c_str())) {
        while (const dirent *entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                removeTree(path + "/" + name);
        }
        ::closedir(dir);
    }
    ::rmdir(path.c_str());
}

// Takes one device out of the testbed as umockdev_testbed_remove_device() does (the /sys/dev
// link and the record of its node, named after it as hidrawN is, its class and bus links, its
// sysfs folder), and sends nothing: since umockdev 0.18.4 that call sends a "remove" of its
// own, and whether one goes out is the pull-out's to say.
void hideDevice(const std::string &root, const std::string &syspath)
{
    const std::string dir = root + syspath;
    const std::string name = syspath.substr(syspath.rfind('/') + 1);
    std::string subsystem = readLink(dir + "/subsystem");
    subsystem = subsystem.substr(subsystem.rfind('/') + 1);
    const std::string number = readFile(dir + "/dev");
    if (!number.empty()) {
        ::unlink((root + "/sys/dev/char/" + number).c_str());
        ::unlink((root + "/dev/.node/" + name).c_str());
    }
    const std::string classDir = root + "/sys/class/" + subsystem;
    ::unlink((classDir + "/" + name).c_str());
    ::rmdir(classDir.c_str()); // when it was the last one
    if (subsystem == "usb") {
        ::unlink((root + "/sys/bus/usb/devices/" + name).c_str());
        ::rmdir((root + "/sys/bus/usb/devices").c_str());
        ::rmdir((root + "/sys/bus/usb").c_str());
    }
    removeTree(dir);
}

std::string format(const char *fmt, ...)
{
    char buf[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    return buf;
}

} // namespace

EmulatedHidDevice::EmulatedHidDevice(std::unique_ptr<State> state) : m_state(std::move(state)) {}

EmulatedHidDevice::~EmulatedHidDevice()
{
    forgetRefusals(m_state->devnode);
    if (m_state->handler) {
        g_signal_handlers_disconnect_by_data(m_state->handler, m_state.get());
        g_object_unref(m_state->handler);
    }
    for (UMockdevIoctlClient *client : m_state->clients)
        g_object_unref(client);
    if (m_state->peer >= 0)
        ::close(m_state->peer);
    if (m_state->master >= 0)
        ::close(m_state->master);
}

const HidDeviceModel &EmulatedHidDevice::model() const
{
    return m_state->model;
}
const std::string &EmulatedHidDevice::devnode() const
{
    return m_state->devnode;
}
const std::string &EmulatedHidDevice::syspath() const
{
    return m_state->syspath;
}
const std::string &EmulatedHidDevice::attachment() const
{
    return m_state->attachment;
}
std::string EmulatedHidDevice::port() const
{
    return "1-" + std::to_string(m_state->port);
}

bool EmulatedHidDevice::sendInputReport(std::vector<uint8_t> data)
{
    std::lock_guard lock(m_state->mutex);
    m_state->forgetClosedClients();
    if (!m_state->pluggedIn || m_state->clients.empty())
        return false;
    m_state->input.push_back(std::move(data));
    const uint8_t marker = 0x01;
    return m_state->master >= 0 && ::write(m_state->master, &marker, 1) == 1;
}

std::vector<std::vector<uint8_t>> EmulatedHidDevice::writes() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->writes;
}

void EmulatedHidDevice::setWriteHandler(std::function<void(const std::vector<uint8_t> &)> handler)
{
    std::lock_guard lock(m_state->mutex);
    m_state->writeHandler = std::move(handler);
}

void EmulatedHidDevice::setAccessible(bool accessible)
{
    setRefused(m_state->devnode, !accessible);
}

void EmulatedHidDevice::beforeNextOpen(std::function<void()> action)
{
    std::lock_guard lock(beforeOpenMutex());
    beforeOpen()[m_state->devnode] = std::move(action);
    g_beforeOpenCount = static_cast<int>(beforeOpen().size());
}

int EmulatedHidDevice::refusedOpens() const
{
    return refusedOpensOf(m_state->devnode);
}

int EmulatedHidDevice::openCount() const
{
    std::lock_guard lock(m_state->mutex);
    m_state->forgetClosedClients();
    return static_cast<int>(m_state->clients.size());
}

bool EmulatedHidDevice::isPluggedIn() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->pluggedIn;
}

void EmulatedHidDevice::setReadsFailing(bool failing)
{
    std::lock_guard lock(m_state->mutex);
    State &s = *m_state;
    s.readsFailing = failing;
    if (failing) {
        s.keepFailMarker();
    } else if (s.failMarker) {
        // Markers are all alike: taking any one leaves one per queued report.
        uint8_t marker;
        if (::read(s.peer, &marker, 1) != 1)
            std::fprintf(stderr, "emulated %s: marker byte missing\n", s.devnode.c_str());
        s.failMarker = false;
    }
}

void EmulatedHidDevice::setWritesFailing(bool failing)
{
    std::lock_guard lock(m_state->mutex);
    m_state->writesFailing = failing;
}

// ---------------------------------------------------------------------------------------
// The testbed

UmockdevHidBed::UmockdevHidBed() : m_testbed(umockdev_testbed_new()) {}

UmockdevHidBed::~UmockdevHidBed()
{
    // The testbed goes first: its worker thread is the one that calls into the devices.
    g_object_unref(m_testbed);
    m_devices.clear();
}

bool UmockdevHidBed::preloaded()
{
    const char *preload = std::getenv("LD_PRELOAD");
    return preload && std::strstr(preload, "libumockdev-preload");
}

EmulatedHidDevice &UmockdevHidBed::plugIn(const HidDeviceModel &model)
{
    const unsigned n = m_nextNumber++;
    return attach(model, n, n + 1);
}

EmulatedHidDevice &UmockdevHidBed::plugBackIn(EmulatedHidDevice &pulledOut, Node node)
{
    const State &s = *pulledOut.m_state;
    return attach(s.model, node == Node::Same ? s.node : m_nextNumber++, s.port);
}

EmulatedHidDevice &UmockdevHidBed::replug(EmulatedHidDevice &device, HangUp hangUp)
{
    pullOut(device, Removal::Announced, hangUp);
    return plugBackIn(device, Node::Same);
}

EmulatedHidDevice &UmockdevHidBed::attach(const HidDeviceModel &model, unsigned n, unsigned port)
{
    const unsigned a = ++m_nextAttachment;
    auto state = std::make_unique<State>();
    state->model = model;
    state->node = n;
    state->port = port;
    const uint16_t vid = model.vendorId, pid = model.productId;

    // The tree of a USB HID device: USB device, interface, hid device, hidraw node.
    const std::string usb = format("/devices/pci0000:00/0000:00:14.0/usb1/1-%u", port);
    const std::string intf = format("%s/1-%u:1.0", usb.c_str(), port);
    state->attachment = format("0003:%04X:%04X.%04X", vid, pid, a);
    const std::string hid = intf + "/" + state->attachment;
    const std::string raw = format("%s/hidraw/hidraw%u", hid.c_str(), n);
    state->devnode = format("/dev/hidraw%u", n);
    state->syspath = "/sys" + raw;
    state->chain = {"/sys" + usb, "/sys" + intf, "/sys" + hid, "/sys" + raw};

    // The node: a pty of our own (see the header), in raw mode as umockdev makes its own.
    state->master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (state->master < 0 || ::grantpt(state->master) != 0 || ::unlockpt(state->master) != 0)
        throw std::runtime_error("umockdev: no pty for " + state->devnode);
    termios raw_mode{};
    if (::tcgetattr(state->master, &raw_mode) == 0) {
        ::cfmakeraw(&raw_mode);
        ::tcsetattr(state->master, TCSANOW, &raw_mode);
    }
    char ptyName[128];
    if (::ptsname_r(state->master, ptyName, sizeof ptyName) != 0)
        throw std::runtime_error("umockdev: no pty name for " + state->devnode);
    const std::string pty = ptyName;
    state->peer = ::ioctl(state->master, TIOCGPTPEER, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (state->peer < 0)
        throw std::runtime_error("umockdev: cannot open the pty of " + state->devnode);

    std::string description;
    description += "P: " + usb + "\n";
    description += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n";
    description += format("E: PRODUCT=%x/%x/100\n", vid, pid);
    description += format("A: idVendor=%04x\nA: idProduct=%04x\nA: bcdDevice=0100\n", vid, pid);
    description += "A: manufacturer=" + model.manufacturer + "\n";
    description += "A: product=" + model.product + "\n";
    if (!model.serialNumber.empty())
        description += "A: serial=" + model.serialNumber + "\n";
    description += format("A: busnum=1\nA: devnum=%u\n\n", a + 1);
    description += "P: " + intf + "\n";
    description += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\n";
    description += "A: bInterfaceNumber=00\nA: bInterfaceClass=03\n\n";
    description += "P: " + hid + "\n";
    description += "E: SUBSYSTEM=hid\n";
    description += format("E: HID_ID=0003:%08X:%08X\n", vid, pid);
    description += "E: HID_NAME=" + model.manufacturer + " " + model.product + "\n";
    description += format("E: HID_PHYS=usb-0000:00:14.0-%u/input0\n", port);
    description += "E: HID_UNIQ=" + model.serialNumber + "\n";
    description += "H: report_descriptor=" + hex(model.reportDescriptor) + "\n\n";
    description += "P: " + raw + "\n";
    // No "N:" line: the node is ours. DEVNAME and dev still tell the testbed about it.
    description += "L: device=../../../" + state->attachment + "\n";
    description += format("E: SUBSYSTEM=hidraw\nE: DEVNAME=/dev/hidraw%u\n", n);
    description += format("E: MAJOR=241\nE: MINOR=%u\nA: dev=241:%u\n", n, n);

    // The node goes first: when the "add" uevents are out, a program may open it.
    const std::string root = rootDir(m_testbed);
    const std::string dev = root + "/dev";
    ::mkdir(dev.c_str(), 0755);
    const std::string node = root + state->devnode;
    if (::symlink(pty.c_str(), node.c_str()) != 0)
        throw std::runtime_error("umockdev: cannot make " + state->devnode + ": " + std::strerror(errno));
    // What the testbed records for a pty of its own (the device number behind the pty).
    std::string ptyKey = pty;
    std::replace(ptyKey.begin(), ptyKey.end(), '/', '_');
    ::mkdir((dev + "/.ptymap").c_str(), 0755);
    state->ptymapLink = dev + "/.ptymap/" + ptyKey;
    ::unlink(state->ptymapLink.c_str()); // a pty number used before by an earlier node
    ::symlink(format("241:%u", n).c_str(), state->ptymapLink.c_str());

    state->handler = umockdev_ioctl_base_new();
    g_signal_connect(state->handler, "client-connected", G_CALLBACK(onConnected), state.get());
    g_signal_connect(state->handler, "handle-ioctl", G_CALLBACK(onIoctl), state.get());
    g_signal_connect(state->handler, "handle-read", G_CALLBACK(onRead), state.get());
    g_signal_connect(state->handler, "handle-write", G_CALLBACK(onWrite), state.get());
    GError *error = nullptr;
    if (!umockdev_testbed_attach_ioctl(m_testbed, state->devnode.c_str(), state->handler, &error)) {
        const std::string message = error ? error->message : "unknown error";
        g_clear_error(&error);
        throw std::runtime_error("umockdev: cannot emulate " + state->devnode + ": " + message);
    }

    if (!umockdev_testbed_add_from_string(m_testbed, description.c_str(), &error)) {
        const std::string message = error ? error->message : "unknown error";
        g_clear_error(&error);
        throw std::runtime_error("umockdev: cannot add device: " + message);
    }

    m_devices.push_back(std::unique_ptr<EmulatedHidDevice>(new EmulatedHidDevice(std::move(state))));
    return *m_devices.back();
}

void UmockdevHidBed::pullOut(EmulatedHidDevice &device, Removal removal, HangUp hangUp)
{
    State &s = *device.m_state;
    {
        std::lock_guard lock(s.mutex);
        if (!s.pluggedIn)
            return;
        s.pluggedIn = false;
        s.input.clear();
        // No byte left to poll readable: until the hang-up, reads on open handles time out.
        uint8_t marker;
        while (::read(s.peer, &marker, 1) == 1) {}
        s.failMarker = false;
    }
    // The uevent sender reads the device's sysfs entries, so the events go first.
    const std::string root = rootDir(m_testbed);
    if (removal == Removal::Announced) {
        for (auto it = s.chain.rbegin(); it != s.chain.rend(); ++it)
            umockdev_testbed_uevent(m_testbed, it->c_str(), "remove");
    } else {
        s.unannounced.clear();
        for (const std::string &entry : s.chain)
            s.unannounced.emplace_back(readFile(root + entry + "/uevent"), readLink(root + entry + "/subsystem"));
    }
    // One by one, children first: removing a device takes away only its own class and bus
    // links and node, and whatever is left would stop the same names from coming back.
    for (auto it = s.chain.rbegin(); it != s.chain.rend(); ++it)
        hideDevice(root, *it);
    ::unlink((root + s.devnode).c_str()); // normally gone with the hidraw entry already
    ::unlink(s.ptymapLink.c_str());
    // Handles still open keep talking to this handler (and fail); new opens find no node,
    // and a device plugged in on the node later brings its own handler.
    GError *error = nullptr;
    if (!umockdev_testbed_detach_ioctl(m_testbed, s.devnode.c_str(), &error))
        g_clear_error(&error);
    if (hangUp == HangUp::Now)
        this->hangUp(device);
}

void UmockdevHidBed::announceRemoval(EmulatedHidDevice &device)
{
    State &s = *device.m_state;
    if (s.unannounced.size() != s.chain.size())
        return; // not pulled out silently, or announced already
    const std::string root = rootDir(m_testbed);
    // The chain is nested: from the first entry that is gone on, all are ours to put back
    // (the USB device and interface may be back already, under a device plugged in since).
    size_t first = 0;
    while (first < s.chain.size() && ::access((root + s.chain[first] + "/uevent").c_str(), F_OK) == 0)
        ++first;
    for (size_t i = first; i < s.chain.size(); ++i) {
        const std::string dir = root + s.chain[i];
        for (size_t slash = root.size() + 1; (slash = dir.find('/', slash + 1)) != std::string::npos;)
            ::mkdir(dir.substr(0, slash).c_str(), 0755);
        ::mkdir(dir.c_str(), 0755);
        std::ofstream(dir + "/uevent", std::ios::binary) << s.unannounced[i].first;
        ::symlink(s.unannounced[i].second.c_str(), (dir + "/subsystem").c_str());
    }
    for (auto it = s.chain.rbegin(); it != s.chain.rend(); ++it)
        umockdev_testbed_uevent(m_testbed, it->c_str(), "remove");
    if (first < s.chain.size())
        removeTree(root + s.chain[first]);
    s.unannounced.clear();
}

void UmockdevHidBed::announceChange(EmulatedHidDevice &device)
{
    if (device.isPluggedIn())
        umockdev_testbed_uevent(m_testbed, device.m_state->syspath.c_str(), "change");
}

void UmockdevHidBed::hangUp(EmulatedHidDevice &device)
{
    // The pty's master end goes away: handles still open see POLLHUP.
    State &s = *device.m_state;
    std::lock_guard lock(s.mutex);
    if (s.pluggedIn || s.master < 0)
        return;
    ::close(s.master);
    s.master = -1;
}
