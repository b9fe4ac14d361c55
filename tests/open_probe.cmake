# SPDX-License-Identifier: GPL-3.0-or-later
# Windows only: why the HID backend's own open of a device interface fails.
if(NOT WIN32)
  return()
endif()
drmtx_add_test(test_open_probe test_open_probe.cpp)
