#!/usr/bin/env bash
# Installs what is missing, builds everything under AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs every test. Also proves the protocol core builds and passes with no Qt at all.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

jobs=$(nproc 2>/dev/null || echo 2)

# Style is the tools' business: a file that clang-format would change fails the run.
find src tests \( -name '*.cpp' -o -name '*.h' \) -print0 |
  xargs -0 clang-format --dry-run --Werror || {
  echo "Formatting differs from .clang-format; run: scripts/format.sh" >&2
  exit 1
}

cmake -S . -B build/core -DVORLANE_WITH_QT=OFF -DVORLANE_SANITIZE=ON >/dev/null
cmake --build build/core -j "$jobs"
ctest --test-dir build/core --output-on-failure -j "$jobs" --timeout 120

cmake -S . -B build/test -DVORLANE_SANITIZE=ON >/dev/null
cmake --build build/test -j "$jobs"
QT_QPA_PLATFORM=offscreen ctest --test-dir build/test --output-on-failure -j "$jobs" --timeout 300
