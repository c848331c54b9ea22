#!/usr/bin/env bash
# Installs the Debian packages of one set, and does nothing when all are present:
#   scripts/setup.sh run    what building, packaging and running the programs need (the default)
#   scripts/setup.sh quick  that and what the unit tests need: GoogleTest and clang-format
#   scripts/setup.sh test   that and the test toolchain: GoogleTest, clang-format, clang and its
#                           fuzzing runtime, MinGW-w64 and Wine, Xvfb, lintian, Chromium with
#                           its driver and Selenium for the web page's browser test, and ser2net
#                           and socat, a serial server and a pseudo-terminal pair for the
#                           network lines' tests
#   scripts/setup.sh windows  that and what scripts/windows.sh needs: Qt's host tools for its cross
#                           build, Ninja, socat, xdotool and netpbm for the test under Wine, and a
#                           deb-src entry in apt's sources (the same archive as its deb entries)
#                           for Qt's own sources
#   scripts/setup.sh system  that and what the booted test (scripts/booted.sh) needs: qemu for
#                           x86-64, mmdebstrap and e2fsprogs for the guest's image, ssh to reach
#                           it, curl for its page, python3 for qemu's QMP socket, bc for times
#   scripts/setup.sh --list-run, --list-quick, --list-test, --list-windows, --list-system
#                           print a set's packages
#                           and install nothing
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
# What the unit tests of every layer need beside the run set: GoogleTest and the format check.
quick_packages=(libgtest-dev libgmock-dev googletest clang-format)
test_packages=(
  "${quick_packages[@]}"
  clang libclang-rt-dev
  xvfb xauth fonts-dejavu-core desktop-file-utils lintian
  g++-mingw-w64-x86-64-posix wine64
  chromium chromium-driver python3-selenium
  ser2net socat
)
# Qt for Windows is built here from Debian's own Qt sources (apt-get source needs dpkg-dev, in
# the run set), with the host's moc, rcc and uic; x11-utils and netpbm look at and take a picture
# of the window under Wine; socat makes the pseudo-terminal pair a COM port and the board share,
# and xdotool clicks in the window.
windows_packages=(
  qt6-base-dev-tools ninja-build socat xdotool x11-utils x11-apps netpbm
)

# The booted test: a Debian 12 guest made from Debian's packages, booted under qemu with an
# emulated FTDI adapter, reached by ssh.
system_packages=(
  qemu-system-x86 qemu-utils mmdebstrap e2fsprogs openssh-client curl python3 bc
)

case "$set_name" in
  run) packages=("${run_packages[@]}") ;;
  quick) packages=("${run_packages[@]}" "${quick_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  windows) packages=("${run_packages[@]}" "${test_packages[@]}" "${windows_packages[@]}") ;;
  system) packages=("${run_packages[@]}" "${system_packages[@]}") ;;
  --list-system) printf '%s\n' "${run_packages[@]}" "${system_packages[@]}"; exit 0 ;;
  --list-run) printf '%s\n' "${run_packages[@]}"; exit 0 ;;
  --list-quick) printf '%s\n' "${run_packages[@]}" "${quick_packages[@]}"; exit 0 ;;
  --list-test) printf '%s\n' "${run_packages[@]}" "${test_packages[@]}"; exit 0 ;;
  --list-windows)
    printf '%s\n' "${run_packages[@]}" "${test_packages[@]}" "${windows_packages[@]}"
    exit 0
    ;;
  *) echo "usage: scripts/setup.sh [run|quick|test|windows|system]" >&2; exit 2 ;;
esac

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  as_root=(sudo)
fi

# Source packages come from deb-src entries, which a fresh Debian often lacks: one is added for
# each deb entry of the archive's own sources (same address, suites and key), once.
need_update=0
if [ "$set_name" = windows ]; then
  src_list=/etc/apt/sources.list.d/vorlane-deb-src.sources
  if ! grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    entries=""
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
      # deb822: every stanza whose Types has deb, as deb-src.
      entries=$(awk 'BEGIN { RS = ""; ORS = "\n\n" }
                     /(^|\n)Types:([^\n]* )?deb( |\n|$)/ { sub(/Types:[^\n]*/, "Types: deb-src"); print }' \
        /etc/apt/sources.list.d/debian.sources)
    fi
    if [ -z "$entries" ] && [ -f /etc/apt/sources.list ]; then
      entries=$(sed -n 's/^deb \(.*\)$/deb-src \1/p' /etc/apt/sources.list)
      src_list=/etc/apt/sources.list.d/vorlane-deb-src.list
    fi
    [ -n "$entries" ] || { echo "No Debian deb entry in apt's sources to add a deb-src for" >&2; exit 1; }
    echo "Adding deb-src entries to $src_list (for apt-get source)"
    printf '%s\n' "$entries" | "${as_root[@]}" tee "$src_list" >/dev/null
    need_update=1
  fi
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  [ "$need_update" -eq 0 ] || "${as_root[@]}" apt-get update -qq
  exit 0
fi

echo "Installing: ${missing[*]}"
if [ ${#as_root[@]} -gt 0 ] && ! command -v sudo >/dev/null; then
  echo "Need root or sudo to install: ${missing[*]}" >&2
  exit 1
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
