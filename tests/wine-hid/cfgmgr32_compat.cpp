// SPDX-License-Identifier: GPL-3.0-or-later
// Test-only stand-in for cfgmgr32.dll in the wine prefix of the HID suites; it is never
// packaged. Wine 8's cfgmgr32 lacks CM_Get_Device_Interface_PropertyW (so hidapi's hid_init
// fails), fails CM_Get_Device_Interface_List_SizeW and ends the process in
// CM_Get_Device_Interface_ListW. Here the interface list is built with SetupAPI, which wine
// implements, and the interface properties are answered "no such value" (hidapi wants only
// the instance ID, for the bus type). The other entries hidapi resolves go on to wine's own
// implementations in setupapi (cfgmgr32_compat.def). Wine loads this file in place of its
// builtin only with WINEDLLOVERRIDES=cfgmgr32=n.
#include <windows.h>

#include <cfgmgr32.h>
#include <setupapi.h>

#include <cwchar>

namespace {

// Calls visit(path) for every present interface of the class, in SetupAPI's order.
template <class Visit>
bool forEachInterface(const GUID *interfaceClass, const wchar_t *deviceId, ULONG flags, Visit visit)
{
    DWORD setFlags = DIGCF_DEVICEINTERFACE;
    if (flags == CM_GET_DEVICE_INTERFACE_LIST_PRESENT)
        setFlags |= DIGCF_PRESENT;
    HDEVINFO set = SetupDiGetClassDevsW(interfaceClass, deviceId, nullptr, setFlags);
    if (set == INVALID_HANDLE_VALUE)
        return false;
    SP_DEVICE_INTERFACE_DATA data = {};
    data.cbSize = sizeof data;
    for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, interfaceClass, i, &data); ++i) {
        DWORD size = 0;
        SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &size, nullptr);
        if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W))
            continue;
        auto *detail = static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W *>(HeapAlloc(GetProcessHeap(), 0, size));
        if (!detail)
            break;
        detail->cbSize = sizeof *detail;
        if (SetupDiGetDeviceInterfaceDetailW(set, &data, detail, size, nullptr, nullptr))
            visit(detail->DevicePath);
        HeapFree(GetProcessHeap(), 0, detail);
    }
    SetupDiDestroyDeviceInfoList(set);
    return true;
}

} // namespace

// CM_Get_Device_Interface_List_SizeW and CM_Get_Device_Interface_ListW (cfgmgr32_compat.def maps
// the names). The list is the paths one after the other, each ended by a NUL, and one NUL more.
extern "C" CONFIGRET WINAPI InterfaceListSize(PULONG length, LPGUID interfaceClass, DEVINSTID_W deviceId, ULONG flags)
{
    if (!length || !interfaceClass)
        return CR_INVALID_POINTER;
    ULONG total = 1;
    if (!forEachInterface(interfaceClass, deviceId, flags, [&](const wchar_t *path) { total += wcslen(path) + 1; }))
        return CR_FAILURE;
    *length = total;
    return CR_SUCCESS;
}

extern "C" CONFIGRET WINAPI InterfaceList(LPGUID interfaceClass, DEVINSTID_W deviceId, PZZWSTR buffer, ULONG length,
                                          ULONG flags)
{
    if (!buffer || !interfaceClass)
        return CR_INVALID_POINTER;
    if (length == 0)
        return CR_BUFFER_SMALL;
    ULONG used = 0;
    bool small = false;
    const bool listed = forEachInterface(interfaceClass, deviceId, flags, [&](const wchar_t *path) {
        const ULONG n = ULONG(wcslen(path)) + 1;
        if (small || used + n + 1 > length) {
            small = true;
            return;
        }
        wmemcpy(buffer + used, path, n);
        used += n;
    });
    if (!listed)
        return CR_FAILURE;
    buffer[small ? 0 : used] = L'\0';
    return small ? CR_BUFFER_SMALL : CR_SUCCESS;
}

// CM_Get_Device_Interface_PropertyW.
extern "C" CONFIGRET WINAPI InterfaceProperty(LPCWSTR, const DEVPROPKEY *, DEVPROPTYPE *, PBYTE, PULONG, ULONG)
{
    return CR_NO_SUCH_VALUE;
}
