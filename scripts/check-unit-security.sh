#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Prints the exposure that systemd-analyze security rates each unit file at (0 to 10, lower is
# narrower), and fails when one rates above its bound: the system's units at most 2.0, the
# user's (a unit in a folder named "user") at most 1.9, which is as far as a user's service
# manager goes (its units cannot have a user of their own, device rules or IP address rules).
#   check-unit-security.sh UNIT...
# Needs systemd-analyze (Debian's package systemd); no running systemd.
set -eu

system_bound=2.0
user_bound=1.9

fail() {
  echo "check-unit-security: $*" >&2
  exit 1
}

[ "$#" -gt 0 ] || fail "usage: check-unit-security.sh UNIT..."
command -v systemd-analyze >/dev/null 2>&1 || fail "systemd-analyze is missing (Debian's package systemd)"

work=$(mktemp -d "${TMPDIR:-/tmp}/drm-tx-control-security.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -m 0700 "$work/runtime" "$work/home"

failed=
for unit in "$@"; do
  [ -f "$unit" ] || fail "no unit $unit"
  manager=
  bound=$system_bound
  if [ "$(basename "$(dirname "$unit")")" = user ]; then
    manager=--user
    bound=$user_bound
  fi
  # A user's manager needs a runtime folder of its own, and reads that user's home.
  output=$(HOME=$work/home XDG_RUNTIME_DIR=$work/runtime systemd-analyze $manager security --offline=yes \
    --no-pager "$unit" 2>&1) || fail "$unit: $output"
  exposure=$(echo "$output" | sed -n 's/^→ Overall exposure level for .*: \([0-9.]*\) .*/\1/p')
  [ -n "$exposure" ] || fail "$unit: no exposure in: $output"
  if awk -v e="$exposure" -v b="$bound" 'BEGIN { exit !(e > b) }'; then
    echo "$output" | grep '✗' >&2 || true
    echo "check-unit-security: $unit: exposure $exposure, above $bound${manager:+ (user manager)}" >&2
    failed=yes
  else
    echo "check-unit-security: $unit: exposure $exposure, at most $bound${manager:+ (user manager)}"
  fi
done
[ -z "$failed" ]
