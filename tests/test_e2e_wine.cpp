// SPDX-License-Identifier: GPL-3.0-or-later
// The real window on the Windows HID backend (hidapi's Windows backend, the device-interface
// notifications) under wine, against the transmitter that the testbed (wine-hid/testbed.cpp)
// emulates on the Linux side and plays: what is claimed, the bytes that reach the transmitter
// and the status reports that come back, pull-out and plug-in as wine's HID stack announces
// them, a replug on the same interface path, access granted later, and the decimal separator
// of the regional settings. Runs only under the testbed, which it steers over loopback.
#include "app/main.h"
#include "bytes.h"
#include "controls.h"
#include "form_fixture.h"
#include "link/attach.h"
#include "link/reports.h"
#include "platform/application.h"
#include "platform/convert.h"
#include "platform/hid/backend.h"
#include "platform/hid/hid_notifications_win.h"
#include "platform/hid/open_probe.h"

#include <QApplication>
#include <QProcess>
#include <QTcpSocket>
#include <QtTest>

#include <hidapi/hidapi.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace {

// Tells which event's delivery changed the status line: notify() sees every event that the GUI
// thread delivers, so the outermost delivery during which the text changed caused it.
class RecordingApplication : public QApplication {
public:
    using QApplication::QApplication;

    struct Delivery {
        bool fromNotifications;           // the notification window passing a device change on
        bool fromReader;                  // a failed read reported by the transmitter's reader
        std::optional<QString> newStatus; // set when the status line changed during it
    };

    std::function<QString()> status; // nullptr: nothing is recorded
    std::vector<Delivery> log;       // outermost deliveries that changed it or came from either

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (!status || m_depth > 0)
            return deliver(receiver, event);
        const bool call = event->type() == QEvent::MetaCall;
        Delivery d{call && qobject_cast<HidNotificationWindow *>(receiver),
                   call && receiver->objectName() == QLatin1String("HID reader"), std::nullopt};
        const QString before = status();
        const bool result = deliver(receiver, event);
        if (status && status() != before)
            d.newStatus = status();
        if (d.fromNotifications || d.fromReader || d.newStatus)
            log.push_back(std::move(d));
        return result;
    }

    // The first delivery since the log was cleared that changed the status line.
    const Delivery *firstStatusChange() const
    {
        const auto it = std::find_if(log.begin(), log.end(), [](const Delivery &d) { return d.newStatus.has_value(); });
        return it == log.end() ? nullptr : &*it;
    }
    bool notified() const
    {
        return std::any_of(log.begin(), log.end(), [](const Delivery &d) { return d.fromNotifications; });
    }

private:
    bool deliver(QObject *receiver, QEvent *event)
    {
        ++m_depth;
        const bool result = QApplication::notify(receiver, event);
        --m_depth;
        return result;
    }
    int m_depth = 0;
};

RecordingApplication *recorder()
{
    return static_cast<RecordingApplication *>(qApp);
}

// The testbed on the other end of the loopback connection; see testbed.cpp for its requests.
class Testbed {
public:
    bool connect()
    {
        const int port = qEnvironmentVariableIntValue("DRMTX_TESTBED_PORT");
        if (port <= 0)
            return false;
        m_socket.connectToHost(QHostAddress::LocalHost, quint16(port));
        return m_socket.waitForConnected(10000);
    }

    // The answer without its "ok", or std::nullopt when the testbed failed the request.
    std::optional<QString> request(const QString &line)
    {
        m_socket.write(line.toUtf8() + '\n');
        while (!m_socket.canReadLine()) {
            if (!m_socket.waitForReadyRead(30000))
                return std::nullopt;
        }
        const QString answer = QString::fromUtf8(m_socket.readLine()).trimmed();
        m_lastAnswer = answer;
        if (answer == QLatin1String("ok"))
            return QString();
        if (answer.startsWith(QLatin1String("ok ")))
            return answer.mid(3);
        return std::nullopt;
    }
    const QString &lastAnswer() const { return m_lastAnswer; }

    // A new device's number, -1 when none was plugged in.
    int plug(const char *model, bool refused = false, const QString &serial = {})
    {
        const auto answer = request(QStringLiteral("plug %1%2%3")
                                        .arg(QLatin1String(model), refused ? " refused" : "",
                                             serial.isEmpty() ? QString() : QStringLiteral(" serial=") + serial));
        return answer ? answer->toInt() : -1;
    }
    // Two transmitters that differ in their serial numbers only, TX0001 and TX0002.
    std::array<int, 2> plugTwoTransmitters()
    {
        const int first = plug("transmitter", false, QStringLiteral("TX0001"));
        return {first, first < 0 ? -1 : plug("transmitter", false, QStringLiteral("TX0002"))};
    }
    int replug(int device)
    {
        const auto answer = request(QStringLiteral("replug %1").arg(device));
        return answer ? answer->toInt() : -1;
    }
    bool pullOut(int device) { return request(QStringLiteral("pullout %1").arg(device)).has_value(); }
    bool grant(int device) { return request(QStringLiteral("grant %1").arg(device)).has_value(); }
    bool report(int device, const Bytes &data)
    {
        return request(QStringLiteral("report %1 %2").arg(device).arg(hex({data}))).has_value();
    }
    // Whether the control reports the device received are exactly these; the testbed decides
    // on its own record of them.
    bool received(int device, const Reports &reports)
    {
        return request(QStringLiteral("expect %1 %2").arg(device).arg(hex(reports))).has_value();
    }

private:
    static QString hex(const Reports &reports)
    {
        QStringList parts;
        for (const Bytes &r : reports)
            parts << QString::fromLatin1(
                QByteArray(reinterpret_cast<const char *>(r.data()), qsizetype(r.size())).toHex());
        return parts.isEmpty() ? QStringLiteral("-") : parts.join(u',');
    }

    QTcpSocket m_socket;
    QString m_lastAnswer;
};

constexpr uint16_t kOtherProduct = 0x05DC;

// The interfaces of the vendor's devices that Windows lists now.
QList<int> listedProducts()
{
    QList<int> products;
    hid_device_info *all = hid_enumerate(kVendor, 0);
    for (const hid_device_info *d = all; d; d = d->next)
        products.push_back(d->product_id);
    hid_free_enumeration(all);
    std::sort(products.begin(), products.end());
    return products;
}

// Whether every interface of the vendor's devices is free to be claimed: a probe of each
// finds it so (and gives it back at once).
bool allFree()
{
    bool free = true;
    hid_device_info *all = hid_enumerate(kVendor, 0);
    for (const hid_device_info *d = all; d; d = d->next)
        free = free && !OpenProbe(d->path).failure();
    hid_free_enumeration(all);
    return free;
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

// The controller's entries for the vendor's devices (wine lists a mouse and a keyboard of its
// own besides), with this product ID or, for 0, any.
int entries(const TForm1 &f, uint16_t product = 0)
{
    int n = 0;
    for (int i = 0; i < f.HIDCtl->Count(); ++i) {
        const HidDeviceInfo &info = f.HIDCtl->Device(i)->Info();
        n += info.vendorId == kVendor && (product == 0 || info.productId == product);
    }
    return n;
}

// The decimal separator of the regional settings, as the Regional settings panel sets it:
// the user's locale value (HKCU\Control Panel\International, sDecimal), then the broadcast.
QString regionalSeparator()
{
    wchar_t separator[8] = {};
    GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, separator, 8);
    return QString::fromWCharArray(separator);
}

bool setRegionalSeparator(const wchar_t *separator)
{
    return SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, separator);
}

QString registrySeparator()
{
    wchar_t value[8] = {};
    DWORD size = sizeof value;
    RegGetValueW(HKEY_CURRENT_USER, L"Control Panel\\International", L"sDecimal", RRF_RT_REG_SZ, nullptr, value, &size);
    return QString::fromWCharArray(value);
}

// WM_SETTINGCHANGE to every top-level window; what (an area's name) may be null.
void broadcastSettingChange(const wchar_t *what)
{
    SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(what), SMTO_ABORTIFHUNG, 5000,
                        nullptr);
}

} // namespace

Q_DECLARE_METATYPE(std::function<void(TForm1 &)>)

class E2eWineTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void transmitterPresentAtStartIsClaimed();
    void otherDeviceAloneLeavesTheWindowDetached();
    void commandsWriteTheirReports_data();
    void commandsWriteTheirReports();
    void statusReportsReachTheDisplay_data();
    void statusReportsReachTheDisplay();
    void pullOutAndPlugInComeAsDeviceNotifications();
    void replugOnTheSamePathIsANewAttachment();
    void accessGrantedLaterIsPickedUpByItself();
    void separatorFollowsTheRegionalSettings_data();
    void separatorFollowsTheRegionalSettings();
    void transmitterIsChosenBySerialNumber_data();
    void transmitterIsChosenBySerialNumber();
    void aRelayBoardIsNeverCommanded_data();
    void aRelayBoardIsNeverCommanded();
    void aHeldTransmitterIsNotClaimedTwice_data();
    void aHeldTransmitterIsNotClaimedTwice();
    void twoProgramsStartedTogetherEndOnTwoTransmitters();

private:
    // Creates the window once Windows lists the products, and lets its first device
    // notification be handled.
    void start(QList<int> products);
    QString status() const { return m_form->StatusBar1->SimpleText(); }
    // The status line changed to text, first by the notification window's passing a device
    // change on (or, with orByTheReader, by the reader's failed reads).
    void verifyChangedByANotification(const QString &text, bool orByTheReader = false);

    Testbed m_testbed;
    std::unique_ptr<TForm1> m_form;
    std::vector<Application::BoxRequest> m_boxes;
    QString m_startingSeparator;
};

void E2eWineTest::initTestCase()
{
    QVERIFY2(m_testbed.connect(), "run this suite under the testbed (wine-hid-testbed)");
    // Every run starts from the same regional settings, whatever a run before left.
    QVERIFY(setRegionalSeparator(L","));
    m_startingSeparator = regionalSeparator();
    QCOMPARE(m_startingSeparator, QStringLiteral(","));
}

void E2eWineTest::cleanupTestCase()
{
    setRegionalSeparator(L",");
}

void E2eWineTest::init()
{
    ResetProgramState();
    m_boxes.clear();
    Application::SetBoxPresenter([this](const Application::BoxRequest &box) { m_boxes.push_back(box); });
    QVERIFY2(m_testbed.request(QStringLiteral("reset")), qPrintable(m_testbed.lastAnswer()));
    QTRY_COMPARE(listedProducts(), QList<int>());
}

void E2eWineTest::cleanup()
{
    recorder()->status = nullptr;
    recorder()->log.clear();
    m_form.reset();
    Application::SetBoxPresenter(nullptr);
    const bool noBoxes = m_boxes.empty();
    QVERIFY2(noBoxes, qPrintable(noBoxes ? QString() : m_boxes.front().text));
}

void E2eWineTest::start(QList<int> products)
{
    std::sort(products.begin(), products.end());
    QTRY_COMPARE(listedProducts(), products);
    m_form = std::make_unique<TForm1>(); // the system's HID devices
    m_form->show();
    QTRY_VERIFY(status() != QLatin1String("Hello world"));
    recorder()->status = [this] { return m_form ? status() : QString(); };
}

void E2eWineTest::verifyChangedByANotification(const QString &text, bool orByTheReader)
{
    QTRY_COMPARE(status(), text);
    const RecordingApplication::Delivery *change = recorder()->firstStatusChange();
    QVERIFY(change);
    QCOMPARE(*change->newStatus, text);
    QVERIFY2(change->fromNotifications || (orByTheReader && change->fromReader),
             "the status line changed on something other than a device notification");
    // The device notification from wine's HID stack came, also where the reader was first.
    QTRY_VERIFY(recorder()->notified());
}

void E2eWineTest::transmitterPresentAtStartIsClaimed()
{
    const int other = m_testbed.plug("other");
    const int tx = m_testbed.plug("transmitter");
    start({kProduct, kOtherProduct});
    QCOMPARE(status(), QStringLiteral("USB connected"));
    QVERIFY(allEnabled(*m_form, true)); // Edit2 included
    const HidDevice *claimed = claimedDevice(*m_form);
    QVERIFY(claimed);
    QCOMPARE(claimed->Info().productId, kProduct);
    QVERIFY(claimed->IsReading());
    QCOMPARE(entries(*m_form), 2);                                            // the other one listed, not claimed
    QVERIFY2(m_testbed.received(tx, {}), qPrintable(m_testbed.lastAnswer())); // claiming sends nothing
    QVERIFY2(m_testbed.received(other, {}), qPrintable(m_testbed.lastAnswer()));
}

// Same vendor, product 05DC: listed, neither claimed nor written to.
void E2eWineTest::otherDeviceAloneLeavesTheWindowDetached()
{
    const int other = m_testbed.plug("other");
    start({kOtherProduct});
    QCOMPARE(status(), QStringLiteral("USB not connected"));
    QVERIFY(allEnabled(*m_form, false));
    QCOMPARE(entries(*m_form, kOtherProduct), 1);
    QVERIFY(!claimedDevice(*m_form));
    QVERIFY2(m_testbed.received(other, {}), qPrintable(m_testbed.lastAnswer()));
}

void E2eWineTest::commandsWriteTheirReports_data()
{
    using Command = std::function<void(TForm1 &)>;
    const Command set1840 = [](TForm1 &f) {
        f.Edit1->setText(FormFixture::entry(QStringLiteral("1840,00")));
        f.Button1->click();
    };
    const Command keying = [](TForm1 &f) { f.Button2->click(); };
    const Command lsb = [](TForm1 &f) { QTest::keyClick(f.ComboBox2, Qt::Key_Down); }; // "USB" to "LSB"
    const Command set7100 = [](TForm1 &f) {
        FormFixture::type(f.ComboBox1, QStringLiteral("7 MHz"));
        f.Edit1->setText(QStringLiteral("7100"));
        f.Button1->click();
    };
    QTest::addColumn<std::vector<Command>>("commands");
    QTest::addColumn<Reports>("reports");
    QTest::addColumn<QString>("frequency"); // as the transmitter answered the last report
    QTest::addColumn<QString>("onAir");
    QTest::newRow("Set frequency 1840 kHz, USB")
        << std::vector{set1840} << Reports{{0x00, 0xC0, 0xCE, 0x42}} << "1840.00"
        << "";
    QTest::newRow("Set frequency, Keying")
        << std::vector{set1840, keying} << Reports{{0x00, 0xC0, 0xCE, 0x42}, {0x00, 0xC0, 0xCE, 0xC2}} << "1840.00"
        << "ON AIR";
    QTest::newRow("Set frequency, Keying, LSB, Keying") << std::vector{set1840, keying, lsb, keying}
                                                        << Reports{{0x00, 0xC0, 0xCE, 0x42},
                                                                   {0x00, 0xC0, 0xCE, 0xC2},
                                                                   {0x00, 0xC0, 0xCE, 0x82},
                                                                   {0x00, 0xC0, 0xCE, 0x02}}
                                                        << "1840.00"
                                                        << "";
    QTest::newRow("7 MHz band, 7100 kHz") << std::vector{set7100} << Reports{{0x00, 0x70, 0xD5, 0x4A}} << "7100.00"
                                          << "";
}

// Each command writes the whole control report, and the transmitter's answer to it shows.
void E2eWineTest::commandsWriteTheirReports()
{
    using Command = std::function<void(TForm1 &)>;
    QFETCH(std::vector<Command>, commands);
    QFETCH(Reports, reports);
    QFETCH(QString, frequency);
    QFETCH(QString, onAir);
    const int tx = m_testbed.plug("transmitter");
    start({kProduct});
    QCOMPARE(status(), QStringLiteral("USB connected"));
    for (const Command &command : commands)
        command(*m_form);
    QVERIFY2(m_testbed.received(tx, reports), qPrintable(m_testbed.lastAnswer()));
    QTRY_COMPARE(ReportedFrequency,
                 uint32_t(reports.back()[1] | reports.back()[2] << 8 | (reports.back()[3] & 0x3F) << 16));
    QTRY_COMPARE(m_form->Edit4->text(), onAir);
    QCOMPARE(m_form->Edit2->text(), frequency);
    QCOMPARE(status(), QStringLiteral("USB connected"));
}

void E2eWineTest::statusReportsReachTheDisplay_data()
{
    QTest::addColumn<Reports>("reports");
    QTest::addColumn<QString>("frequency");
    QTest::addColumn<QString>("onAir");
    QTest::newRow("1840 kHz on the air") << Reports{{0xC0, 0xCE, 0x82}} << "1840.00"
                                         << "ON AIR";
    QTest::newRow("on the air, then off at 7100 kHz") << Reports{{0xC0, 0xCE, 0x82}, {0x70, 0xD5, 0x0A}} << "7100.00"
                                                      << "";
}

// Status reports that the transmitter sends by itself reach the displays, in order.
void E2eWineTest::statusReportsReachTheDisplay()
{
    QFETCH(Reports, reports);
    QFETCH(QString, frequency);
    QFETCH(QString, onAir);
    const int tx = m_testbed.plug("transmitter");
    start({kProduct});
    for (const Bytes &r : reports)
        QVERIFY2(m_testbed.report(tx, r), qPrintable(m_testbed.lastAnswer()));
    QTRY_COMPARE(m_form->Edit2->text(), frequency);
    QTRY_COMPARE(m_form->Edit4->text(), onAir);
    QVERIFY2(m_testbed.received(tx, {}), qPrintable(m_testbed.lastAnswer())); // showing sends nothing
}

// Pulled out: wine's HID stack announces it with WM_DEVICECHANGE (the reader's failing reads
// may tell first); the window lets go and keeps its displays. Plugged in again: the new device
// is claimed on the notification alone, and nothing is sent until the next command.
void E2eWineTest::pullOutAndPlugInComeAsDeviceNotifications()
{
    const int first = m_testbed.plug("transmitter");
    start({kProduct});
    m_form->Edit1->setText(FormFixture::entry(QStringLiteral("1840,00")));
    m_form->Button1->click();
    m_form->Button2->click(); // keyed; the transmitter answers "on the air"
    QTRY_COMPARE(m_form->Edit4->text(), QStringLiteral("ON AIR"));

    recorder()->log.clear();
    QVERIFY(m_testbed.pullOut(first));
    verifyChangedByANotification(QStringLiteral("USB not connected"), true);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(allEnabled(*m_form, false));
    QVERIFY(!claimedDevice(*m_form));
    QCOMPARE(entries(*m_form), 0);
    QCOMPARE(m_form->Edit2->text(), QStringLiteral("1840.00"));
    QCOMPARE(m_form->Edit4->text(), QStringLiteral("ON AIR"));

    recorder()->log.clear();
    const int second = m_testbed.plug("transmitter");
    verifyChangedByANotification(QStringLiteral("USB connected"));
    if (QTest::currentTestFailed())
        return;
    QVERIFY(allEnabled(*m_form, true));
    QVERIFY(claimedDevice(*m_form) && claimedDevice(*m_form)->IsReading());
    QVERIFY2(m_testbed.received(second, {}), qPrintable(m_testbed.lastAnswer()));

    // The report kept its state: the next Keying unkeys, on the new device.
    m_form->Button2->click();
    QVERIFY2(m_testbed.received(second, {{0x00, 0xC0, 0xCE, 0x42}}), qPrintable(m_testbed.lastAnswer()));
    QVERIFY2(m_testbed.received(first, {{0x00, 0xC0, 0xCE, 0x42}, {0x00, 0xC0, 0xCE, 0xC2}}),
             qPrintable(m_testbed.lastAnswer()));
    QTRY_COMPARE(m_form->Edit4->text(), QString());
    QCOMPARE(KeyingOn, uint8_t(0));
}

// Wine gives a device that comes back on the same port the same interface path, as Windows
// does; the count of its arrivals makes it a new attachment: the old handles are let go, the
// new device is opened and the next command reaches it.
void E2eWineTest::replugOnTheSamePathIsANewAttachment()
{
    const int first = m_testbed.plug("transmitter");
    start({kProduct});
    m_form->Edit1->setText(FormFixture::entry(QStringLiteral("1840,00")));
    m_form->Button1->click();
    QVERIFY2(m_testbed.received(first, {{0x00, 0xC0, 0xCE, 0x42}}), qPrintable(m_testbed.lastAnswer()));
    const HidDeviceInfo before = claimedDevice(*m_form)->Info();

    // Answered once wine's driver has let go of the old node and has the new one open; the
    // old handles fail from the pull-out on, and wine's notifications of the removal and the
    // arrival follow. Whether the window sees the device missing in between depends on
    // wine's timing (1 in 10 runs here); without that, the same path with its new count of
    // arrivals is all it sees.
    recorder()->log.clear();
    const int again = m_testbed.replug(first);
    QVERIFY(again >= 0);
    QTRY_VERIFY(claimedDevice(*m_form) && claimedDevice(*m_form)->Info().attachment != before.attachment);
    const HidDevice *claimed = claimedDevice(*m_form);
    QCOMPARE(claimed->Info().path, before.path);
    QTRY_VERIFY(claimed->IsReading());
    QCOMPARE(entries(*m_form, kProduct), 1); // the old entry was checked in and deleted
    QTRY_COMPARE(status(), QStringLiteral("USB connected"));
    QVERIFY(allEnabled(*m_form, true));
    QTRY_VERIFY(recorder()->notified()); // wine announced it, whatever came first

    m_form->Button2->click();
    QVERIFY2(m_testbed.received(again, {{0x00, 0xC0, 0xCE, 0xC2}}), qPrintable(m_testbed.lastAnswer()));
    QVERIFY2(m_testbed.received(first, {{0x00, 0xC0, 0xCE, 0x42}}), qPrintable(m_testbed.lastAnswer()));
    QTRY_COMPARE(m_form->Edit4->text(), QStringLiteral("ON AIR"));
}

// Wine lists no device whose node its driver may not open; once access is granted (udev's
// "change"), the device arrives and is claimed without anything pressed or sent.
void E2eWineTest::accessGrantedLaterIsPickedUpByItself()
{
    const int tx = m_testbed.plug("transmitter", true);
    start({});
    QCOMPARE(status(), QStringLiteral("USB not connected"));
    QVERIFY(allEnabled(*m_form, false));

    recorder()->log.clear();
    QVERIFY(m_testbed.grant(tx));
    verifyChangedByANotification(QStringLiteral("USB connected"));
    if (QTest::currentTestFailed())
        return;
    QVERIFY(allEnabled(*m_form, true));
    QVERIFY2(m_testbed.received(tx, {}), qPrintable(m_testbed.lastAnswer()));
    m_form->Button2->click();
    QVERIFY2(m_testbed.received(tx, {{0x00, 0x00, 0x00, 0x80}}), qPrintable(m_testbed.lastAnswer()));
    QTRY_COMPARE(m_form->Edit4->text(), QStringLiteral("ON AIR"));
}

void E2eWineTest::separatorFollowsTheRegionalSettings_data()
{
    QTest::addColumn<QString>("area"); // what the broadcast names; empty: none
    QTest::addColumn<bool>("readAgain");
    QTest::newRow("\"intl\": the regional settings") << "intl" << true;
    QTest::newRow("another area") << "Policy" << false;
    QTest::newRow("no area named") << "" << false;
}

// The regional settings' separator changes from ',' to '.' while the window runs: after
// WM_SETTINGCHANGE for "intl" the next "Set frequency" reads "1840.00" with the new one;
// other setting changes leave the separator the window started with.
void E2eWineTest::separatorFollowsTheRegionalSettings()
{
    QFETCH(QString, area);
    QFETCH(bool, readAgain);
    const int tx = m_testbed.plug("transmitter");
    start({kProduct});
    // Read at the first use and kept: "1840,00" is 1840 kHz.
    m_form->Edit1->setText(QStringLiteral("1840,00"));
    m_form->Button1->click();
    QVERIFY2(m_testbed.received(tx, {{0x00, 0xC0, 0xCE, 0x42}}), qPrintable(m_testbed.lastAnswer()));
    QTRY_COMPARE(ReportedFrequency, 184000u);

    struct PutBack {
        ~PutBack()
        {
            setRegionalSeparator(L",");
            broadcastSettingChange(L"intl");
        }
    } putBack;
    QVERIFY(setRegionalSeparator(L"."));
    QCOMPARE(registrySeparator(), QStringLiteral("."));
    QCOMPARE(regionalSeparator(), QStringLiteral("."));
    broadcastSettingChange(area.isEmpty() ? nullptr : reinterpret_cast<const wchar_t *>(area.utf16()));

    m_form->Edit1->setText(QStringLiteral("1850.00"));
    m_form->Button1->click();
    if (readAgain) {
        QVERIFY2(m_testbed.received(tx, {{0x00, 0xC0, 0xCE, 0x42}, {0x00, 0xA8, 0xD2, 0x42}}),
                 qPrintable(m_testbed.lastAnswer()));
        QVERIFY(m_boxes.empty());
    } else {
        // Not a number with the separator still ',': the command ends in the error box, and
        // nothing goes out.
        QVERIFY2(m_testbed.received(tx, {{0x00, 0xC0, 0xCE, 0x42}}), qPrintable(m_testbed.lastAnswer()));
        QCOMPARE(m_boxes.size(), size_t(1));
        QCOMPARE(m_boxes.front().kind, Application::BoxRequest::ErrorBox);
        QCOMPARE(m_boxes.front().text, QStringLiteral("'1850.00' is not a valid floating point value."));
        m_boxes.clear();
    }
}

void E2eWineTest::transmitterIsChosenBySerialNumber_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<int>("claimed"); // of the two transmitters, -1 for none
    QTest::newRow("the second one's serial number") << "serial:TX0002" << 1;
    QTest::newRow("the first one's serial number") << "serial:TX0001" << 0;
    QTest::newRow("a serial number nobody has") << "serial:TX0009" << -1;
}

// Two transmitters that differ in their serial numbers only: --device=serial: claims the one
// that has it, as Windows tells the serial number, and a command reaches that one alone.
void E2eWineTest::transmitterIsChosenBySerialNumber()
{
    QFETCH(QString, which);
    QFETCH(int, claimed);
    const std::array<int, 2> devices = m_testbed.plugTwoTransmitters();
    QVERIFY2(devices[0] >= 0 && devices[1] >= 0, qPrintable(m_testbed.lastAnswer()));
    ChosenTransmitter = *ParseDeviceChoice(which);
    QStringList told;
    OnDeviceNotice = [&](const QString &text) { told << text; };
    start({kProduct, kProduct});
    QCOMPARE(entries(*m_form, kProduct), 2);
    QStringList serials;  // as Windows tells them
    QStringList attached; // as a choice that picks none names them: no port on Windows
    for (int i = 0; i < m_form->HIDCtl->Count(); ++i) {
        const HidDeviceInfo &info = m_form->HIDCtl->Device(i)->Info();
        if (info.productId != kProduct)
            continue;
        serials << QString::fromStdString(info.serialNumber);
        attached << QStringLiteral("%1 (%2)").arg(QString::fromStdString(info.path), serials.back());
    }
    serials.sort();
    QCOMPARE(serials, (QStringList{QStringLiteral("TX0001"), QStringLiteral("TX0002")}));
    if (claimed < 0) {
        QCOMPARE(status(), QStringLiteral("USB not connected"));
        QVERIFY(!claimedDevice(*m_form));
        QCOMPARE(
            told,
            QStringList{
                QStringLiteral("no device matches %1; attached: %2").arg(which, attached.join(QStringLiteral(", ")))});
        return;
    }
    QCOMPARE(status(), QStringLiteral("USB connected"));
    const HidDevice *device = claimedDevice(*m_form);
    QVERIFY(device);
    QCOMPARE(QString::fromStdString(device->Info().serialNumber), which.mid(7));
    QCOMPARE(m_form->windowTitle(), QStringLiteral("DRM Signal Transmitter Control - ") + which.mid(7));
    QCOMPARE(told,
             QStringList{QString::fromStdString(device->Info().path) + QStringLiteral(": claimed ") + which.mid(7)});
    QTRY_VERIFY(device->IsReading());
    m_form->Button2->click(); // keyed
    QVERIFY2(m_testbed.received(devices[claimed], {{0x00, 0x00, 0x00, 0x80}}), qPrintable(m_testbed.lastAnswer()));
    QVERIFY2(m_testbed.received(devices[1 - claimed], {}), qPrintable(m_testbed.lastAnswer()));
}

void E2eWineTest::aRelayBoardIsNeverCommanded_data()
{
    QTest::addColumn<bool>("alone");
    QTest::newRow("alone") << true;
    QTest::newRow("listed before a transmitter") << false;
}

// A relay board on the transmitter's IDs with a feature report only: Windows tells its output
// report length (none), and it is neither claimed nor written to; the transmitter after it is,
// and the title names it among the two.
void E2eWineTest::aRelayBoardIsNeverCommanded()
{
    QFETCH(bool, alone);
    const int relay = m_testbed.plug("relay");
    QVERIFY2(relay >= 0, qPrintable(m_testbed.lastAnswer()));
    const int tx = alone ? -1 : m_testbed.plug("transmitter", false, QStringLiteral("TX0001"));
    QVERIFY2(alone || tx >= 0, qPrintable(m_testbed.lastAnswer()));
    start(alone ? QList<int>{kProduct} : QList<int>{kProduct, kProduct});
    for (int i = 0; i < m_form->HIDCtl->Count(); ++i) {
        const HidDeviceInfo &info = m_form->HIDCtl->Device(i)->Info();
        if (info.productId == kProduct)
            QCOMPARE(info.outputReportBytes, info.serialNumber == "TX0001" ? 3 : 0);
    }
    m_form->Button2->click();
    QVERIFY2(m_testbed.received(relay, {}), qPrintable(m_testbed.lastAnswer()));
    if (alone) {
        QCOMPARE(status(), QStringLiteral("USB not connected"));
        QVERIFY(!claimedDevice(*m_form));
        QCOMPARE(m_form->windowTitle(), QStringLiteral("DRM Signal Transmitter Control"));
        return;
    }
    QCOMPARE(status(), QStringLiteral("USB connected"));
    QCOMPARE(QString::fromStdString(claimedDevice(*m_form)->Info().serialNumber), QStringLiteral("TX0001"));
    QCOMPARE(m_form->windowTitle(), QStringLiteral("DRM Signal Transmitter Control - TX0001"));
    QVERIFY2(m_testbed.received(tx, {{0x00, 0x00, 0x00, 0x80}}), qPrintable(m_testbed.lastAnswer()));
}

void E2eWineTest::aHeldTransmitterIsNotClaimedTwice_data()
{
    QTest::addColumn<QString>("which");      // --device of both windows
    QTest::addColumn<QString>("secondGets"); // the serial number of the second window's claim
    QTest::addColumn<bool>("secondHasAccess");
    QTest::newRow("none chosen: the next free one") << ""
                                                    << "TX0002" << true;
    QTest::newRow("the held one by serial: no access") << "serial:TX0001"
                                                       << "TX0001" << false;
}

// Two windows in one process stand for two programs: the claim belongs to the probe that took
// it, not to the process. The transmitter the first holds through hidapi's handles shows as
// held to the second ("no access"); without a choice that names it, the second claims the
// next free one. The held one comes free as the first window closes.
void E2eWineTest::aHeldTransmitterIsNotClaimedTwice()
{
    QFETCH(QString, which);
    QFETCH(QString, secondGets);
    QFETCH(bool, secondHasAccess);
    const std::array<int, 2> devices = m_testbed.plugTwoTransmitters();
    QVERIFY2(devices[0] >= 0 && devices[1] >= 0, qPrintable(m_testbed.lastAnswer()));
    ChosenTransmitter = *ParseDeviceChoice(which);
    start({kProduct, kProduct});
    QCOMPARE(status(), QStringLiteral("USB connected"));
    QCOMPARE(QString::fromStdString(claimedDevice(*m_form)->Info().serialNumber), QStringLiteral("TX0001"));

    auto other = std::make_unique<TForm1>();
    QTRY_VERIFY(other->StatusBar1->SimpleText() != QLatin1String("Hello world"));
    QCOMPARE(other->StatusBar1->SimpleText(),
             secondHasAccess ? QStringLiteral("USB connected") : QStringLiteral("USB connected, no access"));
    QVERIFY(claimedDevice(*other));
    QCOMPARE(QString::fromStdString(claimedDevice(*other)->Info().serialNumber), secondGets);
    QCOMPARE(status(), QStringLiteral("USB connected")); // the first keeps its own
    m_form->Button2->click(); // keyed (the keying state is the process's, one for both windows)
    other->Button2->click();  // and back, where the second window has access
    QVERIFY2(m_testbed.received(devices[0], {{0x00, 0x00, 0x00, 0x80}}), qPrintable(m_testbed.lastAnswer()));
    QVERIFY2(m_testbed.received(devices[1], secondHasAccess ? Reports{{0x00, 0x00, 0x00, 0x00}} : Reports{}),
             qPrintable(m_testbed.lastAnswer()));
    if (secondHasAccess)
        return;

    m_form.reset(); // the held one comes free, and the second takes it on its next try
    QTRY_COMPARE_WITH_TIMEOUT(other->StatusBar1->SimpleText(), QStringLiteral("USB connected"), 10000);
    other->Button2->click();
    QVERIFY2(m_testbed.received(devices[0], {{0x00, 0x00, 0x00, 0x80}, {0x00, 0x00, 0x00, 0x00}}),
             qPrintable(m_testbed.lastAnswer()));
}

// The program itself, twice, started at the same moment, again and again, under wine's HID
// stack (which lets any number of handles open a device, shared or not): each claims a
// transmitter of its own every time. The claim that finds a transmitter free holds it from
// that look on, through the hand-over to hidapi's handles, so the other finds it held and
// takes the next. A program that is ended gives its claim back with its handles.
void E2eWineTest::twoProgramsStartedTogetherEndOnTwoTransmitters()
{
    const std::array<int, 2> devices = m_testbed.plugTwoTransmitters();
    QVERIFY2(devices[0] >= 0 && devices[1] >= 0, qPrintable(m_testbed.lastAnswer()));
    QTRY_COMPARE(listedProducts(), (QList<int>{kProduct, kProduct}));
    for (int round = 0; round < 20; ++round) {
        std::array<QProcess, 2> programs;
        std::array<QString, 2> out;
        struct Ended {
            std::array<QProcess, 2> &programs;
            ~Ended()
            {
                for (QProcess &program : programs) {
                    program.kill(); // its claim goes with its handles as it ends
                    program.waitForFinished(30000);
                }
            }
        } ended{programs};
        for (QProcess &program : programs) {
            program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            program.start(QStringLiteral(MAIN_PROGRAM),
                          {QStringLiteral("-platform"), QStringLiteral("offscreen"),
                           QStringLiteral("--rigctld=127.0.0.1:0"), QStringLiteral("--device=")});
        }
        const auto bothTold = [&] {
            bool both = true;
            for (size_t i = 0; i < programs.size(); ++i) {
                out[i] += QString::fromUtf8(programs[i].readAllStandardOutput()).remove(u'\r'); // lines end in CR LF
                both = both && out[i].contains(QStringLiteral("USB connected"));
            }
            return both;
        };
        QVERIFY2(QTest::qWaitFor(bothTold, 60000),
                 qPrintable(QStringLiteral("round %1: %2 | %3").arg(round).arg(out[0], out[1])));
        QStringList claimed;
        for (size_t i = 0; i < programs.size(); ++i) {
            QVERIFY2(out[i].contains(QStringLiteral("USB connected\n")), qPrintable(out[i])); // not "no access"
            for (const char *serial : {"TX0001", "TX0002"}) {
                if (out[i].contains(QStringLiteral(": claimed %1").arg(QLatin1String(serial))))
                    claimed << QLatin1String(serial);
            }
        }
        claimed.sort();
        QCOMPARE(claimed, (QStringList{QStringLiteral("TX0001"), QStringLiteral("TX0002")}));
        for (QProcess &program : programs) {
            program.kill();
            QVERIFY(program.waitForFinished(30000));
        }
        QTRY_VERIFY(allFree());
    }
}

// The application object records which event changed the status line.
int main(int argc, char **argv)
{
    RecordingApplication app(argc, argv);
    E2eWineTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_e2e_wine.moc"
