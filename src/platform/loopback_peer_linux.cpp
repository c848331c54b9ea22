// The owner of a loopback connection's far end, from the system's table of this network's TCP
// sockets (/proc/net/tcp and tcp6), which every user may read: the line whose local end is the
// far end's address and whose remote end is ours holds the far end's user and its inode, which
// is 0 once its program has closed it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "line_socket.h"

namespace vorlane {

namespace {

// An address and port as the table writes them: the address's 32-bit words in this machine's
// own byte order, each as eight hex digits, then a colon and the port.
std::string AsInTable(const sockaddr_storage& address) {
  char text[64];
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    std::uint32_t word;
    std::memcpy(&word, &v4.sin_addr, sizeof word);
    std::snprintf(text, sizeof text, "%08X:%04X", word, ntohs(v4.sin_port));
  } else {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    std::uint32_t words[4];
    std::memcpy(words, &v6.sin6_addr, sizeof words);
    std::snprintf(text, sizeof text, "%08X%08X%08X%08X:%04X", words[0], words[1], words[2],
                  words[3], ntohs(v6.sin6_port));
  }
  return text;
}

}  // namespace

TLoopbackPeer LoopbackPeerOwner(std::intptr_t socket) {
  const int fd = static_cast<int>(socket);
  sockaddr_storage ours{}, theirs{};
  socklen_t oursLength = sizeof ours, theirsLength = sizeof theirs;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ours), &oursLength) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &theirsLength) != 0)
    return {TPeerOwner::Gone, {}, {}};
  if ((ours.ss_family != AF_INET && ours.ss_family != AF_INET6) ||
      ours.ss_family != theirs.ss_family)
    return {};
  const std::string local = AsInTable(theirs);
  const std::string remote = AsInTable(ours);
  // The table of this thread's network, which a test's own namespace may differ from the
  // process's.
  const char* const file = ours.ss_family == AF_INET ? "tcp" : "tcp6";
  std::ifstream table(std::string("/proc/thread-self/net/") + file);
  if (!table)
    table.open(std::string("/proc/net/") + file);
  if (!table)
    return {};
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
    std::istringstream fields(line);
    std::string slot, from, to, state, queues, timer, retransmits, timeout;
    unsigned long uid = 0, inode = 0;
    if (!(fields >> slot >> from >> to >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode))
      continue;
    if (from != local || to != remote)
      continue;
    if (inode == 0)
      return {TPeerOwner::Gone, {}, {}};
    if (uid == ::geteuid())
      return {TPeerOwner::ThisUser, {}, {}};
    return {TPeerOwner::OtherUser, UserShown(static_cast<unsigned>(uid)), UserShown(::geteuid())};
  }
  return {TPeerOwner::Gone, {}, {}};
}

}  // namespace vorlane
