// What waits for the device, told from the real flush schedule: a board writes tracks over a
// scripted line, the clock moves by hand, and a device of the test's own takes or refuses what
// is put on it.
#include "on_disk.h"

#include <gtest/gtest.h>

#include "core_support.h"
#include "line_owner.h"

namespace vorlane {
namespace {

using test::Block;
using test::Bytes;
using test::FrameBytes;

class OnDiskTest : public ::testing::Test {
 protected:
  explicit OnDiskTest(bool syncEachWrite = false)
      : Server(Display, Events, Timing(syncEachWrite)), Owner(Server, Events, nullptr) {
    Server.SetOnDiskHandler([this] { Heard.push_back(OnDiskPhrase(AllOnDisk(Server))); });
    test::MountFile(Server, 0, Dir.File("a.dsk", Bytes(8 * 256, 0)));
    test::MountFile(Server, 2, Dir.File("c.dsk", Bytes(8 * 256, 0)));
    auto link = std::make_unique<test::TScriptedLink>();
    Line = link.get();
    Owner.Use(std::move(link), "/dev/pts/1");
  }

  TServerTiming Timing(bool syncEachWrite) {
    TServerTiming timing;
    timing.Clock = Time.Clock();
    timing.SyncEachWrite = syncEachWrite;
    timing.Sync = [this](std::intptr_t, TSyncTarget, std::string& reason) {
      if (Refusal.empty())
        return true;
      reason = Refusal;
      return false;
    };
    return timing;
  }

  // The board writes a track and is told it is written.
  void Write(int drive, int track) {
    Line->Sent.clear();
    Line->Arrive(FrameBytes("WRIT", DriveTrack(drive, track), 256));
    Line->Arrive(Block(Bytes(256, static_cast<std::uint8_t>(track))));
    ASSERT_EQ(Bytes(Line->Sent.end() - 10, Line->Sent.end()), FrameBytes("WSTA", wsOK, 0));
  }

  void Pass(int ms) {
    for (int t = 0; t < ms; t += PollIntervalMs) {
      Time.Advance(PollIntervalMs);
      Server.Tick();
    }
  }

  test::TTempDir Dir;
  test::TRecordingDisplay Display;
  test::TRecordingEvents Events;
  test::TManualClock Time;
  // What the device says when asked to store an image's tracks: nothing, or why it cannot.
  std::string Refusal;
  TDriveServer Server;
  TLineOwner Owner;
  test::TScriptedLink* Line = nullptr;
  // The phrase each time the server said what waits for the device changed.
  std::vector<std::string> Heard;
};

TEST_F(OnDiskTest, TracksWaitUntilTheFlushAndAreSaidByDriveWithWhenTheyWillBeThere) {
  EXPECT_EQ(OnDiskPhrase(AllOnDisk(Server)), "all written");
  Write(0, 1);
  Write(0, 1);  // the same track again is still one track waiting
  Write(0, 2);
  Write(2, 5);
  const TOnDisk all = AllOnDisk(Server);
  EXPECT_EQ(all.Waiting, 3);
  EXPECT_EQ(all.DueSeconds, 3) << "a burst's latest flush, 3 s after its first write";
  EXPECT_EQ(OnDiskPhrase(all), "3 tracks being written");
  EXPECT_EQ(OnDiskDetail(all, "Disk"),
            "3 tracks the board was told are written are not on the disk yet (Disk 0: 2, Disk "
            "2: 1): they will be within 3 s. Wait for \"all written\" before pulling the power "
            "or the card.");
  EXPECT_EQ(OnDiskPhrase(DriveOnDisk(Server, 2)), "1 track being written");
  EXPECT_EQ(OnDiskPhrase(DriveOnDisk(Server, 1)), "all written") << "an empty drive";
  EXPECT_EQ(OnDiskPhrase(DriveOnDisk(Server, 16)), "all written") << "no such drive";

  // The time left counts down with the clock; the status polls meanwhile change nothing.
  Pass(600);
  Line->Arrive(FrameBytes("STAT", 0, 0));
  EXPECT_EQ(AllOnDisk(Server).DueSeconds, 3);
  Pass(300);
  EXPECT_EQ(AllOnDisk(Server).DueSeconds, 3) << "2.1 s left, said as 3";
  Pass(200);
  EXPECT_EQ(OnDiskPhrase(AllOnDisk(Server)), "all written") << "a second after the last write";
  EXPECT_EQ(OnDiskDetail(AllOnDisk(Server), "drive"),
            "Every track the board was told is written is on the disk.");
  EXPECT_EQ(Heard.back(), "all written") << "told when it changed, not only when asked";
  EXPECT_EQ(std::count(Heard.begin(), Heard.end(), "all written"), 1);
}

TEST_F(OnDiskTest, ATrackTheDeviceDidNotTakeIsSaidUntilTheDriveIsEmptied) {
  Refusal = "Input/output error";
  Write(0, 1);
  Write(2, 1);
  Pass(1100);
  EXPECT_EQ(Events.Said, (std::vector<std::string>{"flush failed 0", "flush failed 2"}));
  Refusal.clear();
  // Later writes that do reach the device do not make the lost ones good.
  Write(0, 3);
  Pass(1100);
  for (int drive : {0, 2}) {
    SCOPED_TRACE(drive);
    EXPECT_EQ(OnDiskPhrase(DriveOnDisk(Server, drive)), "write failed");
    EXPECT_EQ(DriveOnDisk(Server, drive).Drives[0].Failure, "Input/output error");
  }
  EXPECT_EQ(OnDiskPhrase(AllOnDisk(Server)), "write failed");
  EXPECT_EQ(OnDiskDetail(DriveOnDisk(Server, 2), "drive"),
            "drive 2: tracks the board was told are written may not be on the disk "
            "(Input/output error). Unload the image, check the disk and copy what matters.");
  // Emptied, the drive starts afresh; the other keeps its failure.
  Server.Replace(2, {});
  EXPECT_EQ(OnDiskPhrase(DriveOnDisk(Server, 2)), "all written");
  EXPECT_EQ(Heard.back(), "write failed") << "drive 0's failure still stands";
  test::MountFile(Server, 2, Dir.File("d.dsk", Bytes(8 * 256, 0)));
  EXPECT_EQ(OnDiskPhrase(DriveOnDisk(Server, 2)), "all written");
  Server.Replace(0, {});
  EXPECT_EQ(OnDiskPhrase(AllOnDisk(Server)), "all written");
  EXPECT_EQ(Heard.back(), "all written");
}

TEST_F(OnDiskTest, AWriteWaitingWhenTheDriveIsEmptiedGoesToTheDeviceFirst) {
  Write(0, 1);
  Server.Replace(0, {});
  EXPECT_EQ(OnDiskPhrase(AllOnDisk(Server)), "all written");
  EXPECT_FALSE(Server.NeedsTick());
}

class OnDiskSyncTest : public OnDiskTest {
 protected:
  OnDiskSyncTest() : OnDiskTest(true) {}
};

TEST_F(OnDiskSyncTest, EachTrackOnTheDeviceBeforeItsStatusNeverShowsAWait) {
  for (int track = 0; track < 4; ++track)
    Write(track % 2 == 0 ? 0 : 2, track);
  ASSERT_FALSE(Heard.empty());
  for (const std::string& phrase : Heard)
    EXPECT_EQ(phrase, "all written");
  EXPECT_TRUE(AllOnDisk(Server).AllWritten());
}

TEST_F(OnDiskTest, ADrivesCountsStartAfreshWithEachImageAndLiveOnInTheTotals) {
  Write(0, 1);
  Line->Arrive(FrameBytes("READ", DriveTrack(0, 1), 256));
  Line->Arrive(FrameBytes("READ", DriveTrack(0, 7), 4384));  // past the end: an error
  Write(2, 1);
  EXPECT_EQ(Server.PollCycle().Counters(0).Reads, 1u);
  EXPECT_EQ(Server.PollCycle().Counters(0).Writes, 1u);
  EXPECT_EQ(Server.PollCycle().Counters(0).Errors, 1u);
  // Swapped for another image, as every front end changes a drive.
  Server.Replace(0, [&] { test::MountFile(Server, 0, Dir.File("b.dsk", Bytes(8 * 256, 0))); });
  const TDriveCounters& counts = Server.PollCycle().Counters(0);
  EXPECT_EQ(counts.Reads, 0u);
  EXPECT_EQ(counts.Writes, 0u);
  EXPECT_EQ(counts.Errors, 0u);
  EXPECT_EQ(Server.PollCycle().Counters(2).Writes, 1u) << "another drive keeps its counts";
  Write(0, 2);
  const TDriveCounters totals = Server.PollCycle().Totals();
  EXPECT_EQ(totals.Reads, 1u);
  EXPECT_EQ(totals.Writes, 3u);
  EXPECT_EQ(totals.Errors, 1u);
  Server.CloseAllImages();
  EXPECT_EQ(Server.PollCycle().Totals().Writes, 3u);
  EXPECT_EQ(Server.PollCycle().Counters(2).Writes, 0u);
}

}  // namespace
}  // namespace vorlane
