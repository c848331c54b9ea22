// Far ends that vanish without a word, as a serial server that loses its power or a host cut
// off from the network does: in a network of the test's own (a namespace, so root), whose
// loopback is taken down while the far end drops its end, so that not even the end of the
// connection reaches the server. The system's probes find it within seconds; the server then
// connects again, or serves the next client. Each test waits for what it expects to be seen.
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "far_end.h"
#include "frame.h"
#include "line_socket.h"
#include "line_speeds.h"
#include "serial_port_opener.h"
#include "server_host.h"
#include "test_support.h"

namespace vorlane {
namespace {

using test::Bytes;
using test::TFarEnd;
using test::TurnUntil;

// Far longer than the system's probes take to give a silent connection up, so that only a line
// that never notices meets it.
constexpr int NoticeLimitMs = 4 * LineUserTimeoutMs;

bool SetLoopback(bool up) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  if (up)
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  else
    request.ifr_flags = static_cast<short>(request.ifr_flags & ~IFF_UP);
  ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  ::close(fd);
  return ok;
}

class VanishingFarEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // This thread's network from now on; each test runs in a process of its own.
    if (::unshare(CLONE_NEWNET) != 0)
      GTEST_SKIP() << "a network of the test's own needs root: " << std::strerror(errno);
    ASSERT_TRUE(SetLoopback(true)) << std::strerror(errno);
    Image = test::Pattern(77 * 64, 6);
    Path = Dir.File("image.dsk", Image);
  }
  bool Said(const std::string& line) const {
    return std::find(News.Said.begin(), News.Said.end(), line) != News.Said.end();
  }

  test::TTempDir Dir;
  Bytes Image;
  std::filesystem::path Path;
  test::TRecordingDisplay Display;
  test::TRecordingEvents News;
};

TEST_F(VanishingFarEnd, ASerialServerThatVanishesIsNoticedAndConnectedAgain) {
  for (const char* kind : {"tcp", "rfc2217"}) {
    SCOPED_TRACE(kind);
    News.Said.clear();
    TServerHost host(Display, News);
    test::MountFile(host.Server(), 0, Path);
    TFarEnd far;
    const std::string name = std::string(kind) + ":127.0.0.1:" + std::to_string(far.Port());
    const bool telnet = std::string(kind) == "rfc2217";
    const auto open = [&] { return host.Line().View().State == TPortState::Open; };
    const auto serve = [&] {
      ASSERT_NE(far.Connection(), nullptr);
      if (telnet)
        far.Send(test::Agreed(460800));
      ASSERT_TRUE(TurnUntil(open));
      // A line just served is listened to once it has been quiet for a tick.
      ASSERT_TRUE(TurnUntil([&] { return !host.Server().NeedsTick(); }));
      far.TakeAll();
      far.Send(test::FrameBytes("STAT", 0, 0));
      const Bytes reply = far.Take(10);
      EXPECT_EQ(telnet ? test::Unescaped(reply) : reply, test::FrameBytes("STAT", 0, 0x0001));
    };
    std::string reason;
    ASSERT_TRUE(host.Line().Open({name, 460800, true}, reason)) << reason;
    serve();

    // The far end's machine is cut off, and its end of the connection is dropped there.
    ASSERT_TRUE(SetLoopback(false));
    far.Vanish();
    ASSERT_TRUE(TurnUntil([&] { return !open(); }, NoticeLimitMs))
        << "a far end that vanished was not noticed";
    EXPECT_TRUE(Said("lost " + name));
    EXPECT_NE(host.Line().View().Failure.Reason.find("stopped answering"), std::string::npos)
        << host.Line().View().Failure.Reason;

    // Back on the network: connected again, and served.
    ASSERT_TRUE(SetLoopback(true));
    serve();
    EXPECT_TRUE(Said("back " + name));
  }
}

TEST_F(VanishingFarEnd, AListeningLinesClientThatVanishesIsLetGoForTheNext) {
  // The server's clock stands still: the client served never counts as silent for long, so
  // only the system's probes can free the line.
  test::TManualClock still;
  std::vector<std::string> notices;
  TServerHost host(Display, News, {},
                   LineOpener({.Notice = [&](const std::string& line) { notices.push_back(line); },
                               .Clock = still.Clock()}));
  test::MountFile(host.Server(), 0, Path);
  const int port = test::FreeLoopbackPort();
  const std::string name = "tcp-listen:127.0.0.1:" + std::to_string(port);
  std::string reason;
  ASSERT_TRUE(host.Line().Open({name, DefaultLineSpeed, false}, reason)) << reason;
  ASSERT_TRUE(TurnUntil([&] { return !host.Server().NeedsTick(); }));
  TBoardPort holder;
  ASSERT_TRUE(holder.Connect("127.0.0.1", static_cast<unsigned short>(port), 2000, reason))
      << reason;
  TBoardClient board(holder.Fd(), 2000);
  EXPECT_EQ(test::AsBoard([&] { return test::MaskOf(board.Stat(0, false, 0)); }), 0x0001);

  ASSERT_TRUE(SetLoopback(false));
  ASSERT_TRUE(TurnUntil(
      [&] {
        return std::any_of(notices.begin(), notices.end(), [](const std::string& line) {
          return line.find("stopped answering") != std::string::npos;
        });
      },
      NoticeLimitMs))
      << "a client that vanished still holds the line";
  ASSERT_TRUE(SetLoopback(true));
  TBoardPort next;
  ASSERT_TRUE(next.Connect("127.0.0.1", static_cast<unsigned short>(port), 2000, reason)) << reason;
  TBoardClient nextBoard(next.Fd(), 2000);
  EXPECT_EQ(test::AsBoard([&] { return test::MaskOf(nextBoard.Stat(0, false, 0)); }), 0x0001);
}

}  // namespace
}  // namespace vorlane
