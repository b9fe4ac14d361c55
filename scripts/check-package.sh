#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package in a build folder (default: build), checks that it holds what a
# desktop needs, installs it with apt-get, and starts each installed program once under Xvfb:
# its window must come up, and the program must exit with 0 when the window is closed. The
# units it installed pass systemd-analyze verify, and their exposure is printed and bounded.
# Then, on a fresh minimal Debian of this machine's release (debootstrap --variant=minbase,
# from the mirror that this machine's apt uses, with systemd), scripts/check-package-in-root.sh
# installs the package as a user would, only with what it depends on, so that a missing
# dependency shows, runs its units under that root's live systemd and starts each program
# there offscreen and under Xvfb. That root lives in a temporary folder and is removed at the
# end.
# Needs root (it installs the package) and the packages of scripts/setup-debian.sh; installs
# debootstrap and systemd-container when they are missing. DRMTX_JOBS limits the build jobs
# (default: all cores).
# It leaves the machine as it found it: what it installed (the package, unless it was
# installed before; the tools; what they pulled in) is purged at the end, also on failure.
set -eu

title="DRM Signal Transmitter Control"
timeout=30 # seconds for the window to come up and for the program to end

fail() {
  echo "check-package: $*" >&2
  exit 1
}

# wait_for COMMAND...: polls until it succeeds, for up to $timeout seconds.
. "$(dirname "$0")/wait-for.sh"

# The id of the program's main window once it is on the screen.
main_window() {
  id=$(xwininfo -root -tree | grep -F "\"$title\":" | awk '{ print $1; exit }')
  [ -n "$id" ] && xwininfo -id "$id" | grep -q 'Map State: IsViewable' && echo "$id"
}

# Closes a window the way a window manager does when its close button is pressed: a
# WM_DELETE_WINDOW message to the client. Xvfb has no window manager, and xdotool's
# windowclose destroys the window behind the program's back instead of asking it to close.
close_window() {
  /usr/bin/python3 - "$1" <<'EOF'
import sys
from Xlib import X, display
from Xlib.protocol import event

d = display.Display()
window = d.create_resource_object("window", int(sys.argv[1], 0))
message = event.ClientMessage(window=window, client_type=d.intern_atom("WM_PROTOCOLS"),
                              data=(32, [d.intern_atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
window.send_event(message, event_mask=X.NoEventMask)
d.sync()
EOF
}

not_running() { ! kill -0 "$1" 2>/dev/null; }

# Inside Xvfb: start the program (in the root folder given as $3, if any), wait for its
# window, close it, and pass on its exit code.
if [ "${1:-}" = --run-under-x ]; then
  program=$2
  root=${3:-}
  XDG_RUNTIME_DIR=$(mktemp -d)
  export XDG_RUNTIME_DIR
  if [ -n "$root" ]; then
    # The program reaches Xvfb through its abstract socket, which a chroot does not hide;
    # only the key to it has to be put inside.
    cp "$XAUTHORITY" "$root/tmp/xauthority"
    mkdir -p -m 0700 "$root/tmp/runtime"
    chroot "$root" env XAUTHORITY=/tmp/xauthority XDG_RUNTIME_DIR=/tmp/runtime "$program" &
  else
    "$program" &
  fi
  pid=$!
  wait_for main_window >/dev/null || { kill "$pid" 2>/dev/null || true; fail "$program: no window \"$title\""; }
  window=$(main_window)
  echo "$program: window $window is up"
  close_window "$window"
  wait_for not_running "$pid" || { kill "$pid" 2>/dev/null || true; fail "$program: still running after its window was closed"; }
  status=0
  wait "$pid" || status=$?
  rm -rf "$XDG_RUNTIME_DIR"
  echo "$program: ended with exit code $status"
  exit "$status"
fi

[ "$(id -u)" -eq 0 ] || fail "run me as root: I install the package"
cd "$(dirname "$0")/.."
build=${1:-build}
jobs=${DRMTX_JOBS:-$(nproc 2>/dev/null || echo 2)}

# ---- What this machine holds, to leave it so ----

work=$(mktemp -d "${TMPDIR:-/tmp}/drm-tx-control-check.XXXXXX")
root=$work/root
installed() { dpkg-query -W -f '${db:Status-Abbrev} ${Package}\n' 2>/dev/null | awk '$1 == "ii" { print $2 }' | sort; }
installed >"$work/packages-before"
ls /var/cache/apt/archives >"$work/archives-before" 2>/dev/null || true
grep -qx drm-tx-control "$work/packages-before" && kept=yes || kept=
# Packages that this script installs and that were not here: purged at the end, and then
# whatever they pulled in that nothing else needs now.
ours=
[ -n "$kept" ] || ours=drm-tx-control
export DEBIAN_FRONTEND=noninteractive
# Waits for the package manager when another apt holds it.
apt="apt-get -o DPkg::Lock::Timeout=600"
install_tool() {
  $apt install -y -qq --no-install-recommends "$1" >/dev/null
  grep -qx "$1" "$work/packages-before" || ours="$ours $1"
}
restore_machine() {
  [ -n "$ours" ] || return 0
  # shellcheck disable=SC2086 # a list of package names
  $apt purge -y -qq $ours >/dev/null 2>&1 || echo "check-package: could not purge $ours" >&2
  pulled=$($apt -s autoremove 2>/dev/null | sed -n 's/^Remv \([^ ]*\) .*/\1/p' | sort | comm -23 - "$work/packages-before")
  # shellcheck disable=SC2086
  [ -z "$pulled" ] || $apt purge -y -qq $pulled >/dev/null 2>&1 || echo "check-package: could not purge $pulled" >&2
  ls /var/cache/apt/archives 2>/dev/null | comm -23 - "$work/archives-before" | while read -r file; do
    case $file in *.deb) rm -f "/var/cache/apt/archives/$file" ;; esac
  done
  left=$(installed | comm -13 "$work/packages-before" -)
  if [ -n "$left" ]; then
    echo "check-package: installed by others meanwhile, or left:" $left >&2
  else
    echo "check-package: purged what it installed ($(echo $ours $pulled | wc -w) packages); the packages are as they were"
  fi
}
cleanup() {
  rm -rf --one-file-system "$work/root"
  restore_machine
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# ---- The package, on this machine ----

started=$(now)
cmake --preset default -B "$build" >/dev/null
cmake --build "$build" -j"$jobs" >/dev/null
(cd "$build" && cpack -G DEB) >/dev/null
deb=$(ls -t "$build"/drm-tx-control_*.deb | head -n 1)
deb=$(cd "$(dirname "$deb")" && pwd)/$(basename "$deb")
echo "check-package: built $deb ($(since "$started"))"

started=$(now)
units="drm-tx-control-rigctld.service drm-tx-control-rigctld@.service"
installed_units=$(for unit in $units; do echo /usr/lib/systemd/user/$unit /usr/lib/systemd/system/$unit; done)
contents=$(dpkg-deb -c "$deb")
for file in \
  ./usr/bin/drm-tx-control \
  ./usr/bin/drm-tx-control-demo \
  ./usr/share/applications/drm-tx-control.desktop \
  ./usr/share/icons/hicolor/32x32/apps/drm-tx-control.png \
  ./usr/share/metainfo/io.github.drm_tx_control.metainfo.xml \
  ./usr/share/doc/drm-tx-control/copyright \
  ./usr/lib/udev/rules.d/70-drm-tx-control.rules \
  $(for unit in $installed_units; do echo ".$unit"; done) \
  ./usr/share/man/man1/drm-tx-control.1; do
  echo "$contents" | awk '{ print $NF }' | grep -qxF "$file" || fail "$deb lacks $file"
done
echo "check-package: the package holds the programs, desktop entry, icon, metainfo, copyright, udev rule, service units and manual page"

$apt install -y -qq --reinstall "$deb" >/dev/null
programs="/usr/bin/drm-tx-control /usr/bin/drm-tx-control-demo"
for program in $programs; do
  xvfb-run -a -s "-screen 0 1280x1024x24" "$(pwd)/scripts/check-package.sh" --run-under-x "$program" \
    || fail "$program did not come up and end with exit code 0"
done
echo "check-package: the installed programs came up and ended with exit code 0"
command -v systemd-analyze >/dev/null 2>&1 || install_tool systemd
# The units name the manual page: verify looks it up with man.
command -v man >/dev/null 2>&1 || install_tool man-db
# shellcheck disable=SC2086 # the list of unit files
sh scripts/check-units.sh --man $installed_units
# shellcheck disable=SC2086
sh scripts/check-unit-security.sh $installed_units
echo "check-package: on this machine in $(since "$started")"

# ---- On a fresh minimal Debian of this machine's release, with systemd running ----

command -v debootstrap >/dev/null 2>&1 || install_tool debootstrap
command -v systemd-nspawn >/dev/null 2>&1 || install_tool systemd-container
# make_root RELEASE ROOT LOG [PACKAGES]: debootstrap from the mirror that this machine's apt uses.
. scripts/debian-root.sh
release=$(. /etc/os-release && echo "$VERSION_CODENAME")
started=$(now)
# systemd as PID 1, dbus, and what a lingering user's manager and dynamic users need.
make_root "$release" "$root" "$work/debootstrap.log" systemd,systemd-sysv,dbus,libpam-systemd,libnss-systemd
echo "check-package: a fresh Debian $release from $mirror in $(since "$started"), $(du -sm "$root" | cut -f 1) MB"
sh scripts/check-package-in-root.sh "$root" "$deb"
echo "check-package: passed"
