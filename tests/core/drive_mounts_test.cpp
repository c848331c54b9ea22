// What each drive holds, changed one way only: in the order asked, once a track write under way
// has had its "WSTA", told once to every listener, and known by the file it is.
#include "drive_mounts.h"

#include <gtest/gtest.h>

#include "core_support.h"
#include "line_owner.h"

namespace vorlane {
namespace {

using test::Bytes;
using test::FrameBytes;

// Runs TDriveMounts against a real drive server whose line is scripted, so a test decides when a
// track write begins and ends. Both tests mount an image at rest, send a "WRIT" without its block,
// ask for changes in that gap, then deliver the block and check what became of them. Frames come
// in over the line given to Owner, Server answers them, and Mounts changes the drives in the same
// Server's table. Owner must have its line before the first frame arrives.
class DriveMountsTest : public ::testing::Test {
 protected:
  // ASSERT_NE needs a function returning void, so a failed open is recorded here and null still
  // goes back to the caller.
  std::unique_ptr<TImageFile> Open(const std::filesystem::path& path) {
    std::string reason;
    auto image = TImageFile::Open(path.string(), reason);
    EXPECT_NE(image, nullptr) << reason;
    return image;
  }
  TMountedImage Shown(const std::filesystem::path& path, TMountOrigin origin) {
    return {path.string(), std::nullopt, false, origin, {}};
  }

  test::TTempDir Dir;
  test::TRecordingDisplay Display;
  test::TRecordingEvents Events;
  test::TManualClock Time;
  // Members are built in the order declared: Time must stand above Server, because this lambda
  // calls Time.Clock() while Server is being built.
  TDriveServer Server{Display, Events, [this] {
                        TServerTiming timing;
                        timing.Clock = Time.Clock();
                        return timing;
                      }()};
  // No source of lines is given, as the tests hand theirs over with Use.
  TLineOwner Owner{Server, Events, nullptr};
  TDriveMounts Mounts{Server};
};

TEST_F(DriveMountsTest, ChangesWaitForTheWriteUnderWayAndAreToldOnceInTheOrderAsked) {
  const auto a = Dir.File("a.dsk", Bytes(4 * 256, 1));
  const auto b = Dir.File("b.dsk", Bytes(4 * 256, 2));
  std::vector<std::string> told;
  Mounts.Listen([&](const TMountChange& change) {
    told.push_back("drive " + std::to_string(change.Drive) + ": " +
                   (change.Before ? change.Before->Shown : "-") + " -> " +
                   (change.Now ? change.Now->Shown : "-") + " by " + OriginWord(change.By));
  });
  Mounts.Change(1, Open(a), Shown(a, TMountOrigin::CommandLine));
  ASSERT_EQ(told.size(), 1u) << "no write under way: at once";
  EXPECT_EQ(Mounts.Holding(1)->Shown, a.string());
  EXPECT_EQ(Mounts.DrivesHolding(Server.Table().Identity(1)), std::vector<int>{1});

  auto line = std::make_unique<test::TScriptedLink>();
  // The reference is taken before the move, which leaves `line` null; the link itself stays where
  // it is.
  test::TScriptedLink& board = *line;
  Owner.Use(std::move(line), "scripted");
  // Announces 256 bytes for track 0 of drive 1. The write stays under way until the block arrives.
  board.Arrive(FrameBytes("WRIT", DriveTrack(1, 0), 256));
  // While the block is awaited: b in, then the drive emptied, both by the page.
  Mounts.Change(1, Open(b), Shown(b, TMountOrigin::Page));
  // An emptying has an origin too: without it the last change could not be told as "by page".
  TMountedImage empty;
  empty.Origin = TMountOrigin::Page;
  Mounts.Change(1, nullptr, empty);
  EXPECT_TRUE(Mounts.Changing(1));
  EXPECT_EQ(told.size(), 1u);
  // Drive n is bit n of the mask, so drive 1 is 1 << 1 = 0x0002.
  EXPECT_EQ(Server.Table().MountedMask(), 0x0002) << "the write's image stays in";

  // The block ends the write, and both waiting changes are made inside this call; no tick is
  // needed.
  board.Arrive(test::Block(Bytes(256, 9)));
  // Sent may hold earlier answers, so only its last ten bytes, one frame, are compared.
  EXPECT_EQ(Bytes(board.Sent.end() - 10, board.Sent.end()), FrameBytes("WSTA", wsOK, 0));
  // The waiting changes are not merged into one from a to empty: b is told going in and coming
  // out.
  EXPECT_EQ(told, (std::vector<std::string>{
                      "drive 1: - -> " + a.string() + " by command line",
                      "drive 1: " + a.string() + " -> " + b.string() + " by page",
                      "drive 1: " + b.string() + " -> - by page",
                  }));
  EXPECT_FALSE(Mounts.Changing(1));
  EXPECT_FALSE(Mounts.Holding(1));
  EXPECT_EQ(Server.Table().MountedMask(), 0);
  // Track 0 starts at byte 0, so the first byte turns from 1 to 9.
  EXPECT_EQ(test::ReadFile(a).at(0), 9) << "the write went to the image it began on";
  EXPECT_EQ(test::ReadFile(b), Bytes(4 * 256, 2));
}

// While changes wait for a track write, Holding is what the board is served and Next what the
// drive holds once they are made: the last change's image, or nothing for one that empties it.
TEST_F(DriveMountsTest, NextSaysWhatIsOnItsWayInWhileHoldingSaysWhatIsServed) {
  const auto a = Dir.File("a.dsk", Bytes(4 * 256, 1));
  const auto b = Dir.File("b.dsk", Bytes(4 * 256, 2));
  EXPECT_EQ(Mounts.Next(0), std::nullopt);
  // What a display of the drive sees when it is told a change was asked for.
  std::vector<std::string> seen;
  // Called when a change is asked for, before it is made: even the first one, with no write under
  // way, is seen as "changing to".
  const int watching = Mounts.ListenAsked([&](int drive) {
    const std::optional<TMountedImage> next = Mounts.Next(drive);
    seen.push_back(std::to_string(drive) + (Mounts.Changing(drive) ? " changing to " : " at ") +
                   (next ? next->Shown + (next->WriteProtected ? " protected" : "") : "-"));
  });
  Mounts.Change(0, Open(a), Shown(a, TMountOrigin::Window));
  ASSERT_TRUE(Mounts.Holding(0));
  EXPECT_EQ(Mounts.Next(0), Mounts.Holding(0)) << "nothing waits: what it holds";

  auto line = std::make_unique<test::TScriptedLink>();
  test::TScriptedLink& board = *line;
  Owner.Use(std::move(line), "scripted");
  board.Arrive(FrameBytes("WRIT", DriveTrack(0, 0), 256));
  struct Step {
    const char* what;
    std::optional<std::filesystem::path> image;  // nothing: the drive emptied
    bool writeProtected;
  };
  // Each step replaces the answer of Next while the earlier changes still wait. The first differs
  // from the mounted image in its protection alone.
  const Step steps[] = {
      {"the same file protected", a, true},
      {"emptied", std::nullopt, false},
      {"another file", b, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    TMountedImage what = step.image ? Shown(*step.image, TMountOrigin::Window) : TMountedImage{};
    what.WriteProtected = step.writeProtected;
    // The first step opens a second time while the drive still holds it.
    Mounts.Change(0, step.image ? Open(*step.image) : nullptr, what);
    EXPECT_TRUE(Mounts.Changing(0));
    ASSERT_TRUE(Mounts.Holding(0));
    EXPECT_EQ(Mounts.Holding(0)->Shown, a.string());
    EXPECT_FALSE(Mounts.Holding(0)->WriteProtected) << "served as it was";
    if (step.image) {
      ASSERT_TRUE(Mounts.Next(0));
      EXPECT_EQ(Mounts.Next(0)->Shown, step.image->string());
      EXPECT_EQ(Mounts.Next(0)->WriteProtected, step.writeProtected);
      // The test sets no Id, so this one was filled in by Mounts.
      EXPECT_FALSE(Mounts.Next(0)->Id == TFileId{}) << "known by its file";
    } else {
      EXPECT_EQ(Mounts.Next(0), std::nullopt);
    }
  }
  board.Arrive(test::Block(Bytes(256, 9)));
  EXPECT_FALSE(Mounts.Changing(0));
  ASSERT_TRUE(Mounts.Holding(0));
  EXPECT_EQ(Mounts.Holding(0)->Shown, b.string());
  EXPECT_EQ(Mounts.Next(0), Mounts.Holding(0));
  // One entry for the mount at rest and one for each step; making the waiting changes adds none.
  EXPECT_EQ(seen, (std::vector<std::string>{"0 changing to " + a.string(),
                                            "0 changing to " + a.string() + " protected",
                                            "0 changing to -", "0 changing to " + b.string()}));
  Mounts.Unlisten(watching);
  Mounts.Change(0, nullptr, TMountedImage{});
  EXPECT_EQ(seen.size(), 4u) << "told after Unlisten";
}

}  // namespace
}  // namespace vorlane
