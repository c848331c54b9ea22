#include <winsock2.h>
// After winsock2.h, whose types it uses.
#include <mstcpip.h>

#include "line_socket.h"

namespace vorlane {

bool KeepLineAlive(std::intptr_t socket, std::string& reason) {
  // The idle time and the interval in one call. The number of probes is the system's own, 10,
  // so they come closer together to give the connection up in about the same time as elsewhere.
  constexpr int SystemProbes = 10;
  const tcp_keepalive wanted{
      1, static_cast<ULONG>(KeepaliveIdleMs),
      static_cast<ULONG>((LineUserTimeoutMs - KeepaliveIdleMs) / SystemProbes)};
  DWORD returned = 0;
  if (::WSAIoctl(static_cast<SOCKET>(socket), SIO_KEEPALIVE_VALS,
                 const_cast<tcp_keepalive*>(&wanted), sizeof wanted, nullptr, 0, &returned, nullptr,
                 nullptr) == 0)
    return true;
  reason = "cannot set keepalive: error " + std::to_string(::WSAGetLastError());
  return false;
}

}  // namespace vorlane
