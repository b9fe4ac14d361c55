#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks the Windows packages in BUILD (made by cpack there) under wine:
#   packaging/windows/check-installer.sh BUILD [SCREENSHOT.png]
# - the ZIP holds the programs, the DLLs and plugins they load and nothing else, and every
#   DLL that a program or DLL imports is in the package or is one of Windows' own;
# - the installer, run silently (/S), installs them with Start-menu entries under the window's
#   name, and enters the program in Apps & features with that name, its version and publisher;
# - the installed drm-tx-control.exe starts on the windows platform plugin under Xvfb and
#   shows its window (SCREENSHOT.png, default BUILD/screenshot-windows.png), and exits 0
#   when the window is closed; it does so with a hid.dll and a cfgmgr32.dll planted beside it
#   (the build's tests/planted/), and loads neither;
# - the uninstaller removes the programs, the Start-menu entries and the Apps & features entry.
set -euo pipefail
build=$(cd "$1" && pwd)
shot=${2:-$build/screenshot-windows.png}
name=$(cd "$build" && ls drm-tx-control-*-win64.exe | head -n1)
name=${name%.exe}
fail() { echo "installer check: $*" >&2; exit 1; }
# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.2
  done
}

work=$build/installer-check
rm -rf "$work"
mkdir -p "$work"
# Debian keeps wineserver out of PATH.
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine wineboot -i >/dev/null 2>&1
system32=$WINEPREFIX/drive_c/windows/system32

echo "--- the ZIP"
(cd "$work" && unzip -q "$build/$name.zip")
root=$work/$name
[ -d "$root/bin" ] || fail "no $name/bin in the ZIP"
(cd "$root" && find . -type f | sed 's|^\./||' | sort) >"$work/files"
cat "$work/files"
expected='^bin/(drm-tx-control|drm-tx-control-demo)\.exe$|^bin/Qt6(Core|Gui|Widgets|Network)\.dll$|^bin/(libstdc\+\+-6|libgcc_s_seh-1|libwinpthread-1)\.dll$|^bin/platforms/qwindows\.dll$|^bin/styles/qwindowsvistastyle\.dll$|^bin/qt\.conf$'
if grep -Ev "$expected" "$work/files"; then fail "files that do not belong in the package (above)"; fi
for f in bin/drm-tx-control.exe bin/drm-tx-control-demo.exe bin/platforms/qwindows.dll bin/styles/qwindowsvistastyle.dll; do
  grep -qx "$f" "$work/files" || fail "$f is missing"
done
# Every import is packaged or a system DLL of Windows (wine's system32 stands in for it).
missing=0
while read -r binary; do
  for dll in $(x86_64-w64-mingw32-objdump -p "$root/$binary" | sed -n 's/^\s*DLL Name: //p'); do
    # API sets: Windows maps these names onto its own DLLs, there are no such files.
    case $dll in api-ms-win-* | ext-ms-win-*) continue ;; esac
    if ! find "$root/bin" -maxdepth 1 -iname "$dll" | grep -q . &&
       ! find "$system32" -maxdepth 1 -iname "$dll" | grep -q .; then
      echo "$binary imports $dll, which is neither packaged nor a system DLL" >&2
      missing=1
    fi
  done
done < <(grep -E '\.(exe|dll)$' "$work/files")
[ $missing = 0 ] || fail "DLLs missing"
# Nothing of the build machine: no paths of the builds in the programs' and DLLs' texts.
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
if find "$root/bin" -name '*.exe' -o -name '*.dll' | xargs grep -l -a -e "$build" -e "$source_dir/" -e "/var/cache/drm-tx-control"; then
  fail "build paths in the files above"
fi

echo "--- the installer, silently"
wine "$build/$name.exe" /S
"$wineserver" -w
dir=$WINEPREFIX/drive_c/Program\ Files/drm-tx-control
for f in bin/drm-tx-control.exe bin/drm-tx-control-demo.exe bin/platforms/qwindows.dll Uninstall.exe; do
  [ -f "$dir/$f" ] || fail "not installed: $f"
done
title="DRM Signal Transmitter Control"
# For all users (the silent installer runs as an administrator under wine).
menu=$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start\ Menu/Programs
for entry in "$title" "$title (demo)" Uninstall; do
  [ -f "$menu/$title/$entry.lnk" ] || fail "no Start-menu entry \"$title/$entry\""
done
echo "installed, with the Start-menu entries:"
(cd "$menu" && find "$title" -name '*.lnk' | sort)
# Apps & features: the installer's uninstall entry.
uninstall='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\drm-tx-control'
version=${name#drm-tx-control-}
version=${version%-win64}
# A string value of that entry, read from the prefix's registry file, where wine has saved it
# once its session has ended. (A `wine reg query` right after the installer once answered
# something else than the same query a moment later.) In the file the key is written without
# HKLM and with its backslashes doubled, each value as "name"="text".
registered() {
  "$wineserver" -w
  key=${uninstall#HKLM\\}
  KEY="[${key//\\/\\\\}]" NAME="\"$1\"=" awk '
    /^\[/ { inside = index($0, ENVIRON["KEY"] " ") == 1 || $0 == ENVIRON["KEY"]; next }
    inside && index($0, ENVIRON["NAME"]) == 1 {
      value = substr($0, length(ENVIRON["NAME"]) + 1)
      if (value ~ /^".*"$/) print substr(value, 2, length(value) - 2)
      exit
    }' "$WINEPREFIX/system.reg"
}
for value in "DisplayName=$title" "DisplayVersion=$version" "Publisher=drm-tx-control developers"; do
  [ "$(registered "${value%%=*}")" = "${value#*=}" ] ||
    fail "Apps & features: ${value%%=*} is \"$(registered "${value%%=*}")\", not \"${value#*=}\""
  echo "Apps & features: $value"
done

echo "--- the installed program, on the windows platform plugin"
# Xvfb picks a free display itself and writes its number once it is ready.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
wait_for 10 test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=:$(head -n1 "$work/display")
xdpyinfo >/dev/null 2>&1 || fail "no X server on $DISPLAY"
program="C:\\Program Files\\drm-tx-control\\bin\\drm-tx-control.exe"
# Starts the program, waits until CONDITION holds, closes the window as its close button does
# (taskkill without /f sends WM_CLOSE) and expects exit status 0.
run_and_close() {
  local exe=${exe:-drm-tx-control}
  WINEQT_QPA_PLATFORM=${platform:-windows} wine "${program%\\*}\\$exe.exe" &
  local pid=$! rc=0
  wait_for 60 "$@" || { kill $pid 2>/dev/null; fail "the window of $exe.exe did not show ($*)"; }
  wine taskkill /im "$exe.exe" >/dev/null 2>&1 || true
  wait $pid || rc=$?
  [ $rc = 0 ] || fail "$exe.exe exited with $rc after its window was closed"
}
titled() { xwininfo -root -tree | grep -q "\"$1\""; }
run_and_close titled "$title"
echo "a window titled \"$title\"; closed, exit status 0"
# DLLs of the system's names beside the program, as a downloads folder may hold them.
for dll in hid.dll cfgmgr32.dll; do cp "$build/tests/planted/$dll" "$dir/bin/"; done
run_and_close titled "$title"
for dll in hid.dll cfgmgr32.dll; do
  [ ! -e "$dir/bin/$dll.loaded" ] || fail "the program loaded the $dll planted beside it"
  rm -f "$dir/bin/$dll"
done
echo "with hid.dll and cfgmgr32.dll planted beside it: neither loaded; closed, exit status 0"
# The demo: the same window and the simulated transmitter's beside it.
exe=drm-tx-control-demo run_and_close sh -c "xwininfo -root -tree | grep -q '\"Simulated transmitter\"' && xwininfo -root -tree | grep -q '\"$title\"'"
echo "the demo showed both windows; closed, exit status 0"

# Once more in wine's own desktop window, where wine draws the window frames (Xvfb has no
# window manager), for a picture of the window as Windows shows it.
wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f >/dev/null 2>&1
"$wineserver" -w
# The window's part of the desktop, once it holds more than a few colours (drawn).
drawn() {
  local desktop geometry
  desktop=$(xwininfo -root -tree | grep -m1 'Wine desktop' | awk '{print $1}')
  geometry=$(xwininfo -root -tree | grep -m1 "\"$title\"" | grep -o '[0-9]*x[0-9]*+[0-9]*+[0-9]*' | head -n1)
  [ -n "$desktop" ] && [ -n "$geometry" ] &&
    import -window "$desktop" -crop "$geometry" +repage "$shot" 2>/dev/null &&
    [ "$(identify -format %k "$shot")" -gt 16 ]
}
# Under wine, Qt's GDI font engine leaves the texts of edits and combo boxes blank and draws
# the labels in a fallback font; its FreeType engine draws wine's "MS Sans Serif" in them all.
platform=windows:fontengine=freetype run_and_close drawn
identify "$shot"
echo "closed again, exit status 0"

echo "--- the uninstaller"
wine "C:\\Program Files\\drm-tx-control\\Uninstall.exe" /S
# The uninstaller goes on from a copy of itself in the background.
wait_for 60 sh -c "[ ! -e \"$dir/bin/drm-tx-control.exe\" ]" || fail "the uninstaller left the program"
"$wineserver" -w
links=$(find "$WINEPREFIX/drive_c" -ipath '*start menu*' -iname "$title*.lnk" | wc -l)
[ "$links" = 0 ] || fail "Start-menu entries are left"
[ -z "$(registered DisplayName)" ] || fail "the Apps & features entry is left"
echo "installer check passed"
