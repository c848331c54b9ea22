// The server host with lines the test makes and breaks by hand, and a clock it moves.
#include "drive_server.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "core_support.h"

namespace vorlane {
namespace {

using test::Block;
using test::Bytes;
using test::FrameBytes;

class DriveServerTest : public ::testing::Test {
 protected:
  DriveServerTest()
      : Server(
            Display, Events,
            [this](const std::string& name, int speed, TPortFailure& failure) {
              return Open(name, speed, failure);
            },
            Timing()) {
    Server.SetTickRequest([this] { ++TickRequests; });
  }

  TServerTiming Timing() {
    TServerTiming timing;
    timing.Clock = Time.Clock();
    return timing;
  }

  // The opener: hands out a fresh line for a name that is "present", refuses the others.
  std::unique_ptr<ISerialLink> Open(const std::string& name, int speed, TPortFailure& failure) {
    Opened.push_back(name + "@" + std::to_string(speed));
    if (!Present) {
      failure = Absence;
      return nullptr;
    }
    auto link = std::make_unique<test::TScriptedLink>();
    Current = link.get();
    return link;
  }

  void Tick(int times = 1) {
    for (int i = 0; i < times; ++i) {
      Time.Advance(PollIntervalMs);
      Server.Tick();
    }
  }

  test::TTempDir Dir;
  test::TRecordingDisplay Display;
  test::TRecordingEvents Events;
  test::TManualClock Time;
  TDriveServer Server;
  bool Present = true;
  // What the opener says while the port is not present.
  TPortFailure Absence{TPortProblem::NotFound, "No such file or directory"};
  test::TScriptedLink* Current = nullptr;
  std::vector<std::string> Opened;
  int TickRequests = 0;
};

TEST_F(DriveServerTest, AnswersAFrameTheMomentItsLineSaysItArrived) {
  Server.Mount(2, Dir.File("a.dsk", {}).string());
  ASSERT_TRUE(Server.OpenPort("ttyUSB0", 460800));
  EXPECT_FALSE(Server.NeedsTick()) << "a server at rest needs no tick";
  Current->Arrive(FrameBytes("STAT", 0, 0));
  EXPECT_EQ(Current->Sent, FrameBytes("STAT", 0, 0x0004));

  // Half a frame: now the silence rule needs ticks, and the host asks for them.
  const int before = TickRequests;
  Current->Arrive(Bytes(5, 0));
  EXPECT_TRUE(Server.NeedsTick());
  EXPECT_GT(TickRequests, before);
  Tick(2);
  EXPECT_FALSE(Server.NeedsTick());
}

TEST_F(DriveServerTest, LostPortIsSaidOnceRetriedEverySecondAndServedAgainWithItsImages) {
  const auto image = Dir.File("a.dsk", test::Pattern(100));
  Server.Mount(0, image.string());
  ASSERT_TRUE(Server.OpenPort("/dev/serial/by-id/usb-FTDI-if00", 230400));
  Current->Fail();
  EXPECT_EQ(Events.Said, (std::vector<std::string>{"lost /dev/serial/by-id/usb-FTDI-if00"}));
  EXPECT_FALSE(Server.PortOpen());
  EXPECT_TRUE(Server.Retrying());
  EXPECT_TRUE(Server.NeedsTick());
  EXPECT_EQ(Server.PortName(), "/dev/serial/by-id/usb-FTDI-if00") << "the name is kept";

  // Gone for a while: one attempt a second, and why it does not open said once.
  Present = false;
  Opened.clear();
  Tick(350);  // 3.5 s
  EXPECT_EQ(Opened.size(), 3u);
  EXPECT_EQ(Events.Said,
            (std::vector<std::string>{
                "lost /dev/serial/by-id/usb-FTDI-if00",
                "waiting /dev/serial/by-id/usb-FTDI-if00: No such file or directory"}));
  EXPECT_EQ(Server.PortState(), TPortState::Lost);

  Present = true;
  Tick(100);
  ASSERT_TRUE(Server.PortOpen());
  EXPECT_EQ(Opened.back(), "/dev/serial/by-id/usb-FTDI-if00@230400") << "at the same speed";
  EXPECT_EQ(Events.Said.back(), "back /dev/serial/by-id/usb-FTDI-if00");
  EXPECT_FALSE(Server.Retrying());
  Current->Arrive(FrameBytes("READ", DriveTrack(0, 1), 10));
  const Bytes contents = test::Pattern(100);
  EXPECT_EQ(Current->Sent, Block(Bytes(contents.begin() + 10, contents.begin() + 20)));
}

TEST_F(DriveServerTest, ChoosingAnotherPortEndsTheRetrying) {
  ASSERT_TRUE(Server.OpenPort("ttyUSB0", 403200));
  Current->Fail();
  ASSERT_TRUE(Server.Retrying());
  ASSERT_TRUE(Server.OpenPort("ttyUSB1", 403200));
  EXPECT_FALSE(Server.Retrying());
  Opened.clear();
  Tick(300);
  EXPECT_TRUE(Opened.empty());
  EXPECT_EQ(Server.PortName(), "ttyUSB1");
}

TEST_F(DriveServerTest, FailedOpenSaysWhyAndIsNotRetried) {
  Present = false;
  std::string reason;
  EXPECT_FALSE(Server.OpenPort("ttyUSB9", 9600, &reason));
  EXPECT_EQ(reason, "No such file or directory");
  EXPECT_FALSE(Server.Retrying());
  EXPECT_FALSE(Server.NeedsTick());
  EXPECT_EQ(Server.PortName(), "ttyUSB9") << "kept, so a change of speed tries it again";
  EXPECT_TRUE(Events.Said.empty());
}

TEST_F(DriveServerTest, PortAwaitedFromTheStartIsTriedEverySecondAndSaysWhyOncePerChange) {
  const auto image = Dir.File("a.dsk", test::Pattern(100));
  Server.Mount(0, image.string());
  Present = false;
  EXPECT_FALSE(Server.OpenPortOrWait("/dev/serial/by-id/usb-FTDI-if00", 460800));
  EXPECT_EQ(Server.PortState(), TPortState::Waiting);
  EXPECT_EQ(Server.PortFailure(), Absence);
  EXPECT_TRUE(Server.NeedsTick());
  EXPECT_GT(TickRequests, 0) << "the host must start ticking for the retries";
  EXPECT_EQ(Events.Said, (std::vector<std::string>{"waiting /dev/serial/by-id/usb-FTDI-if00: "
                                                   "No such file or directory"}));

  // Plugged in, but another program got it first: said once, not once a second.
  Opened.clear();
  Tick(150);
  Absence = {TPortProblem::InUse, "The port is in use by another program"};
  Tick(350);
  EXPECT_EQ(Opened.size(), 5u);
  EXPECT_EQ(Events.Said.size(), 2u);
  EXPECT_EQ(Events.Said.back(),
            "waiting /dev/serial/by-id/usb-FTDI-if00: The port is in use by another program");
  EXPECT_EQ(Server.PortFailure().Problem, TPortProblem::InUse);
  EXPECT_EQ(Server.PortState(), TPortState::Waiting) << "still awaited, never served yet";

  // Freed: served within a second, at the speed asked for, with the images mounted meanwhile.
  Present = true;
  Tick(100);
  ASSERT_EQ(Server.PortState(), TPortState::Open);
  EXPECT_EQ(Opened.back(), "/dev/serial/by-id/usb-FTDI-if00@460800");
  EXPECT_EQ(Events.Said.back(), "back /dev/serial/by-id/usb-FTDI-if00");
  EXPECT_EQ(Server.PortFailure(), TPortFailure{});
  Current->Arrive(FrameBytes("STAT", 0, 0));
  EXPECT_EQ(Current->Sent, FrameBytes("STAT", 0, 0x0001));
}

TEST_F(DriveServerTest, PortStateFollowsWhatHappenedToThePort) {
  EXPECT_EQ(Server.PortState(), TPortState::Closed);
  Present = false;
  EXPECT_FALSE(Server.OpenPort("ttyUSB9", 9600));
  EXPECT_EQ(Server.PortState(), TPortState::Failed) << "chosen, failed, not retried";
  EXPECT_EQ(Server.PortFailure().Reason, "No such file or directory");
  EXPECT_FALSE(Server.OpenPortOrWait("ttyUSB9", 9600));
  EXPECT_EQ(Server.PortState(), TPortState::Waiting);
  Server.ClosePort();
  EXPECT_EQ(Server.PortState(), TPortState::Closed) << "closing ends the wait and its reason";
  EXPECT_FALSE(Server.NeedsTick());
  Present = true;
  ASSERT_TRUE(Server.OpenPortOrWait("ttyUSB9", 9600));
  EXPECT_EQ(Server.PortState(), TPortState::Open);
  Current->Fail();
  EXPECT_EQ(Server.PortState(), TPortState::Lost);
  EXPECT_FALSE(Server.PortFailure().Reason.empty()) << "the loss says why";
}

TEST_F(DriveServerTest, LineTheCallerOpenedIsNotReopenedWhenLost) {
  auto link = std::make_unique<test::TScriptedLink>();
  test::TScriptedLink* line = link.get();
  Server.UseLink(std::move(link), "/dev/pts/9");
  line->Fail();
  EXPECT_EQ(Events.Said, (std::vector<std::string>{"lost /dev/pts/9 for good"}));
  EXPECT_FALSE(Server.Retrying());
  EXPECT_FALSE(Server.NeedsTick());
}

TEST(DriveServerNameRule, ALostPortIsOpenedAgainOnlyWhereItsNameStillMeansTheSameDevice) {
  struct Case {
    const char* name;
    bool stays;
    const char* said;
  };
  const Case cases[] = {
      {"/dev/serial/by-id/usb-FTDI-if00", true, "lost /dev/serial/by-id/usb-FTDI-if00"},
      {"/dev/pts/4", false, "lost /dev/pts/4 for good"},
  };
  for (const Case& c : cases) {
    test::TRecordingDisplay display;
    test::TRecordingEvents events;
    test::TManualClock time;
    TServerTiming timing;
    timing.Clock = time.Clock();
    std::vector<std::string> opened;
    test::TScriptedLink* current = nullptr;
    TDriveServer server(
        display, events,
        [&](const std::string& name, int, TPortFailure&) -> std::unique_ptr<ISerialLink> {
          opened.push_back(name);
          auto link = std::make_unique<test::TScriptedLink>();
          current = link.get();
          return link;
        },
        timing, [](const std::string& name) { return name.rfind("/dev/pts/", 0) != 0; });
    ASSERT_TRUE(server.OpenPort(c.name, 403200));
    current->Fail();
    EXPECT_EQ(events.Said, (std::vector<std::string>{c.said}));
    EXPECT_EQ(server.Retrying(), c.stays) << c.name;
    for (int i = 0; i < 300; ++i) {
      time.Advance(PollIntervalMs);
      server.Tick();
    }
    // Another program's terminal that got the number meanwhile is never opened.
    EXPECT_EQ(opened.size(), c.stays ? 2u : 1u) << c.name;
    EXPECT_EQ(server.PortOpen(), c.stays) << c.name;
  }
}

TEST_F(DriveServerTest, UnloadAndCloseWaitForThePendingWritesStatus) {
  const Bytes image = test::Pattern(1024);
  const auto path = Dir.File("a.dsk", image);
  Server.Mount(1, path.string());
  Server.Mount(2, Dir.File("b.dsk", {}).string());
  ASSERT_TRUE(Server.OpenPort("ttyUSB0", 403200));
  const Bytes track = test::Pattern(256, 3);
  Current->Arrive(FrameBytes("WRIT", DriveTrack(1, 2), 256));
  ASSERT_TRUE(Server.WritePending());

  std::vector<std::string> done;
  Server.Replace(2, [&] { done.push_back("unload 2"); });
  EXPECT_EQ(done, (std::vector<std::string>{})) << "nothing is closed under a pending write";
  Server.Replace(1, [&] { done.push_back("unload 1"); });
  Server.WhenIdle([&] { done.push_back("close"); });
  EXPECT_TRUE(Server.Table().IsMounted(1));

  Current->Arrive(Block(track));
  EXPECT_EQ(done, (std::vector<std::string>{"unload 2", "unload 1", "close"}));
  EXPECT_EQ(Current->Sent, test::Joined({FrameBytes("WRIT", wsOK, 0), FrameBytes("WSTA", wsOK, 0)}))
      << "the \"WSTA\" went out first";
  Bytes expected = image;
  std::copy(track.begin(), track.end(), expected.begin() + 512);
  EXPECT_EQ(test::ReadFile(path), expected) << "the whole new track";
  EXPECT_FALSE(Server.Table().IsMounted(1));
}

TEST_F(DriveServerTest, AWriteWhoseBlockNeverComesHoldsTheCloseForTheBlockLimitOnly) {
  const Bytes image = test::Pattern(1024);
  const auto path = Dir.File("a.dsk", image);
  Server.Mount(0, path.string());
  ASSERT_TRUE(Server.OpenPort("ttyUSB0", 403200));
  Current->Arrive(FrameBytes("WRIT", DriveTrack(0, 1), 256));
  bool closed = false;
  Server.WhenIdle([&] { closed = true; });
  Tick(BlockLimitMs / PollIntervalMs - 1);
  EXPECT_FALSE(closed);
  Tick(2);
  EXPECT_TRUE(closed);
  EXPECT_EQ(test::ReadFile(path), image) << "the whole old track";
}

TEST_F(DriveServerTest, PortLostDuringAPendingWriteReleasesTheWaitingUnloadAndClose) {
  const auto path = Dir.File("a.dsk", Bytes(1024, 0));
  Server.Mount(0, path.string());
  ASSERT_TRUE(Server.OpenPort("ttyUSB0", 403200));
  Current->Arrive(FrameBytes("WRIT", DriveTrack(0, 1), 256));
  Current->Arrive(Bytes(100, 0x44));
  std::vector<std::string> done;
  Server.Replace(0, [&] { done.push_back("unload 0"); });
  Server.WhenIdle([&] { done.push_back("close"); });
  EXPECT_TRUE(done.empty());
  Current->Fail();
  EXPECT_EQ(done, (std::vector<std::string>{"unload 0", "close"}));
  EXPECT_FALSE(Server.Table().IsMounted(0));
  EXPECT_FALSE(Server.WritePending());
  EXPECT_EQ(test::ReadFile(path), Bytes(1024, 0)) << "no part of the abandoned track";
}

TEST_F(DriveServerTest, WrittenTracksGoToTheDeviceASecondAfterTheLastWriteAndNoLater) {
  Server.Mount(0, Dir.File("a.dsk", Bytes(4096, 0)).string());
  ASSERT_TRUE(Server.OpenPort("ttyUSB0", 403200));
  auto write = [&](int track) {
    Current->Arrive(FrameBytes("WRIT", DriveTrack(0, track), 256));
    Current->Arrive(Block(test::Pattern(256, static_cast<std::uint8_t>(track))));
  };
  write(1);
  EXPECT_TRUE(Server.Table().AnyUnflushed());
  EXPECT_TRUE(Server.NeedsTick()) << "the flush needs its tick";
  // Status polls go on all the time; they do not put the flush off.
  for (int i = 0; i < 9; ++i) {
    Tick(10);  // 100 ms
    Current->Arrive(FrameBytes("STAT", 0, 0));
  }
  EXPECT_TRUE(Server.Table().AnyUnflushed()) << "0.9 s after the write";
  Tick(11);
  EXPECT_FALSE(Server.Table().AnyUnflushed()) << "a second after the write";
  EXPECT_FALSE(Server.NeedsTick()) << "at rest again";

  // A burst of writes costs no flush per track; one that goes on is flushed after 3 s at the
  // latest, so a power cut never takes more than that.
  int firstFlushAt = -1;
  for (int i = 0; i < 50 && firstFlushAt < 0; ++i) {
    write(i % 10);
    Tick(10);  // a write every 100 ms
    if (!Server.Table().AnyUnflushed())
      firstFlushAt = i;
  }
  EXPECT_GE(firstFlushAt, 25);
  EXPECT_LE(firstFlushAt, 30);
}

TEST_F(DriveServerTest, ACopyAtLineSpeedIsFlushedByTheBurstsLatestTimeThoughABlockIsAlwaysDue) {
  // At 460800 bps a 4384-byte block takes 95 ms on the wire and the board asks for the next
  // track at once, so at every tick some block is still coming.
  Server.Mount(0, Dir.File("a.dsk", Bytes(4096, 0)).string());
  ASSERT_TRUE(Server.OpenPort("ttyUSB0", 460800));
  const Bytes block = Block(test::Pattern(256, 5));
  int sinceFirstWrite = -1;  // ms
  int flushedAt = -1;
  for (int track = 0; track < 60 && flushedAt < 0; ++track) {
    Current->Arrive(FrameBytes("WRIT", DriveTrack(0, track % 16), 256));
    for (int piece = 0; piece < 9; ++piece) {
      Current->Arrive(Bytes(block.begin() + piece * 28, block.begin() + (piece + 1) * 28));
      Tick();
      if (sinceFirstWrite >= 0)
        sinceFirstWrite += PollIntervalMs;
      if (sinceFirstWrite >= 0 && !Server.Table().AnyUnflushed()) {
        flushedAt = sinceFirstWrite;
        break;
      }
      ASSERT_TRUE(Server.WritePending());
    }
    Current->Arrive(Bytes(block.begin() + 9 * 28, block.end()));
    if (sinceFirstWrite < 0)
      sinceFirstWrite = 0;
  }
  ASSERT_GE(flushedAt, 0) << "never flushed while a block was due";
  EXPECT_LE(flushedAt, 3000 + PollIntervalMs);
}

TEST_F(DriveServerTest, StopLetsTheWriteUnderWayFinishAndRefusesNewOnes) {
  Server.Mount(0, Dir.File("a.dsk", Bytes(1024, 0)).string());
  ASSERT_TRUE(Server.OpenPort("ttyUSB0", 403200));
  Current->Arrive(FrameBytes("WRIT", DriveTrack(0, 1), 256));
  bool stopped = false;
  Server.Stop([&] { stopped = true; });
  EXPECT_FALSE(stopped);
  Current->Arrive(Block(Bytes(256, 4)));
  EXPECT_TRUE(stopped);
  // A board that writes again before the program has ended is refused, not kept waiting.
  Current->Sent.clear();
  Current->Arrive(FrameBytes("WRIT", DriveTrack(0, 2), 256));
  EXPECT_EQ(Current->Sent, FrameBytes("WRIT", wsRefused, 0));
  EXPECT_FALSE(Server.WritePending());
}

#ifndef _WIN32
TEST_F(DriveServerTest, VanishedImageGetsStatusThreeAndIsSaidOnce) {
  const auto path = Dir.File("a.dsk", test::Pattern(1024));
  Server.Mount(3, path.string());
  ASSERT_TRUE(Server.OpenPort("ttyUSB0", 403200));
  std::filesystem::remove(path);
  for (int i = 0; i < 2; ++i) {
    Current->Sent.clear();
    Current->Arrive(FrameBytes("WRIT", DriveTrack(3, 1), 256));
    Current->Arrive(Block(Bytes(256, 1)));
    EXPECT_EQ(Current->Sent,
              test::Joined({FrameBytes("WRIT", wsOK, 0), FrameBytes("WSTA", wsShortWrite, 0)}));
  }
  EXPECT_EQ(Events.Said, (std::vector<std::string>{"gone 3"}));
  // Reads of the old file go on.
  Current->Sent.clear();
  Current->Arrive(FrameBytes("READ", DriveTrack(3, 0), 16));
  const Bytes contents = test::Pattern(1024);
  EXPECT_EQ(Current->Sent, Block(Bytes(contents.begin(), contents.begin() + 16)));
  // A new image in that drive is said again if it too vanishes.
  Server.Replace(3, {});
  const auto second = Dir.File("b.dsk", Bytes(1024, 0));
  Server.Mount(3, second.string());
  std::filesystem::remove(second);
  Current->Arrive(FrameBytes("WRIT", DriveTrack(3, 1), 256));
  Current->Arrive(Block(Bytes(256, 1)));
  EXPECT_EQ(Events.Said, (std::vector<std::string>{"gone 3", "gone 3"}));
}
#endif

TEST(DriveServerSync, EachTrackIsOnTheDeviceBeforeItsStatus) {
  test::TTempDir dir;
  test::TRecordingDisplay display;
  test::TRecordingEvents events;
  TServerTiming timing;
  timing.SyncEachWrite = true;
  TDriveServer server(display, events, nullptr, timing);
  server.Mount(0, dir.File("a.dsk", Bytes(1024, 0)).string());
  auto link = std::make_unique<test::TScriptedLink>();
  test::TScriptedLink* line = link.get();
  server.UseLink(std::move(link), "/dev/pts/1");
  line->Arrive(FrameBytes("WRIT", DriveTrack(0, 1), 256));
  line->Arrive(Block(Bytes(256, 1)));
  EXPECT_FALSE(server.Table().AnyUnflushed());
  EXPECT_EQ(Bytes(line->Sent.end() - 10, line->Sent.end()), FrameBytes("WSTA", wsOK, 0));
}

}  // namespace
}  // namespace vorlane
