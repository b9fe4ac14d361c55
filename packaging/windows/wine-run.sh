#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# CTest's emulator for the Windows build: runs one Windows program under wine.
#   wine-run.sh KIT PROGRAM.exe [ARGUMENT...]
#   wine-run.sh KIT                 only makes the prefix ready
# KIT is the folder of the cross-built Qt (KIT/qt/bin holds its DLLs). The wine prefix is
# $DRMTX_WINEPREFIX (default: ~/.cache/drm-tx-control/wine-prefix); it is made on first use,
# with wine's null graphics driver, so no X server is needed (the offscreen and the windows
# platform plugins both run).
# For the HID suites (tests/wine_hid.cmake): DRMTX_WINE_HID=1 makes the prefix with wine's
# udev HID bus (its SDL bus off, which would take the devices otherwise), and the DLLs named
# in DRMTX_WINE_SYSTEM_DLLS (Linux paths, separated by spaces) are put into its system32 and
# loaded in place of wine's own.
set -eu
kit=$1
shift
prefix=${DRMTX_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/drm-tx-control/wine-prefix}
# Debian keeps wineserver out of PATH.
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
export WINEPREFIX="$prefix" WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml="

if [ ! -f "$prefix/.drmtx-ready" ]; then
  mkdir -p "$prefix"
  (
    flock 9
    if [ ! -f "$prefix/.drmtx-ready" ]; then
      wine wineboot -i >/dev/null 2>&1
      wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
      if [ "${DRMTX_WINE_HID:-}" = 1 ]; then
        # Read when winebus starts: the session that wineboot began is ended below.
        wine reg add 'HKLM\System\CurrentControlSet\Services\winebus' /v 'Enable SDL' /t REG_DWORD /d 0 /f >/dev/null 2>&1
      fi
      "$wineserver" -w
      touch "$prefix/.drmtx-ready"
    fi
  ) 9>"$prefix.lock"
fi
overrides=
for dll in ${DRMTX_WINE_SYSTEM_DLLS:-}; do
  name=$(basename "$dll")
  cmp -s "$dll" "$prefix/drive_c/windows/system32/$name" || cp "$dll" "$prefix/drive_c/windows/system32/$name"
  overrides="$overrides;${name%.dll}=n"
done
WINEDLLOVERRIDES="$WINEDLLOVERRIDES$overrides"
[ $# -gt 0 ] || exit 0

# Windows paths for wine: Z: is the root of the Linux file system.
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }
runtime=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")
WINEPATH="$(winpath "$kit/qt/bin");$(winpath "$runtime");$(winpath /usr/x86_64-w64-mingw32/lib)"
export WINEPATH

# The offscreen plugin draws text with FreeType from one folder: wine's fonts (with
# "MS Sans Serif") and DejaVu.
fonts=$prefix/drmtx-fonts
if [ ! -d "$fonts" ]; then
  mkdir -p "$fonts.new"
  for f in /usr/share/wine/fonts/*.tt[fc] /usr/share/fonts/truetype/dejavu/*.ttf; do
    [ -e "$f" ] && ln -sf "$f" "$fonts.new/"
  done
  mv "$fonts.new" "$fonts" 2>/dev/null || rm -rf "$fonts.new"
fi

# Wine hides the QT_* variables from Windows programs and hands WINEQT_* on as QT_*. QtTest
# writes to the debugger's channel unless it is told to use stderr.
export QT_FORCE_STDERR_LOGGING=1 QT_QPA_FONTDIR="$(winpath "$fonts")"
for variable in $(env | sed -n 's/^\(QT_[A-Za-z0-9_]*\)=.*/\1/p'); do
  eval "export WINE$variable=\"\$$variable\""
done
exec wine "$@"
