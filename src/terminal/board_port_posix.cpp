#include "board_port.h"

#include <fcntl.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "port_access.h"

namespace vorlane {

TBoardPort::~TBoardPort() {
  Close();
}

bool TBoardPort::Open(const std::string& path, unsigned bitsPerSecond, std::string* error) {
  Close();
  auto fail = [&](const std::string& what) {
    if (error)
      *error = what + ": " + std::strerror(errno);
    Close();
    return false;
  };
  // Non-blocking, so that opening a modem device does not wait for its carrier; the board
  // client waits with poll() and its own limits anyway.
  Descriptor = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (Descriptor < 0) {
    // The same advice as the server gives: which group to join, or who owns the device.
    if (errno == EACCES) {
      if (error)
        *error = "cannot open " + path + ": " + PortPermissionProblem(path);
      return false;
    }
    return fail("cannot open " + path);
  }
  // Two boards on one line would take each other's replies. An advisory lock, because the
  // terminal's own exclusive mode would outlive this program on a pseudo-terminal whose other
  // side stays open.
  if (::flock(Descriptor, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK)
      errno = EBUSY;
    return fail("cannot use " + path);
  }
  termios tio{};
  if (::tcgetattr(Descriptor, &tio) != 0) {
    if (errno == ENOTTY) {
      if (error)
        *error = "cannot use " + path + ": it is not a serial port (not a terminal device)";
      Close();
      return false;
    }
    return fail("cannot set up " + path);
  }
  ::cfmakeraw(&tio);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS);
  tio.c_cflag |= CLOCAL | CREAD | CS8;
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  if (::tcsetattr(Descriptor, TCSANOW, &tio) != 0)
    return fail("cannot set up " + path);
  if (!SetAnyLineSpeed(Descriptor, bitsPerSecond))
    return fail("cannot set " + path + " to " + std::to_string(bitsPerSecond) + " bps");
  // A reply that came after an earlier board gave up on it must not pass for the answer to
  // this one's first request.
  ::tcflush(Descriptor, TCIFLUSH);
  return true;
}

void TBoardPort::Close() {
  if (Descriptor >= 0)
    ::close(Descriptor);
  Descriptor = -1;
}

}  // namespace vorlane
