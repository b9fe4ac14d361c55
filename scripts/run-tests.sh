#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the project and runs every test suite. DRMTX_JOBS limits the jobs (default: all cores).
set -eu
cd "$(dirname "$0")/.."
jobs=${DRMTX_JOBS:-$(nproc 2>/dev/null || echo 2)}
cmake --preset default >/dev/null # build/, see CMakePresets.json
cmake --build --preset default -j"$jobs"
ctest --preset default -j"$jobs"
