# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the check scripts. wait_for COMMAND...: polls every 0.1 s, for up to $timeout
# seconds (set by the script), until COMMAND succeeds; fails when it never does. now: the time
# in seconds; since START: the seconds from START (a now) until now, as "12.3 s".
wait_for() {
  tries=$((timeout * 10))
  until "$@"; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.1
  done
}

now() { date +%s.%N; }
since() { awk -v start="$1" -v end="$(now)" 'BEGIN { printf "%.1f s", end - start }'; }
