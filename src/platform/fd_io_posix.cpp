/*
 * Repeats poll, read, write and pread until a transfer is whole, since one call may move fewer
 * bytes than asked or be interrupted. ReadFor waits before each read, against one deadline for the
 * whole call. WriteAll writes first and waits only when the descriptor is full, each wait with the
 * full limit again. Both report in Count what was moved, also when they end early.
 */
#include "fd_io.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace vorlane {

namespace {

using Clock = std::chrono::steady_clock;

// Stops at 0, because poll() takes a negative time as no limit.
int MillisecondsLeft(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

TTransfer ReadFor(int fd, void* buffer, std::size_t count, int limitMs, int wakeFd) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs < 0 ? 0 : limitMs);
  TTransfer result;
  while (result.Count < count) {
    pollfd p[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    // With a limit of 100 and bytes after 30 ms, the next wait gets at most 70. Past the deadline
    // it polls with 0, so bytes already there are still taken.
    const int ready = ::poll(p, wakeFd >= 0 ? 2 : 1, limitMs < 0 ? -1 : MillisecondsLeft(deadline));
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready < 0) {
      result.End = TTransferEnd::Failed;
      result.Error = errno;
      return result;
    }
    if (ready == 0) {
      result.End = TTransferEnd::TimedOut;
      return result;
    }
    // Looked at before fd, so a wake wins when both are ready and the waiting bytes stay unread.
    if (wakeFd >= 0 && p[1].revents != 0) {
      result.End = TTransferEnd::Woken;
      return result;
    }
    const ssize_t n = ::read(fd, bytes + result.Count, count - result.Count);
    if (n > 0) {
      result.Count += static_cast<std::size_t>(n);
      continue;
    }
    // On a non-blocking descriptor a read may find nothing even after poll() reported it ready,
    // which calls for another wait.
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
      continue;
    // 0 right after poll() said there was something is the end of the file: the other side
    // closed. Anything else is a failed device (EIO from a hung-up terminal).
    result.End = TTransferEnd::Failed;
    result.Error = n < 0 ? errno : 0;
    return result;
  }
  return result;
}

TTransfer WriteAll(int fd, const void* data, std::size_t count, int stallLimitMs, int wakeFd) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  TTransfer result;
  while (result.Count < count) {
    const ssize_t n = ::write(fd, bytes + result.Count, count - result.Count);
    if (n > 0) {
      result.Count += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p[2] = {{fd, POLLOUT, 0}, {wakeFd, POLLIN, 0}};
      const int ready = ::poll(p, wakeFd >= 0 ? 2 : 1, stallLimitMs);
      if (ready == 0) {
        result.End = TTransferEnd::TimedOut;
        return result;
      }
      if (ready > 0 && wakeFd >= 0 && p[1].revents != 0) {
        result.End = TTransferEnd::Woken;
        return result;
      }
      // Leaves it to the next write to bring out the error when poll() reported a broken
      // descriptor.
      continue;
    }
    result.End = TTransferEnd::Failed;
    result.Error = n < 0 ? errno : 0;
    return result;
  }
  return result;
}

std::size_t ReadAt(int fd, void* buffer, std::size_t count, std::int64_t offset) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  std::size_t got = 0;
  while (got < count) {
    // pread leaves the descriptor's own position alone, so each round works out its offset from
    // what has come.
    const ssize_t n = ::pread(fd, bytes + got, count - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

std::int64_t FileSizeOf(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    return -1;
  return static_cast<std::int64_t>(st.st_size);
}

}  // namespace vorlane
