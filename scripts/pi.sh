#!/usr/bin/env bash
# The headless server for a Raspberry Pi (64-bit Raspberry Pi OS, which is Debian 12 arm64):
# installs the cross compiler, the arm64 Qt libraries and qemu, cross-builds vorlane-headless
# and vorlane-board in build/pi, makes build/pi/vorlane-headless_<version>_arm64.deb, and proves
# the arm64 server under emulation against the amd64 vorlane-board (tests/pi/emulated_test.sh).
# Works as root and as a user who may use sudo. Each step says how long it took.
#   scripts/pi.sh [--package-only]
# --package-only stops once the package is made (scripts/pi-booted.sh boots it instead).
set -euo pipefail
package_only=0
[ "${1:-}" = --package-only ] && package_only=1

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=${PI_JOBS:-2}
started=$SECONDS
step_started=$SECONDS
step() {
  echo "pi.sh: $1 (after $((SECONDS - step_started)) s; $((SECONDS - started)) s in all)"
  step_started=$SECONDS
}

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "pi.sh: need root or sudo to install packages" >&2; exit 1; }
  as_root=(sudo)
fi
# Another apt may hold the dpkg lock (unattended upgrades, a second build): wait for it.
apt_get() {
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get -o DPkg::Lock::Timeout=600 "$@"
}

# What building and running the native programs needs (the board's side runs natively in the test).
scripts/setup.sh run

# The arm64 packages install beside the amd64 ones only once dpkg knows the architecture.
added_arch=0
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  echo "pi.sh: adding the arm64 architecture to dpkg (dpkg --add-architecture arm64)"
  "${as_root[@]}" dpkg --add-architecture arm64
  added_arch=1
fi
pi_packages=(crossbuild-essential-arm64 qt6-base-dev:arm64 qt6-serialport-dev:arm64
             qemu-user-static socat python3)
missing=()
for p in "${pi_packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "pi.sh: installing ${missing[*]}"
  log=$(mktemp)
  if ! { apt_get update -qq && apt_get install -y -qq --no-install-recommends "${missing[@]}"; } \
      >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "pi.sh: installing failed: ${missing[*]}" >&2
    [ $added_arch -eq 1 ] && echo "pi.sh: (arm64 stays added; dpkg --remove-architecture arm64 undoes it)" >&2
    exit 1
  fi
  rm -f "$log"
fi
step "packages in place"

# The native programs: vorlane-board plays the board in the test, and the native server is the
# benchmark's comparison.
cmake -S . -B build/native -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF > /dev/null
cmake --build build/native -j "$jobs" --target vorlane-board vorlane-headless
step "native vorlane-board and vorlane-headless built"

# The arm64 cross build: no window, no tests (they would run here only under emulation, and the
# native build already runs them).
cmake -S . -B build/pi -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
  -DCMAKE_BUILD_TYPE=Release -DVORLANE_WINDOW=OFF -DBUILD_TESTING=OFF > /dev/null
cmake --build build/pi -j "$jobs"
step "arm64 vorlane-headless and vorlane-board built"

rm -f build/pi/vorlane-headless_*.deb
(cd build/pi && cpack -G DEB > cpack.log 2>&1) || { cat build/pi/cpack.log >&2; exit 1; }
debs=(build/pi/vorlane-headless_*_arm64.deb)
[ -f "${debs[0]}" ] || { echo "pi.sh: cpack made no vorlane-headless arm64 package" >&2; ls build/pi/*.deb >&2; exit 1; }
deb=${debs[0]}
info=$(dpkg-deb -I "$deb")
dpkg-deb -f "$deb" Package Version Architecture Depends
grep -qx ' Architecture: arm64' <<<"$info" || { echo "pi.sh: $deb is not Architecture arm64" >&2; exit 1; }
depends=$(sed -n 's/^ Depends: //p' <<<"$info")
# Among Qt only Core, Network (the web page) and SerialPort: a Pi without a display must not be
# asked for Gui or Widgets.
qt=$(tr ',' '\n' <<<"$depends" | sed 's/^ *//' | grep -i '^libqt' | cut -d' ' -f1 | sort | tr '\n' ' ')
[ "$qt" = "libqt6core6 libqt6network6 libqt6serialport6 " ] ||
  { echo "pi.sh: the Qt dependencies are '$qt', not libqt6core6, libqt6network6 and libqt6serialport6" >&2; exit 1; }
files=$(dpkg-deb -c "$deb")
for f in ./usr/bin/vorlane-headless ./usr/bin/vorlane-board; do
  grep -q " $f\$" <<<"$files" || { echo "pi.sh: $deb lacks $f" >&2; exit 1; }
done
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/bin/vorlane-headless | file - | grep -q 'ARM aarch64' ||
  { echo "pi.sh: the packaged vorlane-headless is not an arm64 program" >&2; exit 1; }
step "made $deb"
[ $package_only -eq 1 ] && exit 0

tests/pi/emulated_test.sh build/pi build/native
step "emulated test passed"
tests/pi/emulated_bench.sh build/pi build/native
step "figures done"
echo "pi.sh: $deb is the package for a Raspberry Pi (64-bit Raspberry Pi OS)"
