#!/usr/bin/env bash
# The window program for 64-bit Windows, built here: installs what is missing (scripts/setup.sh
# windows), builds Qt for Windows into the cache if it is not there yet (scripts/windows-qt.sh),
# cross-builds vorlane-server.exe with it, makes
#   build/windows-release/vorlane-server-VERSION-windows-x86_64.zip
# and proves it under Wine on Xvfb, from the zip unpacked into a fresh Wine prefix, with the
# board simulator on the far side of a pseudo-terminal that Wine has as COM1
# (tests/windows/wine_test.sh), after the COM link's own tests on such a port
# (tests/windows/wine_serial_test.sh). Prints where the zip is.
set -euo pipefail
# Nothing fails without a word: the command and its line are said.
trap 'echo "$0: failed at line $LINENO: $BASH_COMMAND" >&2' ERR
cd "$(dirname "$0")/.."
project=$PWD
started=$(date +%s)
scripts/setup.sh windows

qt=$(scripts/windows-qt.sh)
out=build/windows-release
jobs=2

# The program, with Qt and the MinGW runtime linked in: one file.
nice -n 10 cmake -S . -B "$out/exe" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DVORLANE_QT_PREFIX="$qt" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DVORLANE_WINE_TESTS=ON >/dev/null
nice -n 10 cmake --build "$out/exe" --target vorlane-server serial_link_windows_tests -j "$jobs"
version=$(sed -n 's/^#define VORLANE_VERSION "\(.*\)"$/\1/p' "$out/exe/src/platform/generated/version.h")

# The board's side, for the test: the Linux vorlane-board, which needs no window.
nice -n 10 cmake -S . -B "$out/board" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DVORLANE_WINDOW=OFF >/dev/null
nice -n 10 cmake --build "$out/board" --target vorlane-board -j "$jobs"

# The zip: the program, and the licences of what is inside it (Qt is LGPL, linked statically;
# this program's sources, under the MIT licence, let anyone link it again with another Qt).
name=vorlane-server-$version-windows-x86_64
stage="$out/$name"
rm -rf "$stage" "$out/$name.zip"
mkdir -p "$stage"
cp "$out/exe/src/app/vorlane-server.exe" "$stage/"
x86_64-w64-mingw32-strip "$stage/vorlane-server.exe"
qt_src=$(compgen -G "${XDG_CACHE_HOME:-$HOME/.cache}/vorlane/src/qt6-base-6.4.2*/LICENSES" | head -n 1 ||
  true)
# What a Windows user reads first: how to start, what the window shows, a blank image without
# Unix tools, where the settings are, and the licences.
sed -e "s/@VERSION@/$version/" -e "s/@QT_VERSION@/$(basename "$qt" | cut -d- -f2)/" \
  -e 's/$/\r/' packaging/windows/README.txt.in >"$stage/README.txt"
sed 's/$/\r/' packaging/debian/copyright >"$stage/LICENSE.txt"
# The guide's picture of a drive's menu.
cp docs/window-menu.png "$stage/"
if [ -n "$qt_src" ] && [ -f "$qt_src/LGPL-3.0-only.txt" ]; then
  sed 's/$/\r/' "$qt_src/LGPL-3.0-only.txt" >"$stage/LGPL-3.0.txt"
  # The libraries Qt brings inside it, each with the licence its attribution file names.
  mkdir -p "$stage/licences"
  for lib in zlib pcre2 harfbuzz-ng freetype libpng double-conversion md4c tinycbor blake2 sha3 \
    rfc6234 easing icc; do
    while read -r attribution; do
      folder=$(dirname "$attribution")
      sed -n 's/.*"LicenseFile": *"\([^"]*\)".*/\1/p' "$attribution" | while read -r licence; do
        if [ -f "$folder/$licence" ]; then
          sed 's/$/\r/' "$folder/$licence" >"$stage/licences/$lib-$(basename "$licence" .txt).txt"
        fi
      done
    done < <(find "$qt_src/../src/3rdparty/$lib" -maxdepth 3 -name qt_attribution.json)
  done
fi
(cd "$out" && cmake -E tar cf "$name.zip" --format=zip "$name")

# The COM link's own tests first, then the program from the zip.
tests/windows/wine_serial_test.sh "$out/exe/tests/serial/serial_link_windows_tests.exe"
tests/windows/wine_test.sh "$out/$name.zip" "$out/board/src/board/vorlane-board" \
  "$project/docs/window-windows.png"

echo "The Windows zip: $project/$out/$name.zip ($(du -k "$out/$name.zip" | cut -f1) KiB)"
echo "scripts/windows.sh took $(($(date +%s) - started)) s"
