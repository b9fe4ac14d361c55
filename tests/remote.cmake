# SPDX-License-Identifier: GPL-3.0-or-later
# Remote control over the rigctld protocol: the parser alone, the server in front of the
# window on a simulated transmitter, and Hamlib's own clients against it.
drmtx_add_test(test_rigctl_protocol test_rigctl_protocol.cpp)
drmtx_add_test(test_remote_options test_remote_options.cpp)
drmtx_add_test(test_rigctl_server test_rigctl_server.cpp form_fixture.h rigctl_client.h)
drmtx_add_test(test_rigctl_clients test_rigctl_clients.cpp form_fixture.h no_display.h rigctl_client.h hamlib_client.py)
target_compile_definitions(test_rigctl_clients PRIVATE
  HAMLIB_CLIENT_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/hamlib_client.py"
  MAIN_PROGRAM="$<TARGET_FILE:drm-tx-control>"
  DEMO_PROGRAM="$<TARGET_FILE:drm-tx-control-demo>"
  DRMTX_VERSION="${PROJECT_VERSION}")
add_dependencies(test_rigctl_clients drm-tx-control drm-tx-control-demo)
