#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Windows (x86_64) programs on Debian 12, tests them under wine and packages them.
#
#   scripts/build-windows.sh            everything: packages, kit, build, suites, packages, check
#   DRMTX_JOBS=8 scripts/build-windows.sh   the same with 8 build jobs (default: nproc)
#   DRMTX_WINDOWS_UNTIL=packages|kit scripts/build-windows.sh   only up to that step (CI
#                                       installs the packages first, then builds the kit beside
#                                       the Linux steps)
#
# 1. installs the mingw-w64 cross toolchain, wine, nsis, ninja and umockdev from Debian's
#    packages (only what is missing; through sudo when not run as root: the one step that
#    needs root);
# 2. builds a small Qt (qtbase, shared, with Network and Test) and hidapi's Windows backend
#    from Debian's own source packages into a kit under $DRMTX_KIT_ROOT, once: a kit whose
#    stamp names this script's kit recipe is reused as it is. The source packages come through
#    source entries made from the machine's own package sources, kept in the kit's work folder
#    for the while (nothing in /etc/apt changes);
# 3. configures and builds this project in build-windows/ with cmake/mingw-w64-x86_64.cmake;
# 4. runs the test suites under wine (packaging/windows/wine-run.sh is CTest's emulator), the
#    end-to-end suite on the transmitter emulated by umockdev among them, the stress suite with
#    fewer cycles (DRMTX_STRESS_CYCLES, default 2000);
# 5. makes the NSIS installer and the portable ZIP, and checks the installer under wine.
# Everything but the packages belongs to the user who runs it: build-windows/, the wine
# prefixes in it and the kit. $DRMTX_KIT_ROOT defaults to /var/cache/drm-tx-control where that
# holds the kit already or can be written, else to ~/.cache/drm-tx-control.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
jobs=${DRMTX_JOBS:-$(nproc 2>/dev/null || echo 2)}
# Bump when anything below changes what goes into the kit: a kit of another recipe is rebuilt.
kit_recipe=4
export DEBIAN_FRONTEND=noninteractive
apt="apt-get -o DPkg::Lock::Timeout=600"

step() { printf '\n=== %s (%s)\n' "$1" "$(date -u +%H:%M:%S)"; }
as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  else
    sudo DEBIAN_FRONTEND=noninteractive "$@"
  fi
}

step "packages"
packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
          ninja-build cmake pkg-config dpkg-dev g++ wine wine64 nsis
          qt6-base-dev qt6-base-dev-tools fonts-wine fonts-dejavu-core umockdev libumockdev-dev
          xvfb xauth x11-utils imagemagick unzip)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null | grep -qx installed || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing ${missing[*]}"
  as_root $apt update -qq
  as_root $apt install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
[ "${DRMTX_WINDOWS_UNTIL:-}" = packages ] && exit 0

# The kit must be built by the same Qt version as the host tools it uses (moc, uic, rcc).
qt_version=$(dpkg-query -W -f='${Version}' qt6-base-dev | sed 's/[+~-].*//')
kit_name=mingw-kit-qt$qt_version-r$kit_recipe
stamp="drm-tx-control mingw kit recipe $kit_recipe, qtbase $qt_version"
if [ -n "${DRMTX_KIT_ROOT:-}" ]; then
  kit_root=$DRMTX_KIT_ROOT
elif [ "$(cat "/var/cache/drm-tx-control/$kit_name/stamp" 2>/dev/null)" = "$stamp" ] ||
  { mkdir -p /var/cache/drm-tx-control 2>/dev/null && [ -w /var/cache/drm-tx-control ]; }; then
  kit_root=/var/cache/drm-tx-control
else
  kit_root=${XDG_CACHE_HOME:-$HOME/.cache}/drm-tx-control
fi
kit=$kit_root/$kit_name

# apt on source entries made from the machine's own binary entries, in a folder of its own
# ($1): its lists and caches stay there, /etc/apt is not touched and no root is needed.
source_apt() {
  local dir=$1
  shift
  if [ ! -d "$dir/sources.list.d" ]; then
    mkdir -p "$dir/sources.list.d" "$dir/lists/partial" "$dir/cache/archives/partial"
    local f
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -e "$f" ] || continue
      # deb822: every stanza that has "Types: deb" gets a twin stanza of type deb-src.
      awk 'BEGIN { RS = ""; ORS = "\n\n" }
           /(^|\n)Types:[^\n]*[ \t]deb([ \t]|\n|$)/ {
             sub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print }' "$f"
    done >"$dir/sources.list.d/machine.sources"
    # One-line entries: every "deb" line gets its "deb-src" twin.
    { cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null || true; } |
      sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' >"$dir/sources.list.d/machine.list"
    source_apt "$dir" update -qq
  fi
  apt-get -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$dir/sources.list.d" \
    -o Dir::State::Lists="$dir/lists" -o Dir::Cache="$dir/cache" "$@"
}

build_kit() {
  step "kit: sources"
  local work=$kit_root/work
  rm -rf "$work" "$kit"
  mkdir -p "$work" "$kit"
  # Qt bakes the path of its toolchain file into the kit: the kit keeps its own copy.
  cp cmake/mingw-w64-x86_64.cmake "$kit/toolchain.cmake"
  (cd "$work" && source_apt "$work/apt" source -qq qt6-base="$(dpkg-query -W -f='${Version}' qt6-base-dev)" hidapi >/dev/null 2>&1 ||
     source_apt "$work/apt" source -qq qt6-base hidapi >/dev/null)
  local qtsrc hidsrc
  qtsrc=$(find "$work" -maxdepth 1 -type d -name 'qt6-base-*' | head -n1)
  hidsrc=$(find "$work" -maxdepth 1 -type d -name 'hidapi-*' | head -n1)

  # The source folder's path stays out of the kit's binaries (their messages name files).
  local map="-ffile-prefix-map=$work/="

  step "kit: hidapi"
  cmake -S "$hidsrc" -B "$work/hidapi-build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS="$map" \
    -DCMAKE_TOOLCHAIN_FILE="$kit/toolchain.cmake" -DCMAKE_INSTALL_PREFIX="$kit/hidapi" \
    -DBUILD_SHARED_LIBS=OFF >/dev/null
  cmake --build "$work/hidapi-build" -j"$jobs" >/dev/null
  cmake --install "$work/hidapi-build" >/dev/null

  step "kit: qtbase $qt_version (Core, Gui, Widgets, Network, Test; windows and offscreen)"
  # Only what the programs and their tests use. OpenGL is off altogether: with INPUT_opengl
  # left alone, dynamic GL would stay on without the OpenGL code it needs. Direct2D stays on
  # (the windows plugin's DirectWrite font database comes with it); Debian's source has no
  # wintab, so tablet events are off. No image format plugins (PNG, for the icon, is built
  # in), no PDF, Markdown, ODF or movies.
  local off=(dbus sql xml concurrent printsupport opengl dynamicgl vulkan tabletevent
             pkg_config icu zstd direct2d1_1 openssl ssl schannel sctp networklistmanager
             gif ico jpeg tuiotouch pdf movie textmarkdownreader textmarkdownwriter textodfwriter
             system_zlib system_pcre2 system_freetype system_harfbuzz system_png system_jpeg
             system_doubleconversion)
  # Nor what no program or test uses. Core: no MIME database, XML streams, shared memory,
  # time zones, date parsing, other calendars, file watching. Gui: no style sheets, session
  # management, tray icon, file system model, undo, QPicture, "What's This?". Network: TCP
  # only (no HTTP, proxies, UDP, DNS look-ups, local sockets, domain lists). Widgets: what
  # the window is made of and what the windowsvista style needs to build (it takes spin
  # boxes, item views, tabs, text edits and the input dialog for granted); no splitters,
  # graphics view, MDI, dock widgets, date or calendar widgets, and of the standard dialogs
  # only the message box and the input dialog. Accessibility stays: operators may use a
  # screen reader.
  off+=(mimetype mimetype_database xmlstream xmlstreamreader xmlstreamwriter sharedmemory
        systemsemaphore timezone datetimeparser jalalicalendar hijricalendar islamiccivilcalendar
        transposeproxymodel concatenatetablesproxymodel filesystemwatcher
        cssparser style_stylesheet sessionmanager systemtrayicon filesystemmodel undocommand
        undostack undogroup picture whatsthis raster_fp imageformat_ppm imageformat_xbm
        imageio_text_loading
        http networkdiskcache networkproxy socks5 udpsocket dnslookup localserver gssapi sspi
        system_proxies libproxy topleveldomain publicsuffix_qt dtls ocsp brotli
        treewidget listwidget tablewidget columnview datawidgetmapper commandlinkbutton
        datetimeedit calendarwidget textbrowser syntaxhighlighter splashscreen splitter
        lcdnumber fontcombobox toolbox dockwidget mdiarea progressbar dial
        scroller graphicsview graphicseffect rubberband keysequenceedit colordialog filedialog
        fscompleter fontdialog progressdialog errormessage wizard undoview
        itemmodeltester)
  local flags=() f
  for f in "${off[@]}"; do flags+=("-DFEATURE_$f=OFF"); done
  # Nor the parts that no feature turns off: the minimal platform plugin and the support
  # libraries of the framebuffer plugins, the certificate-only TLS plugin (there is no TLS)
  # and HarfBuzz's font subsetter (Qt subsets fonts itself, for PDF only).
  sed -i '/add_subdirectory(minimal)/d' "$qtsrc/src/plugins/platforms/CMakeLists.txt"
  sed -i '/add_subdirectory(devicediscovery)/d; /add_subdirectory(fbconvenience)/d' \
    "$qtsrc/src/platformsupport/CMakeLists.txt"
  sed -i '/add_subdirectory(certonly)/d' "$qtsrc/src/plugins/tls/CMakeLists.txt"
  sed -i '/src\/hb-subset[-a-z0-9]*\.cc/d' "$qtsrc/src/3rdparty/harfbuzz-ng/CMakeLists.txt"
  # -O2 throughout, as Debian builds Qt: Qt's own choice of -O3 for Core and Gui costs a tenth
  # more compile time there. Precompiled headers stay on: without them Core takes twice as long.
  cmake -S "$qtsrc" -B "$work/qt-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DQT_USE_DEFAULT_CMAKE_OPTIMIZATION_FLAGS=ON \
    -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DCMAKE_C_FLAGS="$map" -DCMAKE_CXX_FLAGS="$map" \
    -DCMAKE_TOOLCHAIN_FILE="$kit/toolchain.cmake" -DCMAKE_INSTALL_PREFIX="$kit/qt" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DQT_QMAKE_TARGET_MKSPEC=win32-g++ -DBUILD_SHARED_LIBS=ON \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DINPUT_opengl=no -DFEATURE_network=ON -DFEATURE_testlib=ON -DFEATURE_widgets=ON \
    "${flags[@]}" >"$work/qt-configure.log" 2>&1 || { tail -n 60 "$work/qt-configure.log"; exit 1; }
  local TIMEFORMAT='qtbase build: %0R s, CPU %0U s user + %0S s system'
  time cmake --build "$work/qt-build" -j"$jobs" >"$work/qt-build.log" 2>&1 ||
    { grep -B5 -A20 -m3 'FAILED\|error:' "$work/qt-build.log" | head -n 120; exit 1; }
  cmake --install "$work/qt-build" >/dev/null
  rm -rf "$work"
  echo "$stamp" >"$kit/stamp"
}

if [ "$(cat "$kit/stamp" 2>/dev/null)" = "$stamp" ]; then
  step "kit: $kit is there"
else
  build_kit
fi
du -sh "$kit"

[ "${DRMTX_WINDOWS_UNTIL:-}" = kit ] && exit 0

step "build"
build=$src/build-windows
export DRMTX_MINGW_KIT=$kit
# A build made on another kit starts afresh: its cache still points into that kit.
if [ -f "$build/CMakeCache.txt" ] && ! grep -q "^DRMTX_MINGW_KIT:[A-Z]*=$kit\$" "$build/CMakeCache.txt"; then
  rm -rf "$build"
fi
cmake --preset windows >/dev/null # the kit from DRMTX_MINGW_KIT, into build-windows/
cmake --build --preset windows -j"$jobs"

step "suites under wine"
# One after the other: suites in one wine prefix at the same time can see each other's locale.
# The stress suite runs a fifth of its plug cycles, as under the sanitizers: under wine the
# full count takes four minutes, and the native run does it whole.
DRMTX_STRESS_CYCLES=${DRMTX_STRESS_CYCLES:-2000} ctest --preset windows

step "packages"
(cd "$build" && cpack >/dev/null)
ls -l "$build"/drm-tx-control-*-win64.{exe,zip}

step "installer check"
packaging/windows/check-installer.sh "$build"
