// SPDX-License-Identifier: GPL-3.0-or-later
// The real window on the system's HID backend (hidapi and the udev monitor), against USB
// devices emulated under umockdev: what is claimed, the bytes that reach the transmitter and
// come back from it, hot-plug as the udev monitor announces it, a replug on the same node, a
// dead link, a refused write, writes and opens that find the transmitter gone, and shut-down.
#include "app/form_rig_commands.h"
#include "app/main.h"
#include "app/transmit_watch.h"
#include "bytes.h"
#include "controls.h"
#include "form_fixture.h"
#include "link/attach.h"
#include "link/reports.h"
#include "no_display.h"
#include "platform/application.h"
#include "platform/convert.h"
#include "platform/hid/backend.h"
#include "remote/rigctl_server.h"
#include "rigctl_client.h"
#include "umockdev_transmitter.h"

#include <QApplication>
#include <QProcess>
#include <QSocketNotifier>
#include <QtTest>

#include <csignal>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace {

// Tells which event's delivery changed the status line or the claimed device. notify() sees
// every event that the GUI thread delivers (socket notifier activations, timer events, queued
// calls, posted events), so the outermost delivery during which it changed caused it.
class RecordingApplication : public QApplication {
public:
    using QApplication::QApplication;

    struct Delivery {
        QEvent::Type type;
        QByteArray receiverClass;
        bool fromHidBackend;              // an activation of the HID backend's udev monitor notifier
        bool fromHidReader;               // a failed read reported by the transmitter's reader
        std::optional<QString> newStatus; // set when the status line changed during it
        std::optional<QString> newClaim;  // set when the claimed device changed: its attachment
    };

    std::function<QString()> status; // nullptr: nothing is recorded
    std::function<QString()> claim;  // the claimed device's attachment, empty when none
    std::vector<Delivery> log;       // outermost deliveries that changed something or came from the monitor or a reader

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (!status || m_depth > 0)
            return deliver(receiver, event);
        Delivery d{event->type(),
                   receiver->metaObject()->className(),
                   event->type() == QEvent::SockAct && qobject_cast<QSocketNotifier *>(receiver)
                       && qobject_cast<HidBackend *>(receiver->parent()),
                   event->type() == QEvent::MetaCall && receiver->objectName() == QLatin1String("HID reader"),
                   std::nullopt,
                   std::nullopt};
        const QString before = status();
        const QString claimedBefore = claim ? claim() : QString();
        const bool result = deliver(receiver, event);
        if (status && status() != before)
            d.newStatus = status();
        if (status && claim && claim() != claimedBefore)
            d.newClaim = claim();
        if (d.fromHidBackend || d.fromHidReader || d.newStatus || d.newClaim)
            log.push_back(std::move(d));
        return result;
    }

private:
    bool deliver(QObject *receiver, QEvent *event)
    {
        ++m_depth;
        struct Leave {
            int &depth;
            ~Leave() { --depth; }
        } leave{m_depth};
        return QApplication::notify(receiver, event);
    }
    int m_depth = 0;
};

RecordingApplication *recorder()
{
    return static_cast<RecordingApplication *>(qApp);
}

const QString kInitialStatus = QStringLiteral("Hello world"); // the form's text before the first notification

// "1840,00" with the decimal separator of this process's locale.
QString entry1840()
{
    return QStringLiteral("1840") + DecimalSeparator() + QStringLiteral("00");
}

// The device the window has claimed, or nullptr.
const HidDevice *claimedDevice(const TForm1 &f)
{
    for (int i = 0; i < f.HIDCtl->Count(); ++i) {
        if (f.HIDCtl->Device(i)->IsCheckedOut())
            return f.HIDCtl->Device(i);
    }
    return nullptr;
}

QString attachmentOf(const HidDevice *device)
{
    return device ? QString::fromStdString(device->Info().attachment) : QString();
}

QString attachmentOf(const EmulatedHidDevice &device)
{
    return QString::fromStdString(device.attachment());
}

// The controller's entry for an emulated device, or nullptr when it has none.
const HidDevice *listed(const TForm1 &f, const EmulatedHidDevice &device)
{
    for (int i = 0; i < f.HIDCtl->Count(); ++i) {
        if (f.HIDCtl->Device(i)->Info().path == device.devnode())
            return f.HIDCtl->Device(i);
    }
    return nullptr;
}

// A station: a relay board on the transmitter's IDs first in the list (port 1-1, feature
// reports only), then two transmitters with serial numbers (ports 1-2 and 1-3).
struct Station {
    EmulatedHidDevice *relay;
    EmulatedHidDevice *tx1;
    EmulatedHidDevice *tx2;

    EmulatedHidDevice &at(int index) const { return *std::array{relay, tx1, tx2}.at(size_t(index)); }
};

Station plugInStation(UmockdevHidBed &bed)
{
    Station station{};
    station.relay = &bed.plugIn(HidDeviceModel::relayBoard());
    station.tx1 = &bed.plugIn(HidDeviceModel::transmitter("TX0001"));
    station.tx2 = &bed.plugIn(HidDeviceModel::transmitter("TX0002"));
    return station;
}

} // namespace

class E2eHidapiTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void transmitterPresentAtStartIsClaimed();
    void otherDevicesAloneLeaveTheWindowDetached_data();
    void otherDevicesAloneLeaveTheWindowDetached();
    void controlReportReachesTheDevice();
    void statusReportsReachTheDisplay_data();
    void statusReportsReachTheDisplay();
    void removalAndArrivalComeThroughTheUdevMonitor();
    void noAccessUntilGranted();
    void accessArrivingIsPickedUpWithoutACommand_data();
    void accessArrivingIsPickedUpWithoutACommand();
    void replugOnTheSameNodeGivesANewDevice_data();
    void replugOnTheSameNodeGivesANewDevice();
    void deadLinkShowsUntilReadsWorkAgain();
    void silentRemovalIsFoundByTheFailingReads_data();
    void silentRemovalIsFoundByTheFailingReads();
    void refusedKeyingLeavesKeyingAsItWas_data();
    void refusedKeyingLeavesKeyingAsItWas();
    void refusedWriteShowsUntilAWriteWorks();
    void silentRemovalIsFoundByAFailingWrite();
    void openThatFindsTheNodeGoneIsNoLackOfAccess_data();
    void openThatFindsTheNodeGoneIsNoLackOfAccess();
    void closingTheWindowClosesTheHandles();
    void theWatchUnkeysTheTransmitter_data();
    void theWatchUnkeysTheTransmitter();

    void deviceChoicePicksItsDevice_data();
    void deviceChoicePicksItsDevice();
    void chosenPortIsClaimedAgainWhenPluggedBackIn_data();
    void chosenPortIsClaimedAgainWhenPluggedBackIn();
    void aHeldTransmitterIsNotClaimedTwice_data();
    void aHeldTransmitterIsNotClaimedTwice();
    void aClaimAmongSeveralIsTold_data();
    void aClaimAmongSeveralIsTold();
    void twoProgramsEndUpOnTwoTransmitters();
    void aRelayBoardIsNeverCommanded_data();
    void aRelayBoardIsNeverCommanded();
    void keyingNeverMovesToAnotherTransmitter_data();
    void keyingNeverMovesToAnotherTransmitter();
    void twoProgramsStartedTogetherEndOnTwoTransmitters();
    void noAccessGivesWayToALaterFreeTransmitter();
    void aChoiceThatPicksNoneIsToldAtEachChange();
    void listDevicesListsEveryDeviceWithTheIds_data();
    void listDevicesListsEveryDeviceWithTheIds();

private:
    // Creates the window (after the devices, as the bed requires) and lets its first device
    // notification be handled.
    void start();
    QString status() const { return m_form->StatusBar1->SimpleText(); }
    // The status line changed to text, and the delivery that changed it was the first
    // activation of the udev monitor's notifier since the log was cleared.
    void verifyChangedByTheMonitor(const QString &text, bool orByTheReader = false);
    // The first delivery since the log was cleared that changed what is claimed, or that
    // changed the status line.
    const RecordingApplication::Delivery *firstClaimChange() const;
    const RecordingApplication::Delivery *firstStatusChange() const;

    // Whether the status line was given this text since the window was created, even if a
    // later one replaced it before the window was painted.
    bool statusWas(const QString &text) const
    {
        return std::find(m_statuses.begin(), m_statuses.end(), text) != m_statuses.end();
    }

    std::unique_ptr<UmockdevHidBed> m_bed;
    std::unique_ptr<TForm1> m_form;
    std::vector<Application::BoxRequest> m_boxes;
    std::vector<QString> m_statuses; // every text the status line was given
};

void E2eHidapiTest::initTestCase()
{
    QVERIFY2(UmockdevHidBed::preloaded(), "run this suite under umockdev-wrapper");
}

void E2eHidapiTest::init()
{
    ResetProgramState();
    m_boxes.clear();
    m_statuses.clear();
    Application::SetBoxPresenter([this](const Application::BoxRequest &box) { m_boxes.push_back(box); });
    m_bed = std::make_unique<UmockdevHidBed>(); // before any hidapi call or udev monitor
}

void E2eHidapiTest::cleanup()
{
    recorder()->status = nullptr;
    recorder()->claim = nullptr;
    recorder()->log.clear();
    m_form.reset(); // every handle is closed before the bed goes
    m_bed.reset();
    Application::SetBoxPresenter(nullptr);
    QVERIFY2(m_boxes.empty(), qPrintable(m_boxes.empty() ? QString() : m_boxes.front().text));
}

void E2eHidapiTest::start()
{
    m_form = std::make_unique<TForm1>(); // the system's HID devices
    connect(m_form->StatusBar1, &QStatusBar::messageChanged, this,
            [this](const QString &text) { m_statuses.push_back(text); });
    QTRY_VERIFY(status() != kInitialStatus);
    // Safe while the window is being destroyed: the pointer is null by then.
    recorder()->status = [this] { return m_form ? status() : QString(); };
    recorder()->claim = [this] { return m_form ? attachmentOf(claimedDevice(*m_form)) : QString(); };
}

const RecordingApplication::Delivery *E2eHidapiTest::firstClaimChange() const
{
    const auto &log = recorder()->log;
    const auto it = std::find_if(log.begin(), log.end(), [](const auto &d) { return d.newClaim.has_value(); });
    return it == log.end() ? nullptr : &*it;
}

const RecordingApplication::Delivery *E2eHidapiTest::firstStatusChange() const
{
    const auto &log = recorder()->log;
    const auto it = std::find_if(log.begin(), log.end(), [](const auto &d) { return d.newStatus.has_value(); });
    return it == log.end() ? nullptr : &*it;
}

void E2eHidapiTest::verifyChangedByTheMonitor(const QString &text, bool orByTheReader)
{
    QTRY_COMPARE(status(), text);
    const auto &log = recorder()->log;
    const auto change = std::find_if(log.begin(), log.end(), [](const auto &d) { return d.newStatus.has_value(); });
    QVERIFY(change != log.end());
    QVERIFY2(change->fromHidBackend || (orByTheReader && change->fromHidReader),
             qPrintable(QStringLiteral("changed by event %1 to a %2")
                            .arg(int(change->type))
                            .arg(QString::fromLatin1(change->receiverClass))));
    if (change->fromHidBackend) {
        const bool earlierActivation = std::any_of(log.begin(), change, [](const auto &d) { return d.fromHidBackend; });
        QVERIFY2(!earlierActivation, "not on the monitor's first activation after the event");
    }
    QCOMPARE(*change->newStatus, text);
}

void E2eHidapiTest::transmitterPresentAtStartIsClaimed()
{
    EmulatedHidDevice &keyboard = m_bed->plugIn(HidDeviceModel::keyboard());
    EmulatedHidDevice &tx = m_bed->plugInTransmitter();
    EmulatedHidDevice &other = m_bed->plugIn(HidDeviceModel::otherProduct());
    start();
    QCOMPARE(status(), QStringLiteral("USB connected"));
    QVERIFY(allEnabled(*m_form, true));            // Edit2 included
    QTRY_COMPARE(tx.openCount(), kOpensPerHandle); // the claim, one handle that reads, one that writes
    const HidDevice *claimed = listed(*m_form, tx);
    QVERIFY(claimed && claimed->IsCheckedOut() && claimed->IsReading());

    // Listed, but neither claimed nor opened.
    for (const EmulatedHidDevice *device : {&keyboard, &other}) {
        const HidDevice *entry = listed(*m_form, *device);
        QVERIFY(entry);
        QVERIFY(!entry->IsCheckedOut());
        QCOMPARE(device->openCount(), 0);
    }
    QVERIFY(tx.writes().empty()); // claiming sends nothing
}

void E2eHidapiTest::otherDevicesAloneLeaveTheWindowDetached_data()
{
    QTest::addColumn<int>("which");
    QTest::newRow("keyboard 046D:C31C") << 0;
    QTest::newRow("same vendor, product 05DC") << 1;
}

void E2eHidapiTest::otherDevicesAloneLeaveTheWindowDetached()
{
    QFETCH(int, which);
    EmulatedHidDevice &device = m_bed->plugIn(which == 0 ? HidDeviceModel::keyboard() : HidDeviceModel::otherProduct());
    start();
    QCOMPARE(status(), QStringLiteral("USB not connected"));
    QVERIFY(allEnabled(*m_form, false));
    QVERIFY(listed(*m_form, device)); // seen, with IDs that do not match
    QCOMPARE(device.openCount(), 0);
}

void E2eHidapiTest::controlReportReachesTheDevice()
{
    EmulatedHidDevice &keyboard = m_bed->plugIn(HidDeviceModel::keyboard());
    EmulatedHidDevice &tx = m_bed->plugInTransmitter();
    start();
    // 1840 kHz on the form's band ("1,8 MHz"), unit ("kHz") and sideband ("USB").
    m_form->Edit1->setText(entry1840());
    m_form->Button1->click();
    m_form->Button2->click(); // keyed
    // hidraw takes the report ID first; the device gets all four bytes as written.
    QCOMPARE(tx.writes(), (Reports{{0x00, 0xC0, 0xCE, 0x42}, {0x00, 0xC0, 0xCE, 0xC2}}));
    QVERIFY(keyboard.writes().empty());
    QCOMPARE(m_form->Edit2->text(), QStringLiteral("1840.00"));
}

void E2eHidapiTest::statusReportsReachTheDisplay_data()
{
    QTest::addColumn<Reports>("reports");
    QTest::addColumn<QString>("frequency");
    QTest::addColumn<QString>("onAir");
    QTest::addColumn<uint32_t>("word");
    // Data byte 0 is the low byte of the word: read one byte off, 1840.00 would not show.
    QTest::newRow("1840 kHz on the air") << Reports{{0xC0, 0xCE, 0x82}} << "1840.00"
                                         << "ON AIR" << 184000u;
    QTest::newRow("on the air, then off at 7100 kHz") << Reports{{0xC0, 0xCE, 0x82}, {0x70, 0xD5, 0x0A}} << "7100.00"
                                                      << "" << 710000u;
}

void E2eHidapiTest::statusReportsReachTheDisplay()
{
    QFETCH(Reports, reports);
    QFETCH(QString, frequency);
    QFETCH(QString, onAir);
    QFETCH(uint32_t, word);
    EmulatedHidDevice &tx = m_bed->plugInTransmitter();
    start();
    QTRY_COMPARE(tx.openCount(), kOpensPerHandle); // a report is lost while nobody has the node open
    for (const Bytes &r : reports)
        QVERIFY(tx.sendInputReport(r));
    QTRY_COMPARE(ReportedFrequency, word);
    QCOMPARE(m_form->Edit2->text(), frequency);
    QCOMPARE(m_form->Edit4->text(), onAir);
}

void E2eHidapiTest::removalAndArrivalComeThroughTheUdevMonitor()
{
    m_bed->plugIn(HidDeviceModel::keyboard());
    EmulatedHidDevice &first = m_bed->plugInTransmitter();
    start();
    QTRY_COMPARE(first.openCount(), kOpensPerHandle);
    m_form->Edit1->setText(entry1840());
    m_form->Button1->click();

    // The change must arrive through the udev monitor's socket notifier, handled in the
    // event-loop turn in which the notifier fires, or, for a removal, through the reader
    // that saw its reads fail (whichever comes first), and never through a timer. The
    // recorder sees every event the GUI thread delivers; the delivery that changes the status
    // line has to be the first activation of the monitor's notifier after the event, or a
    // report of the reader. A poll on a timer would show up as a timer event instead.
    recorder()->log.clear();
    m_bed->pullOut(first);
    verifyChangedByTheMonitor(QStringLiteral("USB not connected"), true);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(allEnabled(*m_form, false));
    // Checked in and deleted: no reader left on the failing handles, and the node's files closed.
    QVERIFY(!listed(*m_form, first));
    for (int i = 0; i < m_form->HIDCtl->Count(); ++i)
        QVERIFY(!m_form->HIDCtl->Device(i)->IsReading());
    QTRY_COMPARE(first.openCount(), 0);

    recorder()->log.clear();
    EmulatedHidDevice &second = m_bed->plugInTransmitter();
    verifyChangedByTheMonitor(QStringLiteral("USB connected"));
    if (QTest::currentTestFailed())
        return;
    QVERIFY(allEnabled(*m_form, true));
    QTRY_COMPARE(second.openCount(), kOpensPerHandle);
    const HidDevice *claimed = listed(*m_form, second);
    QVERIFY(claimed && claimed->IsReading());
    QVERIFY(second.writes().empty()); // nothing is sent until the operator's next command

    // The new device object is the one written to and read from; the report kept its state.
    m_form->Button2->click();
    QCOMPARE(second.writes(), (Reports{{0x00, 0xC0, 0xCE, 0xC2}}));
    QCOMPARE(first.writes(), (Reports{{0x00, 0xC0, 0xCE, 0x42}}));
    QVERIFY(second.sendInputReport({0xC0, 0xCE, 0x82}));
    QTRY_COMPARE(m_form->Edit4->text(), QStringLiteral("ON AIR"));
}

void E2eHidapiTest::noAccessUntilGranted()
{
    EmulatedHidDevice &tx = m_bed->plugInTransmitter();
    tx.setAccessible(false); // as for a user without the udev rule
    start();
    // Claimed and enabled, so that access granted later works on the next command.
    QCOMPARE(status(), QStringLiteral("USB connected, no access"));
    QVERIFY(allEnabled(*m_form, true));
    const HidDevice *claimed = listed(*m_form, tx);
    QVERIFY(claimed && claimed->IsCheckedOut() && !claimed->IsReading());
    QCOMPARE(tx.openCount(), 0);
    m_form->Button2->click();
    QVERIFY(tx.writes().empty());
    QCOMPARE(status(), QStringLiteral("USB connected, no access"));

    tx.setAccessible(true);
    m_form->Button2->click();
    QCOMPARE(tx.writes(), (Reports{{0x00, 0x00, 0x00, 0x80}})); // the refused Keying did not count
    QCOMPARE(KeyingOn, uint8_t(1));
    QCOMPARE(status(), QStringLiteral("USB connected"));
    QTRY_COMPARE(tx.openCount(), kOpensPerHandle);
    QVERIFY(tx.sendInputReport({0x70, 0xD5, 0x0A})); // the reader runs now
    QTRY_COMPARE(m_form->Edit2->text(), QStringLiteral("7100.00"));
}

void E2eHidapiTest::accessArrivingIsPickedUpWithoutACommand_data()
{
    QTest::addColumn<bool>("changeEvent");
    QTest::newRow("udev applied a rule: \"change\"") << true;
    QTest::newRow("no event: the retry once a second") << false;
}

// Access granted while the window shows "USB connected, no access" is found by itself, on
// udev's "change" or on the next retry; the operator need not press anything, and nothing
// is sent to the transmitter to get there.
void E2eHidapiTest::accessArrivingIsPickedUpWithoutACommand()
{
    QFETCH(bool, changeEvent);
    EmulatedHidDevice &tx = m_bed->plugInTransmitter();
    tx.setAccessible(false);
    start();
    QCOMPARE(status(), QStringLiteral("USB connected, no access"));
    const int refused = tx.refusedOpens();
    QTRY_VERIFY(tx.refusedOpens() > refused); // tried again, unasked; the next try is a while off

    recorder()->log.clear();
    tx.setAccessible(true);
    if (changeEvent) {
        m_bed->announceChange(tx);
        verifyChangedByTheMonitor(QStringLiteral("USB connected"));
        if (QTest::currentTestFailed())
            return;
    } else {
        QTRY_COMPARE(status(), QStringLiteral("USB connected"));
        const RecordingApplication::Delivery *change = firstStatusChange();
        QVERIFY(change);
        QCOMPARE(change->type, QEvent::Timer);
    }
    QTRY_COMPARE(tx.openCount(), kOpensPerHandle);
    QVERIFY(tx.writes().empty());
    QCOMPARE(KeyingOn, uint8_t(0));
    QVERIFY(tx.sendInputReport({0x70, 0xD5, 0x0A})); // the reader runs
    QTRY_COMPARE(m_form->Edit2->text(), QStringLiteral("7100.00"));
}

void E2eHidapiTest::replugOnTheSameNodeGivesANewDevice_data()
{
    QTest::addColumn<bool>("hangUpLater");
    // The kernel hangs the old handles up at once, so the reader may notice before the
    // monitor does. With the hang-up held back the old handles only time out, and the udev
    // monitor alone has to tell the new attachment from the old one in one drain.
    QTest::newRow("old handles hung up at once") << false;
    QTest::newRow("old handles hung up later: the monitor alone") << true;
}

// A quick USB reset: "remove" and "add" of the same /dev/hidrawN are both queued before the
// event loop runs, so one wake-up of the monitor drains them and the list shows the same path
// again. The new attachment must still be a new device: the old handles closed, the node
// opened anew, and the next command reaching the transmitter.
void E2eHidapiTest::replugOnTheSameNodeGivesANewDevice()
{
    QFETCH(bool, hangUpLater);
    EmulatedHidDevice &first = m_bed->plugInTransmitter();
    start();
    QTRY_COMPARE(first.openCount(), kOpensPerHandle);
    m_form->Edit1->setText(entry1840());
    m_form->Button1->click();
    QCOMPARE(first.writes(), (Reports{{0x00, 0xC0, 0xCE, 0x42}}));

    recorder()->log.clear();
    EmulatedHidDevice &again = m_bed->replug(first,
                                             hangUpLater ? UmockdevHidBed::HangUp::Later : UmockdevHidBed::HangUp::Now);
    QCOMPARE(again.devnode(), first.devnode());
    QVERIFY(again.attachment() != first.attachment());

    QTRY_COMPARE(first.openCount(), 0);               // the old handles are closed
    QTRY_COMPARE(again.openCount(), kOpensPerHandle); // the node is opened anew
    QCOMPARE(attachmentOf(claimedDevice(*m_form)), attachmentOf(again));
    QVERIFY(claimedDevice(*m_form)->IsReading());
    QCOMPARE(m_form->HIDCtl->Count(), 1); // the old entry was checked in and deleted
    QCOMPARE(status(), QStringLiteral("USB connected"));
    QVERIFY(allEnabled(*m_form, true));

    QCoreApplication::processEvents(); // a monitor activation that came after the reader
    const auto &log = recorder()->log;
    QCOMPARE(std::count_if(log.begin(), log.end(), [](const auto &d) { return d.fromHidBackend; }), 1);
    const RecordingApplication::Delivery *change = firstClaimChange();
    QVERIFY(change);
    QCOMPARE(*change->newClaim, attachmentOf(again)); // straight from the old to the new one
    if (hangUpLater)
        QVERIFY2(change->fromHidBackend,
                 qPrintable(QStringLiteral("changed by event %1 to a %2")
                                .arg(int(change->type))
                                .arg(QString::fromLatin1(change->receiverClass))));
    else
        QVERIFY(change->fromHidBackend || change->fromHidReader);
    QVERIFY2(!firstStatusChange(), "the status line left \"USB connected\" on the way");

    // The next Keying goes to the new attachment, with the frequency the report kept.
    m_form->Button2->click();
    QCOMPARE(again.writes(), (Reports{{0x00, 0xC0, 0xCE, 0xC2}}));
    QCOMPARE(first.writes(), (Reports{{0x00, 0xC0, 0xCE, 0x42}}));
    QVERIFY(again.sendInputReport({0xC0, 0xCE, 0x82}));
    QTRY_COMPARE(m_form->Edit4->text(), QStringLiteral("ON AIR"));
    m_bed->hangUp(first);
}

// Reads fail while the transmitter stays listed (hidapi returns -1): after a while of that
// the status line says so, the displays keep what they showed, and the first report after
// the fault clears it.
void E2eHidapiTest::deadLinkShowsUntilReadsWorkAgain()
{
    EmulatedHidDevice &tx = m_bed->plugInTransmitter();
    start();
    QTRY_COMPARE(tx.openCount(), kOpensPerHandle);
    QVERIFY(tx.sendInputReport({0xC0, 0xCE, 0x82})); // 1840.00 kHz, on the air
    QTRY_COMPARE(m_form->Edit4->text(), QStringLiteral("ON AIR"));
    QCOMPARE(m_form->Edit2->text(), QStringLiteral("1840.00"));
    QCOMPARE(status(), QStringLiteral("USB connected"));

    recorder()->log.clear();
    tx.setReadsFailing(true);
    QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("USB connected, not responding"), 10000);
    // Told by the reader, and not on its first failed read: that one left "USB connected".
    const RecordingApplication::Delivery *change = firstStatusChange();
    QVERIFY(change);
    QCOMPARE(*change->newStatus, QStringLiteral("USB connected, not responding"));
    QVERIFY(change->fromHidReader);
    const auto &log = recorder()->log;
    QVERIFY2(std::any_of(log.data(), change, [](const auto &d) { return d.fromHidReader; }),
             "the first failed read already changed the status");
    // Still the claimed transmitter, with its handles, its controls and its last values.
    QCOMPARE(attachmentOf(claimedDevice(*m_form)), attachmentOf(tx));
    QCOMPARE(tx.openCount(), kOpensPerHandle);
    QVERIFY(allEnabled(*m_form, true));
    QCOMPARE(m_form->Edit2->text(), QStringLiteral("1840.00"));
    QCOMPARE(m_form->Edit4->text(), QStringLiteral("ON AIR"));
    QCOMPARE(ReportedFrequency, 184000u);

    recorder()->log.clear();
    tx.setReadsFailing(false);
    QVERIFY(tx.sendInputReport({0x70, 0xD5, 0x0A})); // 7100.00 kHz, off the air
    QTRY_COMPARE(m_form->Edit2->text(), QStringLiteral("7100.00"));
    QTRY_COMPARE(status(), QStringLiteral("USB connected"));
    QCOMPARE(m_form->Edit4->text(), QString());
    QCOMPARE(attachmentOf(claimedDevice(*m_form)), attachmentOf(tx));
    QVERIFY(tx.writes().empty()); // none of this sent anything
}

void E2eHidapiTest::silentRemovalIsFoundByTheFailingReads_data()
{
    QTest::addColumn<bool>("announcedLate");
    QTest::newRow("remove never announced") << false;
    QTest::newRow("remove announced late, after the next transmitter came") << true;
}

// The sysfs entries and the node vanish but no "remove" uevent comes: the failing reads of
// the claimed transmitter make the window look at the list, and it lets go. A "remove" that
// comes after all, once another transmitter is claimed, changes nothing.
void E2eHidapiTest::silentRemovalIsFoundByTheFailingReads()
{
    QFETCH(bool, announcedLate);
    m_bed->plugIn(HidDeviceModel::keyboard());
    EmulatedHidDevice &tx = m_bed->plugInTransmitter();
    start();
    QTRY_COMPARE(tx.openCount(), kOpensPerHandle);
    QVERIFY(tx.sendInputReport({0xC0, 0xCE, 0x82}));
    QTRY_COMPARE(m_form->Edit4->text(), QStringLiteral("ON AIR"));

    recorder()->log.clear();
    m_bed->pullOut(tx, UmockdevHidBed::Removal::Silent);
    QTRY_COMPARE(status(), QStringLiteral("USB not connected"));
    const RecordingApplication::Delivery *change = firstStatusChange();
    QVERIFY(change);
    QVERIFY(change->fromHidReader);
    const auto &log = recorder()->log;
    QVERIFY(std::none_of(log.begin(), log.end(), [](const auto &d) { return d.fromHidBackend; }));
    QVERIFY(allEnabled(*m_form, false));
    QVERIFY(!claimedDevice(*m_form));
    QVERIFY(!listed(*m_form, tx));
    QTRY_COMPARE(tx.openCount(), 0);
    QCOMPARE(m_form->Edit2->text(), QStringLiteral("1840.00")); // as on any unplugging
    QCOMPARE(m_form->Edit4->text(), QStringLiteral("ON AIR"));

    // Nothing stale is left: the next transmitter is claimed as usual.
    EmulatedHidDevice &second = m_bed->plugInTransmitter();
    QTRY_COMPARE(status(), QStringLiteral("USB connected"));
    QTRY_COMPARE(second.openCount(), kOpensPerHandle);
    if (announcedLate) {
        recorder()->log.clear();
        m_bed->announceRemoval(tx);
        QTRY_VERIFY(std::any_of(log.begin(), log.end(), [](const auto &d) { return d.fromHidBackend; }));
        QCoreApplication::processEvents();
        QVERIFY2(!firstStatusChange() && !firstClaimChange(), "the late \"remove\" changed something");
        QCOMPARE(attachmentOf(claimedDevice(*m_form)), attachmentOf(second));
        QCOMPARE(second.openCount(), kOpensPerHandle);
        QVERIFY(!listed(*m_form, tx));
    }
    m_form->Button2->click();
    QCOMPARE(second.writes(), (Reports{{0x00, 0x00, 0x00, 0x80}}));
    QVERIFY(tx.writes().empty());
}

void E2eHidapiTest::refusedKeyingLeavesKeyingAsItWas_data()
{
    QTest::addColumn<bool>("keyedBefore");
    QTest::addColumn<Reports>("accepted"); // what the transmitter took before the fault
    QTest::addColumn<Bytes>("afterwards"); // "Set frequency" once writes work again
    QTest::newRow("off: the refused Keying does not key it")
        << false << Reports{{0x00, 0xC0, 0xCE, 0x42}} << Bytes{0x00, 0xC0, 0xCE, 0x42};
    QTest::newRow("on: the refused Keying does not unkey it")
        << true << Reports{{0x00, 0xC0, 0xCE, 0x42}, {0x00, 0xC0, 0xCE, 0xC2}} << Bytes{0x00, 0xC0, 0xCE, 0xC2};
}

// Keying whose report the transmitter refused (the write fails with EIO) changes nothing:
// KeyingOn and the keying bit stay, and the next "Set frequency" sends what it would have
// sent without the refused command.
void E2eHidapiTest::refusedKeyingLeavesKeyingAsItWas()
{
    QFETCH(bool, keyedBefore);
    QFETCH(Reports, accepted);
    QFETCH(Bytes, afterwards);
    EmulatedHidDevice &tx = m_bed->plugInTransmitter();
    start();
    QTRY_COMPARE(tx.openCount(), kOpensPerHandle);
    m_form->Edit1->setText(entry1840());
    m_form->Button1->click();
    if (keyedBefore)
        m_form->Button2->click();
    QCOMPARE(tx.writes(), accepted);
    const uint8_t keying = keyedBefore ? 1 : 0;
    QCOMPARE(KeyingOn, keying);

    tx.setWritesFailing(true);
    m_form->Button2->click();
    QCOMPARE(tx.writes(), accepted); // nothing that the transmitter took
    QCOMPARE(KeyingOn, keying);
    QCOMPARE(ControlReport[3] & 0x80, keyedBefore ? 0x80 : 0);
    QCOMPARE(status(), QStringLiteral("USB connected, not responding"));
    QVERIFY(allEnabled(*m_form, true));

    tx.setWritesFailing(false);
    m_form->Button1->click();
    accepted.push_back(afterwards);
    QCOMPARE(tx.writes(), accepted);
    QCOMPARE(KeyingOn, keying);
    QCOMPARE(status(), QStringLiteral("USB connected"));
}

// A transmitter that keeps reporting but refuses the reports written to it (EIO) stays "not
// responding" until a write goes through again.
void E2eHidapiTest::refusedWriteShowsUntilAWriteWorks()
{
    EmulatedHidDevice &tx = m_bed->plugInTransmitter();
    start();
    QTRY_COMPARE(tx.openCount(), kOpensPerHandle);
    tx.setWritesFailing(true);
    m_form->Button2->click();
    QCOMPARE(status(), QStringLiteral("USB connected, not responding"));

    for (const Bytes &report : {Bytes{0xC0, 0xCE, 0x82}, Bytes{0x70, 0xD5, 0x0A}}) {
        QVERIFY(tx.sendInputReport(report));
        QTRY_COMPARE(ReportedFrequency, FrequencyWordOf(report.data()));
        QCOMPARE(status(), QStringLiteral("USB connected, not responding"));
    }
    QCOMPARE(m_form->Edit2->text(), QStringLiteral("7100.00"));

    tx.setWritesFailing(false);
    m_form->Button2->click();
    QCOMPARE(tx.writes(), (Reports{{0x00, 0x00, 0x00, 0x80}}));
    QCOMPARE(status(), QStringLiteral("USB connected"));
}

// Pulled out without a "remove", and the old handles not hung up yet: the reads only time out,
// the next command's write fails with ENODEV, and the window looks at the list at once.
void E2eHidapiTest::silentRemovalIsFoundByAFailingWrite()
{
    EmulatedHidDevice &tx = m_bed->plugInTransmitter();
    start();
    QTRY_COMPARE(tx.openCount(), kOpensPerHandle);
    m_bed->pullOut(tx, UmockdevHidBed::Removal::Silent, UmockdevHidBed::HangUp::Later);

    m_form->Button2->click();
    QCOMPARE(status(), QStringLiteral("USB not connected"));
    QVERIFY(allEnabled(*m_form, false));
    QVERIFY(!claimedDevice(*m_form));
    QCOMPARE(KeyingOn, uint8_t(0));
    QVERIFY(!statusWas(QStringLiteral("USB connected, not responding")));
    QTRY_COMPARE(tx.openCount(), 0);
    m_bed->hangUp(tx);
}

void E2eHidapiTest::openThatFindsTheNodeGoneIsNoLackOfAccess_data()
{
    QTest::addColumn<int>("when");
    QTest::newRow("pulled out between the list and the claim") << 0;
    QTest::newRow("two replugs back to back") << 1;
    QTest::newRow("no access, then pulled out unannounced: a command") << 2;
}

// An open that fails with ENOENT because the node has gone is no lack of access: the window
// looks at the list again and never shows "no access" on the way. A real lack of access
// (EACCES) still shows.
void E2eHidapiTest::openThatFindsTheNodeGoneIsNoLackOfAccess()
{
    QFETCH(int, when);
    EmulatedHidDevice &tx = m_bed->plugInTransmitter();
    if (when == 0)
        tx.beforeNextOpen([&] { m_bed->pullOut(tx); });
    if (when == 2)
        tx.setAccessible(false);
    start();
    if (when == 0) {
        QCOMPARE(status(), QStringLiteral("USB not connected"));
        QVERIFY(!claimedDevice(*m_form));
    }
    if (when == 1) {
        QTRY_COMPARE(tx.openCount(), kOpensPerHandle);
        // The second replug takes the node away just as the window opens the first one's.
        EmulatedHidDevice *second = nullptr;
        tx.beforeNextOpen([&] { m_bed->pullOut(*second); });
        second = &m_bed->replug(tx);
        QTRY_COMPARE(status(), QStringLiteral("USB not connected"));
        EmulatedHidDevice &third = m_bed->replug(*second);
        QTRY_COMPARE(status(), QStringLiteral("USB connected"));
        QTRY_COMPARE(third.openCount(), kOpensPerHandle);
        QCOMPARE(attachmentOf(claimedDevice(*m_form)), attachmentOf(third));
        QVERIFY(third.writes().empty());
    }
    if (when == 2) {
        QCOMPARE(status(), QStringLiteral("USB connected, no access")); // that one is real
        m_bed->pullOut(tx, UmockdevHidBed::Removal::Silent);
        m_form->Button2->click();
        QCOMPARE(status(), QStringLiteral("USB not connected"));
        QVERIFY(!claimedDevice(*m_form));
        QCOMPARE(KeyingOn, uint8_t(0));
    } else {
        QVERIFY(!statusWas(QStringLiteral("USB connected, no access")));
    }
    QVERIFY(tx.writes().empty());
}

void E2eHidapiTest::closingTheWindowClosesTheHandles()
{
    EmulatedHidDevice &tx = m_bed->plugInTransmitter();
    start();
    QTRY_COMPARE(tx.openCount(), kOpensPerHandle);
    m_form->Button2->click();
    QCOMPARE(tx.writes().size(), size_t(1));
    m_form.reset();
    QTRY_COMPARE(tx.openCount(), 0);
}

void E2eHidapiTest::theWatchUnkeysTheTransmitter_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("time-out of the window's keying") << "time-out";
    QTest::newRow("time-out while the transmitter refuses writes, unkeyed once it takes them") << "time-out, refused";
    QTest::newRow("a keyed client reset") << "gone";
}

// The transmit watch on the system's HID backend: its unkeying reaches the transmitter as the
// Keying command's report does, also when the first try is refused.
void E2eHidapiTest::theWatchUnkeysTheTransmitter()
{
    QFETCH(QString, how);
    EmulatedHidDevice &tx = m_bed->plugInTransmitter();
    start();
    QTRY_COMPARE(tx.openCount(), kOpensPerHandle);
    TransmitWatchOptions options;
    if (how.startsWith(QLatin1String("time-out")))
        options.timeOut = std::chrono::milliseconds(300);
    else
        options.unkeyOnDisconnect = true;
    QStringList log;
    const auto toLog = [&](const QString &line) { log << line; };
    auto *watch = new TransmitWatch(m_form.get(), options, nullptr, toLog, false);
    RigctlServer server;
    server.setLog(toLog);
    server.setCommands(std::make_unique<WatchedRigCommands>(std::make_unique<FormRigCommands>(m_form.get()), watch));
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    RigctlTestClient client;
    QVERIFY(client.open(server));
    m_form->Edit1->setText(entry1840());
    m_form->Button1->click();
    if (how == QLatin1String("gone")) {
        QCOMPARE(client.ask("T 1"), QByteArray("RPRT 0\n"));
        client.socket.abort();
    } else {
        m_form->Button2->click();
    }
    if (how == QLatin1String("time-out, refused")) {
        tx.setWritesFailing(true);
        QTRY_VERIFY(watch->heldOff());
        QVERIFY(watch->onAir());
        QCOMPARE(tx.writes(), (Reports{{0x00, 0xC0, 0xCE, 0x42}, {0x00, 0xC0, 0xCE, 0xC2}}));
        tx.setWritesFailing(false);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!watch->onAir(), 20000);
    QCOMPARE(tx.writes(), (Reports{{0x00, 0xC0, 0xCE, 0x42}, {0x00, 0xC0, 0xCE, 0xC2}, {0x00, 0xC0, 0xCE, 0x42}}));
    QCOMPARE(KeyingOn, uint8_t(0));
    QCOMPARE(log.filter(QStringLiteral("off the air after ")).size(), how == QLatin1String("gone") ? 1 : 2);
    if (how != QLatin1String("gone"))
        QCOMPARE(client.ask("T 1"), QByteArray("RPRT -9\n"));
}

void E2eHidapiTest::deviceChoicePicksItsDevice_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<int>("claimed"); // in the station, -1 for none
    QTest::newRow("none: the first transmitter, not the relay board before it") << "" << 1;
    QTest::newRow("serial number") << "serial:TX0002" << 2;
    QTest::newRow("product string: the first transmitter") << "product:DRM Signal Transmitter" << 1;
    QTest::newRow("product string of the relay board: refused") << "product:USBRelay2" << -1;
    QTest::newRow("port") << "port:1-3" << 2;
    QTest::newRow("the relay board's port: refused") << "port:1-1" << -1;
    QTest::newRow("a serial number nobody has") << "serial:TX0009" << -1;
    QTest::newRow("an empty port") << "port:1-9" << -1;
}

// Each form of --device claims its device, and only that; the others are left alone (not
// even opened), and a command reaches the claimed one only. The relay board, which takes no
// output report, is never claimed. The claim is told with the node, serial number and port,
// and the title names the transmitter; a choice that picks none is told by name, with what is
// attached (the relay board with the reason it is refused).
void E2eHidapiTest::deviceChoicePicksItsDevice()
{
    QFETCH(QString, which);
    QFETCH(int, claimed);
    const Station station = plugInStation(*m_bed);
    ChosenTransmitter = *ParseDeviceChoice(which);
    QStringList told;
    OnDeviceNotice = [&](const QString &text) { told << text; };
    start();
    QCOMPARE(status(), claimed < 0 ? QStringLiteral("USB not connected") : QStringLiteral("USB connected"));
    const QString relay = QStringLiteral("%1 (port %2, not the transmitter: it takes no output report of 3 bytes)")
                              .arg(QString::fromStdString(station.relay->devnode()),
                                   QString::fromStdString(station.relay->port()));
    const auto named = [](const EmulatedHidDevice &tx) {
        return QStringLiteral("%1 (%2, port %3)")
            .arg(QString::fromStdString(tx.devnode()), QString::fromStdString(tx.model().serialNumber),
                 QString::fromStdString(tx.port()));
    };
    if (claimed < 0) {
        QCOMPARE(told,
                 QStringList{QStringLiteral("no device matches %1; attached: %2, %3, %4")
                                 .arg(which, relay, named(*station.tx1), named(*station.tx2))});
        QCOMPARE(m_form->windowTitle(), QStringLiteral("DRM Signal Transmitter Control"));
    } else {
        const EmulatedHidDevice &tx = station.at(claimed);
        const QString serial = QString::fromStdString(tx.model().serialNumber);
        QCOMPARE(
            told,
            QStringList{QStringLiteral("%1: claimed %2, port %3")
                            .arg(QString::fromStdString(tx.devnode()), serial, QString::fromStdString(tx.port()))});
        QCOMPARE(m_form->windowTitle(), QStringLiteral("DRM Signal Transmitter Control - ") + serial);
    }
    if (claimed >= 0)
        QTRY_COMPARE(station.at(claimed).openCount(), kOpensPerHandle);
    m_form->Button2->click();
    for (int i = 0; i < 3; ++i) {
        if (i == claimed)
            continue;
        QCOMPARE(station.at(i).openCount(), 0);
        QVERIFY(station.at(i).writes().empty());
        QVERIFY(!listed(*m_form, station.at(i))->IsCheckedOut());
    }
    if (claimed >= 0)
        QCOMPARE(station.at(claimed).writes(), (Reports{{0x00, 0x00, 0x00, 0x80}}));
}

void E2eHidapiTest::chosenPortIsClaimedAgainWhenPluggedBackIn_data()
{
    QTest::addColumn<bool>("sameNode");
    QTest::newRow("a quick reset: the same node") << true;
    QTest::newRow("plugged back in later: another node") << false;
}

// port: names the socket: the transmitter plugged into it again is claimed again, while a
// transmitter in another socket is not, even with the chosen one gone.
void E2eHidapiTest::chosenPortIsClaimedAgainWhenPluggedBackIn()
{
    QFETCH(bool, sameNode);
    const Station station = plugInStation(*m_bed);
    ChosenTransmitter = *ParseDeviceChoice(QStringLiteral("port:") + QString::fromStdString(station.tx1->port()));
    start();
    QTRY_COMPARE(station.tx1->openCount(), kOpensPerHandle);
    EmulatedHidDevice *again = nullptr;
    if (sameNode) {
        again = &m_bed->replug(*station.tx1);
        QCOMPARE(again->devnode(), station.tx1->devnode());
    } else {
        m_bed->pullOut(*station.tx1);
        QTRY_COMPARE(status(), QStringLiteral("USB not connected"));
        QCOMPARE(station.tx2->openCount(), 0);
        again = &m_bed->plugBackIn(*station.tx1);
        QVERIFY(again->devnode() != station.tx1->devnode());
    }
    QCOMPARE(again->port(), station.tx1->port());
    QTRY_COMPARE(again->openCount(), kOpensPerHandle);
    QCOMPARE(status(), QStringLiteral("USB connected"));
    QCOMPARE(attachmentOf(claimedDevice(*m_form)), attachmentOf(*again));
    QCOMPARE(station.tx2->openCount(), 0);
    QCOMPARE(station.relay->openCount(), 0);
}

void E2eHidapiTest::aHeldTransmitterIsNotClaimedTwice_data()
{
    QTest::addColumn<QString>("first");  // --device of the first window
    QTest::addColumn<int>("firstGets");  // in the station
    QTest::addColumn<QString>("second"); // --device of the second window
    QTest::addColumn<int>("secondGets");
    QTest::addColumn<bool>("secondHasAccess");
    QTest::newRow("none: the next free one") << "" << 1 << "" << 2 << true;
    QTest::newRow("by product: the next free transmitter")
        << "product:DRM Signal Transmitter" << 1 << "product:DRM Signal Transmitter" << 2 << true;
    QTest::newRow("the held one by serial: no access") << "serial:TX0001" << 1 << "serial:TX0001" << 1 << false;
}

// Two windows in one process stand for two programs: the lock belongs to the open node, not
// to the process. The transmitter the first holds shows as held to the second ("no access");
// without a choice that names it, the second claims the next free device. The held one comes
// free as the first window closes.
void E2eHidapiTest::aHeldTransmitterIsNotClaimedTwice()
{
    QFETCH(QString, first);
    QFETCH(int, firstGets);
    QFETCH(QString, second);
    QFETCH(int, secondGets);
    QFETCH(bool, secondHasAccess);
    const Station station = plugInStation(*m_bed);
    EmulatedHidDevice &held = station.at(firstGets);
    ChosenTransmitter = *ParseDeviceChoice(first);
    start();
    QTRY_COMPARE(held.openCount(), kOpensPerHandle);

    ChosenTransmitter = *ParseDeviceChoice(second);
    auto other = std::make_unique<TForm1>();
    QTRY_VERIFY(other->StatusBar1->SimpleText() != kInitialStatus);
    QCOMPARE(other->StatusBar1->SimpleText(),
             secondHasAccess ? QStringLiteral("USB connected") : QStringLiteral("USB connected, no access"));
    QCOMPARE(attachmentOf(claimedDevice(*other)), attachmentOf(station.at(secondGets)));
    QCOMPARE(status(), QStringLiteral("USB connected")); // the first keeps its own
    QTRY_COMPARE(held.openCount(), kOpensPerHandle);     // the second's refused open closed again
    if (secondHasAccess)
        QTRY_COMPARE(station.at(secondGets).openCount(), kOpensPerHandle);
    m_form->Button2->click(); // keyed (the keying state is the process's, one for both windows)
    other->Button2->click();  // and back, where the second window has access
    QCOMPARE(held.writes(), (Reports{{0x00, 0x00, 0x00, 0x80}})); // the first window's only
    if (secondHasAccess)
        QCOMPARE(station.at(secondGets).writes(), (Reports{{0x00, 0x00, 0x00, 0x00}}));

    m_form.reset(); // the held device comes free
    if (!secondHasAccess) {
        QTRY_COMPARE_WITH_TIMEOUT(other->StatusBar1->SimpleText(), QStringLiteral("USB connected"), 10000);
        QTRY_COMPARE(held.openCount(), kOpensPerHandle);
    }
    other.reset();
    QTRY_COMPARE(held.openCount(), 0);
}

void E2eHidapiTest::aClaimAmongSeveralIsTold_data()
{
    QTest::addColumn<bool>("relay");      // the relay board is plugged in before the transmitter
    QTest::addColumn<QString>("which");   // --device
    QTest::addColumn<QString>("claimed"); // what the message names; "" for no message
    QTest::newRow("two with the IDs, none chosen: the transmitter") << true << ""
                                                                    << "/dev/hidraw2";
    QTest::newRow("two with the IDs, one chosen") << true << "serial:TX0001"
                                                  << "";
    QTest::newRow("one with the IDs") << false << ""
                                      << "";
}

// With more than one device on the transmitter's IDs and no choice, the claim is told (the
// program says it on standard error and in its log), naming the device and the ways to choose.
void E2eHidapiTest::aClaimAmongSeveralIsTold()
{
    QFETCH(bool, relay);
    QFETCH(QString, which);
    QFETCH(QString, claimed);
    if (relay)
        m_bed->plugIn(HidDeviceModel::relayBoard());
    m_bed->plugIn(HidDeviceModel::keyboard());
    m_bed->plugIn(HidDeviceModel::transmitter("TX0001"));
    ChosenTransmitter = *ParseDeviceChoice(which);
    QStringList told;
    OnClaimAmongSeveral = [&](const QString &text) { told << text; };
    start();
    QCOMPARE(status(), QStringLiteral("USB connected"));
    if (claimed.isEmpty()) {
        QCOMPARE(told, QStringList());
        return;
    }
    QCOMPARE(told.size(), 1);
    QVERIFY2(told.front().startsWith(QStringLiteral("2 devices with the transmitter's IDs (16C0:05DF) are attached; "
                                                    "claimed ")
                                     + claimed + QLatin1Char(' ')),
             qPrintable(told.front()));
    QVERIFY2(told.front().contains(QStringLiteral("--device=serial:")), qPrintable(told.front()));
    QVERIFY2(told.front().contains(QStringLiteral("--list-devices")), qPrintable(told.front()));
}

// The program itself, twice, side by side with nothing chosen: each claims a transmitter of
// its own, and each says once, on standard error and in its log, which one and how to choose.
void E2eHidapiTest::twoProgramsEndUpOnTwoTransmitters()
{
    EmulatedHidDevice &tx1 = m_bed->plugIn(HidDeviceModel::transmitter("TX0001"));
    EmulatedHidDevice &tx2 = m_bed->plugIn(HidDeviceModel::transmitter("TX0002"));
    std::array<QProcess, 2> programs;
    for (size_t i = 0; i < programs.size(); ++i) {
        QProcess &program = programs[i];
        program.setProcessEnvironment(WithoutDisplay());
        program.start(QStringLiteral(MAIN_PROGRAM),
                      {QStringLiteral("-platform"), QStringLiteral("offscreen"),
                       QStringLiteral("--rigctld=127.0.0.1:0"), QStringLiteral("--device=")});
        // The next one starts once this one holds its transmitter: the first free one.
        QTRY_COMPARE_WITH_TIMEOUT((i == 0 ? tx1 : tx2).openCount(), kOpensPerHandle, 20000);
    }
    QTRY_COMPARE(tx1.openCount(), kOpensPerHandle);
    QTRY_COMPARE(tx2.openCount(), kOpensPerHandle);
    for (QProcess &program : programs) {
        ::kill(pid_t(program.processId()), SIGTERM);
        QVERIFY(program.waitForFinished(20000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        const QString err = QString::fromUtf8(program.readAllStandardError());
        const QString out = QString::fromUtf8(program.readAllStandardOutput());
        // Served, the program tells it in its log only: once in a journal.
        const QString told = QStringLiteral("2 devices with the transmitter's IDs (16C0:05DF) are attached; claimed ");
        QCOMPARE(err.count(told), 0);
        QCOMPARE(out.count(told), 1);
        QVERIFY2(out.contains(QStringLiteral("USB connected\n")), qPrintable(out));
    }
    QTRY_COMPARE(tx1.openCount(), 0);
    QTRY_COMPARE(tx2.openCount(), 0);
}

void E2eHidapiTest::listDevicesListsEveryDeviceWithTheIds_data()
{
    QTest::addColumn<bool>("station");
    QTest::addColumn<QString>("held");  // --device of a window that holds a device meanwhile, "-" for none
    QTest::addColumn<QString>("which"); // --device of --list-devices, "-" for none
    QTest::addColumn<int>("marked");    // in the station, -1 for none
    QTest::newRow("none chosen: the first transmitter") << true << "-"
                                                        << "-" << 1;
    QTest::newRow("empty choice") << true << "-"
                                  << "" << 1;
    QTest::newRow("by serial number") << true << "-"
                                      << "serial:TX0002" << 2;
    QTest::newRow("by product, the first held by another program") << true << "serial:TX0001"
                                                                   << "product:DRM Signal Transmitter" << 2;
    QTest::newRow("a choice that picks none") << true << "-"
                                              << "serial:TX0009" << -1;
    QTest::newRow("a choice that picks the relay board only") << true << "-"
                                                              << "product:USBRelay2" << -1;
    QTest::newRow("no device") << false << "-"
                               << "-" << -1;
}

// --list-devices of the program itself, with no display: every device on the transmitter's
// IDs, one a line with its path, port, serial number and strings, the one it would claim
// marked; another product (a keyboard) is not listed.
void E2eHidapiTest::listDevicesListsEveryDeviceWithTheIds()
{
    QFETCH(bool, station);
    QFETCH(QString, held);
    QFETCH(QString, which);
    QFETCH(int, marked);
    m_bed->plugIn(HidDeviceModel::keyboard());
    Station devices{};
    if (station)
        devices = plugInStation(*m_bed);
    if (held != QLatin1String("-")) {
        ChosenTransmitter = *ParseDeviceChoice(held);
        start();
        QCOMPARE(status(), QStringLiteral("USB connected"));
    }
    QStringList args{QStringLiteral("--list-devices")};
    if (which != QLatin1String("-"))
        args << QStringLiteral("--device=") + which;
    QProcess program;
    program.setProcessEnvironment(WithoutDisplay());
    program.start(QStringLiteral(MAIN_PROGRAM), args);
    QVERIFY(QTest::qWaitFor([&] { return program.state() == QProcess::NotRunning; }, 20000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    const QString err = QString::fromUtf8(program.readAllStandardError());
    QVERIFY2(err.isEmpty(), qPrintable(err));
    // A choice that picks nothing fails.
    QCOMPARE(program.exitCode(), marked < 0 && which != QLatin1String("-") ? 1 : 0);
    const QStringList lines = QString::fromUtf8(program.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    if (!station) {
        QCOMPARE(lines, QStringList{QStringLiteral("No device with the transmitter's IDs (16C0:05DF) is attached.")});
        return;
    }
    QCOMPARE(lines.size(), marked < 0 ? 4 : 3);
    const char *const serials[] = {"serial unknown", "serial \"TX0001\"", "serial \"TX0002\""};
    for (int i = 0; i < 3; ++i) {
        const EmulatedHidDevice &device = devices.at(i);
        const QString &line = lines[i];
        QVERIFY2(line.startsWith(QString::fromStdString(device.devnode()) + QLatin1Char(' ')), qPrintable(line));
        for (const QString &part :
             {QStringLiteral("port \"%1\"").arg(QString::fromStdString(device.port())), QString::fromLatin1(serials[i]),
              QStringLiteral("manufacturer \"%1\"").arg(QString::fromStdString(device.model().manufacturer)),
              QStringLiteral("product \"%1\"").arg(QString::fromStdString(device.model().product))})
            QVERIFY2(line.contains(part), qPrintable(line + QStringLiteral(" lacks ") + part));
        QCOMPARE(line.endsWith(QStringLiteral("(would be claimed)")), i == marked);
        // The relay board, with its reason.
        QCOMPARE(line.contains(QStringLiteral("  (not the transmitter: it takes no output report of 3 bytes)")),
                 i == 0);
    }
    if (marked < 0)
        QVERIFY2(lines[3].startsWith(QStringLiteral("None of them would be claimed")), qPrintable(lines[3]));
    for (int i = 0; i < 3; ++i) // the list left every device as it was
        QTRY_COMPARE(devices.at(i).openCount(), held != QLatin1String("-") && i == 1 ? kOpensPerHandle : 0);
}

void E2eHidapiTest::aRelayBoardIsNeverCommanded_data()
{
    QTest::addColumn<bool>("alone");
    QTest::newRow("alone") << true;
    QTest::newRow("listed first, a transmitter after it") << false;
}

// A relay board on the transmitter's IDs with a feature report only (its descriptor read from
// sysfs) is neither claimed nor opened, and no command reaches it: such a board switches its
// relays on whatever report it gets.
void E2eHidapiTest::aRelayBoardIsNeverCommanded()
{
    QFETCH(bool, alone);
    EmulatedHidDevice &relay = m_bed->plugIn(HidDeviceModel::relayBoard());
    EmulatedHidDevice *tx = alone ? nullptr : &m_bed->plugIn(HidDeviceModel::transmitter("TX0001"));
    start();
    QCOMPARE(listed(*m_form, relay)->Info().outputReportBytes, 0);
    QCOMPARE(status(), alone ? QStringLiteral("USB not connected") : QStringLiteral("USB connected"));
    QCOMPARE(allEnabled(*m_form, !alone), true);
    m_form->Edit1->setText(entry1840());
    m_form->Button1->click();
    m_form->Button2->click();
    QCOMPARE(relay.openCount(), 0);
    QVERIFY(relay.writes().empty());
    QVERIFY(!listed(*m_form, relay)->IsCheckedOut());
    if (tx) {
        QCOMPARE(listed(*m_form, *tx)->Info().outputReportBytes, 3);
        QCOMPARE(tx->writes(), (Reports{{0x00, 0xC0, 0xCE, 0x42}, {0x00, 0xC0, 0xCE, 0xC2}}));
        // Two devices with the IDs: the title says which one the window controls.
        QCOMPARE(m_form->windowTitle(), QStringLiteral("DRM Signal Transmitter Control - TX0001"));
    }
}

void E2eHidapiTest::keyingNeverMovesToAnotherTransmitter_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<QString>("title"); // what the title ends with once the second is claimed
    QTest::newRow("none chosen") << ""
                                 << "";
    QTest::newRow("by product") << "product:DRM Signal Transmitter"
                                << " - TX0002";
}

// Two transmitters; the claimed one, keyed, is pulled out: the other is claimed unkeyed, the
// log says so, and the next command sends it the keying bit off. The same one plugged in again
// would have been taken up as it was left (test_attach).
void E2eHidapiTest::keyingNeverMovesToAnotherTransmitter()
{
    QFETCH(QString, which);
    QFETCH(QString, title);
    EmulatedHidDevice &tx1 = m_bed->plugIn(HidDeviceModel::transmitter("TX0001"));
    EmulatedHidDevice &tx2 = m_bed->plugIn(HidDeviceModel::transmitter("TX0002"));
    ChosenTransmitter = *ParseDeviceChoice(which);
    QStringList told;
    OnDeviceNotice = [&](const QString &text) { told << text; };
    start();
    m_form->Button2->click(); // keyed
    QCOMPARE(tx1.writes(), (Reports{{0x00, 0x00, 0x00, 0x80}}));
    QCOMPARE(m_form->windowTitle(), QStringLiteral("DRM Signal Transmitter Control - TX0001"));

    m_bed->pullOut(tx1);
    QTRY_COMPARE(tx2.openCount(), kOpensPerHandle);
    QCOMPARE(status(), QStringLiteral("USB connected"));
    QCOMPARE(KeyingOn, uint8_t(0));
    QCOMPARE(ControlReport[3] & 0x80, 0);
    QCOMPARE(told,
             (QStringList{QStringLiteral("%1: claimed TX0001, port %2")
                              .arg(QString::fromStdString(tx1.devnode()), QString::fromStdString(tx1.port())),
                          QStringLiteral("%1: claimed TX0002, port %2, in place of TX0001: keying off")
                              .arg(QString::fromStdString(tx2.devnode()), QString::fromStdString(tx2.port()))}));
    QCOMPARE(m_form->windowTitle(), QStringLiteral("DRM Signal Transmitter Control") + title);
    QVERIFY(tx2.writes().empty()); // nothing goes out on its own
    m_form->Edit1->setText(entry1840());
    m_form->Button1->click();
    QCOMPARE(tx2.writes(), (Reports{{0x00, 0xC0, 0xCE, 0x42}})); // not keyed
}

// The program itself, twice, started at the same moment, again and again: each claims a
// transmitter of its own every time. The one that finds a transmitter free holds it from that
// look on, so the other finds it held and takes the next.
void E2eHidapiTest::twoProgramsStartedTogetherEndOnTwoTransmitters()
{
    EmulatedHidDevice &tx1 = m_bed->plugIn(HidDeviceModel::transmitter("TX0001"));
    EmulatedHidDevice &tx2 = m_bed->plugIn(HidDeviceModel::transmitter("TX0002"));
    for (int round = 0; round < 20; ++round) {
        std::array<QProcess, 2> programs;
        for (QProcess &program : programs) {
            program.setProcessEnvironment(WithoutDisplay());
            program.start(
                QStringLiteral(MAIN_PROGRAM),
                {QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("--rigctld=127.0.0.1:0")});
        }
        // Both held, one handle each: two programs on one transmitter would leave the other free.
        QTRY_VERIFY2_WITH_TIMEOUT(
            tx1.openCount() == kOpensPerHandle && tx2.openCount() == kOpensPerHandle,
            qPrintable(QStringLiteral("round %1: %2 and %3 open").arg(round).arg(tx1.openCount()).arg(tx2.openCount())),
            20000);
        QStringList claimed;
        for (QProcess &program : programs) {
            ::kill(pid_t(program.processId()), SIGTERM);
            QVERIFY(program.waitForFinished(20000));
            QCOMPARE(program.exitCode(), 0);
            const QString out = QString::fromUtf8(program.readAllStandardOutput());
            for (const char *serial : {"TX0001", "TX0002"}) {
                if (out.contains(QStringLiteral(": claimed %1, port ").arg(QLatin1String(serial))))
                    claimed << QLatin1String(serial);
            }
        }
        claimed.sort();
        QCOMPARE(claimed, (QStringList{QStringLiteral("TX0001"), QStringLiteral("TX0002")}));
        QTRY_COMPARE(tx1.openCount(), 0);
        QTRY_COMPARE(tx2.openCount(), 0);
    }
}

// A window whose only transmitter another program holds shows "no access"; a free transmitter
// plugged in later is taken in its place (unkeyed, and said so), while the holder keeps its own.
void E2eHidapiTest::noAccessGivesWayToALaterFreeTransmitter()
{
    EmulatedHidDevice &tx1 = m_bed->plugIn(HidDeviceModel::transmitter("TX0001"));
    start();
    QTRY_COMPARE(tx1.openCount(), kOpensPerHandle);
    QStringList told;
    OnDeviceNotice = [&](const QString &text) { told << text; };
    auto other = std::make_unique<TForm1>();
    QTRY_COMPARE(other->StatusBar1->SimpleText(), QStringLiteral("USB connected, no access"));

    EmulatedHidDevice &tx2 = m_bed->plugIn(HidDeviceModel::transmitter("TX0002"));
    QTRY_COMPARE(other->StatusBar1->SimpleText(), QStringLiteral("USB connected"));
    QTRY_COMPARE(tx2.openCount(), kOpensPerHandle);
    QTRY_COMPARE(tx1.openCount(), kOpensPerHandle); // the refused opens are seen closed a little later
    QCOMPARE(attachmentOf(claimedDevice(*other)), attachmentOf(tx2));
    QCOMPARE(status(), QStringLiteral("USB connected")); // the first keeps its own
    QCOMPARE(attachmentOf(claimedDevice(*m_form)), attachmentOf(tx1));
    QCOMPARE(told,
             (QStringList{QStringLiteral("%1: claimed TX0001, port %2")
                              .arg(QString::fromStdString(tx1.devnode()), QString::fromStdString(tx1.port())),
                          QStringLiteral("%1: claimed TX0002, port %2, in place of TX0001: keying off")
                              .arg(QString::fromStdString(tx2.devnode()), QString::fromStdString(tx2.port()))}));
    QCOMPARE(other->windowTitle(), QStringLiteral("DRM Signal Transmitter Control - TX0002"));
    other->Button2->click();
    QCOMPARE(tx2.writes(), (Reports{{0x00, 0x00, 0x00, 0x80}}));
    QVERIFY(tx1.writes().empty());
    other.reset();
}

// A choice that picks none is told at the start and again whenever the devices with the IDs
// change, not for other devices; the title names nothing.
void E2eHidapiTest::aChoiceThatPicksNoneIsToldAtEachChange()
{
    EmulatedHidDevice &tx1 = m_bed->plugIn(HidDeviceModel::transmitter("TX0001"));
    ChosenTransmitter = *ParseDeviceChoice(QStringLiteral("serial:NOPE"));
    QStringList told;
    OnDeviceNotice = [&](const QString &text) { told << text; };
    start();
    const QString one = QStringLiteral("no device matches serial:NOPE; attached: %1 (TX0001, port %2)")
                            .arg(QString::fromStdString(tx1.devnode()), QString::fromStdString(tx1.port()));
    QCOMPARE(told, QStringList{one});
    EmulatedHidDevice &keyboard = m_bed->plugIn(HidDeviceModel::keyboard());
    QTRY_VERIFY(listed(*m_form, keyboard));
    QCOMPARE(told, QStringList{one});
    EmulatedHidDevice &relay = m_bed->plugIn(HidDeviceModel::relayBoard());
    QTRY_COMPARE(told.size(), 2);
    QCOMPARE(told.back(),
             one
                 + QStringLiteral(", %1 (port %2, not the transmitter: it takes no output report of 3 bytes)")
                       .arg(QString::fromStdString(relay.devnode()), QString::fromStdString(relay.port())));
    m_bed->pullOut(relay);
    QTRY_COMPARE(told.size(), 3);
    QCOMPARE(told.back(), one);
    QCOMPARE(status(), QStringLiteral("USB not connected"));
    QCOMPARE(m_form->windowTitle(), QStringLiteral("DRM Signal Transmitter Control"));
    QVERIFY(tx1.writes().empty());
    QCOMPARE(tx1.openCount(), 0);
}

// The application object records which event changed the status line.
int main(int argc, char **argv)
{
    RecordingApplication app(argc, argv);
    E2eHidapiTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_e2e_hidapi.moc"
