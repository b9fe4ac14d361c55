# SPDX-License-Identifier: GPL-3.0-or-later
# The dependencies between the code's layers run one way (scripts/check-layers.sh).
if(NOT WIN32)
  add_test(NAME check_layers COMMAND sh ${PROJECT_SOURCE_DIR}/scripts/check-layers.sh)
endif()

# The architecture picture is made from its text source as it stands.
find_program(DOT_PROGRAM dot)
if(NOT WIN32 AND DOT_PROGRAM)
  add_test(NAME check_architecture_picture COMMAND sh ${PROJECT_SOURCE_DIR}/scripts/check-architecture-picture.sh)
endif()
