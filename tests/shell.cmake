# SPDX-License-Identifier: GPL-3.0-or-later
# The control kinds, the application shell, and the main window as the form description builds it.
drmtx_add_test(test_widgets test_widgets.cpp)
drmtx_add_test(test_shell test_shell.cpp)
# The window at its designed place needs a screen it fits on.
drmtx_add_test(test_window test_window.cpp
  ENV "QT_QPA_PLATFORM=offscreen:configfile=${CMAKE_CURRENT_SOURCE_DIR}/screens/1280x1024.json")
drmtx_add_test(test_window_font test_window_font.cpp)
add_test(NAME test_window_font_scaled COMMAND test_window_font)
set_tests_properties(test_window_font_scaled PROPERTIES TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_SCALE_FACTOR=2")

# Where the window stands, on a large screen and on a small panel (offscreen screens).
drmtx_add_test(test_placement test_placement.cpp
  ENV "QT_QPA_PLATFORM=offscreen:configfile=${CMAKE_CURRENT_SOURCE_DIR}/screens/1280x1024.json")
add_test(NAME test_placement_800x480 COMMAND test_placement windowsOnThisScreen)
set_tests_properties(test_placement_800x480 PROPERTIES TIMEOUT 300
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen:configfile=${CMAKE_CURRENT_SOURCE_DIR}/screens/800x480.json")
