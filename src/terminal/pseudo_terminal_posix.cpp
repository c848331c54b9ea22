#include "pseudo_terminal.h"

#include <fcntl.h>
#ifdef __linux__
#include <sys/inotify.h>
#endif
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vorlane {

TPseudoTerminal::~TPseudoTerminal() {
  Close();
}

bool TPseudoTerminal::Open(std::string* error) {
  Close();
  auto fail = [&](const char* what) {
    if (error)
      *error = std::string(what) + ": " + std::strerror(errno);
    Close();
    return false;
  };
  ControllerFd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (ControllerFd < 0)
    return fail("posix_openpt");
  if (::grantpt(ControllerFd) != 0 || ::unlockpt(ControllerFd) != 0)
    return fail("unlockpt");
  char name[128];
  if (::ptsname_r(ControllerFd, name, sizeof name) != 0)
    return fail("ptsname");
  Path = name;
  DeviceFd = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (DeviceFd < 0)
    return fail("open");
  // Raw on both sides: the protocol is binary and must pass every byte unchanged.
  for (int fd : {DeviceFd, ControllerFd}) {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0)
      return fail("tcgetattr");
    ::cfmakeraw(&tio);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0)
      return fail("tcsetattr");
  }
  return true;
}

void TPseudoTerminal::Close() {
  for (int fd : {ClosingsFd, DeviceFd, ControllerFd}) {
    if (fd >= 0)
      ::close(fd);
  }
  ClosingsFd = DeviceFd = ControllerFd = -1;
  Path.clear();
}

int TPseudoTerminal::DeviceClosings() {
#ifdef __linux__
  if (ClosingsFd < 0 && !Path.empty()) {
    ClosingsFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (ClosingsFd >= 0 &&
        ::inotify_add_watch(ClosingsFd, Path.c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
      ::close(ClosingsFd);
      ClosingsFd = -1;
    }
  }
#endif
  return ClosingsFd;
}

void TPseudoTerminal::DropUnreadReplies() {
  if (ClosingsFd >= 0) {
    char notes[512];
    while (::read(ClosingsFd, notes, sizeof notes) > 0) {
    }
  }
  if (DeviceFd >= 0)
    ::tcflush(DeviceFd, TCIFLUSH);
}

}  // namespace vorlane
