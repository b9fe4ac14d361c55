# SPDX-License-Identifier: GPL-3.0-or-later
# Cross-build for 64-bit Windows with Debian's mingw-w64 (the posix thread model, which Qt
# needs for std::thread). Used for the Qt kit and hidapi as well as for this project.
#
# DRMTX_MINGW_KIT names the folder that holds the cross-built Qt (qt/) and hidapi (hidapi/);
# scripts/build-windows.sh passes it. It is read from the environment as well, because CMake
# runs this file again for every try_compile without the cache.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(DRMTX_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${DRMTX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DRMTX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${DRMTX_MINGW_TRIPLE}-windres)

if(DEFINED DRMTX_MINGW_KIT)
  set(ENV{DRMTX_MINGW_KIT} "${DRMTX_MINGW_KIT}")
elseif(DEFINED ENV{DRMTX_MINGW_KIT})
  set(DRMTX_MINGW_KIT "$ENV{DRMTX_MINGW_KIT}")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${DRMTX_MINGW_TRIPLE})
if(DRMTX_MINGW_KIT)
  list(APPEND CMAKE_FIND_ROOT_PATH ${DRMTX_MINGW_KIT}/qt ${DRMTX_MINGW_KIT}/hidapi)
  list(APPEND CMAKE_PREFIX_PATH ${DRMTX_MINGW_KIT}/qt ${DRMTX_MINGW_KIT}/hidapi)
  # pkg-config sees the Windows hidapi only: the host's hidapi-hidraw and umockdev are not for
  # this build (and would be found again on every CMake re-run otherwise).
  set(ENV{PKG_CONFIG_LIBDIR} "${DRMTX_MINGW_KIT}/hidapi/lib/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Qt's code generators (moc, uic, rcc) are the host's, from Debian's Qt of the same version.
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)

# CTest runs the Windows programs under wine (this file's copy in the kit has no wrapper).
set(DRMTX_WINE_RUN ${CMAKE_CURRENT_LIST_DIR}/../packaging/windows/wine-run.sh)
if(DRMTX_MINGW_KIT AND EXISTS ${DRMTX_WINE_RUN})
  set(CMAKE_CROSSCOMPILING_EMULATOR ${DRMTX_WINE_RUN} ${DRMTX_MINGW_KIT})
endif()
