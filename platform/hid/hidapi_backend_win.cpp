// SPDX-License-Identifier: GPL-3.0-or-later
// The HID backend of Windows: hidapi (its Windows backend) for the devices, the system's
// device-interface notifications on a message-only window for hot-plug. Everything
// Windows-specific about HID lives here and in hid_notifications_win.h.
#include "platform/hid/backend.h"
#include "platform/hid/hid_notifications_win.h"
#include "platform/hid/hidapi_handle.h"
#include "platform/hid/pending_write_win.h"
#include "platform/hid/system_libraries_win.h"

#include <QCryptographicHash>
#include <QMetaObject>
#include <QString>

#include <dbt.h>
#include <hidsdi.h> // with hidusage.h and hidpi.h

#include <memory>
#include <string>

namespace {

// GUID_DEVINTERFACE_HID, the interface class of every HID device (hidclass.h).
constexpr GUID kHidInterfaceClass = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

} // namespace

HidNotificationWindow::HidNotificationWindow(QObject *parent) : QObject(parent)
{
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &HidNotificationWindow::windowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kClassName;
    // A second window in the process finds the class registered already.
    if (!RegisterClassExW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return;
    m_window = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, this);
    if (!m_window)
        return;

    DEV_BROADCAST_DEVICEINTERFACE_W filter = {};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = kHidInterfaceClass;
    m_notification = RegisterDeviceNotificationW(m_window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
}

HidNotificationWindow::~HidNotificationWindow()
{
    if (m_notification)
        UnregisterDeviceNotification(m_notification);
    if (m_window) {
        // Messages still on their way find no object behind the window any more.
        SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
        DestroyWindow(m_window);
    }
}

unsigned HidNotificationWindow::arrivals(const QString &interfacePath) const
{
    return m_arrivals.value(key(interfacePath), 0);
}

LRESULT CALLBACK HidNotificationWindow::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        const auto *create = reinterpret_cast<const CREATESTRUCTW *>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    } else if (message == WM_DEVICECHANGE) {
        if (auto *self = reinterpret_cast<HidNotificationWindow *>(GetWindowLongPtrW(window, GWLP_USERDATA)))
            self->deviceChange(wParam, lParam);
        return TRUE;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

void HidNotificationWindow::deviceChange(WPARAM event, LPARAM data)
{
    if (event != DBT_DEVICEARRIVAL && event != DBT_DEVICEREMOVECOMPLETE)
        return;
    const auto *header = reinterpret_cast<const DEV_BROADCAST_HDR *>(data);
    if (!header || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE)
        return;
    const auto *device = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W *>(header);
    if (!IsEqualGUID(device->dbcc_classguid, kHidInterfaceClass))
        return;
    if (event == DBT_DEVICEARRIVAL)
        ++m_arrivals[key(QString::fromWCharArray(device->dbcc_name))];
    // The rest of the burst is still in the message queue: one signal once it is through.
    if (m_changePending)
        return;
    m_changePending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_changePending = false;
            emit devicesChanged();
        },
        Qt::QueuedConnection);
}

namespace {

// The name of this program's claim on a device interface: a mutex in the global namespace,
// so that a copy of the program in another session (another user, a service) finds it too;
// creating a mutex there needs no privilege. The path comes from the system's list and is
// spelt in either case, while names compare case by case and may hold no backslash: the
// name carries a digest of the path in lower case.
std::wstring ClaimName(const char *path)
{
    const QByteArray digest
        = QCryptographicHash::hash(QString::fromUtf8(path).toLower().toUtf8(), QCryptographicHash::Sha256).toHex();
    return L"Global\\drm-tx-control HID claim " + std::wstring(digest.begin(), digest.end());
}

// The claim, or null when another probe has it: the mutex exists for as long as anyone has it
// open, so the one that creates it holds the claim until it closes it, and the process's end
// closes it too. A mutex that exists already is another's claim; one that this user may not
// open is another user's. A probe that finds it held keeps it in being until it lets go of it
// again, a moment in which one that has just been given back still counts as held: the probe
// refused then is tried again as any refused open is.
HANDLE TakeClaim(const char *path)
{
    const HANDLE claim = CreateMutexW(nullptr, FALSE, ClaimName(path).c_str());
    if (claim && GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(claim);
        return nullptr;
    }
    return claim;
}

} // namespace

// The claim first, then an open with the access that hidapi asks for, and for the device
// alone: it fails with a sharing violation while any other program has the device open.
// hidapi falls back to a handle that can neither read nor write when its own open fails, and
// such a handle would look like a claimed transmitter whose every read fails.
OpenProbe::OpenProbe(const char *path)
    : m_handle(reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE)), m_claim(reinterpret_cast<intptr_t>(TakeClaim(path)))
{
    if (!m_claim) {
        m_failure = HidOpenFailure::NoAccess; // another copy of this program holds it
        return;
    }
    m_handle = reinterpret_cast<intptr_t>(
        CreateFileW(reinterpret_cast<const wchar_t *>(QString::fromUtf8(path).utf16()), GENERIC_READ | GENERIC_WRITE, 0,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
    if (reinterpret_cast<HANDLE>(m_handle) != INVALID_HANDLE_VALUE)
        return;
    switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND: // the interface is gone
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DEVICE_NOT_CONNECTED:
        m_failure = HidOpenFailure::Gone;
        break;
    default: // ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION: another program holds it
        m_failure = HidOpenFailure::NoAccess;
        break;
    }
    CloseHandle(reinterpret_cast<HANDLE>(m_claim));
    m_claim = 0;
}

OpenProbe::~OpenProbe()
{
    yieldToTheHandles();
    if (m_claim)
        CloseHandle(reinterpret_cast<HANDLE>(m_claim));
}

// hidapi opens with sharing, which an open for the device alone refuses. Between this and
// hidapi's open no handle of this program has the device open; the claim, kept, refuses the
// next probe of another copy of the program all the same. Another program that opens the
// device alone in that moment leaves hidapi a handle that can neither read nor write, and the
// device shows as not responding until it is claimed anew.
void OpenProbe::yieldToTheHandles()
{
    if (reinterpret_cast<HANDLE>(m_handle) != INVALID_HANDLE_VALUE)
        CloseHandle(reinterpret_cast<HANDLE>(m_handle));
    m_handle = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
}

bool SystemHidBackendTellsPorts()
{
    return false;
}

namespace {

// The device's write side on a handle of the program's own, which keeps a request that timed out
// until it has been cancelled and has completed. hidapi's write would leave it pending and
// reuse its state for the next write, and its close frees that state at once.
class SystemWriter : public hidapi::Writer {
public:
    explicit SystemWriter(std::unique_ptr<PendingWriteHandle> handle) : m_handle(std::move(handle)) {}
    static std::unique_ptr<hidapi::Writer> open(const char *path)
    {
        std::unique_ptr<PendingWriteHandle> handle = PendingWriteHandle::open(
            reinterpret_cast<const wchar_t *>(QString::fromUtf8(path).utf16()));
        return handle ? std::make_unique<SystemWriter>(std::move(handle)) : nullptr;
    }
    int write(const uint8_t *data, size_t size) override { return m_handle->write(data, size); }

private:
    const std::unique_ptr<PendingWriteHandle> m_handle; // cancelled and waited for as it goes
};

class HidapiBackend : public hidapi::Backend {
public:
    // A write that times out after a second may still go out later: it stays pending until the
    // handles are closed, the writer first.
    HidapiBackend() : hidapi::Backend(hidapi::FailedWrite::MayBePending, &SystemWriter::open)
    {
        if (!available())
            return; // without hidapi there is no list to keep up to date
        m_notifications = std::make_unique<HidNotificationWindow>();
        connect(m_notifications.get(), &HidNotificationWindow::devicesChanged, this, &HidBackend::devicesChanged);
    }

private:
    // The interface path names the device instance; the count of its arrivals tells one
    // attachment from the next. A device that was there before the program started has
    // arrived 0 times.
    // No port: the path names the device instance, not the socket.
    hidapi::Place placeOf(const char *path) const override
    {
        if (!m_notifications)
            return {};
        return {std::to_string(m_notifications->arrivals(QString::fromUtf8(path))), {}, OutputReportBytes(path)};
    }

    // The capabilities of the device's reports, from its preparsed data: asked on a handle with
    // no access at all, which no other program's open refuses and which neither reads nor
    // writes. The length counts the report ID in front. A device whose reports are numbered
    // refuses a write of report ID 0 itself, so the length alone tells.
    static int OutputReportBytes(const char *path)
    {
        using GetPreparsedData = BOOLEAN(__stdcall *)(HANDLE, PHIDP_PREPARSED_DATA *);
        using FreePreparsedData = BOOLEAN(__stdcall *)(PHIDP_PREPARSED_DATA);
        using GetCaps = NTSTATUS(__stdcall *)(PHIDP_PREPARSED_DATA, PHIDP_CAPS);
        const HMODULE hid = GetModuleHandleW(L"hid.dll"); // loaded from System32 before hidapi started
        if (!hid)
            return HidDeviceInfo::kNotTold;
        const auto getPreparsedData = reinterpret_cast<GetPreparsedData>(
            reinterpret_cast<void *>(GetProcAddress(hid, "HidD_GetPreparsedData")));
        const auto freePreparsedData = reinterpret_cast<FreePreparsedData>(
            reinterpret_cast<void *>(GetProcAddress(hid, "HidD_FreePreparsedData")));
        const auto getCaps = reinterpret_cast<GetCaps>(reinterpret_cast<void *>(GetProcAddress(hid, "HidP_GetCaps")));
        if (!getPreparsedData || !freePreparsedData || !getCaps)
            return HidDeviceInfo::kNotTold;
        const HANDLE device = CreateFileW(reinterpret_cast<const wchar_t *>(QString::fromUtf8(path).utf16()), 0,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (device == INVALID_HANDLE_VALUE)
            return HidDeviceInfo::kNotTold;
        int bytes = HidDeviceInfo::kNotTold;
        PHIDP_PREPARSED_DATA data = nullptr;
        if (getPreparsedData(device, &data)) {
            HIDP_CAPS caps = {};
            if (getCaps(data, &caps) == HIDP_STATUS_SUCCESS)
                bytes = caps.OutputReportByteLength > 0 ? int(caps.OutputReportByteLength) - 1 : 0;
            freePreparsedData(data);
        }
        CloseHandle(device);
        return bytes;
    }

    std::unique_ptr<HidNotificationWindow> m_notifications;
};

} // namespace

std::unique_ptr<HidBackend> CreateSystemHidBackend()
{
    LoadHidSystemLibraries(); // before hidapi starts and loads them by name
    return std::make_unique<HidapiBackend>();
}
