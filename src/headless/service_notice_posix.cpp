#include "service_notice.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace vorlane {

TServiceNotice::TServiceNotice() {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  if (socket == nullptr || (socket[0] != '/' && socket[0] != '@') ||
      std::strlen(socket) >= sizeof(sockaddr_un::sun_path))
    return;
  Address = socket;
  ::unsetenv("NOTIFY_SOCKET");
  Fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
}

TServiceNotice::~TServiceNotice() {
  if (Fd >= 0)
    ::close(Fd);
}

void TServiceNotice::Send(const std::string& message) {
  if (Fd < 0)
    return;
  sockaddr_un to{};
  to.sun_family = AF_UNIX;
  std::memcpy(to.sun_path, Address.data(), Address.size());
  // A name that starts with '@' is in the abstract namespace, which begins with a NUL.
  if (to.sun_path[0] == '@')
    to.sun_path[0] = '\0';
  const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + Address.size());
  // systemd's socket never blocks the server: a message it had no room for is dropped.
  (void)::sendto(Fd, message.data(), message.size(), MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&to), length);
}

namespace {

// One line of status: systemd shows it as it comes, and a line break would end it.
std::string OneLine(const std::string& text) {
  std::string line = text;
  for (char& c : line)
    if (c == '\n' || c == '\r')
      c = ' ';
  return line;
}

}  // namespace

void TServiceNotice::Ready(const std::string& status) {
  Last = OneLine(status);
  IsReady = true;
  Send("READY=1\nSTATUS=" + Last);
}

void TServiceNotice::Status(const std::string& status) {
  const std::string line = OneLine(status);
  if (line == Last)
    return;
  Last = line;
  // systemd hears first that the service is ready, with where it stands then.
  if (IsReady)
    Send("STATUS=" + line);
}

void TServiceNotice::Stopping() {
  Send("STOPPING=1\nSTATUS=stopping: a track write under way is let finish");
}

}  // namespace vorlane
