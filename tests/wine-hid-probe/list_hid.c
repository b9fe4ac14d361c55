// SPDX-License-Identifier: GPL-3.0-or-later
// Windows side: list HID interfaces through SetupAPI/HID.dll, open the transmitter, write a
// control report, try a read; then hidapi's hid_init.
#include <windows.h>
#include <setupapi.h>
#include <hidsdi.h>
#include <stdio.h>
// Walks the present HID interfaces, opens each to print its path and IDs, and sends one output
// report to any that is 16C0:05DF. The exit code is 0 once such a device has been identified, even
// if the write to it failed, and 1 otherwise.
int main(void)
{
    GUID hid; HidD_GetHidGuid(&hid);
    HDEVINFO set = SetupDiGetClassDevsW(&hid, NULL, NULL, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    SP_DEVICE_INTERFACE_DATA data = {sizeof data};
    int found = 0;
    for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, NULL, &hid, i, &data); ++i) {
        // cbSize takes the size of the fixed structure, not of buf, whose 1024 bytes are passed
        // separately; an interface whose path doesn't fit is skipped.
        BYTE buf[1024]; SP_DEVICE_INTERFACE_DETAIL_DATA_W *d = (void *)buf; d->cbSize = sizeof *d;
        if (!SetupDiGetDeviceInterfaceDetailW(set, &data, d, sizeof buf, NULL, NULL)) continue;
        HANDLE h = CreateFileW(d->DevicePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
        HIDD_ATTRIBUTES a = {sizeof a};
        BOOL ok = h != INVALID_HANDLE_VALUE && HidD_GetAttributes(h, &a);
        wprintf(L"interface %ls: open %d, %04X:%04X\n", d->DevicePath, h != INVALID_HANDLE_VALUE, ok ? a.VendorID : 0, ok ? a.ProductID : 0);
        if (ok && a.VendorID == 0x16C0 && a.ProductID == 0x05DF) {
            found = 1;
            // Report ID 0 comes first because the device has no report IDs, then its 3 data bytes.
            BYTE report[4] = {0, 0xC0, 0xCE, 0x42};
            DWORD n = 0;
            BOOL w = WriteFile(h, report, sizeof report, &n, NULL);
            printf("  WriteFile %d, %lu bytes, error %lu\n", w, n, w ? 0 : GetLastError());
        }
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    printf("transmitter found: %d\n", found);
    return found ? 0 : 1;
}
