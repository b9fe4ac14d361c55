// SPDX-License-Identifier: GPL-3.0-or-later
// The window never says more than the link did: a transmitter replugged on the same node,
// a link whose reads fail, access that arrives by itself, and commands whose report did not
// go out. Through the real window on simulated devices.
#include "form_fixture.h"

class LinkTest : public QObject {
    Q_OBJECT
private slots:
    void replugOnTheSamePathIsANewDevice();
    void vanishedWithoutNotificationIsSeenByTheReader();
    void failingReadsShowAsNotResponding();
    void accessArrivingIsPickedUp_data();
    void accessArrivingIsPickedUp();
    void keyingThatWasNotWrittenDoesNotCount_data();
    void keyingThatWasNotWrittenDoesNotCount();
    void remoteCommandsChangeNothingUnlessSent_data();
    void remoteCommandsChangeNothingUnlessSent();
};

namespace {

// A window on the air at 1840.00 kHz, USB, keyed, with the transmitter's report shown.
struct KeyedFixture : FormFixture {
    SimulatedHidDevice *tx = nullptr;

    KeyedFixture()
    {
        tx = &backend.plugIn(kVendor, kProduct);
        start();
        setFrequency(QStringLiteral("1840,00"));
        form->Button2->click();
        tx->sendInputReport({0xC0, 0xCE, 0x82});
        QTRY_COMPARE(form->Edit4->text(), QStringLiteral("ON AIR"));
    }
};

} // namespace

void LinkTest::replugOnTheSamePathIsANewDevice()
{
    KeyedFixture f;
    SimulatedHidDevice &before = *f.tx;
    // The "remove" and the "add" reach the window as one notification: the list looks the
    // same by path and IDs, only the attachment tells.
    SimulatedHidDevice &again = f.backend.replug(before);
    QCOMPARE(again.path(), before.path());
    QTRY_VERIFY(again.isOpen());
    QVERIFY(!before.isOpen());
    QCOMPARE(f.status(), QStringLiteral("USB connected"));
    QVERIFY(allEnabled(*f.form, true));
    QCOMPARE(f.form->HIDCtl->Count(), 1);
    QVERIFY(again.writes().empty()); // claiming sends nothing

    // The new attachment is the one read from and written to; the state is kept.
    again.sendInputReport({0x70, 0xD5, 0x0A});
    QTRY_COMPARE(f.form->Edit2->text(), QStringLiteral("7100.00"));
    f.form->Button2->click();
    QCOMPARE(again.writes(), (Writes{{0x00, 0xC0, 0xCE, 0x42}}));
    QCOMPARE(before.writes(), (Writes{{0x00, 0xC0, 0xCE, 0x42}, {0x00, 0xC0, 0xCE, 0xC2}}));
}

void LinkTest::vanishedWithoutNotificationIsSeenByTheReader()
{
    KeyedFixture f;
    SimulatedHidDevice &replacement = f.backend.plugIn(kVendor, kProduct);
    QTRY_COMPARE(f.form->HIDCtl->Count(), 2);
    // No notification comes for this one: its failing reads make the window look.
    f.backend.pullOut(*f.tx, false);
    QTRY_VERIFY(replacement.isOpen());
    QVERIFY(!f.tx->isOpen());
    QCOMPARE(f.status(), QStringLiteral("USB connected"));
    QCOMPARE(f.form->HIDCtl->Count(), 1);

    f.backend.pullOut(replacement, false);
    QTRY_COMPARE(f.status(), QStringLiteral("USB not connected"));
    QVERIFY(allEnabled(*f.form, false));
    QCOMPARE(f.form->Edit4->text(), QStringLiteral("ON AIR")); // the displays keep their texts
}

void LinkTest::failingReadsShowAsNotResponding()
{
    KeyedFixture f;
    std::vector<QString> seen;
    auto record = [&] {
        if (seen.empty() || seen.back() != f.status())
            seen.push_back(f.status());
    };
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, record);
    watch.start(10);
    record();

    f.tx->setReadsFail(true); // still listed, but nothing comes back
    QTRY_COMPARE(f.status(), QStringLiteral("USB connected, not responding"));
    QCOMPARE(seen.front(), QStringLiteral("USB connected")); // not at the first failed read
    QVERIFY(allEnabled(*f.form, true));
    QCOMPARE(f.form->Edit2->text(), QStringLiteral("1840.00")); // the displays keep their texts
    QCOMPARE(f.form->Edit4->text(), QStringLiteral("ON AIR"));

    f.tx->setReadsFail(false);
    QTRY_COMPARE(f.status(), QStringLiteral("USB connected"));
    f.tx->sendInputReport({0x70, 0xD5, 0x0A});
    QTRY_COMPARE(f.form->Edit2->text(), QStringLiteral("7100.00"));
    QCOMPARE(f.form->Edit4->text(), QString());
    QCOMPARE(f.tx->writes().size(), size_t(2)); // nothing was sent on its own
}

void LinkTest::accessArrivingIsPickedUp_data()
{
    QTest::addColumn<bool>("deviceChange");
    QTest::newRow("by itself") << false;
    QTest::newRow("on a device change") << true; // udev's "change" when a rule is applied
}

void LinkTest::accessArrivingIsPickedUp()
{
    QFETCH(bool, deviceChange);
    FormFixture f;
    SimulatedHidDevice &tx = f.backend.plugIn(kVendor, kProduct);
    tx.setAccessible(false);
    f.start();
    QCOMPARE(f.status(), QStringLiteral("USB connected, no access"));

    tx.setAccessible(true);
    if (deviceChange) {
        f.backend.plugIn(0x046D, 0xC31C);
        // Well before the retry that comes once a second.
        QTRY_COMPARE_WITH_TIMEOUT(f.status(), QStringLiteral("USB connected"), HidDeviceController::kAccessRetryMs / 2);
    } else {
        QTRY_COMPARE(f.status(), QStringLiteral("USB connected"));
    }
    QVERIFY(tx.isOpen());
    QVERIFY(tx.writes().empty());           // picked up without a command: nothing sent
    tx.sendInputReport({0x70, 0xD5, 0x0A}); // the reader runs
    QTRY_COMPARE(f.form->Edit2->text(), QStringLiteral("7100.00"));
}

void LinkTest::keyingThatWasNotWrittenDoesNotCount_data()
{
    QTest::addColumn<bool>("noAccess"); // else the write fails
    QTest::addColumn<QString>("why");
    QTest::newRow("no access") << true << QStringLiteral("USB connected, no access");
    QTest::newRow("write fails") << false << QStringLiteral("USB connected, not responding");
}

void LinkTest::keyingThatWasNotWrittenDoesNotCount()
{
    QFETCH(bool, noAccess);
    QFETCH(QString, why);
    FormFixture f;
    SimulatedHidDevice &tx = f.backend.plugIn(kVendor, kProduct);
    tx.setAccessible(!noAccess);
    tx.setWritesFail(!noAccess);
    f.start();

    f.form->Button2->click();
    QVERIFY(tx.writes().empty());
    QCOMPARE(KeyingOn, uint8_t(0));
    QCOMPARE(ControlReport[3] & 0x80, 0);
    QCOMPARE(f.status(), why);

    // Once reports go through again, "Set frequency" does not key the transmitter.
    tx.setWritesFail(false);
    tx.setAccessible(true);
    f.setFrequency(QStringLiteral("1840,00"));
    QCOMPARE(tx.writes(), (Writes{{0x00, 0xC0, 0xCE, 0x42}}));
    QCOMPARE(f.status(), QStringLiteral("USB connected"));
    f.form->Button2->click();
    QCOMPARE(tx.writes().back(), (Writes::value_type{0x00, 0xC0, 0xCE, 0xC2}));
    QCOMPARE(KeyingOn, uint8_t(1));
}

void LinkTest::remoteCommandsChangeNothingUnlessSent_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<Writes::value_type>("sent");
    QTest::newRow("frequency 7100.00") << 0 << Writes::value_type{0x00, 0x70, 0xD5, 0xCA};
    QTest::newRow("sideband LSB") << 1 << Writes::value_type{0x00, 0xC0, 0xCE, 0x82};
    QTest::newRow("keying off") << 2 << Writes::value_type{0x00, 0xC0, 0xCE, 0x42};
}

void LinkTest::remoteCommandsChangeNothingUnlessSent()
{
    QFETCH(int, command);
    QFETCH(Writes::value_type, sent);
    KeyedFixture f;
    auto run = [&] {
        switch (command) {
        case 0:
            return f.form->SetFrequencyCommand(710000);
        case 1:
            return f.form->SetSidebandCommand(false);
        default:
            return f.form->SetKeyingCommand(false);
        }
    };
    const ControlReportBytes report = ControlReport;

    f.tx->setWritesFail(true);
    QVERIFY(!run());
    QCOMPARE(ControlReport, report);
    QCOMPARE(KeyingOn, uint8_t(1));
    QCOMPARE(f.form->Edit2->text(), QStringLiteral("1840.00"));
    QCOMPARE(f.form->ComboBox2->ItemIndex(), 0);
    QCOMPARE(f.form->ComboBox2->currentText(), QStringLiteral("USB"));
    QCOMPARE(f.status(), QStringLiteral("USB connected, not responding"));

    f.tx->setWritesFail(false);
    QVERIFY(run());
    QCOMPARE(f.tx->writes().back(), sent);
    QCOMPARE(f.status(), QStringLiteral("USB connected"));

    f.backend.pullOut(*f.tx);
    QTRY_COMPARE(f.status(), QStringLiteral("USB not connected"));
    const size_t count = f.tx->writes().size();
    QVERIFY(!run()); // nothing claimed: refused, nothing sent
    QCOMPARE(f.tx->writes().size(), count);
}

QTEST_MAIN(LinkTest)
#include "test_link.moc"
