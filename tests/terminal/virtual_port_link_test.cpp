// The virtual port as board programs use it: one after the other on the device side of a real
// pseudo-terminal, each closing whenever it likes, the next opening at once. Each must get its own
// replies and nothing left from the one before, and find its own frames read from their start.
#include "virtual_port_link.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "board_client.h"
#include "drive_server.h"
#include "line_owner.h"
#include "pseudo_terminal.h"
#include "test_support.h"

namespace vorlane {
namespace {

using test::Bytes;

// Board programs here try again at once when refused, so that each opens the moment the server
// lets it: the tightest race with the server's taking of the close before.
const TPortWait Eager{3000, 1, {}};

// Reads from the link until `count` bytes came; what came when the bound ran out otherwise.
Bytes ReadFromLink(ISerialLink& link, std::size_t count) {
  Bytes got(count);
  std::size_t have = 0;
  for (int tries = 0; tries < 2000 && have < count; ++tries) {
    const std::size_t n = link.ReadAvailable(got.data() + have, count - have);
    have += n;
    if (n == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  got.resize(have);
  return got;
}

// The reply for a program that has closed must not reach the next one, however the terminal's
// news fall: here the close, and the next program's open, are both taken before that reply is
// ready, as one pass over the news takes both when the next program opens at once.
TEST(VirtualPortLink, ReplyForAProgramThatClosedNeverReachesTheNext) {
  TPseudoTerminal pty;
  std::string reason;
  ASSERT_TRUE(pty.Open(reason)) << reason;
  TVirtualPortLink link(pty);
  const Bytes read = test::FrameBytes("READ", DriveTrack(0, 1), 64);
  const Bytes stat = test::FrameBytes("STAT", 0x00FF, 0);

  const int first = test::OpenAsEmulator(pty.DevicePath(), Eager);
  ASSERT_GE(first, 0) << std::strerror(errno);
  ASSERT_TRUE(TBoardClient(first).Send(read));
  ASSERT_EQ(ReadFromLink(link, read.size()), read);
  EXPECT_EQ(link.FarEndClosings(), 0u);
  ::close(first);  // without waiting for the track
  pty.TakeDeviceNews();
  const int second = test::OpenAsEmulator(pty.DevicePath(), Eager);
  ASSERT_GE(second, 0) << std::strerror(errno);
  pty.TakeDeviceNews();

  const Bytes track = test::Block(test::Pattern(64, 3));
  link.WriteWaiting(track.data(), track.size());  // the first program's, late

  TBoardClient board(second, 2000);
  ASSERT_TRUE(board.Send(stat));
  ASSERT_EQ(ReadFromLink(link, stat.size()), stat) << "the second program's request, whole";
  EXPECT_EQ(link.FarEndClosings(), 1u) << "told to the engine, which starts its frame afresh";
  const Bytes answer = test::FrameBytes("STAT", 0, 0x0001);
  link.WriteWaiting(answer.data(), answer.size());
  TBoardError error = TBoardError::None;
  EXPECT_EQ(board.Receive(answer.size(), 2000, &error), answer) << "its own reply first";
  EXPECT_TRUE(board.Receive(1, 100, &error).empty()) << "and nothing after it";
  ::close(second);
}

// The server as the headless one runs it, on a thread of its own: it takes the terminal's news
// when they come (as its event loop does), reads when bytes arrive and ticks every
// PollIntervalMs.
class TServerThread {
 public:
  TServerThread(const std::string& image, int blockLimitMs)
      : Server(Display, Events, TimingWith(blockLimitMs)), Owner(Server, Events, nullptr) {
    std::string reason;
    Ready = Pty.Open(reason) && ::pipe(Stop) == 0 && test::MountFile(Server, 0, image) >= 0;
    if (!Ready)
      return;
    Owner.Use(std::make_unique<TVirtualPortLink>(Pty), Pty.DevicePath());
    Thread = std::thread([this] { Serve(); });
  }
  ~TServerThread() {
    if (Thread.joinable()) {
      const char stop = 1;
      [[maybe_unused]] ssize_t ignored = ::write(Stop[1], &stop, 1);
      Thread.join();
    }
    for (int fd : Stop)
      if (fd >= 0)
        ::close(fd);
  }

  bool Started() const { return Ready; }
  const std::string& Port() const { return Pty.DevicePath(); }
  // How many bytes the server has not read yet.
  int Unread() const {
    int unread = 0;
    return ::ioctl(Pty.Controller(), FIONREAD, &unread) == 0 ? unread : -1;
  }

 private:
  static TServerTiming TimingWith(int blockLimitMs) {
    TServerTiming timing;
    timing.BlockLimitMs = blockLimitMs;
    return timing;
  }
  void Serve() {
    using Clock = std::chrono::steady_clock;
    auto nextTick = Clock::now();
    for (;;) {
      const auto wait =
          std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - Clock::now()).count();
      pollfd watched[] = {
          {Stop[0], POLLIN, 0}, {Pty.DeviceNews(), POLLIN, 0}, {Pty.Controller(), POLLIN, 0}};
      ::poll(watched, 3, wait > 0 ? static_cast<int>(wait) : 0);
      if (watched[0].revents != 0)
        return;
      if (watched[1].revents & POLLIN)
        Pty.TakeDeviceNews();
      if (watched[2].revents & POLLIN)
        Server.OnLineEvent();
      if (Clock::now() >= nextTick) {
        Server.Tick();
        nextTick = Clock::now() + std::chrono::milliseconds(PollIntervalMs);
      }
    }
  }

  test::TRecordingDisplay Display;
  test::TRecordingEvents Events;
  TPseudoTerminal Pty;
  TDriveServer Server;
  TLineOwner Owner;
  int Stop[2] = {-1, -1};
  bool Ready = false;
  std::thread Thread;
};

// What a program leaves behind when it closes.
enum class TLeftover {
  UnreadTrack,  // a "READ" whose track it never reads
  HalfFrame,    // the first half of a frame, taken by the server
  HalfBlock,    // an accepted "WRIT" with half its block sent, taken by the server
};

// Waits, within a bound, until the server has read everything sent to it.
void WaitUntilTaken(const TServerThread& server) {
  int quiet = 0;
  for (int i = 0; i < 2000 && quiet < 2; ++i) {
    quiet = server.Unread() == 0 ? quiet + 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Board programs one after the other, as fast as they can, each asking for the status and then
// closing with something left behind: every one gets its own answer, none somebody else's bytes.
TEST(VirtualPortSessions, EachProgramGetsItsOwnReplyWhateverTheOneBeforeLeftBehind) {
  test::TTempDir dir;
  const Bytes image = test::Pattern(4 * MaxTrackLen, 21);
  const auto path = dir.File("sessions.dsk", image);
  // A short block limit, so that a block left half sent is given up within a program's wait.
  TServerThread server(path.string(), 300);
  ASSERT_TRUE(server.Started());

  constexpr int Programs = 300;
  const TLeftover leftovers[] = {TLeftover::UnreadTrack, TLeftover::HalfFrame,
                                 TLeftover::HalfBlock};
  int lost = 0, stale = 0;
  // Stops once a few have failed, so that a broken build does not wait out every lost reply.
  for (int program = 0; program < Programs && lost + stale < 5; ++program) {
    const TLeftover leftover = leftovers[program % 3];
    SCOPED_TRACE(program);
    const int fd = test::OpenAsEmulator(server.Port(), Eager);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    TBoardClient board(fd, 1000);
    const TStatResult stat = board.Stat(0, false, static_cast<std::uint16_t>(program));
    if (stat.Error == TBoardError::NoAnswer)
      ++lost;
    else if (stat.Error != TBoardError::None || stat.Mask != 0x0001)
      ++stale;
    switch (leftover) {
      case TLeftover::UnreadTrack:
        ASSERT_TRUE(board.SendFrame(CmdRead, DriveTrack(0, 1), MaxTrackLen));
        break;
      case TLeftover::HalfFrame: {
        const Bytes frame = test::FrameBytes("STAT", 0, 0);
        ASSERT_TRUE(board.Send(Bytes(frame.begin(), frame.begin() + 5)));
        WaitUntilTaken(server);
        break;
      }
      case TLeftover::HalfBlock: {
        ASSERT_TRUE(board.SendFrame(CmdWrite, DriveTrack(0, 2), MaxTrackLen));
        TBoardError error = TBoardError::None;
        const std::optional<TFrame> accept = board.ReceiveFrame(1000, &error);
        if (!accept || accept->Cmd != CmdWrite || accept->Param1 != wsOK) {
          ++stale;
          break;
        }
        ASSERT_TRUE(board.Send(test::Pattern(MaxTrackLen / 2, 9)));
        WaitUntilTaken(server);
        break;
      }
    }
    ::close(fd);
  }
  EXPECT_EQ(lost, 0) << "status polls that got no answer";
  EXPECT_EQ(stale, 0) << "status polls answered with another program's bytes";
  EXPECT_EQ(test::ReadFile(path), image) << "no half block was written";
}

}  // namespace
}  // namespace vorlane
