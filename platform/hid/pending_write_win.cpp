// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/hid/pending_write_win.h"

#include <hidsdi.h>

#include <algorithm>

namespace {

// hid.dll's calls for the length of a device's output reports, from the module that
// LoadHidSystemLibraries() loaded from the system folder (never looked up by name elsewhere).
using GetPreparsedData = BOOLEAN(WINAPI *)(HANDLE, PHIDP_PREPARSED_DATA *);
using FreePreparsedData = BOOLEAN(WINAPI *)(PHIDP_PREPARSED_DATA);
using GetCaps = NTSTATUS(WINAPI *)(PHIDP_PREPARSED_DATA, PHIDP_CAPS);

size_t OutputReportLength(HANDLE handle)
{
    const HMODULE hid = GetModuleHandleW(L"hid.dll");
    if (!hid)
        return 0;
    const auto getPreparsed = reinterpret_cast<GetPreparsedData>(
        reinterpret_cast<void *>(GetProcAddress(hid, "HidD_GetPreparsedData")));
    const auto freePreparsed = reinterpret_cast<FreePreparsedData>(
        reinterpret_cast<void *>(GetProcAddress(hid, "HidD_FreePreparsedData")));
    const auto getCaps = reinterpret_cast<GetCaps>(reinterpret_cast<void *>(GetProcAddress(hid, "HidP_GetCaps")));
    if (!getPreparsed || !freePreparsed || !getCaps)
        return 0;
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    if (!getPreparsed(handle, &preparsed))
        return 0;
    HIDP_CAPS caps{};
    const bool ok = getCaps(preparsed, &caps) == HIDP_STATUS_SUCCESS;
    freePreparsed(preparsed);
    return ok ? caps.OutputReportByteLength : 0;
}

} // namespace

PendingWriteHandle::PendingWriteHandle(HANDLE handle, size_t reportLength, DWORD timeoutMs)
    : m_handle(handle), m_event(CreateEventW(nullptr, TRUE, FALSE, nullptr)), m_reportLength(reportLength),
      m_timeoutMs(timeoutMs)
{
    m_overlapped.hEvent = m_event;
}

PendingWriteHandle::~PendingWriteHandle()
{
    cancel();
    CloseHandle(m_handle);
    if (m_event)
        CloseHandle(m_event);
}

std::unique_ptr<PendingWriteHandle> PendingWriteHandle::open(const wchar_t *path)
{
    const HANDLE handle = CreateFileW(path, GENERIC_WRITE | GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return nullptr;
    return std::make_unique<PendingWriteHandle>(handle, OutputReportLength(handle));
}

int PendingWriteHandle::write(const uint8_t *data, size_t size)
{
    if (m_pending || !m_event)
        return -1;
    m_buffer.assign(data, data + size);
    if (m_buffer.size() < m_reportLength)
        m_buffer.resize(m_reportLength, 0);
    ResetEvent(m_event);
    DWORD written = 0;
    if (!WriteFile(m_handle, m_buffer.data(), DWORD(m_buffer.size()), nullptr, &m_overlapped)) {
        if (GetLastError() != ERROR_IO_PENDING)
            return -1;
        if (WaitForSingleObject(m_event, m_timeoutMs) != WAIT_OBJECT_0) {
            m_pending = true; // the system still holds the buffer and the OVERLAPPED structure
            return -1;
        }
    }
    if (!GetOverlappedResult(m_handle, &m_overlapped, &written, FALSE))
        return -1;
    // Of the caller's bytes, all went out when the whole padded report did.
    return int(std::min<size_t>(written, size));
}

void PendingWriteHandle::cancel()
{
    if (!m_pending)
        return;
    CancelIoEx(m_handle, &m_overlapped);
    DWORD written = 0;
    // Completed one way or the other (cancelled, or written after all): only then may the
    // buffer and the structure go.
    GetOverlappedResult(m_handle, &m_overlapped, &written, TRUE);
    m_pending = false;
}
