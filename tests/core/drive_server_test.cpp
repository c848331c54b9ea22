// The drive server with lines the test makes by hand, and a clock it moves: the poll cycle as
// the server runs it, the flush schedule, and the jobs that wait for a track write.
#include "drive_server.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "core_support.h"
#include "line_owner.h"

namespace vorlane {
namespace {

using test::Block;
using test::Bytes;
using test::FrameBytes;

class DriveServerTest : public ::testing::Test {
 protected:
  DriveServerTest() {
    Server.SetTickRequest([this] { ++TickRequests; });
  }

  // Called while Server is being initialised, which works because Time is declared before it.
  TServerTiming Timing() {
    TServerTiming timing;
    timing.Clock = Time.Clock();
    return timing;
  }

  // The source of lines: hands out a fresh line for every name.
  std::unique_ptr<ISerialLink> Make(const std::string&, int, TPortFailure&) {
    auto link = std::make_unique<test::TScriptedLink>();
    Current = link.get();
    return link;
  }

  // Opens the port as the operator picks it, and lets the new line be quiet for the tick after
  // which the engine takes what comes over it.
  bool OpenPort(const std::string& name, int speed, std::string& reason) {
    if (!Owner.Open({name, speed, false}, reason))
      return false;
    Tick(2);
    return true;
  }

  void Tick(int times = 1) {
    for (int i = 0; i < times; ++i) {
      Time.Advance(PollIntervalMs);
      Owner.Wake();
      Server.Tick();
    }
  }

  test::TTempDir Dir;
  test::TRecordingDisplay Display;
  test::TRecordingEvents Events;
  test::TManualClock Time;
  TDriveServer Server{Display, Events, Timing()};
  TLineOwner Owner{Server, Events,
                   [this](const std::string& name, int speed, TPortFailure& failure) {
                     return Make(name, speed, failure);
                   }};
  test::TScriptedLink* Current = nullptr;
  int TickRequests = 0;
};

TEST_F(DriveServerTest, AnswersAFrameTheMomentItsLineSaysItArrived) {
  std::string reason;
  test::MountFile(Server, 2, Dir.File("a.dsk", {}));
  ASSERT_TRUE(OpenPort("ttyUSB0", 460800, reason)) << reason;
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

TEST_F(DriveServerTest, UnloadAndCloseWaitForThePendingWritesStatus) {
  std::string reason;
  const Bytes image = test::Pattern(1024);
  const auto path = Dir.File("a.dsk", image);
  test::MountFile(Server, 1, path);
  test::MountFile(Server, 2, Dir.File("b.dsk", {}));
  ASSERT_TRUE(OpenPort("ttyUSB0", 403200, reason)) << reason;
  const Bytes track = test::Pattern(256, 3);
  Current->Arrive(FrameBytes("WRIT", DriveTrack(1, 2), 256));
  ASSERT_TRUE(Server.WritePending());

  std::vector<std::string> done;
  Server.Replace(2, [&] { done.push_back("unload 2"); });
  EXPECT_EQ(done, (std::vector<std::string>{})) << "nothing is closed under a pending write";
  Server.Replace(
      1, [&] { done.push_back("unload 1"); });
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
  std::string reason;
  const Bytes image = test::Pattern(1024);
  const auto path = Dir.File("a.dsk", image);
  test::MountFile(Server, 0, path);
  ASSERT_TRUE(OpenPort("ttyUSB0", 403200, reason)) << reason;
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
  std::string reason;
  const auto path = Dir.File("a.dsk", Bytes(1024, 0));
  test::MountFile(Server, 0, path);
  ASSERT_TRUE(OpenPort("ttyUSB0", 403200, reason)) << reason;
  Current->Arrive(FrameBytes("WRIT", DriveTrack(0, 1), 256));
  Current->Arrive(Bytes(100, 0x44));
  std::vector<std::string> done;
  Server.Replace(
      0, [&] { done.push_back("unload 0"); });
  Server.WhenIdle([&] { done.push_back("close"); });
  EXPECT_TRUE(done.empty());
  Current->Fail();
  EXPECT_EQ(done, (std::vector<std::string>{"unload 0", "close"}));
  EXPECT_FALSE(Server.Table().IsMounted(0));
  EXPECT_FALSE(Server.WritePending());
  EXPECT_EQ(test::ReadFile(path), Bytes(1024, 0)) << "no part of the abandoned track";
}

TEST_F(DriveServerTest, WrittenTracksGoToTheDeviceASecondAfterTheLastWriteAndNoLater) {
  std::string reason;
  test::MountFile(Server, 0, Dir.File("a.dsk", Bytes(4096, 0)));
  ASSERT_TRUE(OpenPort("ttyUSB0", 403200, reason)) << reason;
  auto write = [&](int track) {
    Current->Arrive(FrameBytes("WRIT", DriveTrack(0, track), 256));
    Current->Arrive(Block(test::Pattern(256, static_cast<std::uint8_t>(track))));
  };
  write(1);
  EXPECT_TRUE(Server.Table().AnyUnflushed());
  EXPECT_FALSE(Server.NeedsTick()) << "the engine itself needs no tick";
  EXPECT_EQ(Server.NextDeadline(), Time.Clock()() + std::chrono::seconds(1))
      << "the flush needs its wake-up, a second after the write";
  // Status polls go on all the time; they do not put the flush off.
  for (int i = 0; i < 9; ++i) {
    Tick(10);  // 100 ms
    Current->Arrive(FrameBytes("STAT", 0, 0));
  }
  EXPECT_TRUE(Server.Table().AnyUnflushed()) << "0.9 s after the write";
  Tick(11);
  EXPECT_FALSE(Server.Table().AnyUnflushed()) << "a second after the write";
  EXPECT_FALSE(Server.NeedsTick()) << "at rest again";
  EXPECT_FALSE(Server.NextDeadline().has_value()) << "at rest again";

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
  std::string reason;
  // At 460800 bps a 4384-byte block takes 95 ms on the wire and the board asks for the next
  // track at once, so at every tick some block is still coming.
  test::MountFile(Server, 0, Dir.File("a.dsk", Bytes(4096, 0)));
  ASSERT_TRUE(OpenPort("ttyUSB0", 460800, reason)) << reason;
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
  std::string reason;
  test::MountFile(Server, 0, Dir.File("a.dsk", Bytes(1024, 0)));
  ASSERT_TRUE(OpenPort("ttyUSB0", 403200, reason)) << reason;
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
  std::string reason;
  const auto path = Dir.File("a.dsk", test::Pattern(1024));
  test::MountFile(Server, 3, path);
  ASSERT_TRUE(OpenPort("ttyUSB0", 403200, reason)) << reason;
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
  test::MountFile(Server, 3, second);
  std::filesystem::remove(second);
  Current->Arrive(FrameBytes("WRIT", DriveTrack(3, 1), 256));
  Current->Arrive(Block(Bytes(256, 1)));
  EXPECT_EQ(Events.Said, (std::vector<std::string>{"gone 3", "gone 3"}));
}
#endif

// A device that takes what is put on it, or refuses it with `Refusal`, and counts the image
// flushes asked of it.
struct TDevice {
  // Empty means that the device accepts the flush; otherwise this is the reason given back with
  // the refusal.
  std::string Refusal;
  int ImageSyncs = 0;
  // The function returned keeps a pointer to this object, so the device has to outlive the server
  // that uses it; the tests declare it before the server.
  TDeviceSync Sync() {
    return [this](std::intptr_t, TSyncTarget target, std::string& reason) {
      // Only flushes of image data are counted. Flushes of another target get the same answer but
      // leave the count alone.
      ImageSyncs += target == TSyncTarget::ImageData ? 1 : 0;
      if (Refusal.empty())
        return true;
      reason = Refusal;
      return false;
    };
  }
};

// Records what the server reports, a line each, a failed flush with its reason.
struct TReasonEvents final : IServerEvents {
  std::vector<std::string> Said;
  void PortLost(const std::string& name, const std::string&, bool) override {
    Said.push_back("lost " + name);
  }
  void PortBack(const std::string& name) override { Said.push_back("back " + name); }
  void PortWaiting(const std::string& name, const TPortFailure&) override {
    Said.push_back("waiting " + name);
  }
  void PortFailed(const std::string& name, const TPortFailure&) override {
    Said.push_back("failed " + name);
  }
  void ImageGone(int drive) override { Said.push_back("gone " + std::to_string(drive)); }
  void FlushFailed(int drive, const std::string& reason) override {
    Said.push_back("flush failed " + std::to_string(drive) + ": " + reason);
  }
};

TEST(DriveServerFlush, AFlushTheDeviceRefusesIsToldOnceWithItsReasonWhereverItComes) {
  // Each way an image's written tracks go to the device: the drive emptied (at once, or once the
  // write it waited for is in), every image closed, the line quiet for long enough, and a copy of
  // the image about to be handed out.
  enum class TWhen { Unmount, UnmountAfterWrite, Close, Idle, Copy };
  const struct {
    TWhen when;
    const char* what;
    bool unmounts;
  } cases[] = {
      {TWhen::Unmount, "unmount", true},
      {TWhen::UnmountAfterWrite, "unmount waiting for a track write", true},
      {TWhen::Close, "close", true},
      {TWhen::Idle, "the quiet line's flush", false},
      {TWhen::Copy, "before a copy", false},
  };
  for (const auto& c : cases) {
    for (const std::string refusal : {"Input/output error", ""}) {
      SCOPED_TRACE(std::string(c.what) + (refusal.empty() ? ", taken" : ", refused"));
      test::TTempDir dir;
      test::TRecordingDisplay display;
      TReasonEvents events;
      test::TManualClock time;
      TDevice device{refusal};
      TServerTiming timing;
      timing.Clock = time.Clock();
      timing.Sync = device.Sync();
      TDriveServer server(display, events, timing);
      TLineOwner owner(server, events, nullptr);
      test::MountFile(server, 0, dir.File("written.dsk", Bytes(1024, 0)));
      test::MountFile(server, 1, dir.File("untouched.dsk", Bytes(1024, 0)));
      auto link = std::make_unique<test::TScriptedLink>();
      test::TScriptedLink* line = link.get();
      owner.Use(std::move(link), "/dev/pts/1");
      bool emptied = false;
      line->Arrive(FrameBytes("WRIT", DriveTrack(0, 1), 256));
      if (c.when == TWhen::UnmountAfterWrite) {
        server.Replace(0, [&] { emptied = true; });
        ASSERT_TRUE(server.Table().IsMounted(0));
      }
      line->Arrive(Block(Bytes(256, 7)));
      // The unmount that waited for the write has run as its "WSTA" went out.
      ASSERT_EQ(server.Table().AnyUnflushed(), c.when != TWhen::UnmountAfterWrite);
      switch (c.when) {
        case TWhen::Unmount:
          server.Replace(0, [&] { emptied = true; });
          break;
        case TWhen::UnmountAfterWrite:
          break;
        case TWhen::Close:
          server.CloseAllImages();
          emptied = true;
          break;
        case TWhen::Idle:
          for (int i = 0; i < 110; ++i) {
            time.Advance(PollIntervalMs);
            server.Tick();
          }
          break;
        case TWhen::Copy:
          server.Flush(0);
          break;
      }
      EXPECT_EQ(emptied, c.unmounts);
      EXPECT_EQ(server.Table().IsMounted(0), !c.unmounts);
      EXPECT_EQ(events.Said, refusal.empty()
                                 ? std::vector<std::string>{}
                                 : std::vector<std::string>{"flush failed 0: " + refusal});
      // A refused flush is not asked again: after an I/O error the system has dropped what it
      // held, and a second flush would say it is on the device when it is not.
      server.CloseAllImages();
      EXPECT_EQ(events.Said.size(), refusal.empty() ? 0u : 1u);
      EXPECT_EQ(device.ImageSyncs, 1) << "the image written, once; none for the one untouched";
      EXPECT_FALSE(server.NeedsTick()) << "nothing left to flush";
      EXPECT_FALSE(server.NextDeadline().has_value()) << "nothing left to flush";
    }
  }
}

TEST(DriveServerSync, EachTrackIsOnTheDeviceBeforeItsStatus) {
  test::TTempDir dir;
  test::TRecordingDisplay display;
  test::TRecordingEvents events;
  TServerTiming timing;
  timing.SyncEachWrite = true;
  TDriveServer server(display, events, timing);
  TLineOwner owner(server, events, nullptr);
  test::MountFile(server, 0, dir.File("a.dsk", Bytes(1024, 0)));
  auto link = std::make_unique<test::TScriptedLink>();
  test::TScriptedLink* line = link.get();
  owner.Use(std::move(link), "/dev/pts/1");
  line->Arrive(FrameBytes("WRIT", DriveTrack(0, 1), 256));
  line->Arrive(Block(Bytes(256, 1)));
  EXPECT_FALSE(server.Table().AnyUnflushed());
  EXPECT_EQ(Bytes(line->Sent.end() - 10, line->Sent.end()), FrameBytes("WSTA", wsOK, 0));
}

TEST(DriveServerSync, ATrackTheDeviceRefusesGetsStatusThreeWithTheDevicesReason) {
  test::TTempDir dir;
  test::TRecordingDisplay display;
  TReasonEvents events;
  TDevice device{"Input/output error"};
  TServerTiming timing;
  timing.SyncEachWrite = true;
  timing.Sync = device.Sync();
  TDriveServer server(display, events, timing);
  TLineOwner owner(server, events, nullptr);
  test::MountFile(server, 0, dir.File("a.dsk", Bytes(1024, 0)));
  std::vector<TExchange> exchanges;
  server.SetExchangeHandler([&](const TExchange& exchange) { exchanges.push_back(exchange); });
  auto link = std::make_unique<test::TScriptedLink>();
  test::TScriptedLink* line = link.get();
  owner.Use(std::move(link), "/dev/pts/1");
  line->Arrive(FrameBytes("WRIT", DriveTrack(0, 1), 256));
  line->Arrive(Block(Bytes(256, 1)));
  EXPECT_EQ(line->Sent,
            test::Joined({FrameBytes("WRIT", wsOK, 0), FrameBytes("WSTA", wsShortWrite, 0)}));
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_EQ(exchanges[0].Outcome, TOutcome::NotOnDevice);
  EXPECT_EQ(exchanges[0].Detail, "Input/output error");
  EXPECT_TRUE(events.Said.empty()) << "the board was told, by the status";
  EXPECT_EQ(device.ImageSyncs, 1);
}

}  // namespace
}  // namespace vorlane
