# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-x86-64-posix), the
# tests run under Wine (wine64):
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DVORLANE_WITH_QT=OFF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VORLANE_MINGW_PREFIX x86_64-w64-mingw32)
# The posix thread model: std::thread and std::mutex, which GoogleTest needs.
set(CMAKE_C_COMPILER ${VORLANE_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VORLANE_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${VORLANE_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VORLANE_MINGW_PREFIX})
# Qt for Windows, built by scripts/windows-qt.sh: -DVORLANE_QT_PREFIX=FOLDER.
if(VORLANE_QT_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${VORLANE_QT_PREFIX})
  list(APPEND CMAKE_PREFIX_PATH ${VORLANE_QT_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Self-contained programs: Wine then needs none of MinGW's runtime DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Debian's wine64 puts its loader in Wine's library folder, not on the PATH.
find_program(VORLANE_WINE NAMES wine64 wine PATHS /usr/lib/wine /usr/lib/x86_64-linux-gnu/wine
             NO_CMAKE_FIND_ROOT_PATH)
if(VORLANE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VORLANE_WINE})
endif()
