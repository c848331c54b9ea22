/*
 * Turns on the system's probing of a silent TCP connection, one socket option at a time through a
 * shared helper, and words a user id for display from the password database.
 */
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "line_socket.h"

namespace vorlane {

namespace {

bool Set(int fd, int level, int option, int value, const char* what, std::string& reason) {
  if (::setsockopt(fd, level, option, &value, sizeof value) == 0)
    return true;
  // Keeps the first refusal's text when several options fail, so the caller must clear it
  // beforehand.
  if (reason.empty())
    reason = std::string("cannot set ") + what + ": " + std::strerror(errno);
  return false;
}

}  // namespace

bool KeepLineAlive(std::intptr_t socket, std::string& reason) {
  const int fd = static_cast<int>(socket);
  reason.clear();
  bool ok = Set(fd, SOL_SOCKET, SO_KEEPALIVE, 1, "keepalive", reason);
#if defined(TCP_KEEPIDLE)
  // Set stands left of && so that it runs even after an earlier refusal. The option takes whole
  // seconds: 3000 ms becomes 3.
  ok = Set(fd, IPPROTO_TCP, TCP_KEEPIDLE, KeepaliveIdleMs / 1000, "the keepalive time", reason) &&
       ok;
#elif defined(TCP_KEEPALIVE)
  // macOS names the idle time so.
  ok = Set(fd, IPPROTO_TCP, TCP_KEEPALIVE, KeepaliveIdleMs / 1000, "the keepalive time", reason) &&
       ok;
#endif
#if defined(TCP_KEEPINTVL)
  ok = Set(fd, IPPROTO_TCP, TCP_KEEPINTVL, KeepaliveIntervalMs / 1000, "the keepalive interval",
           reason) &&
       ok;
#endif
#if defined(TCP_KEEPCNT)
  ok = Set(fd, IPPROTO_TCP, TCP_KEEPCNT, KeepaliveProbes, "the keepalive probes", reason) && ok;
#endif
#if defined(TCP_USER_TIMEOUT)
  // Milliseconds here, so undivided: 3000 + 2000 * 3 = 9000.
  ok = Set(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, LineUserTimeoutMs, "the user timeout", reason) && ok;
#endif
  return ok;
}

std::string UserShown(unsigned uid) {
  const std::string number = "uid " + std::to_string(uid);
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  // A uid without an entry returns 0 but leaves found null. The name points into buffer, hence the
  // copy.
  if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
    return std::string(found->pw_name) + " (" + number + ")";
  return number;
}

}  // namespace vorlane
