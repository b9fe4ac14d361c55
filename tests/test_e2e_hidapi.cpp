// The real window on the system's HID backend (hidapi and the udev monitor), against USB
// devices emulated under umockdev: what is claimed, the bytes that reach the transmitter and
// come back from it, hot-plug as the udev monitor announces it, and shut-down.
#include "app/main.h"
#include "link/reports.h"
#include "platform/application.h"
#include "platform/convert.h"
#include "platform/hid/backend.h"
#include "bytes.h"
#include "controls.h"
#include "umockdev_transmitter.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <vector>


namespace {

// Tells which event's delivery changed the status line. notify() sees every event that the
// GUI thread delivers (socket notifier activations, timer events, queued calls, posted
// events), so the outermost delivery during which the text changed is the one that caused it.
class RecordingApplication : public QApplication {
public:
    using QApplication::QApplication;

    struct Delivery {
        QEvent::Type type;
        QByteArray receiverClass;
        bool fromHidBackend; // an activation of the HID backend's udev monitor notifier
        bool fromHidReader;  // a failed read reported by the transmitter's reader
        std::optional<QString> newStatus; // set when the status line changed during it
    };

    std::function<QString()> status; // nullptr: nothing is recorded
    std::vector<Delivery> log;       // outermost deliveries that changed the status or came from the monitor

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (!status || m_depth > 0)
            return deliver(receiver, event);
        Delivery d{event->type(), receiver->metaObject()->className(),
                   event->type() == QEvent::SockAct && qobject_cast<QSocketNotifier *>(receiver)
                       && qobject_cast<HidBackend *>(receiver->parent()),
                   event->type() == QEvent::MetaCall && receiver->objectName() == QLatin1String("HID reader"),
                   std::nullopt};
        const QString before = status();
        const bool result = deliver(receiver, event);
        if (status && status() != before)
            d.newStatus = status();
        if (d.fromHidBackend || d.fromHidReader || d.newStatus)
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

RecordingApplication *recorder() { return static_cast<RecordingApplication *>(qApp); }

const QString kInitialStatus = QStringLiteral("Hello world"); // the form's text before the first notification

// "1840,00" with the decimal separator of this process's locale.
QString entry1840() { return QStringLiteral("1840") + DecimalSeparator() + QStringLiteral("00"); }

// The controller's entry for an emulated device, or nullptr when it has none.
const HidDevice *listed(const TForm1 &f, const EmulatedHidDevice &device)
{
    for (int i = 0; i < f.HIDCtl->Count(); ++i) {
        if (f.HIDCtl->Device(i)->Info().path == device.devnode())
            return f.HIDCtl->Device(i);
    }
    return nullptr;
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
    void closingTheWindowClosesTheHandles();

private:
    // Creates the window (after the devices, as the bed requires) and lets its first device
    // notification be handled.
    void start();
    QString status() const { return m_form->StatusBar1->SimpleText(); }
    // The status line changed to text, and the delivery that changed it was the first
    // activation of the udev monitor's notifier since the log was cleared.
    void verifyChangedByTheMonitor(const QString &text, bool orByTheReader = false);

    std::unique_ptr<UmockdevHidBed> m_bed;
    std::unique_ptr<TForm1> m_form;
    std::vector<Application::BoxRequest> m_boxes;
};

void E2eHidapiTest::initTestCase()
{
    QVERIFY2(UmockdevHidBed::preloaded(), "run this suite under umockdev-wrapper");
}

void E2eHidapiTest::init()
{
    ControlReport = {};
    KeyingOn = 0;
    ReportedFrequency = 0;
    m_boxes.clear();
    Application::SetBoxPresenter([this](const Application::BoxRequest &box) { m_boxes.push_back(box); });
    m_bed = std::make_unique<UmockdevHidBed>(); // before any hidapi call or udev monitor
}

void E2eHidapiTest::cleanup()
{
    recorder()->status = nullptr;
    recorder()->log.clear();
    m_form.reset(); // every handle is closed before the bed goes
    m_bed.reset();
    Application::SetBoxPresenter(nullptr);
    QVERIFY2(m_boxes.empty(), qPrintable(m_boxes.empty() ? QString() : m_boxes.front().text));
}

void E2eHidapiTest::start()
{
    m_form = std::make_unique<TForm1>(); // the system's HID devices
    QTRY_VERIFY(status() != kInitialStatus);
    // Safe while the window is being destroyed: the pointer is null by then.
    recorder()->status = [this] { return m_form ? status() : QString(); };
}

void E2eHidapiTest::verifyChangedByTheMonitor(const QString &text, bool orByTheReader)
{
    QTRY_COMPARE(status(), text);
    const auto &log = recorder()->log;
    const auto change = std::find_if(log.begin(), log.end(), [](const auto &d) { return d.newStatus.has_value(); });
    QVERIFY(change != log.end());
    QVERIFY2(change->fromHidBackend || (orByTheReader && change->fromHidReader),
             qPrintable(QStringLiteral("changed by event %1 to a %2")
                            .arg(int(change->type)).arg(QString::fromLatin1(change->receiverClass))));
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
    QVERIFY(allEnabled(*m_form, true)); // Edit2 included
    QTRY_COMPARE(tx.openCount(), 2);    // one handle reads, one writes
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
    EmulatedHidDevice &device =
        m_bed->plugIn(which == 0 ? HidDeviceModel::keyboard() : HidDeviceModel::otherProduct());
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
    QTest::newRow("1840 kHz on the air") << Reports{{0xC0, 0xCE, 0x82}} << "1840.00" << "ON AIR" << 184000u;
    QTest::newRow("on the air, then off at 7100 kHz")
        << Reports{{0xC0, 0xCE, 0x82}, {0x70, 0xD5, 0x0A}} << "7100.00" << "" << 710000u;
}

void E2eHidapiTest::statusReportsReachTheDisplay()
{
    QFETCH(Reports, reports);
    QFETCH(QString, frequency);
    QFETCH(QString, onAir);
    QFETCH(uint32_t, word);
    EmulatedHidDevice &tx = m_bed->plugInTransmitter();
    start();
    QTRY_COMPARE(tx.openCount(), 2); // a report is lost while nobody has the node open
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
    QTRY_COMPARE(first.openCount(), 2);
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
    QTRY_COMPARE(second.openCount(), 2);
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
    QTRY_COMPARE(tx.openCount(), 2);
    QVERIFY(tx.sendInputReport({0x70, 0xD5, 0x0A})); // the reader runs now
    QTRY_COMPARE(m_form->Edit2->text(), QStringLiteral("7100.00"));
}

void E2eHidapiTest::closingTheWindowClosesTheHandles()
{
    EmulatedHidDevice &tx = m_bed->plugInTransmitter();
    start();
    QTRY_COMPARE(tx.openCount(), 2);
    m_form->Button2->click();
    QCOMPARE(tx.writes().size(), size_t(1));
    m_form.reset();
    QTRY_COMPARE(tx.openCount(), 0);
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
