#include "fd_link.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace vorlane {

namespace {

using Clock = std::chrono::steady_clock;

int MillisecondsLeft(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

TFdLink::TFdLink(int fd) : Fd(fd) {
  if (Fd < 0)
    return;
  const int flags = ::fcntl(Fd, F_GETFL);
  if (flags < 0 || ::fcntl(Fd, F_SETFL, flags | O_NONBLOCK) != 0)
    DescriptorLost = true;
}

std::size_t TFdLink::Read(std::uint8_t* buffer, std::size_t count) {
  if (!Usable() || count == 0)
    return 0;
  const auto deadline = Clock::now() + std::chrono::milliseconds(WriteDataTimeoutMs);
  std::size_t done = 0;
  TWait last = TWait::TimedOut;
  while (done < count) {
    const ssize_t n = ::read(Fd, buffer + done, count - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      last = TWait::TimedOut;
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    // Nothing there now is EAGAIN, or 0 from a terminal set to return at once (VMIN 0); but 0
    // right after poll said there was something is the end of the file: the other side closed.
    if ((n < 0 && errno != EAGAIN) || (n == 0 && last == TWait::Ready)) {
      DescriptorLost = true;
      break;
    }
    const int wait = Mode == TLinkMode::Poll ? 0 : MillisecondsLeft(deadline);
    last = WaitFor(POLLIN, wait);
    if (last == TWait::TimedOut || last == TWait::HungUp)
      break;
  }
  return done;
}

void TFdLink::Write(const std::uint8_t* buffer, std::size_t count) {
  if (!Usable())
    return;
  auto stallDeadline = Clock::now() + std::chrono::milliseconds(WriteStallLimitMs);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(Fd, buffer + done, count - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      stallDeadline = Clock::now() + std::chrono::milliseconds(WriteStallLimitMs);
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && errno != EAGAIN) {
      DescriptorLost = true;
      return;
    }
    const TWait wait = WaitFor(POLLOUT, MillisecondsLeft(stallDeadline));
    if (wait == TWait::TimedOut || wait == TWait::HungUp)
      return;
  }
}

TFdLink::TWait TFdLink::WaitFor(short events, int timeoutMs) {
  pollfd p{Fd, events, 0};
  const int ready = ::poll(&p, 1, timeoutMs);
  if (ready < 0 && errno == EINTR)
    // A signal cut the wait short: the caller tries again with what is left of its limit.
    return TWait::Interrupted;
  if (ready < 0) {
    DescriptorLost = true;
    return TWait::HungUp;
  }
  if (ready == 0)
    return TWait::TimedOut;
  if ((p.revents & events) == 0) {
    DescriptorLost = true;
    return TWait::HungUp;
  }
  return TWait::Ready;
}

}  // namespace vorlane
