# SPDX-License-Identifier: GPL-3.0-or-later
# The log's queue in front of a stream, and the program whatever its standard output and error
# are (Unix: pipes and descriptors as a shell hands them over).
if(WIN32)
  return()
endif()
drmtx_add_test(test_log test_log.cpp)
target_compile_definitions(test_log PRIVATE MAIN_PROGRAM="$<TARGET_FILE:drm-tx-control>"
  DEMO_PROGRAM="$<TARGET_FILE:drm-tx-control-demo>")
add_dependencies(test_log drm-tx-control drm-tx-control-demo)
