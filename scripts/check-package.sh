#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package in a build folder (default: build), checks that it holds what a
# desktop needs, installs it with apt-get, and starts each installed program once under Xvfb:
# its window must come up, and the program must exit with 0 when the window is closed.
# Then it does the same on a fresh minimal Debian 12 (debootstrap --variant=minbase, from the
# mirror that this machine's apt uses), where only what the package depends on is installed,
# so that a missing dependency shows: each program is started there offscreen and under Xvfb.
# There, too, the service's own command line runs as its unit runs it (no display, no root,
# the address from its environment file), driven by rigctl -m 2 from this machine, and must
# end with 0 on SIGTERM. That root lives in a temporary folder and is removed at the end.
# Needs root (it installs the package) and the packages of scripts/setup-debian.sh; installs
# debootstrap when it is missing. DRMTX_JOBS limits the build jobs (default: all cores).
# The package stays installed; remove it with: apt-get remove -y drm-tx-control
set -eu

title="DRM Signal Transmitter Control"
timeout=30 # seconds for the window to come up and for the program to end

fail() {
  echo "check-package: $*" >&2
  exit 1
}

# Polls for up to $timeout seconds until "$@" succeeds.
wait_for() {
  tries=$((timeout * 10))
  until "$@"; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.1
  done
}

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
cmake --preset default -B "$build" >/dev/null
cmake --build "$build" -j"$jobs" >/dev/null
(cd "$build" && cpack -G DEB) >/dev/null
deb=$(ls -t "$build"/drm-tx-control_*.deb | head -n 1)
deb=$(cd "$(dirname "$deb")" && pwd)/$(basename "$deb")
echo "check-package: built $deb"

contents=$(dpkg-deb -c "$deb")
for file in \
  ./usr/bin/drm-tx-control \
  ./usr/bin/drm-tx-control-demo \
  ./usr/share/applications/drm-tx-control.desktop \
  ./usr/share/icons/hicolor/32x32/apps/drm-tx-control.png \
  ./usr/share/metainfo/io.github.drm_tx_control.metainfo.xml \
  ./usr/share/doc/drm-tx-control/copyright \
  ./usr/lib/udev/rules.d/70-drm-tx-control.rules \
  ./usr/lib/systemd/user/drm-tx-control-rigctld.service \
  ./usr/lib/systemd/system/drm-tx-control-rigctld.service \
  ./usr/share/man/man1/drm-tx-control.1; do
  echo "$contents" | awk '{ print $NF }' | grep -qxF "$file" || fail "$deb lacks $file"
done
echo "check-package: the package holds the programs, desktop entry, icon, metainfo, copyright, udev rule, service units and manual page"

export DEBIAN_FRONTEND=noninteractive
# Waits for the package manager when another apt holds it.
apt="apt-get -o DPkg::Lock::Timeout=600"
$apt install -y -qq --reinstall "$deb" >/dev/null
programs="/usr/bin/drm-tx-control /usr/bin/drm-tx-control-demo"
for program in $programs; do
  xvfb-run -a -s "-screen 0 1280x1024x24" "$(pwd)/scripts/check-package.sh" --run-under-x "$program" \
    || fail "$program did not come up and end with exit code 0"
done
echo "check-package: the installed programs came up and ended with exit code 0"
command -v systemd-analyze >/dev/null 2>&1 || $apt install -y -qq --no-install-recommends systemd >/dev/null
sh scripts/check-units.sh --man /usr/lib/systemd/user/drm-tx-control-rigctld.service \
  /usr/lib/systemd/system/drm-tx-control-rigctld.service

# ---- On a fresh minimal Debian 12 ----

command -v debootstrap >/dev/null 2>&1 || $apt install -y -qq --no-install-recommends debootstrap >/dev/null
# The mirror and proxy that this machine's apt uses for Debian 12.
mirror=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' 'Created-By: Packages' \
  | awk '$2 == "bookworm" && $3 == "main" { print $1; exit }')
[ -n "$mirror" ] || fail "no source of Debian 12 (bookworm main) in this machine's apt sources"
eval "$(apt-config shell http_proxy Acquire::http::Proxy)"
[ -z "${http_proxy:-}" ] || export http_proxy

work=$(mktemp -d "${TMPDIR:-/tmp}/drm-tx-control-check.XXXXXX")
root=$work/root
cleanup() {
  if [ -n "${offscreen_pid:-}" ]; then kill "$offscreen_pid" 2>/dev/null || true; fi
  if mountpoint -q "$root/proc" 2>/dev/null; then umount "$root/proc" || umount -l "$root/proc"; fi
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# Prints a log and fails.
fail_with_log() {
  tail -n 30 "$1" >&2
  fail "$2"
}

debootstrap --variant=minbase bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1 \
  || fail_with_log "$work/debootstrap.log" "debootstrap from $mirror failed"
mount -t proc proc "$root/proc"
cp "$deb" "$root/tmp/"
# Without the recommended packages: the package's own dependencies must be enough.
chroot "$root" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  "/tmp/$(basename "$deb")" >"$work/install.log" 2>&1 \
  || fail_with_log "$work/install.log" "the package did not install on a fresh Debian 12"
echo "check-package: installed on a fresh Debian 12 with $(grep -c '^Setting up' "$work/install.log") packages"

# Up offscreen: Qt's offscreen platform loaded, and the program waiting in its event loop.
offscreen_up() {
  grep -q libqoffscreen "/proc/$1/maps" 2>/dev/null && [ "$(cut -d ' ' -f 3 "/proc/$1/stat")" = S ]
}
up_or_gone() { offscreen_up "$1" || not_running "$1"; }

for program in $programs; do
  mkdir -p -m 0700 "$root/tmp/runtime"
  chroot "$root" env QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=/tmp/runtime "$program" >"$work/offscreen.log" 2>&1 &
  offscreen_pid=$!
  wait_for up_or_gone "$offscreen_pid" && offscreen_up "$offscreen_pid" \
    || fail_with_log "$work/offscreen.log" "$program did not come up offscreen on a fresh Debian 12"
  kill "$offscreen_pid"
  status=0
  wait "$offscreen_pid" || status=$?
  offscreen_pid=
  # SIGTERM closes the window as its close button does: the program ends with 0.
  [ "$status" -eq 0 ] || fail_with_log "$work/offscreen.log" "$program ended offscreen with status $status"
  echo "$program: came up offscreen on a fresh Debian 12 and ended with exit code 0"

  xvfb-run -a -s "-screen 0 1280x1024x24" "$(pwd)/scripts/check-package.sh" --run-under-x "$program" "$root" \
    || fail "$program did not come up and end with exit code 0 on a fresh Debian 12"
done

# ---- The service's command line, on that Debian 12 ----

# As the system's manager runs the unit: its command line and environment, the address from
# its environment file (a free port here), a user of its own that is only in plugdev, no
# display. The user unit runs the same command line.
unit=$root/usr/lib/systemd/system/drm-tx-control-rigctld.service
command=$(sed -n 's/^ExecStart=//p' "$unit")
[ "$command" = "$(sed -n 's/^ExecStart=//p' "$root/usr/lib/systemd/user/drm-tx-control-rigctld.service")" ] \
  || fail "the user and the system unit run different command lines"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$root/etc/drm-tx-control"
echo "RIGCTLD=127.0.0.1:$port" >"$root/etc/drm-tx-control/rigctld.conf"
RIGCTLD=
. "$root/etc/drm-tx-control/rigctld.conf"
[ -n "$RIGCTLD" ] || RIGCTLD=$(sed -n 's/^Environment=RIGCTLD=//p' "$unit")
command=$(printf '%s' "$command" | sed "s|\${RIGCTLD}|$RIGCTLD|")
uid=61184 # where systemd's dynamic users begin
plugdev=$(chroot "$root" getent group plugdev | cut -d : -f 3)
[ -n "$plugdev" ] || fail "a fresh Debian 12 has no group plugdev"
install -d -m 0700 -o "$uid" -g "$uid" "$root/run/drm-tx-control" "$root/var/cache/drm-tx-control"
rigctl="rigctl -m 2 -r 127.0.0.1:$port"

# Starts the command line with its first word replaced by $1, and waits until it listens.
start_service() {
  # shellcheck disable=SC2086 # the command line is split into its words, as systemd does
  chroot "$root" setpriv --reuid="$uid" --regid="$uid" --groups="$plugdev" \
    env -i PATH=/usr/local/bin:/usr/bin:/bin XDG_RUNTIME_DIR=/run/drm-tx-control \
    XDG_CACHE_HOME=/var/cache/drm-tx-control "$1" ${command#* } >"$work/service.log" 2>&1 &
  offscreen_pid=$!
  wait_for grep -q "^rigctld: listening on 127.0.0.1:$port\$" "$work/service.log" \
    || fail_with_log "$work/service.log" "$1 (the unit's command line) does not listen on 127.0.0.1:$port"
}
# Ends it with SIGTERM, as systemctl stop does: it must end with 0.
stop_service() {
  kill -TERM "$offscreen_pid"
  status=0
  wait "$offscreen_pid" || status=$?
  offscreen_pid=
  [ "$status" -eq 0 ] || fail_with_log "$work/service.log" "$1 (the unit's command line) ended with $status on SIGTERM"
}
told() { grep -qxF "$1" "$work/service.log"; }

# The program itself, with no transmitter: sets are refused and the journal says why.
program=${command%% *}
start_service "$program"
wait_for told "USB not connected" || fail_with_log "$work/service.log" "$program did not tell its status line"
$rigctl F 7100000 >"$work/rigctl.log" 2>&1 || true # rigctl ends with 0 after a refusal, too
grep -q "Command rejected by the rig" "$work/rigctl.log" || fail_with_log "$work/rigctl.log" "$program took a set with no transmitter"
[ "$($rigctl f)" = 0 ] || fail "$program: rigctl does not read the frequency back"
# rigctl writes its frequency with six decimals, and the line tells the set as the client gave it.
wait_for told "rigctld: refused F 7100000.000000: no transmitter is claimed" \
  || fail_with_log "$work/service.log" "$program did not tell the refused set"
stop_service "$program"
echo "$program: its unit's command line served rigctl on 127.0.0.1:$port with no display, no root and no transmitter, told its status and a refused set, and ended with 0 on SIGTERM"

# The same command line on the demo's simulated transmitter: set, key, unkey, read back.
start_service "$program-demo"
wait_for told "USB connected" || fail_with_log "$work/service.log" "$program-demo did not claim its transmitter"
replies=$($rigctl F 7100000 M LSB 0 T 1 t T 0 t f m 2>&1) || fail "rigctl against $program-demo: $replies"
[ "$(echo "$replies" | tr '\n' ' ')" = "1 0 7100000 LSB 2400 " ] || fail "rigctl against $program-demo read back: $replies"
stop_service "$program-demo"
echo "$program-demo: the same command line took rigctl's set, key and unkey, read them back, and ended with 0 on SIGTERM"
echo "check-package: passed"
