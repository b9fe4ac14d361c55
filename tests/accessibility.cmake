# SPDX-License-Identifier: GPL-3.0-or-later
# Both windows as a screen reader meets them. Qt passes accessibility events on only through a
# platform's bridge, which the offscreen platform lacks: on Linux the suite runs on xcb, on an
# X server and an accessibility bus of its own; on Windows its events are seen on the windows
# platform (windows.cmake).
if(WIN32)
  drmtx_add_test(test_accessibility test_accessibility.cpp form_fixture.h)
  return()
endif()
set(with_bus sh ${CMAKE_CURRENT_SOURCE_DIR}/with-accessibility-bus.sh)
drmtx_add_test(test_accessibility test_accessibility.cpp form_fixture.h WRAPPER ${with_bus})

# The tree that a screen reader reads, through AT-SPI: the demo's windows, every control that
# takes the focus named, and the status line's change told (announced from Qt 6.8 on).
add_test(NAME check_atspi_tree
  COMMAND ${with_bus} /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/atspi_tree.py
  $<TARGET_FILE:drm-tx-control-demo> ${Qt6_VERSION})
set_tests_properties(check_atspi_tree PROPERTIES TIMEOUT 300)
