# SPDX-License-Identifier: GPL-3.0-or-later
# Suites that run the system's HID backend against devices emulated by umockdev. They need
# the umockdev library and its preload wrapper; without them they are left out. Linux only.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()
pkg_check_modules(UMOCKDEV IMPORTED_TARGET umockdev-1.0)
find_program(UMOCKDEV_WRAPPER umockdev-wrapper)

if(NOT UMOCKDEV_FOUND OR NOT UMOCKDEV_WRAPPER)
  message(STATUS "umockdev not found: the emulated-device suites are not built")
  return()
endif()

add_library(umockdev_transmitter STATIC umockdev_transmitter.h umockdev_transmitter.cpp)
target_include_directories(umockdev_transmitter PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(umockdev_transmitter PUBLIC PkgConfig::UMOCKDEV ${CMAKE_DL_LIBS})

# drmtx_add_umockdev_test(NAME source...): a QtTest suite run under umockdev-wrapper.
# The fixture's open() has to be found before the preload library's, so it is exported.
function(drmtx_add_umockdev_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE drmtx umockdev_transmitter Qt6::Test)
  target_link_options(${name} PRIVATE "LINKER:--export-dynamic-symbol=open"
                      "LINKER:--export-dynamic-symbol=open64")
  add_test(NAME ${name} COMMAND ${UMOCKDEV_WRAPPER} $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 300)
endfunction()

drmtx_add_umockdev_test(test_hidapi_backend test_hidapi_backend.cpp)
drmtx_add_umockdev_test(test_e2e_hidapi test_e2e_hidapi.cpp form_fixture.h no_display.h rigctl_client.h)
set_property(TEST test_e2e_hidapi APPEND PROPERTY ENVIRONMENT LC_ALL=de_DE.UTF-8) # "1840,00"
# The program itself runs against the testbed too.
target_compile_definitions(test_e2e_hidapi PRIVATE MAIN_PROGRAM="$<TARGET_FILE:drm-tx-control>")
add_dependencies(test_e2e_hidapi drm-tx-control)
