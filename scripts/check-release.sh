#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The README's two commands on a fresh Debian of a release, this machine's or another (CI:
# Debian 13 beside its own Debian 12), and the package built there on a second fresh root of it:
#   check-release.sh RELEASE FOLDER [prepare|check]
# prepare: in FOLDER (new or empty) a fresh minimal RELEASE (make_root, scripts/debian-root.sh)
#   with the checked-in tree (git archive HEAD) in /src, where the README's first command runs
#   as a newcomer runs it (an empty home, no display, no locale, only the system's PATH):
#   scripts/setup-debian.sh, then its build (cmake -S . -B build; cmake --build build); and a
#   second fresh root, with systemd, for the package.
# check: in the first root the README's test command (scripts/run-tests.sh), the same way; then
#   the package (cpack -G DEB in that build) is copied to FOLDER, and
#   scripts/check-package-in-root.sh installs it in the second root, runs its units under that
#   release's systemd and starts both programs there. The roots are removed at the end.
# Both, when no step is named. CI runs prepare beside its other steps at a lower priority, and
# check after them. Needs root, debootstrap, git and what check-package-in-root.sh needs.
# DRMTX_JOBS limits the jobs (default: all cores).
set -eu

fail() {
  echo "check-release: $*" >&2
  exit 1
}

[ "$#" -ge 2 ] && [ "$#" -le 3 ] || fail "usage: check-release.sh RELEASE FOLDER [prepare|check]"
release=$1
step=${3:-}
case $step in '' | prepare | check) ;; *) fail "no step $step (prepare or check)" ;; esac
[ "$(id -u)" -eq 0 ] || fail "run me as root: I make Debian roots"
mkdir -p "$2"
folder=$(cd "$2" && pwd)
cd "$(dirname "$0")/.."
jobs=${DRMTX_JOBS:-$(nproc 2>/dev/null || echo 2)}
. scripts/wait-for.sh
. scripts/debian-root.sh
build_root=$folder/build-root
package_root=$folder/package-root
# As a newcomer's shell runs the README's commands, in the copy of the tree.
newcomer() {
  in_root "$build_root" env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/src/.home \
    DRMTX_JOBS="$jobs" sh -c "cd /src && $1"
}
remove_roots() { rm -rf --one-file-system "$build_root" "$package_root"; }

if [ "$step" != check ]; then
  [ -z "$(ls -A "$folder")" ] || fail "$folder is not empty"
  trap 'status=$?; [ "$status" -eq 0 ] || remove_roots' EXIT
  started=$(now)
  make_root "$release" "$build_root" "$folder/build-root.log"
  mkdir -m 0700 "$build_root/src" "$build_root/src/.home"
  git archive --format=tar HEAD | tar -x -C "$build_root/src"
  name=$(. "$build_root/etc/os-release" && echo "$PRETTY_NAME")
  echo "check-release: a fresh $name from $mirror in $(since "$started")"
  started=$(now)
  newcomer 'scripts/setup-debian.sh' >"$folder/setup.log" 2>&1 \
    || { tail -n 30 "$folder/setup.log" >&2; fail "scripts/setup-debian.sh failed on $name"; }
  echo "check-release: scripts/setup-debian.sh on $name in $(since "$started")"
  started=$(now)
  newcomer 'cmake -S . -B build && cmake --build build -j"$DRMTX_JOBS"' >"$folder/build.log" 2>&1 \
    || { tail -n 30 "$folder/build.log" >&2; fail "the README's build failed on $name"; }
  ! grep -n 'warning:' "$folder/build.log" || fail "the build on $name warns (above)"
  echo "check-release: the README's build on $name in $(since "$started")"
  started=$(now)
  make_root "$release" "$package_root" "$folder/package-root.log" systemd,systemd-sysv,dbus,libpam-systemd,libnss-systemd
  echo "check-release: a second fresh $name, with systemd, for the package in $(since "$started")"
  [ "$step" = prepare ] && exit 0
fi

trap remove_roots EXIT
[ -d "$build_root/src/build" ] && [ -d "$package_root" ] || fail "$folder holds no prepared roots (step prepare)"
name=$(. "$build_root/etc/os-release" && echo "$PRETTY_NAME")
started=$(now)
newcomer 'scripts/run-tests.sh' >"$folder/tests.log" 2>&1 \
  || { grep -E 'Failed|\*\*\*|FAIL!|tests passed' "$folder/tests.log" >&2; fail "the README's test command failed on $name ($folder/tests.log)"; }
grep 'tests passed' "$folder/tests.log"
echo "check-release: the README's test command on $name in $(since "$started")"
started=$(now)
newcomer 'cd build && cpack -G DEB' >"$folder/cpack.log" 2>&1 \
  || { tail -n 30 "$folder/cpack.log" >&2; fail "cpack failed on $name"; }
deb=$(ls "$build_root"/src/build/drm-tx-control_*.deb)
cp "$deb" "$folder/"
deb=$folder/$(basename "$deb")
echo "check-release: built $(basename "$deb") in $(since "$started")"
sh scripts/check-package-in-root.sh "$package_root" "$deb"
echo "check-release: passed on $name"
