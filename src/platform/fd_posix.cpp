/*
 * Closes the descriptor a TFd owns, at destruction or before taking over another's.
 */
#include "fd.h"

#include <unistd.h>

namespace vorlane {

TFd::~TFd() {
  if (Fd >= 0)
    ::close(Fd);
}

TFd& TFd::operator=(TFd&& other) noexcept {
  if (this != &other) {
    if (Fd >= 0)
      ::close(Fd);
    Fd = other.Release();
  }
  return *this;
}

}  // namespace vorlane
