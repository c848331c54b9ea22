#include "pseudo_terminal.h"

#include <fcntl.h>
#ifdef __linux__
#include <sys/inotify.h>
#endif
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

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
  // Raw on both sides: the protocol is binary and must pass every byte unchanged.
  for (int fd : {DeviceFd, ControllerFd}) {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0)
      return fail("tcgetattr");
    ::cfmakeraw(&tio);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0)
      return fail("tcsetattr");
  }
#ifdef __linux__
  // Watched before the path is told to anybody, so that no opener goes unseen.
  NewsFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (NewsFd >= 0 &&
      ::inotify_add_watch(NewsFd, name, IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
    ::close(NewsFd);
    NewsFd = -1;
  }
#endif
  return true;
}

void TPseudoTerminal::Close() {
  for (int fd : {NewsFd, DeviceFd, ControllerFd})
    if (fd >= 0)
      ::close(fd);
  NewsFd = DeviceFd = ControllerFd = -1;
  Holders = 0;
  Path.clear();
}

void TPseudoTerminal::TakeDeviceNews() {
#ifdef __linux__
  if (NewsFd < 0)
    return;
  alignas(inotify_event) char notes[4096];
  for (;;) {
    const ssize_t n = ::read(NewsFd, notes, sizeof notes);
    if (n <= 0)
      return;
    for (ssize_t at = 0; at < n;) {
      const auto* note = reinterpret_cast<const inotify_event*>(notes + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + note->len);
      if (note->mask & IN_OPEN) {
        // The first holder has it alone, root too: a second program on the same line would
        // take replies meant for the first, and the bytes of two programs cannot be told apart.
        if (Holders++ == 0)
          Exclusive(true);
      } else if (note->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) {
        if (Holders > 0 && --Holders == 0) {
          // Its unread replies, and its requests not yet taken, are for nobody now; both go
          // before the terminal is opened to others again, so the next program sees neither.
          ::tcflush(DeviceFd, TCIFLUSH);
          ::tcflush(ControllerFd, TCIFLUSH);
          Exclusive(false);
          ++ClosingCount;
        }
      }
    }
  }
#endif
}

void TPseudoTerminal::Exclusive(bool alone) {
  // The terminal's exclusive mode refuses other openers ("busy"), but not root; a locked
  // pseudo-terminal refuses everybody. Neither touches the descriptors already open.
  ::ioctl(DeviceFd, alone ? TIOCEXCL : TIOCNXCL);
#ifdef TIOCSPTLCK
  int lock = alone ? 1 : 0;
  ::ioctl(ControllerFd, TIOCSPTLCK, &lock);
#endif
}

void TPseudoTerminal::WaitForDeviceToDrain(int stallMs) const {
  if (DeviceFd < 0)
    return;
  using Clock = std::chrono::steady_clock;
  // The terminal layer moves written bytes to the reader's side a moment later, so an empty
  // queue counts only once it has stayed empty for a while.
  constexpr auto SettleTime = std::chrono::milliseconds(20);
  int last = -1;
  auto progressDeadline = Clock::now() + std::chrono::milliseconds(stallMs);
  auto emptySince = Clock::time_point::max();
  for (;;) {
    int unread = 0;
    if (::ioctl(DeviceFd, FIONREAD, &unread) != 0)
      break;
    const auto now = Clock::now();
    if (unread == 0) {
      if (emptySince == Clock::time_point::max())
        emptySince = now;
      if (now - emptySince >= SettleTime)
        break;
    } else {
      emptySince = Clock::time_point::max();
      if (unread != last) {
        last = unread;
        progressDeadline = now + std::chrono::milliseconds(stallMs);
      } else if (now >= progressDeadline) {
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace vorlane
