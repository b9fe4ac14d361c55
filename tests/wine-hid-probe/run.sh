#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Whether wine's own HID stack reaches the transmitter emulated by umockdev (not a CTest
# suite; run by hand after scripts/setup-debian.sh and scripts/build-windows.sh):
#   tests/wine-hid-probe/run.sh
# emulate.cpp plugs the emulated transmitter in (tests/umockdev_transmitter.*) and runs wine
# in its environment, so wine's winebus reads the emulated hidraw node through libudev;
# list_hid.c, a Windows program, lists the HID interfaces with SetupAPI and hid.dll, opens the
# transmitter and writes one control report. Wine 8 starts winebus's udev bus only with its
# SDL bus switched off ("Enable SDL" = 0), which the prefix gets here.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tests=$(dirname "$here")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
x86_64-w64-mingw32-gcc-posix -O1 -o "$work/list_hid.exe" "$here/list_hid.c" -lsetupapi -lhid
# shellcheck disable=SC2046
g++ -std=c++20 -O1 -I"$tests" -o "$work/emulate" "$here/emulate.cpp" "$tests/umockdev_transmitter.cpp" \
  $(pkg-config --cflags --libs umockdev-1.0) -ldl \
  -Wl,--export-dynamic-symbol=open -Wl,--export-dynamic-symbol=open64
export WINEPREFIX=$work/prefix WINEDEBUG=-all
wine wineboot -i >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
wine reg add 'HKLM\System\CurrentControlSet\Services\winebus' /v 'Enable SDL' /t REG_DWORD /d 0 /f >/dev/null 2>&1
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
"$wineserver" -k || true
# wineserver and the driver process start anew inside the emulation, so they see the device.
umockdev-wrapper "$work/emulate" "wine $work/list_hid.exe" "$wineserver -k"
