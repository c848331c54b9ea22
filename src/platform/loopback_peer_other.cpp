// Where the system keeps no table of its sockets' owners that a program may read as Linux does,
// the owner of a loopback connection's far end is not known.
#include "line_socket.h"

namespace vorlane {

TLoopbackPeer LoopbackPeerOwner(std::intptr_t) {
  return {};
}

}  // namespace vorlane
