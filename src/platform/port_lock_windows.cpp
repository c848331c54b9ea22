#include "port_lock.h"

namespace vorlane {

bool HoldPortDevice(std::intptr_t) {
  // A COM port opens for one handle at a time; the system refuses the second.
  return true;
}

}  // namespace vorlane
