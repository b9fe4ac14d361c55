// SPDX-License-Identifier: GPL-3.0-or-later
// The model of the transmitter on its own, as seen through an opened simulated device, and
// the demo as a whole: the main window driving the model, hot-plug from the simulator window.
#include "demo/simulator_window.h"
#include "demo/transmitter_model.h"
#include "form_fixture.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <thread>

namespace {

// A program's view of the transmitter: the device opened as the HID layer would open it.
struct Wire {
    SimulatedHidBackend backend;
    // Declared after the backend because the model holds on to it from construction. The handle
    // comes last, so it is closed first when a Wire goes out of scope, then the model goes, then
    // the backend.
    TransmitterModel model{backend};
    SimulatedHidDevice *device = nullptr;
    std::unique_ptr<HidHandle> handle;

    // The interval is set before the device is plugged in, so the first device already reports at
    // the pace the test asked for.
    explicit Wire(std::chrono::milliseconds interval = TransmitterModel::kDefaultReportInterval)
    {
        model.setReportInterval(interval);
        connect();
    }
    // Also called a second time by tests that plug in again. Both members are then replaced: the
    // pointer names the new device, and the handle to the earlier one is closed unless the test
    // moved it away first.
    void connect()
    {
        device = &model.plugIn();
        handle = backend.open({device->path(), device->vendorId(), device->productId(), device->attachment()});
    }
    int write(const Bytes &report) { return handle->write(report.data(), report.size()); }
    // The next status report already queued, or an empty one.
    Bytes next()
    {
        Bytes data(64);
        // A timeout of 0 makes the read return at once, so an empty queue gives an empty result
        // instead of a wait. Call it only after something has run the event loop, or the answer
        // may not be queued yet.
        const int n = handle->read(data.data(), data.size(), 0);
        // A failed read gives a negative count, which would turn into a huge size in resize();
        // clamping it to 0 makes failure and an empty queue look the same to the tests.
        data.resize(std::max(n, 0));
        return data;
    }
};

// With interval 0 the input queue holds nothing but answers to control reports, which is what lets
// tests check that nothing follows the expected one.
constexpr std::chrono::milliseconds kNoReportsOfItsOwn{0};

// QCOMPARE wants the same type on both sides, so the model's report is copied into the type the
// tests write.
Bytes asBytes(const ControlReportBytes &report)
{
    return Bytes(report.begin(), report.end());
}

} // namespace

// Each test builds its own backend and model, so none depends on what another left behind. A slot
// ending in _data supplies the rows for the test of the same name, which then runs once per row.
class DemoModelTest : public QObject {
    Q_OBJECT
private slots:
    void answersEveryControlReport_data();
    void answersEveryControlReport();
    void ignoresWhatIsNotAControlReport_data();
    void ignoresWhatIsNotAControlReport();
    void reportsPeriodically();
    void stopsOnPullOutAndKeepsItsSettings();
    void followsOnlyTheDeviceItIsGiven();
    void takesWritesFromAnyThread();
    void writesAfterTheModelIsGoneAreDropped();
    void keepsWhatItHoldsBoundedUnderAFlood();

    void demoKeyingAndHotPlug();
    void closingTheMainWindowEndsTheDemo();
};

// A control report is a zero report ID, then the word with its low byte first: C0 CE 02 is
// 0x02CEC0 = 184000, in steps of 10 Hz. The word takes 22 bits, so the last byte has two to spare:
// 0x40 for USB and 0x80 for keyed. The status drops the ID and clears the USB bit, which turns C2
// into 82 and FF into BF.
void DemoModelTest::answersEveryControlReport_data()
{
    QTest::addColumn<Bytes>("control");
    QTest::addColumn<Bytes>("status");
    QTest::addColumn<uint>("word");
    QTest::addColumn<bool>("usb");
    QTest::addColumn<bool>("onAir");

    QTest::newRow("1840.00 kHz USB keyed")
        << Bytes{0x00, 0xC0, 0xCE, 0xC2} << Bytes{0xC0, 0xCE, 0x82} << 184000u << true << true;
    QTest::newRow("1840.00 kHz USB not keyed")
        << Bytes{0x00, 0xC0, 0xCE, 0x42} << Bytes{0xC0, 0xCE, 0x02} << 184000u << true << false;
    QTest::newRow("1840.00 kHz LSB not keyed")
        << Bytes{0x00, 0xC0, 0xCE, 0x02} << Bytes{0xC0, 0xCE, 0x02} << 184000u << false << false;
    QTest::newRow("29300.00 kHz LSB keyed")
        << Bytes{0x00, 0x50, 0xB5, 0xAC} << Bytes{0x50, 0xB5, 0xAC} << 2930000u << false << true;
    QTest::newRow("all 22 bits, USB keyed")
        << Bytes{0x00, 0xFF, 0xFF, 0xFF} << Bytes{0xFF, 0xFF, 0xBF} << 4194303u << true << true;
    QTest::newRow("word 0") << Bytes{0x00, 0x00, 0x00, 0x00} << Bytes{0x00, 0x00, 0x00} << 0u << false << false;
}

void DemoModelTest::answersEveryControlReport()
{
    QFETCH(Bytes, control);
    QFETCH(Bytes, status);
    QFETCH(uint, word);
    QFETCH(bool, usb);
    QFETCH(bool, onAir);

    Wire wire(kNoReportsOfItsOwn);
    QSignalSpy changed(&wire.model, &TransmitterModel::stateChanged);
    QCOMPARE(wire.write(control), 4);
    // A write is only handed over; the model takes it when the event loop runs. QTRY_COMPARE runs
    // that loop while it waits, so it has to come before anything is read back.
    QTRY_COMPARE(wire.model.controlReportsReceived(), uint64_t(1));

    QCOMPARE(wire.next(), status);
    QCOMPARE(wire.next(), Bytes()); // one answer, nothing else
    QCOMPARE(wire.model.frequencyWord(), uint32_t(word));
    QCOMPARE(wire.model.usb(), usb);
    QCOMPARE(wire.model.onAir(), onAir);
    QCOMPARE(asBytes(wire.model.lastControlReport()), control);
    QCOMPARE(changed.count(), 1);
}

// Each row breaks one rule: the report ID must be 0, and the length must be exactly four bytes.
// The content would otherwise key the transmitter on 184000, so a report taken by mistake shows up
// in the answer.
void DemoModelTest::ignoresWhatIsNotAControlReport_data()
{
    QTest::addColumn<Bytes>("written");
    QTest::newRow("report ID 1") << Bytes{0x01, 0xC0, 0xCE, 0xC2};
    QTest::newRow("three bytes") << Bytes{0x00, 0xC0, 0xCE};
    QTest::newRow("five bytes") << Bytes{0x00, 0xC0, 0xCE, 0xC2, 0x00};
}

// What a control report sent right after does is all that shows.
void DemoModelTest::ignoresWhatIsNotAControlReport()
{
    QFETCH(Bytes, written);
    Wire wire(kNoReportsOfItsOwn);
    wire.write(written);
    const Bytes control{0x00, 0x70, 0xD5, 0x0A};
    wire.write(control);
    QTRY_COMPARE(wire.model.controlReportsReceived(), uint64_t(1));
    // Word 0x0AD570 is 710000. Answers are queued in the order of the writes, so finding this one
    // first means the earlier write got none.
    QCOMPARE(wire.next(), (Bytes{0x70, 0xD5, 0x0A}));
    QCOMPARE(wire.next(), Bytes());
    QCOMPARE(asBytes(wire.model.lastControlReport()), control);
}

void DemoModelTest::reportsPeriodically()
{
    Wire wire;
    QCOMPARE(wire.model.reportInterval(), std::chrono::milliseconds(100));
    wire.write({0x00, 0xC0, 0xCE, 0xC2});
    // One of these is the direct answer; the others come from the timer. They are all alike
    // because the settings do not change in between.
    QTRY_VERIFY(wire.device->pendingInputReports() >= 4);
    for (int i = 0; i < 4; ++i)
        QCOMPARE(wire.next(), (Bytes{0xC0, 0xCE, 0x82}));
    // Reports the model sends by itself must not count as control reports received.
    QCOMPARE(wire.model.controlReportsReceived(), uint64_t(1));
}

void DemoModelTest::stopsOnPullOutAndKeepsItsSettings()
{
    Wire wire;
    wire.write({0x00, 0x50, 0xB5, 0xAC});
    QTRY_COMPARE(wire.model.controlReportsReceived(), uint64_t(1));
    QVERIFY(wire.model.reporting());
    // Created only after the first control report was taken, so the single signal expected below
    // belongs to the pull-out.
    QSignalSpy changed(&wire.model, &TransmitterModel::stateChanged);

    // From here until connect() the device pointer must not be used, since the device it names has
    // been pulled out.
    wire.backend.pullOut(*wire.device); // from the outside, as a stress test may do it
    QTRY_VERIFY(!wire.model.reporting());
    QCOMPARE(changed.count(), 1);

    wire.connect(); // a new cable: the transmitter carries on where it was
    QVERIFY(wire.model.reporting());
    QTRY_VERIFY(wire.device->pendingInputReports() >= 1);
    // No control report was written since the new cable, so this status can only come from the
    // settings the model kept: 2930000, LSB, keyed.
    QCOMPARE(wire.next(), (Bytes{0x50, 0xB5, 0xAC}));
    QCOMPARE(wire.model.frequencyWord(), uint32_t(2930000));
    QVERIFY(wire.model.onAir());
}

void DemoModelTest::followsOnlyTheDeviceItIsGiven()
{
    Wire wire(kNoReportsOfItsOwn);
    SimulatedHidDevice *first = wire.device;
    // Moved out before connect(), which would otherwise overwrite the handle and leave no way to
    // write to the first device.
    auto firstHandle = std::move(wire.handle);
    wire.connect();
    QVERIFY(wire.device != first);

    const Bytes notHeard{0x00, 0xC0, 0xCE, 0xC2};
    // Written before the report to the new device, so if the model still listened here, the count
    // would include it by the time the second write is taken.
    firstHandle->write(notHeard.data(), notHeard.size());
    wire.write({0x00, 0x70, 0xD5, 0x4A});
    QTRY_COMPARE(wire.model.controlReportsReceived(), uint64_t(1));
    QCOMPARE(wire.model.frequencyWord(), uint32_t(710000));
    QCOMPARE(first->pendingInputReports(), size_t(0));
    QCOMPARE(wire.next(), (Bytes{0x70, 0xD5, 0x0A}));
}

void DemoModelTest::takesWritesFromAnyThread()
{
    Wire wire(kNoReportsOfItsOwn);
    QThread *seenOn = nullptr;
    connect(&wire.model, &TransmitterModel::stateChanged, this, [&] { seenOn = QThread::currentThread(); });
    // The main thread sits in join() while this one writes, so the handle is never used by both at
    // once and no event is processed until all 100 writes are handed over.
    std::thread writer([&] {
        for (uint8_t low = 1; low <= 100; ++low)
            wire.write({0x00, low, 0x00, 0x00});
    });
    writer.join();
    QTRY_COMPARE(wire.model.controlReportsReceived(), uint64_t(100));
    QCOMPARE(seenOn, QThread::currentThread());
    // Write number n carries word n, so ending at 100 means the last write was also the last one
    // taken.
    QCOMPARE(wire.model.frequencyWord(), uint32_t(100)); // in the order written
}

// Wire is not used here, because the model has to be destroyed while the backend, the device and
// the open handle live on.
void DemoModelTest::writesAfterTheModelIsGoneAreDropped()
{
    SimulatedHidBackend backend;
    auto model = std::make_unique<TransmitterModel>(backend);
    SimulatedHidDevice &device = model->plugIn();
    auto handle = backend.open({device.path(), device.vendorId(), device.productId(), device.attachment()});
    const Bytes control{0x00, 0xC0, 0xCE, 0xC2};
    QCOMPARE(handle->write(control.data(), control.size()), 4); // handed over, not taken yet
    // No event loop has run since the first write, so that write is still waiting when its
    // receiver disappears. The second write meets a device with no model at all; it still reports
    // 4 bytes.
    model.reset();
    QCOMPARE(handle->write(control.data(), control.size()), 4);
    // Whatever the first write left in the event queue is delivered here, where it must neither
    // reach for the destroyed model nor produce an answer.
    QCoreApplication::processEvents();
    QCOMPARE(device.pendingInputReports(), size_t(0));
}

// A flood of control reports that nobody reads the answers of: the device's input queue keeps
// the latest 64 answers, as a hidraw node does, and its history the latest writes, with the
// count of all of them.
void DemoModelTest::keepsWhatItHoldsBoundedUnderAFlood()
{
    Wire wire(kNoReportsOfItsOwn);
    const size_t flood = SimulatedHidDevice::kWriteHistoryLength + 100;
    // Numbers each report in its two low bytes, so a lost or misplaced one can be recognised: 300
    // is 0x012C and becomes 00 2C 01 00. The last byte stays 0, so answer and report carry the
    // same three bytes.
    auto control = [](size_t i) { return Bytes{0x00, uint8_t(i), uint8_t(i >> 8), 0x00}; };
    for (size_t i = 1; i <= flood; ++i)
        QCOMPARE(wire.write(control(i)), 4);
    // All writes were handed over before the loop first ran. The count must still reach every one
    // of them, although the history is 100 too short to hold them.
    QTRY_COMPARE(wire.model.controlReportsReceived(), uint64_t(flood));

    QCOMPARE(wire.device->writeCount(), uint64_t(flood));
    const Writes kept = wire.device->writes();
    QCOMPARE(kept.size(), SimulatedHidDevice::kWriteHistoryLength);
    // With 100 writes more than the history holds, numbers 1 to 100 have gone and 101 is the
    // oldest left.
    QCOMPARE(kept.front(), control(flood - SimulatedHidDevice::kWriteHistoryLength + 1));
    QCOMPARE(kept.back(), control(flood));

    QCOMPARE(wire.device->pendingInputReports(), SimulatedHidDevice::kInputQueueLength);
    for (size_t i = flood - SimulatedHidDevice::kInputQueueLength + 1; i <= flood; ++i)
        QCOMPARE(wire.next(), (Bytes{uint8_t(i), uint8_t(i >> 8), 0x00})); // the oldest were dropped
    QCOMPARE(wire.next(), Bytes());
}

// The demo's main window on the model: set the default entry, key, see "ON AIR"; pull the
// cable and plug it in again with the simulator window's buttons.
void DemoModelTest::demoKeyingAndHotPlug()
{
    FormFixture f;
    // Model and simulator window are declared after the fixture, so they are destroyed before the
    // backend they work on. The device is plugged in before start(), so the main window finds it
    // when it first looks.
    TransmitterModel model(f.backend);
    SimulatorWindow simulator(model);
    model.plugIn();
    f.start();
    QCOMPARE(f.status(), QStringLiteral("USB connected"));
    TForm1 &form = *f.form;

    form.Edit1->setText(FormFixture::entry(form.Edit1->text()));
    form.Button1->click();
    // Waiting for the frequency here keeps the setting and the keying apart; the next click then
    // changes only the key.
    QTRY_COMPARE(model.frequencyWord(), uint32_t(184000));
    form.Button2->click();
    QTRY_COMPARE(form.Edit4->text(), QStringLiteral("ON AIR"));
    QCOMPARE(form.Edit2->text(), QStringLiteral("1840.00"));
    QCOMPARE(simulator.frequencyValue->text(), QStringLiteral("1840.00 kHz"));
    QCOMPARE(simulator.sidebandValue->text(), QStringLiteral("USB"));
    QCOMPARE(simulator.onAirValue->text(), QStringLiteral("yes"));
    // The last byte C2 is 80 for keyed, 40 for USB and 02 from the word 184000.
    QCOMPARE(simulator.controlReportValue->text(), QStringLiteral("00 C0 CE C2"));
    QVERIFY(!simulator.plugInButton->isEnabled());

    simulator.pullOutButton->click();
    QTRY_COMPARE(f.status(), QStringLiteral("USB not connected"));
    QVERIFY(!form.Button2->isEnabled());
    QCOMPARE(form.Edit4->text(), QStringLiteral("ON AIR")); // the last report stays shown
    QCOMPARE(simulator.cableValue->text(), QStringLiteral("pulled out"));
    QVERIFY(simulator.plugInButton->isEnabled());
    QVERIFY(!simulator.pullOutButton->isEnabled());

    simulator.plugInButton->click();
    QTRY_COMPARE(f.status(), QStringLiteral("USB connected"));
    QTRY_VERIFY(form.Button2->isEnabled());
    // The transmitter stayed keyed through the pull-out, so this click switches it off. Only the
    // key bit goes: C2 becomes 42, with sideband and frequency as before.
    form.Button2->click();
    QTRY_COMPARE(form.Edit4->text(), QString());
    QVERIFY(!model.onAir());
    QCOMPARE(simulator.onAirValue->text(), QStringLiteral("no"));
    QCOMPARE(simulator.controlReportValue->text(), QStringLiteral("00 C0 CE 42"));
    QVERIFY(f.boxes.empty());
}

// The simulator window stands beside the main window and must not keep the program running
// once the main window is closed. A watchdog ends a loop that does not end by itself.
void DemoModelTest::closingTheMainWindowEndsTheDemo()
{
    FormFixture f;
    TransmitterModel model(f.backend);
    model.plugIn();
    // Held outside the start function, so the window is still alive during the event loop and
    // after it. Its lifetime therefore cannot be what ends the loop.
    std::unique_ptr<SimulatorWindow> simulator;
    // Starts as true so that the test fails if the timer below never gets to measure the windows.
    bool overlaps = true;
    bool endedByWatchdog = false;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, this, [&] {
        endedByWatchdog = true;
        QApplication::closeAllWindows();
    });

    char program[] = "drm-tx-control-demo";
    // The argument list ends with a null pointer, as a program's own argv does, and the name is a
    // writable array because argv is not const.
    char *argv[] = {program, nullptr};
    Application::Run(1, argv, [&]() -> QWidget * {
        Form1 = new TForm1(&f.backend);
        simulator = std::make_unique<SimulatorWindow>(model);
        simulator->placeBeside(*Form1);
        simulator->show();
        // A zero timer fires once the event loop is running. Closing the window directly in this
        // function would happen before there is a loop to end.
        QTimer::singleShot(0, Form1, [&] {
            overlaps = simulator->frameGeometry().intersects(Form1->frameGeometry());
            Form1->close();
        });
        watchdog.start(std::chrono::seconds(30));
        return Form1;
    });
    Form1 = nullptr;
    QVERIFY(!endedByWatchdog);
    QVERIFY(!overlaps);
}

QTEST_MAIN(DemoModelTest)
#include "test_demo_model.moc"
