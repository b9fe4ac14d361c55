#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks systemd unit files with systemd-analyze verify: each unit in a folder named "user"
# under the user's service manager, any other under the system's. Fails on every complaint,
# also on those that systemd only warns about and ignores.
#   check-units.sh [--program PATH] [--man] UNIT...
# --program PATH: the units' command line names the program found at PATH (for units in a
# build folder, whose program is not installed yet).
# --man: the manual pages that the units' Documentation= names are installed (man finds
# them). Without it they are not looked for: a build folder's units name a page that is not
# installed yet.
# Needs systemd-analyze (Debian's package systemd); no running systemd.
set -eu

fail() {
  echo "check-units: $*" >&2
  exit 1
}

program=
man=no
while [ "$#" -gt 0 ]; do
  case $1 in
  --program)
    [ "$#" -ge 2 ] || fail "--program needs a path"
    program=$2
    shift 2
    ;;
  --man)
    man=yes
    shift
    ;;
  *) break ;;
  esac
done
[ "$#" -gt 0 ] || fail "usage: check-units.sh [--program PATH] [--man] UNIT..."
command -v systemd-analyze >/dev/null 2>&1 || fail "systemd-analyze is missing (Debian's package systemd)"
pages=
if [ "$man" = yes ]; then
  command -v man >/dev/null 2>&1 || fail "--man: man is missing (Debian's package man-db)"
  pages=", its manual pages installed"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/drm-tx-control-units.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -m 0700 "$work/runtime" "$work/home"

for unit in "$@"; do
  [ -f "$unit" ] || fail "no unit $unit"
  manager=
  [ "$(basename "$(dirname "$unit")")" = user ] && manager=--user
  checked=$unit
  if [ -n "$program" ]; then
    # Under its own name, in a folder of its own: the name is what systemd checks it as.
    folder=$work/system
    [ -z "$manager" ] || folder=$work/user
    mkdir -p "$folder"
    checked=$folder/$(basename "$unit")
    sed "s|^ExecStart=drm-tx-control |ExecStart=$program |" "$unit" >"$checked"
  fi
  # A user's manager needs a runtime folder of its own, and reads that user's home.
  output=$(HOME=$work/home XDG_RUNTIME_DIR=$work/runtime systemd-analyze $manager verify --man="$man" "$checked" 2>&1) \
    || fail "$unit: $output"
  [ -z "$output" ] || fail "$unit: $output"
  echo "check-units: $unit passes${manager:+ (user manager)}${pages}"
done
