// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The system DLLs that hidapi's Windows backend loads by name.

// Loads hid.dll and cfgmgr32.dll from the system folder (System32) and keeps them loaded for
// the rest of the process, so that hidapi's LoadLibrary of either name finds these modules.
// Windows would otherwise look in the program's own folder first, and a portable copy
// unpacked into a downloads folder would run whatever hid.dll lies there. Call it before
// hid_init(); calls after the first do nothing.
void LoadHidSystemLibraries();
