// What the network lines ask of the system about their TCP sockets: to notice a far end that
// vanished without closing, and whose program is at the other end of a loopback connection.
// Sockets are the system's own descriptors (a SOCKET on Windows), as Qt's socketDescriptor()
// gives them.
#pragma once

#include <cstdint>
#include <string>

namespace vorlane {

// A serial server that loses its power, or a host cut off from the network, sends nothing ever
// again, not even the end of the connection, and a line that waits for the board's next request
// would wait for ever. The system probes a line that has been silent for KeepaliveIdleMs, every
// KeepaliveIntervalMs, and gives the connection up after KeepaliveProbes unanswered probes; data
// sent and not acknowledged for LineUserTimeoutMs gives it up too. About 9 s in all: a board
// that polls waits about that long for its server to come back, and a network that drops a few
// packets for a second or two (a Wi-Fi hop) loses no connection.
inline constexpr int KeepaliveIdleMs = 3000;
inline constexpr int KeepaliveIntervalMs = 2000;
inline constexpr int KeepaliveProbes = 3;
inline constexpr int LineUserTimeoutMs = KeepaliveIdleMs + KeepaliveIntervalMs * KeepaliveProbes;

// Turns the probes above on for the connected TCP socket `socket`. False, with why in `reason`,
// when the system refuses one of them; what it took stays set.
bool KeepLineAlive(std::intptr_t socket, std::string& reason);

// Whose program is at the other end of a connection accepted on a loopback address.
enum class TPeerOwner {
  // The program runs as this program's user.
  ThisUser,
  // It runs as another user, named in User.
  OtherUser,
  // Its end is closed already (or it is no socket of this machine): nothing to serve.
  Gone,
  // This system cannot say (it has no table of its sockets' owners that a user may read).
  Unknown,
};

struct TLoopbackPeer {
  TPeerOwner Owner = TPeerOwner::Unknown;
  // With OtherUser, that user and this program's as shown: "nobody (uid 65534)".
  std::string User;
  std::string Us;
};

// Looks up the owner of the far end of `socket`, a TCP connection accepted on a loopback address,
// among this machine's own sockets.
TLoopbackPeer LoopbackPeerOwner(std::intptr_t socket);

#ifndef _WIN32
// A user as shown: the name and the number, or the number alone when it has no name.
std::string UserShown(unsigned uid);
#endif

}  // namespace vorlane
