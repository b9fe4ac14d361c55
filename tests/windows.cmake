# SPDX-License-Identifier: GPL-3.0-or-later
# Windows only: the system's HID backend, and the window suites once more on the real
# "windows" platform plugin (the others run on "offscreen" like everywhere).
if(NOT WIN32)
  return()
endif()

drmtx_add_test(test_windows_backend test_windows_backend.cpp controls.h)
target_link_libraries(test_windows_backend PRIVATE PkgConfig::HIDAPI)

foreach(suite IN ITEMS test_window test_widgets test_shell test_attach test_accessibility)
  add_test(NAME ${suite}_windows_plugin COMMAND ${suite})
  get_test_property(${suite} ENVIRONMENT environment)
  list(TRANSFORM environment REPLACE "^QT_QPA_PLATFORM=.*" "QT_QPA_PLATFORM=windows")
  set_tests_properties(${suite}_windows_plugin PROPERTIES ENVIRONMENT "${environment}" TIMEOUT 300)
endforeach()

# Under wine the offscreen plugin's font database (FreeType over QT_QPA_FONTDIR) takes the
# bitmap-only MS Sans Serif of fonts-wine for an outline font, which fontconfig on Linux does
# not; the scaled-screen case runs on the windows plugin's database instead (which does not
# list MS Sans Serif under wine: its row is skipped there).
set_tests_properties(test_window_font_scaled PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=windows;QT_SCALE_FACTOR=2")

# The system DLLs of the HID backend come from the system folder: the suite runs from a folder
# of its own, beside DLLs planted under the names hid.dll and cfgmgr32.dll (test-only; the
# installer check plants them beside the installed program, too).
set(planted_dir ${CMAKE_CURRENT_BINARY_DIR}/planted)
foreach(name IN ITEMS hid cfgmgr32)
  add_library(planted_${name} MODULE planted_dll.cpp)
  set_target_properties(planted_${name} PROPERTIES OUTPUT_NAME ${name} PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${planted_dir})
endforeach()
drmtx_add_test(test_dll_search test_dll_search.cpp)
set_target_properties(test_dll_search PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${planted_dir})
add_dependencies(test_dll_search planted_hid planted_cfgmgr32)
