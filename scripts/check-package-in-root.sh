#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package DEB on a fresh Debian root ROOT, as a user installs it there: made by
# make_root (scripts/debian-root.sh) with systemd, systemd-sysv, dbus, libpam-systemd and
# libnss-systemd. scripts/check-units-live.sh boots its systemd in a container, installs DEB
# with apt-get and only what it depends on, so that a missing dependency shows, and runs its
# units under that live systemd; then each program is started there offscreen and under Xvfb,
# must come up and end with exit code 0.
#   check-package-in-root.sh ROOT DEB
# Needs root and what scripts/check-units-live.sh and scripts/check-package.sh --run-under-x
# need (systemd-nspawn, rigctl, xvfb-run, python3-xlib, xwininfo).
set -eu

timeout=30 # seconds for a program to come up offscreen

fail() {
  echo "check-package: $*" >&2
  exit 1
}
# Prints a log and fails.
fail_with_log() {
  tail -n 30 "$1" >&2
  fail "$2"
}

[ "$#" -eq 2 ] || fail "usage: check-package-in-root.sh ROOT DEB"
root=$(cd "$1" && pwd)
deb=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
cd "$(dirname "$0")/.."
# wait_for COMMAND...: polls until it succeeds, for up to $timeout seconds; now, since.
. scripts/wait-for.sh
release=$(. "$root/etc/os-release" && echo "$PRETTY_NAME")
log=$(mktemp "${TMPDIR:-/tmp}/drm-tx-control-offscreen.XXXXXX")
offscreen_pid=
cleanup() {
  if [ -n "$offscreen_pid" ]; then kill "$offscreen_pid" 2>/dev/null || true; fi
  if mountpoint -q "$root/proc" 2>/dev/null; then umount "$root/proc" || umount -l "$root/proc"; fi
  rm -f "$log"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# The package is installed there with systemd running, without the recommended packages:
# its own dependencies must be enough.
started=$(now)
sh scripts/check-units-live.sh "$root" "$deb" || fail "the units did not pass under a live systemd on $release"
echo "check-package: the units under a live systemd on $release in $(since "$started")"

not_running() { ! kill -0 "$1" 2>/dev/null; }
# Up offscreen: Qt's offscreen platform loaded, and the program waiting in its event loop.
offscreen_up() {
  grep -q libqoffscreen "/proc/$1/maps" 2>/dev/null && [ "$(cut -d ' ' -f 3 "/proc/$1/stat")" = S ]
}
# Which of the two ended the wait is kept: the main thread is seen waiting only between two
# events, and a second look may find it busy (the demo's simulated transmitters keep it so).
up_or_gone() {
  came_up=
  if offscreen_up "$1"; then
    came_up=yes
  else
    not_running "$1"
  fi
}

started=$(now)
mount -t proc proc "$root/proc"
for program in /usr/bin/drm-tx-control /usr/bin/drm-tx-control-demo; do
  mkdir -p -m 0700 "$root/tmp/runtime"
  chroot "$root" env QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=/tmp/runtime "$program" >"$log" 2>&1 &
  offscreen_pid=$!
  wait_for up_or_gone "$offscreen_pid" && [ -n "$came_up" ] \
    || fail_with_log "$log" "$program did not come up offscreen on $release"
  kill "$offscreen_pid"
  status=0
  wait "$offscreen_pid" || status=$?
  offscreen_pid=
  # SIGTERM closes the window as its close button does: the program ends with 0.
  [ "$status" -eq 0 ] || fail_with_log "$log" "$program ended offscreen with status $status"
  echo "$program: came up offscreen on $release and ended with exit code 0"

  xvfb-run -a -s "-screen 0 1280x1024x24" "$(pwd)/scripts/check-package.sh" --run-under-x "$program" "$root" \
    || fail "$program did not come up and end with exit code 0 on $release"
done
echo "check-package: the programs on $release in $(since "$started")"
