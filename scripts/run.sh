#!/usr/bin/env bash
# Installs what is missing, builds the program and starts the server window.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh run
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
# Only what was compiled is shown: with nothing to rebuild the window just opens.
cmake --build build/release -j "$(nproc 2>/dev/null || echo 2)" 2>&1 |
  { grep --line-buffered -vE '^\[ *[0-9]+%\] (Built target|Automatic MOC for target) ' || true; }
exec build/release/src/app/vorlane-server "$@"
