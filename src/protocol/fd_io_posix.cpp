/*
 * Loops over write, sleeping in poll while the descriptor is full.
 */
#include "fd_io.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace vorlane {

bool WriteAll(int fd, const void* data, std::size_t count, int stallLimitMs) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(fd, bytes + done, count - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      // The limit starts afresh at each wait, so it bounds one wait, not the whole transfer.
      const int ready = ::poll(&p, 1, stallLimitMs);
      if (ready == 0)
        return false;
      // A hang-up or interrupted poll lands here too; the next write shows what happened.
      continue;
    }
    return false;
  }
  return true;
}

}  // namespace vorlane
