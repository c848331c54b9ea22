# Cross-compiling for 64-bit ARM Linux (a Raspberry Pi with the 64-bit Raspberry Pi OS, which is
# Debian 12 arm64) with Debian's cross compiler (crossbuild-essential-arm64) and the multi-arch
# arm64 Qt (qt6-base-dev:arm64, qt6-serialport-dev:arm64); scripts/pi.sh installs them:
#   cmake -S . -B build/pi -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
#         -DVORLANE_WINDOW=OFF -DBUILD_TESTING=OFF
# Programs built this way run here under qemu-aarch64-static (qemu-user-static).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(VORLANE_CROSS_TRIPLET aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${VORLANE_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${VORLANE_CROSS_TRIPLET}-g++)

# Debian's multi-arch layout: the arm64 libraries and their CMake packages sit in
# /usr/lib/aarch64-linux-gnu beside the machine's own, not under a separate root, so the search
# is steered by the library architecture rather than by CMAKE_FIND_ROOT_PATH. The cross
# compiler's own C library is in /usr/aarch64-linux-gnu.
set(CMAKE_LIBRARY_ARCHITECTURE ${VORLANE_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH /usr/${VORLANE_CROSS_TRIPLET} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# moc and rcc run on this machine: Qt takes them from the amd64 Qt (qt6-base-dev-tools).
set(QT_HOST_PATH /usr CACHE PATH "Where the host's Qt tools are")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "The host Qt's CMake packages")

# Programs built here (help2man runs each for its man page) run under user-mode emulation; -L
# finds the arm64 loader, and the multi-arch arm64 libraries through it.
find_program(VORLANE_QEMU_AARCH64 qemu-aarch64-static NO_CMAKE_FIND_ROOT_PATH)
if(VORLANE_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VORLANE_QEMU_AARCH64} -L /usr/${VORLANE_CROSS_TRIPLET})
endif()
