#!/usr/bin/env bash
# Installs what is missing, builds everything under AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs every test. Also proves the server core builds and passes with no Qt at all and, cross-
# compiled, on Windows under Wine, and fuzzes the server for a minute. This is what CI runs.
#
#   scripts/test.sh --quick   the fast front door: the format check, the core build (no Qt,
#                             sanitizers) and its unit tests (ctest -L unit); a minute or two on a
#                             warm tree. It leaves out every Qt layer and its tests (serial,
#                             settings, host, window, the programs), the system tests that run the
#                             programs, packaging, Windows under Wine and the fuzzer.
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0
case "${1:-}" in
  --quick) quick=1 ;;
  "") ;;
  *) echo "usage: scripts/test.sh [--quick]" >&2; exit 2 ;;
esac

scripts/setup.sh test

jobs=$(nproc 2>/dev/null || echo 2)

# Style is the tools' business: a file that clang-format would change fails the run.
find src tests \( -name '*.cpp' -o -name '*.h' \) -print0 |
  xargs -0 clang-format --dry-run --Werror || {
  echo "Formatting differs from .clang-format; run: scripts/format.sh" >&2
  exit 1
}

cmake -S . -B build/core -DVORLANE_WITH_QT=OFF -DVORLANE_SANITIZE=ON >/dev/null
cmake --build build/core -j "$jobs"
if [ "$quick" = 1 ]; then
  ctest --test-dir build/core --output-on-failure -j "$jobs" --timeout 120 -L unit
  exit 0
fi
ctest --test-dir build/core --output-on-failure -j "$jobs" --timeout 120

cmake -S . -B build/test -DVORLANE_SANITIZE=ON >/dev/null
cmake --build build/test -j "$jobs"
QT_QPA_PLATFORM=offscreen ctest --test-dir build/test --output-on-failure -j "$jobs" --timeout 300

# The core and its image files for Windows, cross-compiled with MinGW-w64 and tested under Wine,
# in a Wine prefix of the build's own (made once, a few seconds).
cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DVORLANE_WITH_QT=OFF \
  >/dev/null
cmake --build build/windows -j "$jobs"
export WINEPREFIX="$PWD/build/windows/wine" WINEDEBUG=-all
[ -d "$WINEPREFIX" ] || /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1
ctest --test-dir build/windows --output-on-failure -j "$jobs" --timeout 300

# The drive server under libFuzzer for a fixed time (VORLANE_FUZZ_SECONDS, 60 by default), from
# the corpus in tests/fuzz/corpus; a crash or an image changed by anything but a whole write fails.
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DVORLANE_SANITIZE=ON -DVORLANE_FUZZ=ON \
  -DVORLANE_FUZZ_SECONDS="${VORLANE_FUZZ_SECONDS:-60}" >/dev/null
cmake --build build/fuzz -j "$jobs" --target engine_fuzz
ctest --test-dir build/fuzz --output-on-failure -R EngineFuzz
