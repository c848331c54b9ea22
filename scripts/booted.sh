#!/usr/bin/env bash
# The headless package proven on a booted Debian 12 under qemu (tests/system/booted_test.sh):
# installs what that needs (scripts/setup.sh system), builds the package as a user gets it
# (Release, without the window) in build/system, and runs the test on it. As root: mmdebstrap
# makes the guest's image the first time, cached after that (see the test). Each step says how
# long it took.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS

scripts/setup.sh system
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build/system -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DVORLANE_WINDOW=OFF \
  >/dev/null
cmake --build build/system -j "$jobs" >/dev/null
rm -f build/system/vorlane-headless_*.deb
(cd build/system && cpack -G DEB >cpack.log 2>&1) || { cat build/system/cpack.log >&2; exit 1; }
echo "booted.sh: the package built ($((SECONDS - started)) s)"
tests/system/booted_test.sh build/system
echo "booted.sh: done in $((SECONDS - started)) s"
