#!/usr/bin/env bash
# Takes docs/window.png and docs/window-menu.png. It builds and runs tests/window/window_showcase (a Release build in
# build/screenshot; the showcase lives beside the window's tests, built only by its name, hence
# the test set of packages) under
# xvfb-run: the real window on a bare X server the size of the window, with a pseudo-terminal as
# its port (the port box shows it), two images loaded, and a board on the pseudo-terminal's other
# side that has just read a track of drive 1, so its lamps are lit. With no window manager there
# is no frame: the picture is the window's inside.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh test
cmake -S . -B build/screenshot -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/screenshot --target window_showcase -j "$(nproc 2>/dev/null || echo 2)"
mkdir -p docs
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 512x575x24" \
  build/screenshot/tests/window/window_showcase docs/window.png docs/window-menu.png
echo "wrote docs/window.png and docs/window-menu.png (drive 1 protected, its menu open)"
