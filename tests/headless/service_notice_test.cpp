// What systemd hears of the service, read off a datagram socket of the test's own in the place
// of systemd's: READY=1 once, each new status line once, STOPPING=1; nothing at all without
// $NOTIFY_SOCKET.
#include "service_notice.h"

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core_support.h"

namespace vorlane {
namespace {

class TFakeSystemd {
 public:
  explicit TFakeSystemd(const std::string& path) {
    Fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(Fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  ~TFakeSystemd() { ::close(Fd); }
  // Every message sent so far.
  std::vector<std::string> Messages() {
    std::vector<std::string> messages;
    pollfd ready{Fd, POLLIN, 0};
    while (::poll(&ready, 1, 0) == 1) {
      char buffer[4096];
      const ssize_t got = ::recv(Fd, buffer, sizeof buffer, 0);
      if (got <= 0)
        break;
      messages.emplace_back(buffer, static_cast<std::size_t>(got));
    }
    return messages;
  }

 private:
  int Fd = -1;
};

TEST(ServiceNotice, SystemdHearsReadyEachNewStatusOnceAndTheStop) {
  test::TTempDir dir;
  const std::string path = (dir.Path() / "notify").string();
  TFakeSystemd systemd(path);
  ::setenv("NOTIFY_SOCKET", path.c_str(), 1);
  TServiceNotice notice;
  EXPECT_EQ(std::getenv("NOTIFY_SOCKET"), nullptr) << "a program started later must not answer";
  ASSERT_TRUE(notice.Enabled());
  notice.Status("waiting for the port auto");  // during the start: goes with READY
  notice.Ready("serving auto at 403200 bps");
  notice.Status("serving auto at 403200 bps");
  notice.Status("lost the port auto (gone)\nwaiting");
  notice.Status("lost the port auto (gone)\nwaiting");
  notice.Status("serving auto");
  notice.Stopping();
  const std::vector<std::string> expected = {
      "READY=1\nSTATUS=serving auto at 403200 bps",
      "STATUS=lost the port auto (gone) waiting",
      "STATUS=serving auto",
      "STOPPING=1\nSTATUS=stopping: a track write under way is let finish",
  };
  EXPECT_EQ(systemd.Messages(), expected);
}

TEST(ServiceNotice, WithoutSystemdNothingIsSentAndNothingFails) {
  for (const char* socket : {static_cast<const char*>(nullptr), "", "relative/path"}) {
    if (socket)
      ::setenv("NOTIFY_SOCKET", socket, 1);
    else
      ::unsetenv("NOTIFY_SOCKET");
    TServiceNotice notice;
    EXPECT_FALSE(notice.Enabled());
    notice.Ready("serving");
    notice.Stopping();
  }
  // A socket nobody listens on any more: the server goes on.
  test::TTempDir dir;
  const std::string path = (dir.Path() / "gone").string();
  { TFakeSystemd gone(path); }
  ::setenv("NOTIFY_SOCKET", path.c_str(), 1);
  TServiceNotice notice;
  EXPECT_TRUE(notice.Enabled());
  notice.Ready("serving");
  notice.Status("lost");
}

}  // namespace
}  // namespace vorlane
