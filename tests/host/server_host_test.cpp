// The server host on a real event loop, with real pseudo-terminals for lines.
#include "server_host.h"

#include <fcntl.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "board_client.h"
#include "board_thread.h"
#include "line_speeds.h"
#include "pseudo_terminal.h"
#include "test_support.h"

namespace vorlane {
namespace {

using test::Bytes;

using test::AsBoard;

// Turns the event loop until `done` holds.
bool Turn(const std::function<bool()>& done) {
  return test::TurnUntil(done);
}

class ServerHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string reason;
    ASSERT_TRUE(Pty.Open(reason)) << reason;
  }
  QTimer* TickTimer(TServerHost& host) { return host.findChild<QTimer*>(QStringLiteral("Timer1")); }
  QTimer* WakeTimer(TServerHost& host) { return host.findChild<QTimer*>(QStringLiteral("Wake")); }

  TPseudoTerminal Pty;
  test::TTempDir Dir;
  test::TRecordingDisplay Display;
  test::TRecordingEvents News;
};

TEST_F(ServerHostTest, AtRestNoTimerRunsAndAFrameIsAnsweredOnArrival) {
  TServerHost host(Display, News);
  test::MountFile(host.Server(), 5, Dir.File("five.dsk", {}));
  std::string reason;
  ASSERT_TRUE(host.Line().Open({Pty.DevicePath(), DefaultLineSpeed, false}, reason)) << reason;
  QTimer* ticks = TickTimer(host);
  ASSERT_NE(ticks, nullptr);
  // A line just opened is listened to once it has been quiet for a tick.
  ASSERT_TRUE(Turn([&] { return !ticks->isActive(); }));
  EXPECT_FALSE(ticks->isActive()) << "a server at rest wakes for nothing";
  EXPECT_FALSE(WakeTimer(host)->isActive()) << "a server at rest wakes for nothing";

  TBoardClient board(Pty.Controller(), 5000);
  EXPECT_EQ(AsBoard([&] { return test::MaskOf(board.Stat(5, false, 0)); }), 0x0020);
  // Half a frame: now the silence rule needs the tick, until it has thrown the half away.
  board.Send(Bytes(4, 0x53));
  ASSERT_TRUE(Turn([&] { return ticks->isActive(); }));
  ASSERT_TRUE(Turn([&] { return !ticks->isActive(); }));
  EXPECT_EQ(host.Server().PollCycle().PendingBytes(), 0);
  EXPECT_EQ(AsBoard([&] { return test::MaskOf(board.Stat(5, false, 0)); }), 0x0020);
}

TEST_F(ServerHostTest, WriteWhoseBlockNeverComesGetsBadBlockAfterTheLimit) {
  TServerTiming timing;
  // Far below the 3000 ms the client waits for each reply, so the limit runs out while the client
  // still listens.
  timing.BlockLimitMs = 300;
  TServerHost host(Display, News, timing);
  const Bytes image = test::Pattern(4096);
  const auto path = Dir.File("image.dsk", image);
  test::MountFile(host.Server(), 0, path);
  // The ends are swapped against the test above: the server gets the controller, the board opens
  // the device.
  host.UseDescriptor(Pty.Controller(), Pty.DevicePath());
  // The board's end: the device side of the terminal, raw since the pair was made.
  const int device = ::open(Pty.DevicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(device, 0);
  TBoardClient client(device, 5000);

  const auto replies = AsBoard([&] {
    // Announces 256 bytes for track 1 of drive 0. The server has to agree with wsOK first; the 100
    // bytes sent after that leave 156 owing.
    client.SendFrame(CmdWrite, DriveTrack(0, 1), 256);
    auto writ = client.ReceiveFrame(3000, nullptr);
    client.Send(Bytes(100, 0x55));  // a fraction of the block, then silence
    auto wsta = client.ReceiveFrame(3000, nullptr);
    return std::pair(writ, wsta);
  });
  ASSERT_TRUE(replies.first && replies.second);
  EXPECT_EQ(replies.first->Param1, wsOK);
  EXPECT_EQ(replies.second->Cmd, CmdWriteStatus);
  EXPECT_EQ(replies.second->Param1, wsBadBlock);
  EXPECT_EQ(test::ReadFile(path), image);
  ::close(device);
}

// The host sleeps until the next deadline. With the server's clock moved by hand the timers show
// what the host would wake for: while a port is awaited, one wake-up at each retry and no tick;
// a track written, one wake-up at its flush; a retired line, one wake-up at once.
TEST_F(ServerHostTest, WaitingForAPortArmsOneWakeUpASecondAndNoTick) {
  test::TManualClock time;
  TServerTiming timing;
  timing.Clock = time.Clock();
  int attempts = 0;
  bool present = false;
  TServerHost host(
      Display, News, timing,
      [&](const std::string&, int, TPortFailure& failure) -> std::unique_ptr<ISerialLink> {
        ++attempts;
        if (!present) {
          failure = {TPortProblem::NotFound, "No such file or directory"};
          return nullptr;
        }
        return std::make_unique<test::TScriptedLink>();
      });
  const auto image = Dir.File("a.dsk", Bytes(1024, 0));
  test::MountFile(host.Server(), 0, image);
  QTimer* ticks = TickTimer(host);
  QTimer* wake = WakeTimer(host);
  ASSERT_NE(wake, nullptr);
  std::string reason;
  ASSERT_TRUE(host.Line().Open({"/dev/serial/by-id/usb-FTDI-if00", 460800, true}, reason));
  for (int second = 0; second < 5; ++second) {
    SCOPED_TRACE(second);
    EXPECT_FALSE(ticks->isActive()) << "no tick while only waiting";
    ASSERT_TRUE(wake->isActive());
    EXPECT_TRUE(wake->isSingleShot());
    EXPECT_EQ(wake->interval(), 1000) << "the next retry, a second away";
    // A wake-up before its time finds nothing due, and leaves the one set as it is.
    time.Advance(400);
    host.Tick();
    EXPECT_EQ(attempts, second + 1);
    EXPECT_TRUE(wake->isActive());
    EXPECT_FALSE(ticks->isActive());
    time.Advance(600);
    host.Tick();
    EXPECT_EQ(attempts, second + 2);
  }

  // Served: the discard after a new line needs its ticks, then the host is at rest.
  present = true;
  time.Advance(1000);
  host.Tick();
  ASSERT_EQ(host.Line().View().State, TPortState::Open);
  auto* line = static_cast<test::TScriptedLink*>(host.Server().Served());
  EXPECT_TRUE(ticks->isActive());
  for (int i = 0; i < 2; ++i) {
    time.Advance(PollIntervalMs);
    host.Tick();
  }
  EXPECT_FALSE(ticks->isActive());
  EXPECT_FALSE(wake->isActive()) << "at rest";

  // A track written: its flush a second later is the one wake-up.
  line->Arrive(test::FrameBytes("WRIT", DriveTrack(0, 1), 256));
  EXPECT_TRUE(ticks->isActive()) << "a block being gathered needs the tick";
  line->Arrive(test::Block(Bytes(256, 3)));
  EXPECT_FALSE(ticks->isActive());
  ASSERT_TRUE(wake->isActive());
  EXPECT_EQ(wake->interval(), 1000);
  time.Advance(1000);
  host.Tick();
  EXPECT_FALSE(host.Server().Table().AnyUnflushed());
  EXPECT_FALSE(wake->isActive());

  // Lost: the retired line is destroyed at a wake-up at once, then the retries come.
  const std::shared_ptr<bool> alive = line->AliveFlag();
  line->Fail();
  EXPECT_TRUE(*alive);
  ASSERT_TRUE(wake->isActive());
  EXPECT_EQ(wake->interval(), 0);
  host.Tick();
  EXPECT_FALSE(*alive);
  EXPECT_EQ(wake->interval(), 1000);
  EXPECT_FALSE(ticks->isActive());
}

// A real serial line (Qt's port on a pseudo-terminal) whose own news of a block's last bytes
// ends in a change of port, as a reload's does: the old line is closed at once, lives on until
// the host's next wake-up (the sanitizer build would catch a port destroyed inside its own
// readyRead), and the other port is served.
TEST_F(ServerHostTest, APortChangedFromInsideItsOwnNewsIsServedAndTheOldOneLetGo) {
  TPseudoTerminal other;
  std::string reason;
  ASSERT_TRUE(other.Open(reason)) << reason;
  TServerHost host(Display, News);
  const Bytes image = test::Pattern(4 * 256, 5);
  const auto path = Dir.File("a.dsk", image);
  test::MountFile(host.Server(), 0, path);
  ASSERT_TRUE(host.Line().Open({Pty.DevicePath(), DefaultLineSpeed, false}, reason)) << reason;
  TBoardClient board(Pty.Controller(), 3000);
  ASSERT_EQ(AsBoard([&] { return test::StatUntilServed(board); }), 0x0001);
  const Bytes block = test::Block(test::Pattern(256, 8));
  ASSERT_TRUE(AsBoard([&] {
    const bool sent = board.SendFrame(CmdWrite, DriveTrack(0, 2), 256) &&
                      board.ReceiveFrame(3000, nullptr).has_value() &&
                      board.Send(std::span(block.data(), 100));
    return sent;
  }));
  ASSERT_TRUE(Turn([&] { return host.Server().WritePending(); }));
  bool moved = false;
  host.Server().WhenIdle([&] {
    std::string why;
    moved = host.Line().Open({other.DevicePath(), DefaultLineSpeed, false}, why);
    EXPECT_TRUE(moved) << why;
  });
  const auto status = AsBoard([&] {
    board.Send(std::span(block.data() + 100, block.size() - 100));
    return board.ReceiveFrame(3000, nullptr);
  });
  ASSERT_TRUE(status);
  EXPECT_EQ(status->Param1, wsOK) << "answered on the line it began on";
  ASSERT_TRUE(Turn([&] { return moved; }));
  EXPECT_EQ(host.Line().View().Name, other.DevicePath());
  TBoardClient movedBoard(other.Controller(), 3000);
  EXPECT_EQ(AsBoard([&] { return test::StatUntilServed(movedBoard); }), 0x0001);
  board.SetTimeout(300);
  EXPECT_EQ(AsBoard([&] { return board.Stat(0, false, 0).Error; }), TBoardError::NoAnswer)
      << "the old line is closed";
  Bytes expected = image;
  std::copy(block.begin(), block.end() - 2, expected.begin() + 2 * 256);
  EXPECT_EQ(test::ReadFile(path), expected);
}

TEST(SerialPortOpener, NameWithControlCharactersIsRefusedBeforeTheDeviceLayer) {
  auto lockFiles = [] {
    std::vector<std::string> found;
    for (const char* dir : {"/var/lock", "/run/lock", "/tmp"}) {
      // Given an error code, the iterator does not throw for a missing or unreadable folder but is
      // at its end at once, so that folder adds nothing.
      std::error_code error;
      for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("LCK..", 0) == 0)
          found.push_back(name);
      }
    }
    return found;
  };
  const auto before = lockFiles();
  for (const std::string& name :
       {std::string("ttyUSB0\x1b[2J"), std::string("ttyS0\n"), std::string("tty\x7f")}) {
    TPortFailure failure;
    EXPECT_EQ(LineOpener()(name, DefaultLineSpeed, failure), nullptr);
    EXPECT_EQ(failure.Reason, "The port name holds control characters");
  }
  EXPECT_EQ(lockFiles(), before);
}

}  // namespace
}  // namespace vorlane
