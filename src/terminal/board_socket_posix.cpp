// The board's end of a network line: a TCP connection instead of a device.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "board_port.h"

namespace vorlane {

namespace {

// One address tried: connected within the limit, or -1 with errno saying why.
int ConnectTo(const addrinfo& address, int timeoutMs) {
  // Non-blocking from the start, so connect() returns at once with EINPROGRESS and the poll()
  // below sets the limit; the descriptor stays non-blocking for its later user.
  const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                          address.ai_protocol);
  if (fd < 0)
    return -1;
  if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) {
      // close() may change errno, which the caller reads for the reason.
      const int why = errno;
      ::close(fd);
      errno = why;
      return -1;
    }
    pollfd watch{fd, POLLOUT, 0};
    int ready;
    do
      ready = ::poll(&watch, 1, timeoutMs);
    while (ready < 0 && errno == EINTR);
    // A writable socket only means the attempt has ended: SO_ERROR then replaces this value, with
    // 0 for connected or the error, such as ECONNREFUSED.
    int why = ready == 0 ? ETIMEDOUT : errno;
    if (ready > 0) {
      socklen_t length = sizeof why;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &why, &length) != 0)
        why = errno;
    }
    if (why != 0) {
      ::close(fd);
      errno = why;
      return -1;
    }
  }
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

}  // namespace

bool TBoardPort::PeerClosed() const {
  char byte;
  // Bytes still unread give n = 1 and so hide a close behind them until they are read; EAGAIN, an
  // idle line, counts as open.
  const ssize_t n = ::recv(Descriptor, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && (errno == ECONNRESET || errno == EPIPE));
}

bool TBoardPort::Connect(const std::string& host, unsigned short port, int timeoutMs,
                         std::string& reason) {
  Close();
  // An IPv6 address has colons of its own: "::1" with port 2000 becomes "[::1]:2000".
  const std::string where =
      (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int error = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
      error != 0) {
    reason = "cannot find " + where + ": " + ::gai_strerror(error);
    return false;
  }
  // Keeps the last failed address's errno, since freeaddrinfo() may change errno before the
  // message is made.
  int why = 0;
  for (const addrinfo* address = found; address && Descriptor < 0; address = address->ai_next) {
    Descriptor = ConnectTo(*address, timeoutMs);
    if (Descriptor < 0)
      why = errno;
  }
  ::freeaddrinfo(found);
  if (Descriptor < 0) {
    reason = "cannot connect to " + where + ": " + std::strerror(why);
    return false;
  }
  return true;
}

}  // namespace vorlane
