# SPDX-License-Identifier: GPL-3.0-or-later
# The program served with nobody at its window: what it tells on standard output, driven by a
# program on a simulated transmitter whose cable is pulled and plugged through standard input.
if(WIN32)
  return()
endif()
add_executable(drmtx-scripted-demo scripted_demo.cpp)
target_link_libraries(drmtx-scripted-demo PRIVATE drmtx)
drmtx_add_test(test_status_lines test_status_lines.cpp)
target_compile_definitions(test_status_lines PRIVATE SCRIPTED_DEMO="$<TARGET_FILE:drmtx-scripted-demo>")
add_dependencies(test_status_lines drmtx-scripted-demo)

# The service's unit files, as the build made them, pass systemd-analyze verify, and rate no
# wider than their bounds in systemd-analyze security.
find_program(SYSTEMD_ANALYZE systemd-analyze)
if(NOT SYSTEMD_ANALYZE)
  message(STATUS "systemd-analyze not found: the unit files are not checked")
  return()
endif()
add_test(NAME check_units COMMAND sh ${PROJECT_SOURCE_DIR}/scripts/check-units.sh
         --program $<TARGET_FILE:drm-tx-control>
         ${PROJECT_BINARY_DIR}/packaging/user/drm-tx-control-rigctld.service
         ${PROJECT_BINARY_DIR}/packaging/system/drm-tx-control-rigctld.service
         ${PROJECT_BINARY_DIR}/packaging/user/drm-tx-control-rigctld@.service
         ${PROJECT_BINARY_DIR}/packaging/system/drm-tx-control-rigctld@.service)
add_test(NAME check_unit_security COMMAND sh ${PROJECT_SOURCE_DIR}/scripts/check-unit-security.sh
         ${PROJECT_BINARY_DIR}/packaging/user/drm-tx-control-rigctld.service
         ${PROJECT_BINARY_DIR}/packaging/system/drm-tx-control-rigctld.service
         ${PROJECT_BINARY_DIR}/packaging/user/drm-tx-control-rigctld@.service
         ${PROJECT_BINARY_DIR}/packaging/system/drm-tx-control-rigctld@.service)
