// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows HID backend: its notification window turns the system's device-interface
// messages into devicesChanged, without a working hidapi the backend and the window stay as
// they start, and its writer keeps a write that timed out until it is cancelled and done.
#include "app/main.h"
#include "controls.h"
#include "platform/hid/backend.h"
#include "platform/hid/hid_notifications_win.h"
#include "platform/hid/pending_write_win.h"

#include <QSignalSpy>
#include <QtTest>

#include <dbt.h>
#include <hidapi/hidapi.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr GUID kHidInterfaceClass = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
// Any other interface class (GUID_DEVINTERFACE_DISK).
constexpr GUID kDiskInterfaceClass = {0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};

const wchar_t kTransmitterPath[]
    = L"\\\\?\\HID#VID_16C0&PID_05DF#7&1A2B3C4D&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";

// A device-interface message as Windows sends it: the header, the class, the path.
struct InterfaceMessage {
    DEV_BROADCAST_DEVICEINTERFACE_W header;
    wchar_t rest[MAX_PATH];

    InterfaceMessage(const GUID &interfaceClass, const wchar_t *path) : header{}, rest{}
    {
        header.dbcc_size = sizeof *this;
        header.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        header.dbcc_classguid = interfaceClass;
        wcsncpy(header.dbcc_name, path, MAX_PATH);
    }
};

enum class Kind { HidInterface, OtherInterface, Volume };

struct Message {
    WPARAM event;
    Kind kind;
};

void send(HWND window, const Message &m, const wchar_t *path = kTransmitterPath)
{
    if (m.kind == Kind::Volume) {
        DEV_BROADCAST_VOLUME volume = {};
        volume.dbcv_size = sizeof volume;
        volume.dbcv_devicetype = DBT_DEVTYP_VOLUME;
        volume.dbcv_unitmask = 1 << 4;
        SendMessageW(window, WM_DEVICECHANGE, m.event, reinterpret_cast<LPARAM>(&volume));
        return;
    }
    InterfaceMessage message(m.kind == Kind::HidInterface ? kHidInterfaceClass : kDiskInterfaceClass, path);
    SendMessageW(window, WM_DEVICECHANGE, m.event, reinterpret_cast<LPARAM>(&message));
}

// Runs the event loop until everything queued so far has been delivered.
void drainQueue(QObject *receiver)
{
    bool reached = false;
    QMetaObject::invokeMethod(
        receiver, [&] { reached = true; }, Qt::QueuedConnection);
    QTRY_VERIFY(reached);
}

HWND findNotificationWindow()
{
    return FindWindowExW(HWND_MESSAGE, nullptr, HidNotificationWindow::kClassName, nullptr);
}

} // namespace

Q_DECLARE_METATYPE(std::vector<Message>)

class WindowsBackendTest : public QObject {
    Q_OBJECT
private slots:
    void messagesGiveOneChange_data();
    void messagesGiveOneChange();
    void arrivalsAreCountedPerInterface();
    void backendPassesChangesOn();
    void withoutHidapiNothingStarts();
    void timedOutWriteIsCancelledAndWaitedFor_data();
    void timedOutWriteIsCancelledAndWaitedFor();
};

void WindowsBackendTest::messagesGiveOneChange_data()
{
    QTest::addColumn<std::vector<Message>>("messages");
    QTest::addColumn<int>("changes");

    const Message arrival{DBT_DEVICEARRIVAL, Kind::HidInterface};
    const Message removal{DBT_DEVICEREMOVECOMPLETE, Kind::HidInterface};
    QTest::newRow("HID arrival") << std::vector{arrival} << 1;
    QTest::newRow("HID removal") << std::vector{removal} << 1;
    QTest::newRow("burst: out, in, out, in") << std::vector{removal, arrival, removal, arrival} << 1;
    QTest::newRow("other interface class") << std::vector<Message>{{DBT_DEVICEARRIVAL, Kind::OtherInterface}} << 0;
    QTest::newRow("volume, not an interface") << std::vector<Message>{{DBT_DEVICEARRIVAL, Kind::Volume}} << 0;
    QTest::newRow("removal only asked for") << std::vector<Message>{{DBT_DEVICEQUERYREMOVE, Kind::HidInterface}} << 0;
    QTest::newRow("removal pending") << std::vector<Message>{{DBT_DEVICEREMOVEPENDING, Kind::HidInterface}} << 0;
}

// The system sends its messages to a message-only window of a known class; one burst of
// them is one change, and only the arrival or removal of a HID interface is one.
void WindowsBackendTest::messagesGiveOneChange()
{
    QFETCH(std::vector<Message>, messages);
    QFETCH(int, changes);

    HidNotificationWindow notifications;
    QVERIFY(notifications.window());
    QCOMPARE(findNotificationWindow(), notifications.window());
    QVERIFY2(notifications.listening(), "RegisterDeviceNotificationW failed");
    QSignalSpy spy(&notifications, &HidNotificationWindow::devicesChanged);

    for (const Message &m : messages)
        send(notifications.window(), m);
    QCOMPARE(spy.count(), 0); // delivered from the event loop, once the burst is through
    drainQueue(&notifications);
    QCOMPARE(spy.count(), changes);

    // The next message is the next change.
    send(notifications.window(), {DBT_DEVICEARRIVAL, Kind::HidInterface});
    drainQueue(&notifications);
    QCOMPARE(spy.count(), changes + 1);
}

// A device plugged into the same port again keeps its interface path; its count of arrivals
// is what makes it a new device. Windows spells the path in either case.
void WindowsBackendTest::arrivalsAreCountedPerInterface()
{
    HidNotificationWindow notifications;
    const QString transmitter = QString::fromWCharArray(kTransmitterPath).toLower();
    const wchar_t other[]
        = L"\\\\?\\HID#VID_046D&PID_C31C&MI_00#7&11111111&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    QCOMPARE(notifications.arrivals(transmitter), 0u);

    send(notifications.window(), {DBT_DEVICEARRIVAL, Kind::HidInterface});
    QCOMPARE(notifications.arrivals(transmitter), 1u);
    send(notifications.window(), {DBT_DEVICEREMOVECOMPLETE, Kind::HidInterface});
    QCOMPARE(notifications.arrivals(transmitter), 1u); // a removal is no new attachment
    send(notifications.window(), {DBT_DEVICEARRIVAL, Kind::HidInterface});
    send(notifications.window(), {DBT_DEVICEARRIVAL, Kind::HidInterface}, other);
    QCOMPARE(notifications.arrivals(transmitter), 2u);
    QCOMPARE(notifications.arrivals(QString::fromWCharArray(kTransmitterPath).toUpper()), 2u);
    QCOMPARE(notifications.arrivals(QString::fromWCharArray(other)), 1u);
    send(notifications.window(), {DBT_DEVICEARRIVAL, Kind::OtherInterface});
    QCOMPARE(notifications.arrivals(transmitter), 2u);
}

// Where hidapi works, the system backend listens and passes each burst on as one
// devicesChanged.
void WindowsBackendTest::backendPassesChangesOn()
{
    const std::unique_ptr<HidBackend> backend = CreateSystemHidBackend();
    if (!backend->available())
        QSKIP("hidapi cannot start here (wine): withoutHidapiNothingStarts covers this system");
    const HWND window = findNotificationWindow();
    QVERIFY(window);
    QSignalSpy spy(backend.get(), &HidBackend::devicesChanged);
    send(window, {DBT_DEVICEREMOVECOMPLETE, Kind::HidInterface});
    send(window, {DBT_DEVICEARRIVAL, Kind::HidInterface});
    drainQueue(backend.get());
    QCOMPARE(spy.count(), 1);
}

// hidapi 0.13 cannot start where cfgmgr32 lacks CM_Get_Device_Interface_PropertyW (wine 8).
// The backend then says so, lists nothing and listens to nothing, and the window keeps the
// state the form gives it.
void WindowsBackendTest::withoutHidapiNothingStarts()
{
    const bool hidapiStarts = hid_init() == 0;
    if (hidapiStarts) {
        hid_exit();
        QSKIP("hidapi starts on this system");
    }
    const std::unique_ptr<HidBackend> backend = CreateSystemHidBackend();
    QVERIFY(!backend->available());
    QVERIFY(backend->enumerate().empty());
    QVERIFY(!findNotificationWindow());

    TForm1 form; // on the system's backend
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    drainQueue(&form); // the first device notification has come and gone
    QCOMPARE(form.StatusBar1->SimpleText(), QStringLiteral("Hello world"));
    QVERIFY(!form.Edit2->isEnabled());
    for (QWidget *w : std::vector<QWidget *>{form.Edit1, form.Edit4, form.Button1, form.Button2, form.ComboBox1,
                                             form.ComboBox2, form.ComboBox3})
        QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
    QCOMPARE(form.Edit1->text(), QStringLiteral("1840,00"));
    QCOMPARE(form.Edit2->text(), QString());
    QCOMPARE(form.Edit4->text(), QString());
    QCOMPARE(form.ComboBox1->currentText(), QStringLiteral("1,8 MHz"));
    QCOMPARE(form.ComboBox2->currentText(), QStringLiteral("USB"));
    QCOMPARE(form.ComboBox3->currentText(), QStringLiteral("kHz"));
}

void WindowsBackendTest::timedOutWriteIsCancelledAndWaitedFor_data()
{
    QTest::addColumn<bool>("read"); // the other end takes the report
    QTest::newRow("taken at once") << true;
    QTest::newRow("never taken") << false;
}

// The writer on a stand-in for a device: a pipe whose other end takes a report, or never reads.
// A report is padded to the report length; one that is not taken within the time-out stays
// pending (no second request goes on top of it) until it is cancelled, and the cancel waits
// until the system has done with it, so that its buffer outlives the request.
void WindowsBackendTest::timedOutWriteIsCancelledAndWaitedFor()
{
    QFETCH(bool, read);
    constexpr size_t kReportLength = 256 * 1024; // beyond what the pipe holds
    const std::wstring name = L"\\\\.\\pipe\\drmtx-test-writer-" + std::to_wstring(GetCurrentProcessId());
    const HANDLE server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED, PIPE_TYPE_BYTE, 1,
                                           0, 0, 0, nullptr);
    QVERIFY(server != INVALID_HANDLE_VALUE);
    const HANDLE client = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                                      nullptr);
    QVERIFY(client != INVALID_HANDLE_VALUE);
    std::vector<uint8_t> received(kReportLength + 1);
    OVERLAPPED reading{};
    reading.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD got = 0;
    if (read) {
        const bool now = ReadFile(server, received.data(), DWORD(received.size()), nullptr, &reading);
        QVERIFY(now || GetLastError() == ERROR_IO_PENDING);
    }
    const uint8_t report[] = {0x00, 0xC0, 0xCE, 0x42};
    {
        PendingWriteHandle writer(client, kReportLength, 200);
        if (read) {
            QCOMPARE(writer.write(report, sizeof report), int(sizeof report)); // of the caller's bytes
            QVERIFY(!writer.pending());
            QVERIFY(GetOverlappedResult(server, &reading, &got, TRUE));
            QVERIFY(got > 0);
            QCOMPARE(QByteArray(reinterpret_cast<const char *>(received.data()), 4),
                     QByteArray(reinterpret_cast<const char *>(report), 4));
            QVERIFY(std::all_of(received.begin() + 4, received.begin() + got, [](uint8_t b) { return b == 0; }));
        } else {
            QCOMPARE(writer.write(report, sizeof report), -1);
            QVERIFY(writer.pending());
            QCOMPARE(writer.write(report, sizeof report), -1); // nothing on top of it
            writer.cancel();
            QVERIFY(!writer.pending());
        }
    } // the handle and the buffer go
    CloseHandle(reading.hEvent);
    CloseHandle(server);
}

QTEST_MAIN(WindowsBackendTest)
#include "test_windows_backend.moc"
