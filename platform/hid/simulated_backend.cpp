// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/hid/simulated_backend.h"

#include <QMetaObject>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

// An open simulated device. Reads and writes may come from different threads.
class SimulatedHidHandle : public HidHandle {
public:
    explicit SimulatedHidHandle(std::shared_ptr<SimulatedHidDevice> device) : m_device(std::move(device)) {}
    // Gives back the count that SimulatedHidDevice::open() took before it made this handle, so
    // exactly one closeOne() answers each successful open.
    ~SimulatedHidHandle() override { m_device->closeOne(); }
    int read(uint8_t *buf, size_t size, int timeoutMs) override { return m_device->read(buf, size, timeoutMs); }
    int write(const uint8_t *data, size_t size) override { return m_device->write(data, size); }

private:
    // Shared ownership: the device outlives its place in the backend's lists for as long as a
    // handle is open on it.
    std::shared_ptr<SimulatedHidDevice> m_device;
};

SimulatedHidDevice::SimulatedHidDevice(std::string path, uint16_t vendorId, uint16_t productId, std::string attachment,
                                       Identity identity)
    : m_path(std::move(path)), m_attachment(std::move(attachment)), m_vendorId(vendorId), m_productId(productId),
      m_identity(std::move(identity))
{
}

void SimulatedHidDevice::sendInputReport(std::vector<uint8_t> data)
{
    std::lock_guard lock(m_mutex);
    if (!m_pluggedIn || m_openHandles == 0)
        return;
    // Tested before the push, so the queue never exceeds its bound: with 64 reports waiting, the
    // 65th pushes out the first and 64 remain.
    if (m_input.size() == kInputQueueLength)
        m_input.pop_front(); // nobody reads: the oldest report makes room
    m_input.push_back(std::move(data));
    m_inputReady.notify_all();
}

std::vector<std::vector<uint8_t>> SimulatedHidDevice::writes() const
{
    std::lock_guard lock(m_mutex);
    // Copied while the lock is held, so the caller gets a snapshot that later writes don't touch.
    return {m_writes.begin(), m_writes.end()};
}

uint64_t SimulatedHidDevice::writeCount() const
{
    std::lock_guard lock(m_mutex);
    // Not the size of the history: after 1030 accepted writes this is 1030, while writes() returns
    // the last 1024.
    return m_writeCount;
}

void SimulatedHidDevice::setAccessible(bool accessible)
{
    std::lock_guard lock(m_mutex);
    m_accessible = accessible;
}

void SimulatedHidDevice::setReadsFail(bool fail)
{
    std::lock_guard lock(m_mutex);
    m_readsFail = fail;
    // A read already waiting would otherwise sleep out its timeout before it noticed the failure.
    // When fail is false, the woken read finds its condition still unmet and goes on waiting.
    m_inputReady.notify_all();
}

void SimulatedHidDevice::setWritesFail(bool fail)
{
    std::lock_guard lock(m_mutex);
    m_writesFail = fail;
}

bool SimulatedHidDevice::isOpen() const
{
    std::lock_guard lock(m_mutex);
    return m_openHandles > 0;
}

bool SimulatedHidDevice::isPluggedIn() const
{
    std::lock_guard lock(m_mutex);
    return m_pluggedIn;
}

size_t SimulatedHidDevice::pendingInputReports() const
{
    std::lock_guard lock(m_mutex);
    return m_input.size();
}

void SimulatedHidDevice::setInputSource(std::function<std::optional<std::vector<uint8_t>>()> source)
{
    std::lock_guard lock(m_mutex);
    m_inputSource = std::move(source);
    m_inputReady.notify_all(); // a read waiting now takes the first one
}

void SimulatedHidDevice::setWriteHandler(std::function<void(const std::vector<uint8_t> &)> handler)
{
    std::lock_guard lock(m_mutex);
    m_writeHandler = std::move(handler);
}

void SimulatedHidDevice::beforeNextOpen(std::function<void()> action)
{
    std::lock_guard lock(m_mutex);
    m_beforeOpen = std::move(action);
}

HidOpened SimulatedHidDevice::open()
{
    std::function<void()> before;
    {
        std::lock_guard lock(m_mutex);
        // Taken out and cleared in one step under the lock, so two threads opening at once can't
        // both run it. It is then called with the lock released, because it may call
        // setAccessible() or other methods that lock this same non-recursive mutex.
        before = std::exchange(m_beforeOpen, nullptr);
    }
    if (before)
        before();
    std::lock_guard lock(m_mutex);
    // Looked at only after the action has run, so what it changed decides this very open. A device
    // that is both unplugged and inaccessible is reported as Gone.
    if (!m_pluggedIn)
        return {nullptr, HidOpenFailure::Gone};
    if (!m_accessible)
        return {nullptr, HidOpenFailure::NoAccess};
    ++m_openHandles;
    // shared_from_this() needs a device that a shared_ptr already owns, as plugIn() and replug()
    // create it.
    return {std::make_unique<SimulatedHidHandle>(shared_from_this())};
}

void SimulatedHidDevice::closeOne()
{
    std::lock_guard lock(m_mutex);
    // Only the last close empties the queue: with two handles open, closing one leaves the reports
    // for the other, and a later first open starts with none.
    if (--m_openHandles == 0)
        m_input.clear();
}

void SimulatedHidDevice::unplug(bool hangUp)
{
    std::lock_guard lock(m_mutex);
    m_pluggedIn = false;
    // When false, reads on open handles return 0 after their timeout, since the queue is emptied
    // and the input source is ignored once unplugged. hangUp() later turns those reads into
    // failures.
    m_hungUp = hangUp;
    m_input.clear();
    m_inputReady.notify_all();
}

void SimulatedHidDevice::hangUp()
{
    std::lock_guard lock(m_mutex);
    // Takes effect only on a device already unplugged; for one still plugged in the flag stays
    // false and reads go on.
    m_hungUp = !m_pluggedIn;
    m_inputReady.notify_all();
}

int SimulatedHidDevice::read(uint8_t *buf, size_t size, int timeoutMs)
{
    std::unique_lock lock(m_mutex);
    // The lock is released while waiting, so reports can be queued and writes can proceed
    // meanwhile. The condition is tested first, so a timeout of 0 just polls.
    m_inputReady.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] {
        return m_hungUp || m_readsFail || !m_input.empty() || (m_inputSource && m_pluggedIn);
    });
    // Failure comes before queued data: reports still waiting are not delivered, but they stay
    // queued and can be read once setReadsFail(false) is called.
    if (m_hungUp || m_readsFail)
        return -1;
    // Queued reports go first; the source is asked only when there are none, and for one report
    // per read. If it has none left, this read returns 0 without waiting out the rest of its
    // timeout.
    if (m_input.empty() && m_inputSource && m_pluggedIn) {
        if (std::optional<std::vector<uint8_t>> next = m_inputSource())
            m_input.push_back(std::move(*next));
        else
            m_inputSource = nullptr;
    }
    if (m_input.empty())
        return 0;
    const std::vector<uint8_t> report = std::move(m_input.front());
    m_input.pop_front();
    // A report longer than the buffer is cut and its rest is lost, because it has already left the
    // queue: of 64 bytes read into a buffer of 8, 56 are gone.
    const size_t n = std::min(size, report.size());
    std::memcpy(buf, report.data(), n);
    return static_cast<int>(n);
}

int SimulatedHidDevice::write(const uint8_t *data, size_t size)
{
    std::function<void(const std::vector<uint8_t> &)> handler;
    std::vector<uint8_t> written(data, data + size);
    {
        std::lock_guard lock(m_mutex);
        // A refused write leaves no trace: it is not in the history, not counted and not passed to
        // the handler.
        if (!m_pluggedIn || m_writesFail)
            return -1;
        if (m_writes.size() == kWriteHistoryLength)
            m_writes.pop_front();
        m_writes.push_back(written);
        ++m_writeCount;
        // Copied so that it can run after the lock is released. The handler may then answer with
        // sendInputReport(), which takes the same mutex, and setWriteHandler() can replace the
        // stored one while this copy runs.
        handler = m_writeHandler;
    }
    if (handler)
        handler(written);
    return static_cast<int>(size);
}

SimulatedHidBackend::SimulatedHidBackend(QObject *parent) : HidBackend(parent) {}

SimulatedHidBackend::~SimulatedHidBackend() = default;

SimulatedHidDevice &SimulatedHidBackend::plugIn(uint16_t vendorId, uint16_t productId,
                                                SimulatedHidDevice::Identity identity)
{
    std::shared_ptr<SimulatedHidDevice> device;
    {
        std::lock_guard lock(m_mutex);
        // Path and attachment are numbered separately, because a replug uses up an attachment but
        // no path. The first device is sim:0 with attachment 0; after one replug it is sim:0 with
        // attachment 1, and the next new device is sim:1 with attachment 2.
        device = std::make_shared<SimulatedHidDevice>("sim:" + std::to_string(m_nextNumber++), vendorId, productId,
                                                      std::to_string(m_nextAttachment++), std::move(identity));
        m_devices.push_back(device);
    }
    announce();
    return *device;
}

SimulatedHidDevice &SimulatedHidBackend::replug(SimulatedHidDevice &device)
{
    // Handles open on the old object fail from here on; they don't carry over to the new one and
    // must be opened again.
    device.unplug(true);
    std::shared_ptr<SimulatedHidDevice> again;
    {
        std::lock_guard lock(m_mutex);
        again = std::make_shared<SimulatedHidDevice>(device.path(), device.vendorId(), device.productId(),
                                                     std::to_string(m_nextAttachment++), device.identity());
        auto it = std::find_if(m_devices.begin(), m_devices.end(), [&](const auto &d) { return d.get() == &device; });
        if (it != m_devices.end()) {
            // The new object goes in just before the old one, which is then moved out, so the
            // device keeps its place in enumerate(). The splice moves the list node itself, so the
            // old object stays owned and the caller's reference valid.
            m_devices.insert(it, again);
            m_pulledOut.splice(m_pulledOut.end(), m_devices, it);
        } else {
            // The device had been pulled out earlier and is already kept in m_pulledOut, so only
            // the new object is added, at the end.
            m_devices.push_back(again);
        }
    }
    announce();
    return *again;
}

void SimulatedHidBackend::pullOut(SimulatedHidDevice &device, bool announceIt, HangUp hangUp)
{
    // Marked unplugged before it leaves the list, so a tryOpen() that has just found it there
    // still gets Gone from the device's open().
    device.unplug(hangUp == HangUp::Now);
    {
        std::lock_guard lock(m_mutex);
        auto it = std::find_if(m_devices.begin(), m_devices.end(), [&](const auto &d) { return d.get() == &device; });
        if (it != m_devices.end())
            m_pulledOut.splice(m_pulledOut.end(), m_devices, it);
    }
    if (announceIt)
        announce();
}

void SimulatedHidBackend::setAvailable(bool available)
{
    std::lock_guard lock(m_mutex);
    m_available = available;
}

bool SimulatedHidBackend::available() const
{
    std::lock_guard lock(m_mutex);
    return m_available;
}

std::vector<HidDeviceInfo> SimulatedHidBackend::enumerate()
{
    std::lock_guard lock(m_mutex);
    std::vector<HidDeviceInfo> present;
    for (const auto &device : m_devices) {
        // The identity, like the path and attachment, is const in the device, so it is read
        // without the device's lock.
        const SimulatedHidDevice::Identity &id = device->identity();
        present.push_back({device->path(), device->vendorId(), device->productId(), device->attachment(),
                           id.serialNumber, id.manufacturer, id.product, id.port, id.outputReportBytes});
    }
    return present;
}

void SimulatedHidBackend::hangUp(SimulatedHidDevice &device)
{
    device.hangUp();
}

std::unique_ptr<HidHandle> SimulatedHidBackend::open(const HidDeviceInfo &info)
{
    // The reason for a failure is dropped here; the caller sees only a null handle.
    return tryOpen(info).handle;
}

HidOpened SimulatedHidBackend::tryOpen(const HidDeviceInfo &info)
{
    std::shared_ptr<SimulatedHidDevice> device;
    {
        std::lock_guard lock(m_mutex);
        auto it = std::find_if(m_devices.begin(), m_devices.end(), [&](const auto &d) {
            // Both must match: info listed before a replug has the right path but the old
            // attachment, and must not open the new device.
            return d->path() == info.path && d->attachment() == info.attachment;
        });
        if (it == m_devices.end())
            return {nullptr, HidOpenFailure::Gone};
        device = *it;
    }
    // Called without the backend's lock, since the beforeNextOpen() action may call pullOut() or
    // replug(), which take it. The local shared_ptr keeps the device alive meanwhile.
    return device->open();
}

// Like the system's notification: later, from the event loop, whichever thread changed it.
void SimulatedHidBackend::announce()
{
    // Each change queues its own signal, and the list is read only when a receiver enumerates:
    // after two quick changes, the first signal may already find both. A call still queued when
    // the backend is destroyed is discarded by Qt.
    QMetaObject::invokeMethod(
        this, [this] { emit devicesChanged(); }, Qt::QueuedConnection);
}
