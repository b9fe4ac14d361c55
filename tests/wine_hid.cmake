# SPDX-License-Identifier: GPL-3.0-or-later
# Windows only: the window on the Windows HID backend under wine, against the transmitter
# emulated by umockdev on the Linux side (tests/wine-hid/). The testbed is a Linux program,
# built for the build machine as a project of its own; it needs umockdev and its wrapper.
if(NOT WIN32)
  return()
endif()
find_program(UMOCKDEV_WRAPPER umockdev-wrapper)
# The build machine's umockdev library, not looked for among this build's (the kit's) packages.
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=PKG_CONFIG_LIBDIR --unset=PKG_CONFIG_SYSROOT_DIR
                        pkg-config --exists umockdev-1.0 RESULT_VARIABLE no_umockdev)
if(NOT UMOCKDEV_WRAPPER OR no_umockdev)
  message(STATUS "umockdev (libumockdev-dev, umockdev-wrapper) not found: the wine HID suite is not built")
  return()
endif()

# Wine's cfgmgr32 cannot list device interfaces: this stand-in goes into the suite's own wine
# prefix only (wine-run.sh, DRMTX_WINE_SYSTEM_DLLS), never into a package.
add_library(cfgmgr32_compat MODULE wine-hid/cfgmgr32_compat.cpp wine-hid/cfgmgr32_compat.def)
target_link_libraries(cfgmgr32_compat PRIVATE setupapi)
target_link_options(cfgmgr32_compat PRIVATE -static-libgcc -static-libstdc++)
set_target_properties(cfgmgr32_compat PROPERTIES OUTPUT_NAME cfgmgr32 PREFIX ""
                      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/wine-hid)

include(ExternalProject)
set(testbed_dir ${CMAKE_CURRENT_BINARY_DIR}/wine-hid-testbed)
# The build machine's compilers and pkg-config, not this build's.
ExternalProject_Add(wine_hid_testbed
  SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/wine-hid
  BINARY_DIR ${testbed_dir}
  CONFIGURE_COMMAND ${CMAKE_COMMAND} -E env --unset=PKG_CONFIG_LIBDIR --unset=PKG_CONFIG_PATH
                    --unset=PKG_CONFIG_SYSROOT_DIR --unset=CC --unset=CXX
                    ${CMAKE_COMMAND} -G Ninja -S <SOURCE_DIR> -B <BINARY_DIR>
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR>
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${testbed_dir}/wine-hid-testbed ${testbed_dir}/libwine_hid_refuse_open.so)

add_executable(test_e2e_wine test_e2e_wine.cpp bytes.h controls.h form_fixture.h)
target_link_libraries(test_e2e_wine PRIVATE drmtx Qt6::Test Qt6::Network PkgConfig::HIDAPI)
# The program itself, for the suite's runs of two copies side by side.
target_compile_definitions(test_e2e_wine PRIVATE MAIN_PROGRAM="$<TARGET_FILE:drm-tx-control>")
add_dependencies(test_e2e_wine wine_hid_testbed cfgmgr32_compat drm-tx-control)
add_test(NAME test_e2e_wine
         COMMAND ${UMOCKDEV_WRAPPER} ${testbed_dir}/wine-hid-testbed ${PROJECT_SOURCE_DIR}/packaging/windows/wine-run.sh
                 ${DRMTX_MINGW_KIT} $<TARGET_FILE:test_e2e_wine>)
# The real windows platform plugin: the regional settings' broadcast reaches real windows only.
# A prefix of its own, made once (with wine's udev HID bus) and kept in the build folder.
set_tests_properties(test_e2e_wine PROPERTIES TIMEOUT 300 ENVIRONMENT
  "QT_QPA_PLATFORM=windows;DRMTX_WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix-hid;DRMTX_WINE_HID=1;DRMTX_WINE_SYSTEM_DLLS=$<TARGET_FILE:cfgmgr32_compat>")
