#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the README's test command, scripts/run-tests.sh, as a newcomer's machine runs it: in a
# copy of the checked-in tree (git archive HEAD: what is not committed is not in it), with an
# empty home, no display, no runtime folder, no locale and only the system's PATH.
#   run-tests-fresh.sh FOLDER   the copy goes to FOLDER (new or empty); its build stays there
# Fails at once when something of the project is installed (a program on that PATH, the
# manual page): it would hide what a newcomer meets. The udev rule that scripts/setup-debian.sh
# installs is hidden from the tests when run as root (in a mount namespace of their own, where
# /etc/udev/rules.d is an empty folder); otherwise it is only told. DRMTX_JOBS is passed on.
set -eu
cd "$(dirname "$0")/.."

fail() {
  echo "run-tests-fresh: $*" >&2
  exit 1
}

[ "$#" -eq 1 ] || fail "usage: run-tests-fresh.sh FOLDER"
copy=$1
mkdir -p "$copy"
[ -z "$(ls -A "$copy")" ] || fail "$copy is not empty"
copy=$(cd "$copy" && pwd)

path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
for program in drm-tx-control drm-tx-control-demo; do
  found=$(PATH=$path command -v "$program" 2>/dev/null) \
    && fail "$program is installed ($found): remove it first (apt-get remove -y drm-tx-control)"
done
if command -v man >/dev/null 2>&1 && page=$(man -w drm-tx-control 2>/dev/null); then
  fail "the manual page is installed ($page): remove it first (apt-get remove -y drm-tx-control)"
fi

git archive --format=tar HEAD | tar -x -C "$copy"
mkdir -m 0700 "$copy/.home"
set -- env -i PATH="$path" HOME="$copy/.home" ${DRMTX_JOBS:+DRMTX_JOBS="$DRMTX_JOBS"} "$copy/scripts/run-tests.sh"

rule=/etc/udev/rules.d/70-drm-tx-control.rules
if [ -e "$rule" ]; then
  if [ "$(id -u)" -eq 0 ] && unshare --mount --propagation private true 2>/dev/null; then
    echo "run-tests-fresh: $rule hidden from the tests"
    set -- unshare --mount --propagation private sh -c \
      'mount -t tmpfs -o size=1m,mode=0755 none /etc/udev/rules.d && exec "$@"' sh "$@"
  else
    echo "run-tests-fresh: $rule is installed (the tests do not read it; as root it would be hidden)"
  fi
fi
echo "run-tests-fresh: $* (in $copy)"
"$@"
