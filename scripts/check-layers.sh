#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Fails when a source file includes a layer above its own. The layers, top down:
#   entry (main() of each program) -> app -> remote -> link -> platform
# and demo/ (the simulated transmitter) stands on link and platform only. Within
# platform/hid, only the controller includes the controller.
set -eu
cd "$(dirname "$0")/.."
status=0
check() { # layer, the layers it may include
  layer=$1
  shift
  allowed=$(printf '%s|' "$@")
  for file in $(find "$layer" -name "*.cpp" -o -name "*.h" | sort); do
    case $file in app/entry.cpp | demo/demo_main.cpp) continue ;; esac
    bad=$(grep -n -E '^#include "[a-z_]+/' "$file" | grep -v -E "^[0-9]+:#include \"(${allowed%|})/" || true)
    if [ -n "$bad" ]; then
      echo "$file includes beyond $layer's reach ($*):"
      echo "$bad"
      status=1
    fi
  done
}
check platform platform
check link link platform
check remote remote link platform
check app app remote link platform
check demo demo link platform
# Inside the HID layer the controller stands on its devices and their readers: they tell it of
# themselves through HidDeviceListener and include nothing of it.
for file in $(find platform/hid -name "*.cpp" -o -name "*.h" | grep -v '^platform/hid/controller\.' | sort); do
  if grep -n '^#include "platform/hid/controller.h"' "$file"; then
    echo "$file includes the controller that stands on it"
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "check-layers: passed"
exit "$status"
