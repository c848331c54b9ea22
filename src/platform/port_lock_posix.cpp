#include "port_lock.h"

#include <sys/file.h>

#include <cerrno>

namespace vorlane {

bool HoldPortDevice(std::intptr_t handle) {
  // A lock on the device node itself: lock files go by name, and the terminal's exclusive mode
  // does not stop root. Every server takes it, so a second one is told, whoever runs it.
  int result;
  do {
    result = ::flock(static_cast<int>(handle), LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  return result == 0 || errno != EWOULDBLOCK;
}

}  // namespace vorlane
