#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds and tests under the sanitizers:
#   build-asan  AddressSanitizer + UndefinedBehaviorSanitizer (leaks included): every suite;
#   build-tsan  ThreadSanitizer: the suites of the HID layer, its reader thread and hand-over,
#               and of the log, whose writers are threads of their own.
# The stress suite runs a smaller number of cycles here (DRMTX_STRESS_CYCLES, default 2000);
# the normal test run does the full count.
#   BUILD_ROOT  where the two build folders go (default: the source tree)
# The settings of the two builds are the presets asan and tsan (CMakePresets.json).
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
root=${BUILD_ROOT:-$src}
jobs=$(nproc 2>/dev/null || echo 2)
supp=$src/scripts/sanitizers

export QT_QPA_PLATFORM=offscreen
export DRMTX_STRESS_CYCLES=${DRMTX_STRESS_CYCLES:-2000}
# verify_asan_link_order=0: the emulated-device suites run under umockdev's preload library,
# which comes before the sanitizer's runtime.
export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:verify_asan_link_order=0"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp"

hid_suites='^(test_hid_layer|test_attach|test_link|test_stress|test_log)$'

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
cmake --preset asan -B "$root/build-asan" >/dev/null
cmake --build "$root/build-asan" -j"$jobs"
ctest --test-dir "$root/build-asan" --output-on-failure -j"$jobs"

echo "== ThreadSanitizer"
cmake --preset tsan -B "$root/build-tsan" >/dev/null
cmake --build "$root/build-tsan" -j"$jobs" --target test_hid_layer test_attach test_link test_stress test_log
ctest --test-dir "$root/build-tsan" --output-on-failure -j"$jobs" -R "$hid_suites"
