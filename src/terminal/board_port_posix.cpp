#include "board_port.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "port_access.h"

namespace vorlane {

namespace {

// "3 s", "100 ms".
std::string Duration(int ms) {
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

}  // namespace

bool IsHeldRefusal(int error, const std::string& path) {
  if (error == EBUSY || error == EIO || error == EAGAIN)
    return true;
  // Looked at after the refusal: by then the server may have given the port back (0600).
  struct stat st {};
  return error == EACCES && ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) &&
         st.st_uid == ::geteuid() &&
         ((st.st_mode & 0777) == 0 || (st.st_mode & (S_IRUSR | S_IWUSR)) == (S_IRUSR | S_IWUSR));
}

TOpenTry TryWhileHeld(const std::function<TOpenTry()>& attempt, const TPortWait& wait) {
  const int interval = wait.IntervalMs > 0 ? wait.IntervalMs : 1;
  for (int waited = 0;; waited += interval) {
    const TOpenTry result = attempt();
    if (result != TOpenTry::Held || waited >= wait.LimitMs)
      return result;
    if (wait.Pause)
      wait.Pause(interval);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(interval));
  }
}

TBoardPort::~TBoardPort() {
  Close();
}

bool TBoardPort::Open(const std::string& path, unsigned bitsPerSecond, std::string& reason) {
  return TryOpen(path, bitsPerSecond, reason) == TOpenTry::Done;
}

bool TBoardPort::OpenWaiting(const std::string& path, unsigned bitsPerSecond, std::string& reason,
                             const TPortWait& wait) {
  std::string why;
  const TOpenTry result = TryWhileHeld([&] { return TryOpen(path, bitsPerSecond, why); }, wait);
  if (result == TOpenTry::Done)
    return true;
  reason = why;
  if (result == TOpenTry::Held) {
    reason += "; still refused after trying again for " + Duration(wait.LimitMs) +
              " (another program has the port, or its server has not yet let go of the "
              "program before)";
  }
  return false;
}

TOpenTry TBoardPort::TryOpen(const std::string& path, unsigned bitsPerSecond, std::string& reason) {
  Close();
  auto fail = [&](const std::string& what, TOpenTry outcome = TOpenTry::Failed) {
    const int why = errno;
    reason = what + ": " + std::strerror(why);
    Close();
    return outcome;
  };
  // Non-blocking, so that opening a modem device does not wait for its carrier; the board
  // client waits with poll() and its own limits anyway.
  Descriptor = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (Descriptor < 0) {
    const int why = errno;
    if (IsHeldRefusal(why, path)) {
      errno = why;
      return fail("cannot open " + path, TOpenTry::Held);
    }
    // The same advice as the server gives: which group to join, or who owns the device.
    if (why == EACCES) {
      reason = "cannot open " + path + ": " + PortPermissionProblem(path);
      return TOpenTry::Failed;
    }
    errno = why;
    return fail("cannot open " + path);
  }
  // Two boards on one line would take each other's replies. An advisory lock, because the
  // terminal's own exclusive mode would outlive this program on a pseudo-terminal whose other
  // side stays open.
  if (::flock(Descriptor, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK)
      return fail("cannot use " + path);
    errno = EBUSY;
    return fail("cannot use " + path, TOpenTry::Held);
  }
  termios tio{};
  if (::tcgetattr(Descriptor, &tio) != 0) {
    if (errno == ENOTTY) {
      reason = "cannot use " + path + ": it is not a serial port (not a terminal device)";
      Close();
      return TOpenTry::Failed;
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
  return TOpenTry::Done;
}

void TBoardPort::Close() {
  if (Descriptor >= 0)
    ::close(Descriptor);
  Descriptor = -1;
}

}  // namespace vorlane
