#include "pseudo_terminal.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vorlane {

TPseudoTerminal::~TPseudoTerminal() {
  Close();
}

bool TPseudoTerminal::Open(std::string& reason) {
  Close();
  auto fail = [&](const char* what) {
    reason = std::string(what) + ": " + std::strerror(errno);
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
  // The system makes the device writable by its group (tty), for messages to a login terminal;
  // this line carries a board's tracks and is nobody else's.
  if (::fchmod(DeviceFd, S_IRUSR | S_IWUSR) != 0)
    return fail("fchmod");
  // Raw on both sides: the protocol is binary and must pass every byte unchanged. The device
  // side keeps its settings while nobody has it open, for as long as the pair lives.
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

void TPseudoTerminal::LetGoOfDevice() {
  if (DeviceFd >= 0)
    ::close(DeviceFd);
  DeviceFd = -1;
}

void TPseudoTerminal::Close() {
  for (int fd : {DeviceFd, ControllerFd})
    if (fd >= 0)
      ::close(fd);
  DeviceFd = ControllerFd = -1;
  Path.clear();
}

}  // namespace vorlane
