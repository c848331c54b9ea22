#include "virtual_port.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace vorlane {

void WaitForBoardToTakeReplies(const std::string& devicePath, int stallMs) {
  // A second descriptor on the device side only to ask how much is waiting there; it reads
  // nothing.
  const int fd = ::open(devicePath.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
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
    if (::ioctl(fd, FIONREAD, &unread) != 0)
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
  ::close(fd);
}

}  // namespace vorlane
