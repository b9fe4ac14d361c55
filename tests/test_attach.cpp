// SPDX-License-Identifier: GPL-3.0-or-later
// Finding, claiming and giving back the transmitter, through the real window on simulated
// devices.
#include "form_fixture.h"
#include "wait.h"

// Drives the main window against simulated HID devices and checks which device it opens, what the
// status bar says and which controls are enabled. Plugging in or pulling out reaches the form
// through the event loop, so the tests wait on a visible result before they check what must not
// have changed. ControlReport, KeyingOn and ReportedFrequency live outside the form, which lets a
// test compare them across a replug or after the form is destroyed.
class AttachTest : public QObject {
    Q_OBJECT
private slots:
    void nothingAttached();
    void transmitterAtStart();
    void otherDevicesAreIgnored_data();
    void otherDevicesAreIgnored();
    void otherDevicesComingAndGoingChangeNothing();
    void pullOutAndPlugInKeepsState();
    void firstOfTwoTransmittersIsClaimed();
    void secondTransmitterWaitsForTheFirstToGo();
    void transmitterThatCannotBeOpened();
    void shutDownGivesTheDeviceBack();
    void shutDownServesAReportInFlight();
};

void AttachTest::nothingAttached()
{
    // The form is built directly instead of through start(), so the state before the first device
    // notification can still be seen.
    FormFixture f;
    f.form = std::make_unique<TForm1>(&f.backend);
    // Before the loop runs: the form's own state.
    QCOMPARE(f.status(), QStringLiteral("Hello world"));
    QVERIFY(!f.form->Edit2->isEnabled());
    QVERIFY(f.form->Edit1->isEnabled() && f.form->Button1->isEnabled());
    // Running the event loop delivers the first device notification, which replaces the initial
    // text and disables the controls.
    QTRY_COMPARE(f.status(), QStringLiteral("USB not connected"));
    QVERIFY(allEnabled(*f.form, false));
    QVERIFY(f.boxes.empty());
}

void AttachTest::transmitterAtStart()
{
    FormFixture f;
    SimulatedHidDevice &tx = f.backend.plugIn(kVendor, kProduct);
    f.start();
    QCOMPARE(f.status(), QStringLiteral("USB connected"));
    QVERIFY(allEnabled(*f.form, true)); // Edit2 included
    QVERIFY(tx.isOpen());
    // The three bytes are a frequency word in 10 Hz steps, low byte first, with flags in the top
    // two bits. 0xC0, 0xCE, 0x82 gives 0x02CEC0 = 184000, shown as 1840.00, and the 0x80 bit
    // lights ON AIR.
    tx.sendInputReport({0xC0, 0xCE, 0x82});
    QTRY_COMPARE(f.form->Edit2->text(), QStringLiteral("1840.00"));
    QCOMPARE(f.form->Edit4->text(), QStringLiteral("ON AIR"));
    QVERIFY(tx.writes().empty()); // claiming sends nothing
}

void AttachTest::otherDevicesAreIgnored_data()
{
    QTest::addColumn<uint16_t>("vendor");
    QTest::addColumn<uint16_t>("product");
    QTest::newRow("keyboard") << uint16_t(0x046D) << uint16_t(0xC31C);
    // This row and the next match one half of the identity each, so a check of the vendor or the
    // product alone would fail here.
    QTest::newRow("same vendor, other product") << uint16_t(0x16C0) << uint16_t(0x05DC);
    QTest::newRow("other vendor, same product") << uint16_t(0x1234) << uint16_t(0x05DF);
}

void AttachTest::otherDevicesAreIgnored()
{
    QFETCH(uint16_t, vendor);
    QFETCH(uint16_t, product);
    FormFixture f;
    SimulatedHidDevice &other = f.backend.plugIn(vendor, product);
    f.start();
    QCOMPARE(f.status(), QStringLiteral("USB not connected"));
    QVERIFY(allEnabled(*f.form, false));
    QVERIFY(!other.isOpen());
}

void AttachTest::otherDevicesComingAndGoingChangeNothing()
{
    FormFixture f;
    SimulatedHidDevice &tx = f.backend.plugIn(kVendor, kProduct);
    f.start();
    f.form->Edit1->setEnabled(false); // a marker: the handler must not switch the controls again
    SimulatedHidDevice &mouse = f.backend.plugIn(0x046D, 0xC077);
    // Count() includes devices that are not the transmitter. Waiting for 2 and then 1 shows that
    // both notifications were handled, so the unchanged status and marker below are real results
    // and not just early readings.
    QTRY_VERIFY(f.form->HIDCtl->Count() == 2);
    f.backend.pullOut(mouse);
    QTRY_VERIFY(f.form->HIDCtl->Count() == 1);
    QCOMPARE(f.status(), QStringLiteral("USB connected"));
    QVERIFY(!f.form->Edit1->isEnabled());
    QVERIFY(tx.isOpen());
    QVERIFY(tx.writes().empty());
}

void AttachTest::pullOutAndPlugInKeepsState()
{
    FormFixture f;
    const SimulatedHidDevice::Identity identity{"TX0001", "DRM", "DRM Signal Transmitter", "1-1"};
    SimulatedHidDevice &first = f.backend.plugIn(kVendor, kProduct, identity);
    f.start();
    f.setFrequency("1840,00");
    f.form->Button2->click(); // keyed
    first.sendInputReport({0xC0, 0xCE, 0x82});
    QTRY_COMPARE(f.form->Edit4->text(), QStringLiteral("ON AIR"));
    const ControlReportBytes before = ControlReport;

    f.backend.pullOut(first);
    QTRY_COMPARE(f.status(), QStringLiteral("USB not connected"));
    QVERIFY(allEnabled(*f.form, false));
    QVERIFY(!first.isOpen());
    // The displays keep their last texts, the shared state its values.
    QCOMPARE(f.form->Edit2->text(), QStringLiteral("1840.00"));
    QCOMPARE(f.form->Edit4->text(), QStringLiteral("ON AIR"));
    QCOMPARE(ControlReport, before);
    QCOMPARE(KeyingOn, uint8_t(1));
    QCOMPARE(ReportedFrequency, 184000u);

    SimulatedHidDevice &second = f.backend.plugIn(kVendor, kProduct, identity); // the same one, plugged back in
    QTRY_COMPARE(f.status(), QStringLiteral("USB connected"));
    QVERIFY(allEnabled(*f.form, true));
    QVERIFY(second.isOpen());
    QVERIFY(second.writes().empty()); // nothing sent until the operator's next command
    f.form->Button2->click();
    QCOMPARE(second.writes(), (Writes{{0x00, 0xC0, 0xCE, 0x42}}));
}

void AttachTest::firstOfTwoTransmittersIsClaimed()
{
    FormFixture f;
    SimulatedHidDevice &a = f.backend.plugIn(kVendor, kProduct);
    SimulatedHidDevice &b = f.backend.plugIn(kVendor, kProduct);
    f.start();
    QVERIFY(a.isOpen());
    QVERIFY(!b.isOpen());
    f.form->Button2->click();
    QCOMPARE(a.writes().size(), size_t(1));
    QVERIFY(b.writes().empty());

    // The first one goes: the other is claimed in the same notification, unkeyed (the first
    // was keyed): the next Keying keys it.
    f.backend.pullOut(a);
    QTRY_VERIFY(b.isOpen());
    QCOMPARE(f.status(), QStringLiteral("USB connected"));
    QVERIFY(allEnabled(*f.form, true));
    QCOMPARE(KeyingOn, uint8_t(0));
    f.form->Button2->click();
    QCOMPARE(b.writes(), (Writes{{0x00, 0x00, 0x00, 0x80}}));
}

void AttachTest::secondTransmitterWaitsForTheFirstToGo()
{
    FormFixture f;
    SimulatedHidDevice &a = f.backend.plugIn(kVendor, kProduct);
    f.start();
    SimulatedHidDevice &b = f.backend.plugIn(kVendor, kProduct);
    // Once both devices are counted, the closed second one shows a decision and not a notification
    // still on its way.
    QTRY_VERIFY(f.form->HIDCtl->Count() == 2);
    QVERIFY(!b.isOpen());
    f.backend.pullOut(a);
    QTRY_VERIFY(b.isOpen());
    QCOMPARE(f.status(), QStringLiteral("USB connected"));
}

void AttachTest::transmitterThatCannotBeOpened()
{
    FormFixture f;
    SimulatedHidDevice &tx = f.backend.plugIn(kVendor, kProduct);
    // Must come before start(), since the form tries to open the device when it claims it.
    tx.setAccessible(false);
    f.start();
    // Claimed, controls enabled so that a later grant works, but the operator is told.
    QCOMPARE(f.status(), QStringLiteral("USB connected, no access"));
    QVERIFY(allEnabled(*f.form, true));
    f.form->Button2->click();
    QVERIFY(tx.writes().empty());
    QCOMPARE(f.status(), QStringLiteral("USB connected, no access"));

    tx.setAccessible(true);
    // No replug is needed after access is granted: the next command goes through and clears the
    // warning. Had the refused click switched keying on, this one would switch it off and send
    // 0x00 as the last byte.
    f.form->Button2->click();
    QCOMPARE(tx.writes(), (Writes{{0x00, 0x00, 0x00, 0x80}})); // the refused Keying did not count
    QCOMPARE(KeyingOn, uint8_t(1));
    QCOMPARE(f.status(), QStringLiteral("USB connected"));
    tx.sendInputReport({0x70, 0xD5, 0x0A}); // the reader runs now
    QTRY_COMPARE(f.form->Edit2->text(), QStringLiteral("7100.00"));
}

void AttachTest::shutDownGivesTheDeviceBack()
{
    FormFixture f;
    SimulatedHidDevice &tx = f.backend.plugIn(kVendor, kProduct);
    f.start();
    QVERIFY(tx.isOpen());
    // A device change that comes during destruction is ignored.
    f.backend.pullOut(tx);
    // The removal has not been delivered yet, because the event loop has not run since pullOut.
    // Destroying the form must therefore close the device itself.
    f.form.reset();
    QVERIFY(!tx.isOpen());
    // Delivers whatever is still queued, so a notification that wrongly reached the destroyed form
    // would show up inside this test.
    QCoreApplication::processEvents();
}

void AttachTest::shutDownServesAReportInFlight()
{
    FormFixture f;
    SimulatedHidDevice &tx = f.backend.plugIn(kVendor, kProduct);
    f.start();
    // Only the reader side may act on this report before the form goes. A QTRY macro here would
    // run the event loop and finish the hand-over too early, which is why the wait below processes
    // no events.
    tx.sendInputReport({0x70, 0xD5, 0x0A});
    // The reader has taken the report; its hand-over waits for the GUI thread.
    QVERIFY(waitWithoutEvents([&] { return tx.pendingInputReports() == 0; }));
    f.form.reset();
    QCOMPARE(ReportedFrequency, 710000u); // handled inside the shut-down, no deadlock
    QVERIFY(!tx.isOpen());
}

// The window needs a full widget application, so this is not the guiless variant. The moc include
// after it is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(AttachTest)
#include "test_attach.moc"
