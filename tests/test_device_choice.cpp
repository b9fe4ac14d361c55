// SPDX-License-Identifier: GPL-3.0-or-later
// Which transmitter the program claims: the value of --device, which devices it picks, the
// one claimed among them, the list --list-devices prints, and the demo's several simulated
// transmitters.
#include "app/program_start.h"
#include "demo/transmitter_model.h"
#include "form_fixture.h"
#include "link/attach.h"
#include "no_display.h"
#include "platform/hid/backend.h"

#include <QProcess>
#include <QtTest>

#include <optional>
#include <vector>

// Takes a --device value from its text to the device claimed: ParseDeviceChoice turns it into a
// DeviceChoice, Picks holds that against a device, TransmitterToClaim settles on one index, and
// the text functions tell the outcome. The table tests work on plain HidDeviceInfo values, with a
// lambda answering whether a device can be opened, so they need no hardware. Their rows name
// devices by index in kStation, so its order is part of the expected results. The last two tests
// go further out: one runs the window on simulated transmitters, the other starts the demo as a
// process. The metatype declarations let the tables carry these types as columns.
Q_DECLARE_METATYPE(DeviceChoice)
Q_DECLARE_METATYPE(HidDeviceInfo)
Q_DECLARE_METATYPE(std::optional<DeviceChoice>)

namespace {

using By = DeviceChoice::By;

// A relay board on the transmitter's IDs, two transmitters, and a keyboard.
const std::vector<HidDeviceInfo> kStation = {
    {"/dev/hidraw0", 0x16C0, 0x05DF, "a", "", "www.dcttech.com", "USBRelay2", "1-1"},
    {"/dev/hidraw1", 0x16C0, 0x05DF, "b", "TX0001", "DRM", "DRM Signal Transmitter", "1-2"},
    {"/dev/hidraw2", 0x046D, 0xC31C, "c", "KB1", "Logitech", "USB Keyboard", "1-3"},
    {"/dev/hidraw3", 0x16C0, 0x05DF, "d", "TX0002", "DRM", "DRM Signal Transmitter", "1-4.2"},
};

} // namespace

// Qt Test runs the private slots in the order declared and calls a slot once for each row of the
// slot with the same name plus _data. A renamed test therefore needs its _data slot renamed with
// it, or its QFETCH finds no data.
class DeviceChoiceTest : public QObject {
    Q_OBJECT
private slots:
    // Without this Qt would take the application name from the test's own executable.
    void initTestCase() { QCoreApplication::setApplicationName(QStringLiteral("drm-tx-control")); }
    void whichIsParsed_data();
    void whichIsParsed();
    void theChoicePicks_data();
    void theChoicePicks();
    void theFirstFreeIsClaimed_data();
    void theFirstFreeIsClaimed();
    void theListMarksTheClaim_data();
    void theListMarksTheClaim();
    void identityIsPartOfNoEntry();
    void onlyADeviceThatTakesTheReportIsPicked_data();
    void onlyADeviceThatTakesTheReportIsPicked();
    void aClaimTellsWhetherItIsAnotherTransmitter_data();
    void aClaimTellsWhetherItIsAnotherTransmitter();
    void demoTransmittersAreChosenBySerialNumber();
    void demoListsItsTransmitters();
};

// The form is matched exactly: lower case, nothing before it, and a colon after it. A form with
// nothing behind the colon is refused, while the wholly empty string is valid and means any
// device.
void DeviceChoiceTest::whichIsParsed_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<std::optional<DeviceChoice>>("choice");
    // A row's values must have exactly the type of their column, so the choice is wrapped in the
    // optional here; a bare DeviceChoice would not fit the "choice" column.
    const auto is = [](By by, const char *value) { return std::optional<DeviceChoice>(DeviceChoice{by, value}); };
    // Holds no value, which is how a text that cannot be parsed is expected to come back.
    const std::optional<DeviceChoice> refused;
    QTest::newRow("empty: any") << "" << is(By::Any, "");
    QTest::newRow("serial number") << "serial:TX0001" << is(By::SerialNumber, "TX0001");
    QTest::newRow("product string with spaces")
        << "product:DRM Signal Transmitter" << is(By::Product, "DRM Signal Transmitter");
    QTest::newRow("port") << "port:1-2.3" << is(By::Port, "1-2.3");
    // Only the first colon separates: "serial" is the form and "AB:CD", colon included, is the
    // value.
    QTest::newRow("a colon in the value") << "serial:AB:CD" << is(By::SerialNumber, "AB:CD");
    QTest::newRow("non-ASCII product") << "product:Sender Ü" << is(By::Product, "Sender Ü");
    QTest::newRow("serial without a value") << "serial:" << refused;
    QTest::newRow("product without a value") << "product:" << refused;
    QTest::newRow("port without a value") << "port:" << refused;
    QTest::newRow("no form") << "TX0001" << refused;
    QTest::newRow("unknown form") << "path:/dev/hidraw0" << refused;
    QTest::newRow("form in capitals") << "SERIAL:TX0001" << refused;
    QTest::newRow("space before the form") << " serial:TX0001" << refused;
    QTest::newRow("form without its colon") << "serial" << refused;
}

void DeviceChoiceTest::whichIsParsed()
{
    QFETCH(QString, which);
    QFETCH(std::optional<DeviceChoice>, choice);
    const std::optional<DeviceChoice> parsed = ParseDeviceChoice(which);
    // Compared before anything is dereferenced: QCOMPARE leaves the function on a mismatch, so
    // past the check below both optionals are known to hold a value.
    QCOMPARE(parsed.has_value(), choice.has_value());
    if (!choice)
        return;
    // As int, so that a failure prints the two values.
    QCOMPARE(int(parsed->by), int(choice->by));
    QCOMPARE(parsed->value, choice->value);
    QCOMPARE(DeviceChoiceText(*parsed), which); // and told back as given
}

void DeviceChoiceTest::theChoicePicks_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<QList<int>>("picked"); // indices in kStation
    // The relay board, index 0, is picked as well: kStation states no output report size for it,
    // so nothing but its IDs counts here. Stated sizes have a table of their own further down.
    QTest::newRow("any: every device with the IDs") << "" << QList<int>{0, 1, 3};
    QTest::newRow("serial number") << "serial:TX0002" << QList<int>{3};
    // Index 2 has this very serial number, but its IDs are 046D:C31C: a choice narrows the devices
    // with the transmitter's IDs and never widens them.
    QTest::newRow("the keyboard's serial number: not the IDs") << "serial:KB1" << QList<int>{};
    QTest::newRow("product string") << "product:DRM Signal Transmitter" << QList<int>{1, 3};
    QTest::newRow("product string, exactly") << "product:drm signal transmitter" << QList<int>{};
    QTest::newRow("port") << "port:1-4.2" << QList<int>{3};
    // Ports are compared whole: "1-4" is the beginning of "1-4.2", where index 3 is plugged in,
    // and still does not pick it.
    QTest::newRow("a port's parent hub is another port") << "port:1-4" << QList<int>{};
}

void DeviceChoiceTest::theChoicePicks()
{
    QFETCH(QString, which);
    QFETCH(QList<int>, picked);
    // Dereferenced without a check, so a row may only hold a text that ParseDeviceChoice accepts.
    const DeviceChoice choice = *ParseDeviceChoice(which);
    QList<int> got;
    // Goes through the whole station instead of stopping at the first hit, so that a device picked
    // too many fails the test as well.
    for (int i = 0; i < int(kStation.size()); ++i) {
        if (Picks(choice, kStation[size_t(i)]))
            got << i;
    }
    QCOMPARE(got, picked);
}

// The "asked" column matters as much as the claim: in the program, asking whether a device is free
// means opening it, so devices that are not picked, or come after the first free one, must be left
// alone.
void DeviceChoiceTest::theFirstFreeIsClaimed_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<QList<int>>("free");  // the devices that open
    QTest::addColumn<int>("claimed");      // -1: none
    QTest::addColumn<QList<int>>("asked"); // whom isFree was asked, in order
    QTest::newRow("the first, free") << "" << QList<int>{0, 1, 3} << 0 << QList<int>{0};
    // 0 and 1 are asked and held, the keyboard at 2 is passed over unasked, and 3 is free and
    // claimed.
    QTest::newRow("the first held: the next free one") << "" << QList<int>{3} << 3 << QList<int>{0, 1, 3};
    // With no free device the claim falls back to the first one picked, not to none, so there is
    // still a device to show as "no access".
    QTest::newRow("all held: the first, without access") << "" << QList<int>{} << 0 << QList<int>{0, 1, 3};
    QTest::newRow("by product, the first held")
        << "product:DRM Signal Transmitter" << QList<int>{0, 3} << 3 << QList<int>{1, 3};
    // With a single device picked the answer could not change the claim, so the question is not
    // put, even though the device is held.
    QTest::newRow("one picked: claimed, nothing opened") << "serial:TX0001" << QList<int>{} << 1 << QList<int>{};
    QTest::newRow("none picked") << "serial:TX0009" << QList<int>{0, 1, 3} << -1 << QList<int>{};
}

void DeviceChoiceTest::theFirstFreeIsClaimed()
{
    QFETCH(QString, which);
    QFETCH(QList<int>, free);
    QFETCH(int, claimed);
    QFETCH(QList<int>, asked);
    QList<int> askedFor;
    // Notes each question before answering it from the row, which gives the order and number of
    // the questions as well as the result.
    const std::optional<size_t> got = TransmitterToClaim(kStation, *ParseDeviceChoice(which), [&](size_t i) {
        askedFor << int(i);
        return free.contains(int(i));
    });
    QCOMPARE(got ? int(*got) : -1, claimed);
    QCOMPARE(askedFor, asked);
}

void DeviceChoiceTest::theListMarksTheClaim_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<QList<int>>("free");
    QTest::addColumn<QString>("text");
    // An empty serial number is told as the bare word unknown, without quotes, so it cannot be
    // mistaken for a device whose serial number reads "unknown".
    const QString relay = QStringLiteral("/dev/hidraw0  port \"1-1\"  serial unknown  manufacturer "
                                         "\"www.dcttech.com\"  product \"USBRelay2\"");
    const QString tx1 = QStringLiteral("/dev/hidraw1  port \"1-2\"  serial \"TX0001\"  manufacturer \"DRM\"  "
                                       "product \"DRM Signal Transmitter\"");
    const QString tx2 = QStringLiteral("/dev/hidraw3  port \"1-4.2\"  serial \"TX0002\"  manufacturer \"DRM\"  "
                                       "product \"DRM Signal Transmitter\"");
    const QString mark = QStringLiteral("  (would be claimed)");
    QTest::newRow("any, all free") << "" << QList<int>{0, 1, 3} << relay + mark + "\n" + tx1 + "\n" + tx2 + "\n";
    // 0 and 1 are held, so the mark moves to 3; the lines themselves keep the order of the
    // station.
    QTest::newRow("any, the first two held") << "" << QList<int>{3} << relay + "\n" + tx1 + "\n" + tx2 + mark + "\n";
    // TransmitterToClaim asks nothing about a single pick, but the list still has to tell whether
    // it can be opened, so the lambda's answer decides the wording of the marked line.
    QTest::newRow("the one chosen, held") << "serial:TX0001" << QList<int>{}
                                          << relay + "\n" + tx1
            + "  (would be claimed; no access now: another program holds it, or this user may not open it)\n" + tx2
            + "\n";
    // The devices are still listed, so the user can see what to choose from, and the last line
    // repeats the choice as it was given.
    QTest::newRow("a choice that picks none")
        << "port:2-1" << QList<int>{0, 1, 3}
        << relay + "\n" + tx1 + "\n" + tx2 + "\nNone of them would be claimed: --device=port:2-1 picks none.\n";
}

void DeviceChoiceTest::theListMarksTheClaim()
{
    QFETCH(QString, which);
    QFETCH(QList<int>, free);
    QFETCH(QString, text);
    QCOMPARE(DeviceListText(kStation, *ParseDeviceChoice(which), [&](size_t i) { return free.contains(int(i)); }),
             text);
    // The keyboard alone has other IDs, so the text is the same for each row's choice: that
    // nothing suitable is attached comes before whether the choice picks anything.
    const std::vector<HidDeviceInfo> keyboardOnly{kStation[2]};
    QCOMPARE(DeviceListText(keyboardOnly, *ParseDeviceChoice(which), [](size_t) { return true; }),
             QStringLiteral("No device with the transmitter's IDs (16C0:05DF) is attached.\n"));
}

// A device read again with other strings (a string that could not be read at one look) is
// still the same entry: no claim is given back for it.
void DeviceChoiceTest::identityIsPartOfNoEntry()
{
    // Path, IDs and attachment stay as they were; serial number, product and port change, and the
    // two must still compare equal.
    HidDeviceInfo again = kStation[1];
    again.serialNumber.clear();
    again.product = "DRM";
    again.port.clear();
    QVERIFY(again == kStation[1]);
    // The attachment alone makes it a different entry, with path and IDs unchanged. That is how a
    // device plugged in again on the same node is told from the one before.
    again.attachment = "e";
    QVERIFY(!(again == kStation[1]));
}

// The size is a lower bound, not an exact match, and an unknown size does not count against the
// device: of these rows only 0 and 2 are refused.
void DeviceChoiceTest::onlyADeviceThatTakesTheReportIsPicked_data()
{
    QTest::addColumn<int>("outputBytes"); // of its unnumbered output report, -1: not told
    QTest::addColumn<bool>("picked");
    QTest::newRow("not told: known by its IDs") << -1 << true;
    QTest::newRow("no output report (a relay board)") << 0 << false;
    QTest::newRow("2 bytes: too short") << 2 << false;
    QTest::newRow("3 bytes: the transmitter") << 3 << true;
    QTest::newRow("8 bytes: room for the report") << 8 << true;
}

// Whatever the choice, a device whose output report cannot hold the control report's 3 data
// bytes is never picked; the list shows it with the reason, and a choice that names it alone
// picks none.
void DeviceChoiceTest::onlyADeviceThatTakesTheReportIsPicked()
{
    QFETCH(int, outputBytes);
    QFETCH(bool, picked);
    // The relay board's strings are used in the accepted rows too, so the outcome can depend on
    // nothing but the report size.
    HidDeviceInfo device = kStation[0];
    device.outputReportBytes = outputBytes;
    const std::vector<HidDeviceInfo> alone{device};
    const QString reason = QStringLiteral("not the transmitter: it takes no output report of 3 bytes");
    QCOMPARE(RefusalText(device), picked ? QString() : reason);
    // Each of these choices fits the device, hence Names is true throughout. Picks adds the report
    // size to that, and the two differ exactly in the refused rows.
    for (const QString &which : {QStringLiteral(""), QStringLiteral("product:USBRelay2"), QStringLiteral("port:1-1")}) {
        const DeviceChoice choice = *ParseDeviceChoice(which);
        QVERIFY(Names(choice, device));
        QCOMPARE(Picks(choice, device), picked);
        // The device is reported as free, so having no claim can only come from the refusal.
        QCOMPARE(TransmitterToClaim(alone, choice, [](size_t) { return true; }).has_value(), picked);
        const QString text = DeviceListText(alone, choice, [](size_t) { return true; });
        QCOMPARE(text.startsWith(DeviceLine(device) + QStringLiteral("  (") + reason + QStringLiteral(")\n")), !picked);
    }
    // The reason goes inside the brackets, after the port: 3 bytes gives "(port 1-1)", 0 bytes
    // gives "(port 1-1, not the transmitter: ...)". No serial number is shown, since this device
    // has none.
    QCOMPARE(NoMatchText(*ParseDeviceChoice(QStringLiteral("product:USBRelay2")), alone),
             QStringLiteral("no device matches product:USBRelay2; attached: /dev/hidraw0 (port 1-1")
                 + (picked ? QString() : QStringLiteral(", ") + reason) + QLatin1Char(')'));
}

// Two claims are compared by serial number if there is one, then by port, and by node only when
// neither is told. The same order decides what the text calls the transmitter.
void DeviceChoiceTest::aClaimTellsWhetherItIsAnotherTransmitter_data()
{
    QTest::addColumn<HidDeviceInfo>("before"); // the transmitter claimed before
    QTest::addColumn<HidDeviceInfo>("now");
    QTest::addColumn<QString>("told");
    const HidDeviceInfo tx1 = kStation[1];
    HidDeviceInfo tx1Elsewhere = tx1; // plugged back in elsewhere, on another node
    tx1Elsewhere.path = "/dev/hidraw7";
    tx1Elsewhere.port = "2-1";
    HidDeviceInfo noSerial{"/dev/hidraw4", 0x16C0, 0x05DF, "e", "", "DRM", "DRM Signal Transmitter", "1-4"};
    HidDeviceInfo noSerialAgain = noSerial; // the same port, another node
    noSerialAgain.path = "/dev/hidraw5";
    HidDeviceInfo noSerialElsewhere = noSerial;
    noSerialElsewhere.port = "1-5";
    HidDeviceInfo nameless{"\\\\?\\hid#a", 0x16C0, 0x05DF, "0", "", "", "", ""}; // Windows, no serial number
    HidDeviceInfo namelessOther = nameless;
    namelessOther.path = "\\\\?\\hid#b";
    QTest::newRow("the same serial number elsewhere")
        << tx1 << tx1Elsewhere << "/dev/hidraw7: claimed TX0001, port 2-1";
    QTest::newRow("another serial number")
        << tx1 << kStation[3] << "/dev/hidraw3: claimed TX0002, port 1-4.2, in place of TX0001: keying off";
    // The node went from hidraw4 to hidraw5, but the port is the same, so it counts as the same
    // transmitter and its keying is not turned off.
    QTest::newRow("no serial numbers, the same port") << noSerial << noSerialAgain << "/dev/hidraw5: claimed port 1-4";
    QTest::newRow("no serial numbers, another port")
        << noSerial << noSerialElsewhere << "/dev/hidraw4: claimed port 1-5, in place of port 1-4: keying off";
    // One serial number against none counts as another transmitter: in doubt the keying goes off
    // rather than over to a device that may not be the same.
    QTest::newRow("a serial number, then none")
        << tx1 << noSerial << "/dev/hidraw4: claimed port 1-4, in place of TX0001: keying off";
    QTest::newRow("neither told: the same node") << nameless << nameless << "\\\\?\\hid#a: claimed \\\\?\\hid#a";
    QTest::newRow("neither told: another node")
        << nameless << namelessOther << "\\\\?\\hid#b: claimed \\\\?\\hid#b, in place of \\\\?\\hid#a: keying off";
}

void DeviceChoiceTest::aClaimTellsWhetherItIsAnotherTransmitter()
{
    QFETCH(HidDeviceInfo, before);
    QFETCH(HidDeviceInfo, now);
    QFETCH(QString, told);
    // The expected text carries the verdict too: a row ending in "keying off" is one where the
    // transmitter changed.
    QCOMPARE(SameTransmitter(now, before), !told.endsWith(QStringLiteral("keying off")));
    QCOMPARE(SameTransmitter(before, now), SameTransmitter(now, before));
    QCOMPARE(ClaimText(now, &before), told);
    // With no claim before it there is nothing to replace, so the tail is cut off: "/dev/hidraw3:
    // claimed TX0002, port 1-4.2". A text without that tail is left whole by section().
    QCOMPARE(ClaimText(now, nullptr), told.section(QStringLiteral(", in place of "), 0, 0)); // the first claim
}

// The demo's transmitters, each with its own serial number and port, in the window.
void DeviceChoiceTest::demoTransmittersAreChosenBySerialNumber()
{
    FormFixture f;
    std::vector<std::unique_ptr<TransmitterModel>> models;
    // Identities count from 1 and the vector from 0, so models[1] is SIM0002 on port 1-2.
    for (int n = 1; n <= 3; ++n) {
        models.push_back(std::make_unique<TransmitterModel>(f.backend));
        models.back()->setIdentity(SimulatedTransmitterIdentity(n));
        models.back()->plugIn();
    }
    QCOMPARE(models[1]->device()->identity().serialNumber, std::string("SIM0002"));
    QCOMPARE(models[1]->device()->identity().port, std::string("1-2"));
    // Set before f.start(), so that the window's first claim already goes by it.
    ChosenTransmitter = *ParseDeviceChoice(QStringLiteral("serial:SIM0002"));
    f.start();
    QCOMPARE(f.status(), QStringLiteral("USB connected"));
    // The status is there once start() returns, while the open is waited for. The other two are
    // looked at only after that, when the claim has taken effect.
    QTRY_VERIFY(models[1]->device()->isOpen());
    QVERIFY(!models[0]->device()->isOpen() && !models[2]->device()->isOpen());
    f.form->Button2->click();
    QTRY_VERIFY(models[1]->onAir());
    QVERIFY(!models[0]->onAir() && !models[2]->onAir());

    // Its cable pulled and plugged again: the same serial number, claimed again.
    models[1]->pullOut();
    // Has to be seen before the cable goes back in, or the wait for "USB connected" below could be
    // met by the old text. It also shows that the two transmitters still attached are not taken
    // instead.
    QTRY_COMPARE(f.status(), QStringLiteral("USB not connected"));
    models[1]->plugIn();
    QTRY_COMPARE(f.status(), QStringLiteral("USB connected"));
    QTRY_VERIFY(models[1]->device()->isOpen());
    QVERIFY(!models[0]->device()->isOpen() && !models[2]->device()->isOpen());
}

// The demo program itself with --transmitters and --list-devices, with no display at all.
void DeviceChoiceTest::demoListsItsTransmitters()
{
#ifndef DEMO_PROGRAM
    QSKIP("the demo is not run here");
#else
    QProcess demo;
    demo.setProcessEnvironment(WithoutDisplay());
    // Qt's window options, as a service gives them, are taken and ignored with no window.
    demo.start(QStringLiteral(DEMO_PROGRAM),
               {QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("--transmitters=3"),
                QStringLiteral("--list-devices"), QStringLiteral("--device=port:1-3")});
    QVERIFY(demo.waitForFinished(20000));
    QCOMPARE(demo.exitStatus(), QProcess::NormalExit);
    // Checked before the exit code, so that a failing demo shows its own message in the test's
    // output.
    QCOMPARE(QString::fromUtf8(demo.readAllStandardError()), QString());
    QCOMPARE(demo.exitCode(), 0);
    // The output ends in a newline, which would otherwise add an empty fourth entry.
    const QStringList lines = QString::fromUtf8(demo.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    for (int n = 1; n <= 3; ++n) {
        const QString &line = lines[n - 1];
        // arg() fills both places with the same number: for n = 2 the line must hold port "1-2"
        // and serial "SIM0002".
        QVERIFY2(line.contains(QStringLiteral("port \"1-%1\"  serial \"SIM000%1\"").arg(n)), qPrintable(line));
        QCOMPARE(line.endsWith(QStringLiteral("(would be claimed)")), n == 3);
    }

    QProcess refused;
    refused.setProcessEnvironment(WithoutDisplay());
    // 9 is the first number past the limit. No --list-devices is given, so the program has to end
    // because of the bad value alone, and waitForFinished fails if it goes on running.
    refused.start(QStringLiteral(DEMO_PROGRAM),
                  {QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("--transmitters=9")});
    QVERIFY(refused.waitForFinished(20000));
    QCOMPARE(refused.exitCode(), 1);
    QVERIFY(QString::fromUtf8(refused.readAllStandardError())
                .contains(QStringLiteral("Invalid value for --transmitters: '9'. Give a number from 1 to 8.")));
#endif
}

// Supplies main() with the application object that the window test needs. The .moc file is
// included because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(DeviceChoiceTest)
#include "test_device_choice.moc"
