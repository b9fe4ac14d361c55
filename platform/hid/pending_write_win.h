// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The write side of a device on Windows, with the request it may leave pending in hand.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Writes output reports through a handle of its own, each as one overlapped request that it
// waits for up to a time-out. A request that has not completed by then stays pending in the
// system, which goes on writing from the buffer and into the OVERLAPPED structure it was given:
// both stay here, and are let go only once the request has been cancelled and has completed
// (cancel(), and the destructor). hidapi's own write leaves such a request to its close, which
// frees both at once, before the cancelled request may have completed.
class PendingWriteHandle {
public:
    static constexpr DWORD kTimeoutMs = 1000; // as hidapi's write

    // Takes the handle (opened for overlapped writes) and closes it. Reports shorter than
    // reportLength are padded with zeros, as the system asks for whole reports.
    PendingWriteHandle(HANDLE handle, size_t reportLength, DWORD timeoutMs = kTimeoutMs);
    ~PendingWriteHandle();
    PendingWriteHandle(const PendingWriteHandle &) = delete;
    PendingWriteHandle &operator=(const PendingWriteHandle &) = delete;

    // The device's interface path opened for writing (sharing with hidapi's reader), with the
    // length of its output reports; nullptr when it cannot be opened.
    static std::unique_ptr<PendingWriteHandle> open(const wchar_t *path);

    // The report ID first. Returns the bytes of the caller's written, or -1: it failed, or it
    // did not complete within the time-out (then it is pending until cancel()). Refuses to
    // write while a request is pending.
    int write(const uint8_t *data, size_t size);
    // A pending request is cancelled, and waited for until the system has done with it.
    void cancel();
    bool pending() const { return m_pending; }

private:
    HANDLE m_handle;
    HANDLE m_event;
    OVERLAPPED m_overlapped{};
    std::vector<uint8_t> m_buffer;
    const size_t m_reportLength;
    const DWORD m_timeoutMs;
    bool m_pending = false;
};
