#!/bin/sh
# Builds the Debian package in a build folder (default: build), checks that it holds what a
# desktop needs, installs it with apt-get, and starts each installed program once under Xvfb:
# its window must come up, and the program must exit with 0 when the window is closed.
# Needs root (it installs the package) and the packages of scripts/setup-debian.sh.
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

# Inside Xvfb: start the program, wait for its window, close it, and pass on its exit code.
if [ "${1:-}" = --run-under-x ]; then
  program=$2
  XDG_RUNTIME_DIR=$(mktemp -d)
  export XDG_RUNTIME_DIR
  "$program" &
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
jobs=$(nproc 2>/dev/null || echo 2)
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
  ./usr/share/man/man1/drm-tx-control.1; do
  echo "$contents" | awk '{ print $NF }' | grep -qxF "$file" || fail "$deb lacks $file"
done
echo "check-package: the package holds the programs, desktop entry, icon, metainfo, copyright, udev rule and manual page"

export DEBIAN_FRONTEND=noninteractive
apt-get install -y -qq --reinstall "$deb" >/dev/null
for program in /usr/bin/drm-tx-control /usr/bin/drm-tx-control-demo; do
  xvfb-run -a -s "-screen 0 1280x1024x24" "$(pwd)/scripts/check-package.sh" --run-under-x "$program" \
    || fail "$program did not come up and end with exit code 0"
done
echo "check-package: passed"
