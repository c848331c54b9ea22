#!/usr/bin/env bash
# Installs what is missing, builds everything under AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs every test. Also proves the server core builds and passes with no Qt at all and, cross-
# compiled, on Windows under Wine, and fuzzes the server for a minute. This is what CI runs.
#
#   scripts/test.sh --quick   the fast front door: the format check and every test labelled unit,
#                             in both trees: the core build (no Qt) and, in the whole build, the
#                             unit test binaries of every layer (core, platform, terminal, library,
#                             telnet, serial, settings, host, cli, web, headless, window), under
#                             the sanitizers; about a minute on a warm tree. It installs only
#                             what that needs and leaves out the system tests that run the
#                             programs and the window, packaging, Windows under Wine and the
#                             fuzzers.
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0
case "${1:-}" in
  --quick) quick=1 ;;
  "") ;;
  *) echo "usage: scripts/test.sh [--quick]" >&2; exit 2 ;;
esac

if [ "$quick" = 1 ]; then scripts/setup.sh quick; else scripts/setup.sh test; fi

jobs=$(nproc 2>/dev/null || echo 2)

# The tests run in a home of their own: nothing a program under test keeps for its user (the
# window's settings, the server's remembered mounts, a browser's profile) comes from the real
# user's folders or is left there. Each program a test starts gets a fresh home inside it.
test_home=$(mktemp -d "${TMPDIR:-/tmp}/vorlane-tests.XXXXXX")
trap 'rm -rf "$test_home"' EXIT
in_test_home=(env -u XDG_CONFIG_HOME -u XDG_STATE_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME
  -u STATE_DIRECTORY HOME="$test_home")

# Style is the tools' business: a file that clang-format would change fails the run.
find src tests \( -name '*.cpp' -o -name '*.h' \) -print0 |
  xargs -0 clang-format --dry-run --Werror || {
  echo "Formatting differs from .clang-format; run: scripts/format.sh" >&2
  exit 1
}

cmake -S . -B build/core -DVORLANE_WITH_QT=OFF -DVORLANE_SANITIZE=ON >/dev/null
cmake --build build/core -j "$jobs"
if [ "$quick" = 1 ]; then
  "${in_test_home[@]}" ctest --test-dir build/core --output-on-failure -j "$jobs" --timeout 120 \
    -L unit
  cmake -S . -B build/test -DVORLANE_SANITIZE=ON >/dev/null
  cmake --build build/test -j "$jobs" --target unit_tests
  "${in_test_home[@]}" QT_QPA_PLATFORM=offscreen ctest --test-dir build/test \
    --output-on-failure -j "$jobs" --timeout 120 -L unit
  exit 0
fi
"${in_test_home[@]}" ctest --test-dir build/core --output-on-failure -j "$jobs" --timeout 120

cmake -S . -B build/test -DVORLANE_SANITIZE=ON >/dev/null
cmake --build build/test -j "$jobs"
"${in_test_home[@]}" QT_QPA_PLATFORM=offscreen ctest --test-dir build/test --output-on-failure \
  -j "$jobs" --timeout 300

# The core and its image files for Windows, cross-compiled with MinGW-w64 and tested under Wine,
# in a Wine prefix of the build's own (made once, a few seconds).
cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DVORLANE_WITH_QT=OFF \
  >/dev/null
cmake --build build/windows -j "$jobs"
export WINEPREFIX="$PWD/build/windows/wine" WINEDEBUG=-all
[ -d "$WINEPREFIX" ] || /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1
ctest --test-dir build/windows --output-on-failure -j "$jobs" --timeout 300

# The drive server, the web side's HTTP server and the Telnet side of an RFC 2217 line under
# libFuzzer, each for a fixed time (VORLANE_FUZZ_SECONDS, 60 by default) and side by side, from
# the corpora in tests/fuzz; a crash, an image changed by anything but a whole write, an HTTP
# answer, body or head against the server's rules, or Telnet answers that depend on how the far
# end's bytes were cut fails.
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DVORLANE_SANITIZE=ON -DVORLANE_FUZZ=ON \
  -DVORLANE_FUZZ_SECONDS="${VORLANE_FUZZ_SECONDS:-60}" >/dev/null
cmake --build build/fuzz -j "$jobs" --target engine_fuzz http_fuzz telnet_fuzz
ctest --test-dir build/fuzz --output-on-failure -j 3 -R 'EngineFuzz|HttpFuzz|TelnetFuzz'
