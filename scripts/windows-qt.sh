#!/usr/bin/env bash
# Builds Qt 6.4.2 for 64-bit Windows with MinGW-w64 (cmake/mingw-w64.cmake), from Debian's own Qt
# sources, and prints the folder it is installed in. Only what the window needs: Core, Gui,
# Widgets and Network (for the network lines: a TCP port for an emulator, a board on a serial
# server), static, with the Windows platform plugin; the program drives COM ports through
# Windows' own calls, so Qt SerialPort is not needed. Built once per machine into
#   ${XDG_CACHE_HOME:-~/.cache}/vorlane/qt-6.4.2-mingw-w64     (or $VORLANE_QT_CACHE)
# and reused for as long as the version, the options and the compiler are the same: the folder
# keeps them in its stamp file, written last, so a build that stopped half way is started anew.
# Needs the windows set of packages (scripts/setup.sh windows), which scripts/windows.sh
# installs. Runs at the lowest priority, on VORLANE_QT_JOBS processors: by default all of them, up
# to 8 (a compiler of Qt's largest files takes about 1 GiB, so 8 stay well inside the machine's
# memory), as this build is most of a cold CI run.
set -euo pipefail
project=$(cd "$(dirname "$0")/.." && pwd)

qt_version=6.4.2
cache_root=${XDG_CACHE_HOME:-$HOME/.cache}/vorlane
prefix=${VORLANE_QT_CACHE:-$cache_root/qt-$qt_version-mingw-w64}
cores=$(nproc 2>/dev/null || echo 2)
jobs=${VORLANE_QT_JOBS:-$((cores < 8 ? cores : 8))}

# Static libraries: the program is then one .exe with Qt, its platform plugin and the MinGW
# runtime inside it, which a bare Windows starts as it is. Everything the window does not use
# is left out; SQL, the tablet support and IAccessible2 also need sources Debian removed.
qt_options=(
  -DBUILD_SHARED_LIBS=OFF
  -DCMAKE_BUILD_TYPE=Release
  -DQT_BUILD_EXAMPLES=OFF
  -DQT_BUILD_TESTS=OFF
  -DQT_BUILD_BENCHMARKS=OFF
  -DFEATURE_opengl=OFF
  -DFEATURE_vulkan=OFF
  -DFEATURE_sql=OFF
  -DFEATURE_ssl=OFF
  -DFEATURE_schannel=OFF
  -DFEATURE_openssl=OFF
  -DFEATURE_dbus=OFF
  -DFEATURE_printsupport=OFF
  -DFEATURE_testlib=OFF
  -DFEATURE_concurrent=OFF
  -DFEATURE_xml=OFF
  -DFEATURE_tabletevent=OFF
  -DFEATURE_zstd=OFF
  -DFEATURE_jpeg=OFF
  -DFEATURE_gif=OFF
  -DFEATURE_pdf=OFF
)

compiler=x86_64-w64-mingw32-g++-posix
stamp_text=$(
  printf 'qt %s\n' "$qt_version"
  printf '%s\n' "${qt_options[@]}"
  "$compiler" --version | head -n 1
)
stamp="$prefix/vorlane-qt.stamp"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$stamp_text" ]; then
  echo "$prefix"
  exit 0
fi

# Debian's sources of the same Qt as the host's tools (qt6-base-dev-tools): moc, rcc and uic run
# here, on the build machine, and must be of the same version.
host_qt=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools 2>/dev/null || true)
case "$host_qt" in
  "$qt_version"*) ;;
  *)
    echo "Qt's host tools are ${host_qt:-missing}, not $qt_version: scripts/setup.sh windows" >&2
    exit 1
    ;;
esac

src="$cache_root/src"
work="$prefix.build"
log="$work/build.log"
started=$(date +%s)

# The folder with Debian's sources of one package of this Qt version, fetched if missing.
debian_sources() {
  local package=$1 found
  found=$(compgen -G "$src/$package-$qt_version*/CMakeLists.txt" | head -n 1 || true)
  if [ -z "$found" ]; then
    echo "Fetching Debian's sources of $package" >&2
    mkdir -p "$src"
    local version
    version=$(apt-cache showsrc "$package" | sed -n "s/^Version: \($qt_version.*\)/\1/p" | head -n 1)
    [ -n "$version" ] || {
      echo "apt knows no sources of $package $qt_version: is there a deb-src entry?" >&2
      return 1
    }
    (cd "$src" && apt-get source -qq "$package=$version") >&2 || {
      echo "Could not fetch Debian's sources of $package $version" >&2
      return 1
    }
    found=$(compgen -G "$src/$package-$qt_version*/CMakeLists.txt" | head -n 1)
  fi
  dirname "$found"
}

# Run with its output in the log, which is shown in part when it fails.
logged() {
  "$@" >>"$log" 2>&1 || {
    tail -n 40 "$log" >&2
    echo "Building Qt failed; the whole log: $log" >&2
    exit 1
  }
}

# A build folder left by a run that stopped goes on where it was, if its options are the same.
if [ -f "$work/options" ] && [ "$(cat "$work/options")" != "$stamp_text" ]; then
  rm -rf "$work"
fi
mkdir -p "$work"
printf '%s\n' "$stamp_text" >"$work/options"
rm -rf "$prefix"
echo "Building Qt $qt_version for Windows into $prefix (once per machine; log: $log)" >&2

base_src=$(debian_sources qt6-base)
# Qt 6.4.2's Windows platform plugin does not build without OpenGL: one function asks for the
# dynamic GL loader whenever that feature is on, which it stays. Mended in the sources, once.
perl -0pi -e 's/(isSoftwareGl\(\)\n\{\n#if QT_CONFIG\(dynamicgl\))\n/$1 \&\& QT_CONFIG(opengl)\n/' \
  "$base_src/src/plugins/platforms/windows/qwindowswindow.cpp"
# QT_HOST_PATH: the host's Qt, from which the cross build takes moc, rcc, uic and the rest.
logged nice -n 19 cmake -S "$base_src" -B "$work/qtbase" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$project/cmake/mingw-w64.cmake" \
  -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  "${qt_options[@]}"
logged nice -n 19 cmake --build "$work/qtbase" --parallel "$jobs"
logged cmake --install "$work/qtbase"

rm -rf "$work"
printf '%s\n' "$stamp_text" >"$stamp"
echo "Qt $qt_version for Windows built in $(($(date +%s) - started)) s" >&2
echo "$prefix"
