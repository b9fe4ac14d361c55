// SPDX-License-Identifier: GPL-3.0-or-later
// A DLL planted beside a program under the name of a system DLL (hid.dll, cfgmgr32.dll), as
// a download might leave one: once loaded, it leaves "<its file name>.loaded" beside itself.
// It exports nothing that the system DLL has.
#include <windows.h>

#include <string>

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        wchar_t path[MAX_PATH];
        const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
        if (length > 0 && length < MAX_PATH) {
            const HANDLE marker = CreateFileW((std::wstring(path, length) + L".loaded").c_str(), GENERIC_WRITE, 0,
                                              nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (marker != INVALID_HANDLE_VALUE)
                CloseHandle(marker);
        }
    }
    return TRUE;
}
