#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what building, running and testing need on Debian 12 or 13 (or Ubuntu), the locales
# that the test suites run under, and the udev rule that lets the logged-in user reach the
# transmitter. Asks for sudo when not root.
set -eu
cd "$(dirname "$0")/.."
if [ "$(id -u)" -ne 0 ]; then
  exec sudo "$0" "$@"
fi

export DEBIAN_FRONTEND=noninteractive
# Waits for the package manager when something else (an unattended upgrade) holds it.
apt="apt-get -o DPkg::Lock::Timeout=600"
$apt update -qq

# The same names on every release, a group a line. systemd for its systemd-analyze, which
# checks the service's unit files.
packages="
  build-essential cmake pkg-config file dpkg-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev libhidapi-dev libudev-dev
  fonts-dejavu-core fonts-wine fontconfig locales
  umockdev libumockdev-dev xvfb xauth x11-utils python3-xlib
  at-spi2-core gir1.2-atspi-2.0 python3-gi dbus-daemon libxcb-cursor0
  clang clang-format
  libhamlib-utils python3-hamlib graphviz systemd
"
# A name that differs between releases, taken from what apt knows here: the sanitizers'
# runtime that matches the clang that the package clang stands for (clang-14 on Debian 12,
# clang-19 on Debian 13).
llvm=$(apt-cache depends clang 2>/dev/null | sed -n 's/^ *Depends: clang-\([0-9][0-9]*\)$/\1/p' | head -n 1)
[ -n "$llvm" ] || { echo "setup-debian: apt knows no clang-NN that the package clang depends on" >&2; exit 1; }
packages="$packages libclang-rt-$llvm-dev"
# shellcheck disable=SC2086 # a list of package names
$apt install -y -qq --no-install-recommends $packages >/dev/null

# The locales that the test suites set (LC_ALL=de_DE.UTF-8, en_US.UTF-8): a fresh system has
# only C.UTF-8, and Qt 6.8 warns on stderr about a locale that is not there. Listed in
# /etc/locale.gen too, so that the next locale-gen keeps them.
for name in de_DE en_US; do
  if [ -f /etc/locale.gen ] && ! grep -qx "$name.UTF-8 UTF-8" /etc/locale.gen; then
    sed -i "s/^# *$name.UTF-8 UTF-8\$/$name.UTF-8 UTF-8/" /etc/locale.gen
    grep -qx "$name.UTF-8 UTF-8" /etc/locale.gen || echo "$name.UTF-8 UTF-8" >>/etc/locale.gen
  fi
  locale -a | grep -qx "$name.utf8" || localedef -i "$name" -c -f UTF-8 "$name.UTF-8"
done

# Without this rule a hidraw node belongs to root, and nothing would reach the transmitter.
rule=udev/70-drm-tx-control.rules
if [ -f "$rule" ] && [ -d /etc/udev/rules.d ]; then
  install -m 0644 "$rule" /etc/udev/rules.d/
  if command -v udevadm >/dev/null 2>&1; then
    udevadm control --reload-rules 2>/dev/null || true
    udevadm trigger --subsystem-match=hidraw --action=change 2>/dev/null || true
  fi
fi
echo "setup done"
