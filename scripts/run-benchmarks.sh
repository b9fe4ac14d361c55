#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs both benchmark programs briefly (--brief: small sizes) and fails when one hangs,
# crashes, ends with anything but 0, or prints a table short of its rows or of a figure. No
# time is judged: the figures of a brief run mean little (docs/performance.md has those of
# full runs); they are printed for people to read.
#   run-benchmarks.sh [BUILD]   the build folder that holds them (default: build)
# Needs rigctld (Debian's package libhamlib-utils), which the remote-control benchmark runs
# beside this program's server.
set -eu
cd "$(dirname "$0")/.."
build=${1:-build}

fail() {
  echo "run-benchmarks: $*" >&2
  exit 1
}

command -v rigctld >/dev/null 2>&1 || fail "rigctld is missing (Debian's package libhamlib-utils)"
work=$(mktemp -d "${TMPDIR:-/tmp}/drm-tx-control-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# check PROGRAM ROWS...: runs build/PROGRAM --brief; each of ROWS is the number of rows of
# one of its tables, in order (the heading and the line under it not counted).
check() {
  program=$1
  shift
  [ -x "$build/$program" ] || fail "no $build/$program (cmake --build $build --target $program)"
  status=0
  QT_QPA_PLATFORM=offscreen timeout 300 "$build/$program" --brief >"$work/out" 2>"$work/err" || status=$?
  cat "$work/out"
  [ "$status" -ne 124 ] || fail "$program --brief did not end within 5 minutes: $(cat "$work/err")"
  [ "$status" -eq 0 ] || fail "$program --brief ended with $status: $(cat "$work/err")"
  rows=$(awk '
    /^\|/ { if (!table) { table = 1; n++; count[n] = 0; head = 2 } if (head) { head--; next } count[n]++; next }
    { table = 0 }
    END { for (i = 1; i <= n; i++) printf "%s%d", (i > 1 ? " " : ""), count[i] }' "$work/out")
  [ "$rows" = "$*" ] || fail "$program: tables of $rows rows, not $*"
  # A figure that could not be measured.
  if grep -n -E '^\|.*\| *(n/a|nan|-?inf|\(failed\))[^|]*\|' "$work/out" >&2; then
    fail "$program: a figure is missing (above)"
  fi
  echo "run-benchmarks: $program --brief passes (tables of $rows rows)"
}

check drmtx-bench 10
check drmtx-bench-rigctl 11 3 5 4 4 3
