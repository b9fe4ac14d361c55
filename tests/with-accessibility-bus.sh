#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# with-accessibility-bus.sh COMMAND [ARG...]: runs COMMAND as a screen reader's desktop would
# run the program, without a display of the machine's: on an X server of its own (Xvfb, on the
# first free display number), in a D-Bus session of its own with the accessibility bus
# (at-spi2-core) started, Qt on xcb with its AT-SPI bridge on. Gives COMMAND's exit status.
set -eu
# The accessibility bus's socket lives in the runtime folder, by the display's number: each
# run has its own folder, or a run that ends could remove the socket of one that has just
# taken the same number.
if [ -z "${DRMTX_IN_BUS_SESSION:-}" ]; then
  folder=$(mktemp -d)
  trap 'rm -rf "$folder"' EXIT
  trap 'exit 1' INT TERM
  mkdir -m 0700 "$folder/runtime"
  status=0
  DRMTX_IN_BUS_SESSION=$folder XDG_RUNTIME_DIR=$folder/runtime dbus-run-session -- "$0" "$@" || status=$?
  exit "$status"
fi

folder=$DRMTX_IN_BUS_SESSION
xvfb=
finish() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
}
trap finish EXIT
trap 'exit 1' INT TERM

# Xvfb writes the number it took once it listens.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$folder/display" 2>"$folder/xvfb.log" &
xvfb=$!
tries=0
while [ ! -s "$folder/display" ]; do
  if ! kill -0 "$xvfb" 2>/dev/null || [ "$tries" -ge 600 ]; then
    echo "Xvfb did not start:" >&2
    cat "$folder/xvfb.log" >&2
    exit 1
  fi
  tries=$((tries + 1))
  sleep 0.05
done
DISPLAY=:$(cat "$folder/display")
export DISPLAY

# Qt's bridge joins the accessibility bus once it is there; asking for its address starts it.
dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null

export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
unset QT_QPA_PLATFORMTHEME
status=0
"$@" || status=$?
exit "$status"
