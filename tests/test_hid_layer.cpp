// SPDX-License-Identifier: GPL-3.0-or-later
// The HID layer on its own: the controller's list and notifications, lending devices out,
// the reader's hand-over to the GUI thread, and writes.
#include "platform/hid/controller.h"
#include "platform/hid/read_thread.h"
#include "platform/hid/simulated_backend.h"
#include "wait.h"

#include <QElapsedTimer>
#include <QtTest>
#include <atomic>
#include <numeric>

namespace {

struct Received {
    uint8_t reportId;
    std::vector<uint8_t> data;
};

// A controller on a simulated backend that records what it raises.
struct Fixture {
    SimulatedHidBackend backend;
    HidDeviceController controller{nullptr, &backend};
    int changes = 0;
    std::vector<std::pair<uint16_t, int>> lastEnumeration; // product ID, index

    Fixture()
    {
        controller.OnDeviceChange = [this](QObject *) { ++changes; };
        controller.OnEnumerate = [this](HidDevice *dev, int index) {
            lastEnumeration.emplace_back(dev->ProductID(), index);
            return true;
        };
    }
    void enumerate()
    {
        lastEnumeration.clear();
        controller.Enumerate();
    }
};

// Fails every read, and counts them.
class FailingHandle : public HidHandle {
public:
    std::atomic<int> reads{0};
    int read(uint8_t *, size_t, int) override
    {
        ++reads;
        return -1;
    }
    int write(const uint8_t *, size_t) override { return -1; }
};

} // namespace

class HidLayerTest : public QObject {
    Q_OBJECT
private slots:
    void firstNotificationComesFromTheLoopEvenWithNothingAttached();
    void noNotificationsWithoutTheSystemServices();
    void listFollowsPlugAndPullAndRaisesOnlyOnChange();
    void vanishedDeviceStaysWhileCheckedOut();
    void checkOutLendsEachDeviceOnce();
    void readerHandsReportsToTheGuiThread();
    void reportsMadeAsTheyAreReadAreAllHandedOver();
    void checkInServesAHandOverInFlight();
    void failingReadsAreRetriedWithoutBusyLoop();
    void writeOpensOnFirstUseAndNeedsAccess();
    void changeDuringHandlingIsCheckedAgain();
};

void HidLayerTest::firstNotificationComesFromTheLoopEvenWithNothingAttached()
{
    Fixture f;
    QCOMPARE(f.changes, 0); // not from the constructor
    QTRY_COMPARE(f.changes, 1);
    QCoreApplication::processEvents();
    QCOMPARE(f.changes, 1);
    QCOMPARE(f.controller.Count(), 0);
}

void HidLayerTest::noNotificationsWithoutTheSystemServices()
{
    SimulatedHidBackend backend;
    backend.setAvailable(false);
    backend.plugIn(0x16C0, 0x05DF);
    int changes = 0;
    HidDeviceController controller(nullptr, &backend);
    controller.OnDeviceChange = [&](QObject *) { ++changes; };
    backend.plugIn(0x16C0, 0x05DF);
    QTest::qWait(0);
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    QCOMPARE(changes, 0);
}

void HidLayerTest::listFollowsPlugAndPullAndRaisesOnlyOnChange()
{
    Fixture f;
    f.backend.plugIn(0x16C0, 0x05DF);
    SimulatedHidDevice &keyboard = f.backend.plugIn(0x046D, 0xC31C);
    QTRY_COMPARE(f.changes, 1);
    f.enumerate();
    QCOMPARE(f.lastEnumeration, (std::vector<std::pair<uint16_t, int>>{{0x05DF, 0}, {0xC31C, 1}}));

    // A system notification that leaves the HID devices as they were raises nothing.
    emit f.backend.devicesChanged();
    QCOMPARE(f.changes, 1);

    f.backend.pullOut(keyboard);
    QTRY_COMPARE(f.changes, 2);
    QCOMPARE(f.controller.Count(), 1);

    f.backend.plugIn(0x16C0, 0x05DC);
    QTRY_COMPARE(f.changes, 3);
    f.enumerate(); // appended at the end
    QCOMPARE(f.lastEnumeration, (std::vector<std::pair<uint16_t, int>>{{0x05DF, 0}, {0x05DC, 1}}));
}

void HidLayerTest::vanishedDeviceStaysWhileCheckedOut()
{
    Fixture f;
    SimulatedHidDevice &sim = f.backend.plugIn(0x16C0, 0x05DF);
    QTRY_COMPARE(f.changes, 1);
    HidDevice *dev = nullptr;
    QVERIFY(f.controller.CheckOutByIndex(dev, 0));
    dev->SetDataEvent([](HidDevice *, uint8_t, const uint8_t *, uint16_t) {});
    QVERIFY(sim.isOpen());

    // Hung up only once the notification has been handled: a read that failed before it would
    // have the list looked at first, and the notification would then raise again, as it does
    // for a device that waits to be checked in.
    f.backend.pullOut(sim, true, SimulatedHidBackend::HangUp::Later);
    QTRY_COMPARE(f.changes, 2);
    QCOMPARE(f.controller.Count(), 1); // kept, marked not plugged in
    QVERIFY(!dev->IsPluggedIn());
    f.enumerate();
    QVERIFY(f.lastEnumeration.empty()); // not offered
    // Its reads fail from now on, which tells nothing new: a second of them raises nothing.
    f.backend.hangUp(sim);
    QTRY_COMPARE(dev->LinkState(), HidLinkState::NotResponding);
    QCOMPARE(f.changes, 2);

    // Raised again while it waits to be checked in, even with nothing else changed.
    f.backend.plugIn(0x046D, 0xC31C);
    QTRY_COMPARE(f.changes, 3);
    emit f.backend.devicesChanged();
    QCOMPARE(f.changes, 4);

    f.controller.CheckIn(dev);
    QCOMPARE(dev, nullptr);
    QVERIFY(!sim.isOpen());
    QCOMPARE(f.controller.Count(), 1); // the keyboard only
}

void HidLayerTest::checkOutLendsEachDeviceOnce()
{
    Fixture f;
    SimulatedHidDevice &sim = f.backend.plugIn(0x16C0, 0x05DF);
    QTRY_COMPARE(f.changes, 1);
    HidDevice *a = reinterpret_cast<HidDevice *>(1);
    QVERIFY(!f.controller.CheckOutByIndex(a, 5));
    QCOMPARE(a, nullptr);
    QVERIFY(f.controller.CheckOutByIndex(a, 0));
    QVERIFY(!sim.isOpen()); // nothing is opened until a handler is set or a write is made
    HidDevice *b = nullptr;
    QVERIFY(!f.controller.CheckOutByIndex(b, 0));
    QCOMPARE(b, nullptr);

    // Checked in while plugged in: back in the list, free to be lent again.
    f.controller.CheckIn(a);
    QCOMPARE(f.controller.Count(), 1);
    QVERIFY(f.controller.CheckOutByIndex(b, 0));
    QVERIFY(b->IsPluggedIn());
}

void HidLayerTest::readerHandsReportsToTheGuiThread()
{
    Fixture f;
    SimulatedHidDevice &sim = f.backend.plugIn(0x16C0, 0x05DF);
    QTRY_COMPARE(f.changes, 1);
    HidDevice *dev = nullptr;
    f.controller.CheckOutByIndex(dev, 0);
    std::vector<Received> received;
    bool onGuiThread = true;
    dev->SetDataEvent([&](HidDevice *from, uint8_t id, const uint8_t *data, uint16_t size) {
        onGuiThread = onGuiThread && QThread::currentThread() == qApp->thread() && from == dev;
        received.push_back({id, std::vector<uint8_t>(data, data + size)});
    });
    QVERIFY(dev->IsReading());
    sim.sendInputReport({0xC0, 0xCE, 0x82});
    sim.sendInputReport({0x01, 0x02, 0x03, 0x04});
    QTRY_COMPARE(received.size(), size_t(2));
    QVERIFY(onGuiThread);
    QCOMPARE(received[0].reportId, uint8_t(0));
    QCOMPARE(received[0].data, (std::vector<uint8_t>{0xC0, 0xCE, 0x82}));
    QCOMPARE(received[1].data, (std::vector<uint8_t>{0x01, 0x02, 0x03, 0x04}));
    f.controller.CheckIn(dev);
    QVERIFY(!sim.isOpen());
}

// A device that makes each report as it is read: many times what its queue holds reach the
// GUI thread, every one in order; once it has made them all, reads wait again and a queued
// report still comes.
void HidLayerTest::reportsMadeAsTheyAreReadAreAllHandedOver()
{
    Fixture f;
    SimulatedHidDevice &sim = f.backend.plugIn(0x16C0, 0x05DF);
    QTRY_COMPARE(f.changes, 1);
    HidDevice *dev = nullptr;
    f.controller.CheckOutByIndex(dev, 0);
    std::vector<int> received;
    dev->SetDataEvent([&](HidDevice *, uint8_t, const uint8_t *data, uint16_t size) {
        received.push_back(size == 2 ? data[0] | data[1] << 8 : -1);
    });
    const int reports = int(SimulatedHidDevice::kInputQueueLength) * 20;
    int made = 0; // on the reader's thread only
    sim.setInputSource([&]() -> std::optional<std::vector<uint8_t>> {
        if (made == reports)
            return std::nullopt;
        ++made;
        return std::vector<uint8_t>{uint8_t(made), uint8_t(made >> 8)};
    });
    QVERIFY(pumpUntil([&] { return received.size() >= size_t(reports); }));
    std::vector<int> expected(static_cast<size_t>(reports));
    std::iota(expected.begin(), expected.end(), 1);
    QCOMPARE(received, expected);

    sim.sendInputReport({0x34, 0x12});
    QVERIFY(pumpUntil([&] { return received.size() > size_t(reports); }));
    QCOMPARE(received.back(), 0x1234);
    QCOMPARE(received.size(), size_t(reports + 1));
    f.controller.CheckIn(dev);
}

void HidLayerTest::checkInServesAHandOverInFlight()
{
    Fixture f;
    SimulatedHidDevice &sim = f.backend.plugIn(0x16C0, 0x05DF);
    QTRY_COMPARE(f.changes, 1);
    for (int round = 0; round < 20; ++round) {
        HidDevice *dev = nullptr;
        f.controller.CheckOutByIndex(dev, 0);
        int delivered = 0;
        dev->SetDataEvent([&](HidDevice *, uint8_t, const uint8_t *, uint16_t) { ++delivered; });
        sim.sendInputReport({1, 2, 3});
        // Once the reader has taken the report it hands it over; the GUI thread does not
        // run its loop here, so the hand-over is still in flight when CheckIn starts.
        QVERIFY(waitWithoutEvents([&] { return sim.pendingInputReports() == 0; }));
        f.controller.CheckIn(dev);
        QCOMPARE(delivered, 1);
        QCoreApplication::processEvents(); // the queued hand-over finds nothing to do
        QCOMPARE(delivered, 1);
    }
}

void HidLayerTest::failingReadsAreRetriedWithoutBusyLoop()
{
    auto handle = std::make_shared<FailingHandle>();
    QElapsedTimer clock;
    clock.start();
    HidReadThread reader(handle, [](const uint8_t *, uint16_t, uint64_t) {});
    QTRY_VERIFY(handle->reads >= 3);
    // Each failure is followed by a pause of the sleep time (a lower bound only).
    QVERIFY(clock.elapsed() >= 2 * HidReadThread::kSleepTimeMs);
    reader.stopAndWait();
    const int after = handle->reads;
    QCOMPARE(handle->reads.load(), after);
}

void HidLayerTest::writeOpensOnFirstUseAndNeedsAccess()
{
    Fixture f;
    SimulatedHidDevice &sim = f.backend.plugIn(0x16C0, 0x05DF);
    sim.setAccessible(false);
    QTRY_COMPARE(f.changes, 1);
    const uint8_t report[4] = {0x00, 0xC0, 0xCE, 0x42};
    uint32_t written = 99;

    HidDevice *dev = f.controller.Device(0);
    QVERIFY(!dev->WriteFile(report, 4, written)); // not checked out
    f.controller.CheckOutByIndex(dev, 0);
    dev->SetDataEvent([](HidDevice *, uint8_t, const uint8_t *, uint16_t) {});
    QVERIFY(!dev->HasReadWriteAccess());
    QVERIFY(!dev->IsReading());
    QVERIFY(!dev->WriteFile(report, 4, written));
    QCOMPARE(written, 0u);
    QVERIFY(sim.writes().empty());

    // Access granted later: the next write opens it, and reports start flowing.
    sim.setAccessible(true);
    QVERIFY(dev->WriteFile(report, 4, written));
    QCOMPARE(written, 4u);
    QVERIFY(dev->IsReading());
    QCOMPARE(sim.writes(), (std::vector<std::vector<uint8_t>>{{0x00, 0xC0, 0xCE, 0x42}}));

    f.backend.pullOut(sim);
    QVERIFY(!dev->WriteFile(report, 4, written));
    f.controller.CheckIn(dev);
}

void HidLayerTest::changeDuringHandlingIsCheckedAgain()
{
    SimulatedHidBackend backend;
    HidDeviceController controller(nullptr, &backend);
    std::vector<int> counts;
    controller.OnDeviceChange = [&](QObject *) {
        counts.push_back(controller.Count());
        if (counts.size() == 1) {
            // A device arrives while this notification is being handled, and its
            // announcement is processed meanwhile (as in a nested event loop).
            backend.plugIn(0x16C0, 0x05DF);
            QCoreApplication::processEvents();
            QCOMPARE(counts.size(), size_t(1));
        }
    };
    QTRY_COMPARE(counts.size(), size_t(2));
    QCOMPARE(counts, (std::vector<int>{0, 1}));
}

QTEST_MAIN(HidLayerTest)
#include "test_hid_layer.moc"
