#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what building, running and testing need on Debian 12 (or Ubuntu), and the udev
# rule that lets the logged-in user reach the transmitter. Asks for sudo when not root.
set -eu
cd "$(dirname "$0")/.."
if [ "$(id -u)" -ne 0 ]; then
  exec sudo "$0" "$@"
fi

export DEBIAN_FRONTEND=noninteractive
# Waits for the package manager when something else (an unattended upgrade) holds it.
apt="apt-get -o DPkg::Lock::Timeout=600"
$apt update -qq
# systemd for its systemd-analyze, which checks the service's unit files.
$apt install -y -qq --no-install-recommends \
  build-essential cmake pkg-config file dpkg-dev \
  qt6-base-dev qt6-base-dev-tools libgl-dev libhidapi-dev libudev-dev \
  fonts-dejavu-core fonts-wine fontconfig \
  umockdev libumockdev-dev xvfb xauth x11-utils python3-xlib \
  at-spi2-core gir1.2-atspi-2.0 python3-gi dbus-daemon libxcb-cursor0 \
  clang libclang-rt-14-dev clang-format \
  libhamlib-utils python3-hamlib graphviz systemd >/dev/null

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
