#!/usr/bin/env bash
# Installs the Debian packages of one set, and does nothing when all are present:
#   scripts/setup.sh run    what building, packaging and running the programs need (the default)
#   scripts/setup.sh test   that and the test toolchain: GoogleTest, clang-format, clang and its
#                           fuzzing runtime, MinGW-w64 and Wine, Xvfb, lintian, and Chromium
#                           with its driver and Selenium for the web page's browser test
#   scripts/setup.sh --list-run, --list-test   print a set's packages and install nothing
# Works as root and as a user who may use sudo.
set -euo pipefail

set_name=${1:-run}

# The compiler, CMake and Qt; help2man for the man pages and dpkg-dev and file for cpack -G DEB;
# Qt's platform plugins and the fonts the window is laid out for.
run_packages=(
  g++ make cmake pkg-config
  qt6-base-dev qt6-serialport-dev libgl-dev qt6-qpa-plugins fonts-liberation
  help2man dpkg-dev file
)
test_packages=(
  libgtest-dev libgmock-dev googletest clang-format
  clang libclang-rt-dev
  xvfb xauth fonts-dejavu-core desktop-file-utils lintian
  g++-mingw-w64-x86-64-posix wine64
  chromium chromium-driver python3-selenium
)

case "$set_name" in
  run) packages=("${run_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  --list-run) printf '%s\n' "${run_packages[@]}"; exit 0 ;;
  --list-test) printf '%s\n' "${run_packages[@]}" "${test_packages[@]}"; exit 0 ;;
  *) echo "usage: scripts/setup.sh [run|test]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "Need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  as_root=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
# The package manager's unpacking and setting up is kept out of sight unless something fails.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { "${as_root[@]}" apt-get update -qq &&
       "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
         apt-get install -y -qq --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "Installing failed: ${missing[*]}" >&2
  exit 1
fi
