#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the fuzzers with clang (AddressSanitizer and UndefinedBehaviorSanitizer on) and runs
# each one for a bounded time, starting from a copy of its committed corpus in fuzz/corpus/
# (the committed corpus is never grown here). A crash, a leak or a mismatch fails the script.
#   FUZZ_SECONDS   core time per fuzzer (default 60)
#   BUILD_ROOT     where the build folder build-fuzz goes (default: the source tree)
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
seconds=${FUZZ_SECONDS:-60}
build=${BUILD_ROOT:-$src}/build-fuzz
jobs=$(nproc 2>/dev/null || echo 2)

cmake --preset fuzz -B "$build" >/dev/null # clang, the sanitizers, the fuzzers: CMakePresets.json
cmake --build "$build" -j"$jobs" --target fuzz_entry fuzz_status fuzz_rigctl fuzz_descriptor

export QT_QPA_PLATFORM=offscreen
export LSAN_OPTIONS="suppressions=$src/scripts/sanitizers/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# fuzzer and the longest input it takes: an entry box of 8 characters, a 64-byte report,
# a few lines of a client (longer than one line may be), a report descriptor (the kernel's
# largest). The fuzzers run side by side; with
# fewer cores than fuzzers each runs longer, so that each still gets $seconds of a core.
fuzzers="fuzz_entry:8 fuzz_status:64 fuzz_rigctl:4096 fuzz_descriptor:4096"
count=$(echo $fuzzers | wc -w)
cores=$(nproc 2>/dev/null || echo 1)
[ "$cores" -lt "$count" ] || cores=$count
wall=$(((seconds * count + cores - 1) / cores))
echo "== $count fuzzers side by side on $cores cores: ${wall}s each (${seconds}s of a core each)"
for fuzzer in $fuzzers; do
  name=${fuzzer%%:*}
  maxlen=${fuzzer##*:}
  mkdir -p "$work/$name/corpus" "$work/$name/artifacts"
  cp "$src/fuzz/corpus/$name/"* "$work/$name/corpus/"
  (
    rc=0
    "$build/fuzz/$name" -max_len="$maxlen" -max_total_time="$wall" -print_final_stats=1 \
      -artifact_prefix="$work/$name/artifacts/" "$work/$name/corpus" >"$work/$name/log" 2>&1 || rc=$?
    echo "$rc" >"$work/$name/status"
  ) &
done
wait

status=0
for fuzzer in $fuzzers; do
  name=${fuzzer%%:*}
  log=$work/$name/log
  if [ "$(cat "$work/$name/status")" = 0 ]; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "$name: passed, ${runs:-?} executions"
  else
    status=1
    echo "$name: FAILED"
    tail -n 60 "$log"
    for artifact in "$work/$name/artifacts/"*; do
      [ -e "$artifact" ] || continue
      echo "input that failed ($artifact), as hex:"
      od -An -tx1 "$artifact"
    done
  fi
done
exit $status
