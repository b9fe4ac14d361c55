// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/hid/system_libraries_win.h"

#include <windows.h>

#include <string>

namespace {

HMODULE LoadFromSystemFolder(const wchar_t *name)
{
    if (HMODULE module = LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32))
        return module;
    // Windows 7 without its update KB2533623 refuses the flag: the full path does the same.
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return nullptr;
    return LoadLibraryW((std::wstring(folder, length) + L'\\' + name).c_str());
}

} // namespace

void LoadHidSystemLibraries()
{
    // Never freed: hidapi's hid_exit frees its own references, and a later hid_init must find
    // the same modules again.
    [[maybe_unused]] static const HMODULE hid = LoadFromSystemFolder(L"hid.dll");
    [[maybe_unused]] static const HMODULE cfgmgr32 = LoadFromSystemFolder(L"cfgmgr32.dll");
}
