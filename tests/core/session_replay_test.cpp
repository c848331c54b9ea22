// The check of a replay: answers byte for byte where the server holds the recorded image, block
// length and checksum alone where it may not, the server's receiver followed through blocks and
// their late rests, and a difference a person can read.
#include "session_replay.h"

#include <sstream>

#include <gtest/gtest.h>

#include "core_support.h"

namespace vorlane {
namespace {

using test::Block;
using test::Bytes;
using test::FrameBytes;

// A recording written line by line, as the recorder writes it.
class TScript {
 public:
  TScript& Board(double at, const Bytes& bytes) {
    Text += BytesLine(at, TRecordKind::FromBoard, bytes);
    return *this;
  }
  TScript& Server(double at, const Bytes& bytes) {
    Text += BytesLine(at, TRecordKind::ToBoard, bytes);
    return *this;
  }
  TScript& Fact(double at, const std::string& fact) {
    Text += FactLine(at, fact);
    return *this;
  }
  TRecording Recording() const {
    std::istringstream in(Text);
    TRecording recording;
    std::string reason;
    EXPECT_TRUE(ParseRecording(in, recording, reason)) << reason;
    return recording;
  }

  std::string Text = RecordingHeader("1.4");
};

const std::string HashA = "fnv1a64:000000000000000a";
const std::string HashB = "fnv1a64:000000000000000b";

std::array<std::string, DriveCount> Holding(int drive, const std::string& hash) {
  std::array<std::string, DriveCount> held{};
  held[drive] = hash;
  return held;
}

// One track of drive 1 as the recording has it, and the same track of another image.
const Bytes Recorded = Block(test::Pattern(16, 1));
const Bytes Other = Block(test::Pattern(16, 2));

TScript ReadSession() {
  TScript s;
  s.Fact(0, DriveFact(1, 64, HashA, "a.dsk"))
      .Board(1, FrameBytes("STAT", 0, 0))
      .Server(1.1, FrameBytes("STAT", 0, 0x0002))
      .Board(2, FrameBytes("READ", DriveTrack(1, 0), 16))
      .Server(2.1, Recorded);
  return s;
}

TEST(ReplayCheck, TrackDataIsComparedWhereTheServerHoldsTheRecordedImageOnly) {
  const TRecording recording = ReadSession().Recording();
  Bytes badSum = Other;
  badSum.back() ^= 1;
  struct Case {
    const char* Name;
    std::string Held;
    Bytes Got;
    bool Matches;
  };
  for (const Case& c : {
           Case{"the same image, the same bytes", HashA, Recorded, true},
           Case{"the same image, other bytes", HashA, Other, false},
           Case{"another image, other bytes", HashB, Other, true},
           Case{"an image not known, other bytes", "", Other, true},
           Case{"another image, a wrong checksum", HashB, badSum, false},
           Case{"another image, a shorter block", HashB, Bytes(Other.begin(), Other.end() - 1),
                false},
           Case{"another image, no answer", HashB, {}, false},
       }) {
    SCOPED_TRACE(c.Name);
    TReplayCheck check(recording, Holding(1, c.Held));
    ASSERT_EQ(check.Steps().size(), 2u);
    std::string difference;
    EXPECT_TRUE(check.Check(0, FrameBytes("STAT", 0, 0x0002), difference)) << difference;
    EXPECT_EQ(check.Check(1, c.Got, difference), c.Matches) << difference;
  }
}

TEST(ReplayCheck, ADifferenceSaysWhenWhatWasAskedWhatWasExpectedAndWhatCame) {
  TReplayCheck check(ReadSession().Recording(), Holding(1, HashA));
  std::string difference;
  EXPECT_FALSE(check.Check(0, FrameBytes("STAT", 0, 0x0003), difference));
  EXPECT_EQ(difference,
            "the answer differs at 1.000 ms (line 8 of the recording), after: drive 1 given a.dsk\n"
            "  request:  STAT drive 0 head off track 0 (53 54 41 54 00 00 00 00 3c 01)\n"
            "  expected: STAT mask 0x0002 (drives 1) (53 54 41 54 00 00 02 00 3e 01)\n"
            "  got:      STAT mask 0x0003 (drives 0, 1) (53 54 41 54 00 00 03 00 3f 01)\n"
            "  the first 6 bytes agree; from there on expected 02 00 3e 01, got 03 00 3f 01");
  Bytes changed = Recorded;
  changed[9] ^= 0x40;
  changed[16] ^= 0x40;  // the checksum kept right
  EXPECT_FALSE(check.Check(1, changed, difference));
  EXPECT_EQ(difference,
            "the answer differs at 2.000 ms (line 10 of the recording)\n"
            "  request:  READ drive 1 track 0 length 16 (52 45 41 44 00 10 10 00 3c 01)\n"
            "  expected: 18 bytes, block of 16 bytes, checksum right: "
            "01 08 0f 16 1d 24 2b 32 39 40 47 4e 55 5c 63 6a ...\n"
            "  got:      18 bytes, block of 16 bytes, checksum right: "
            "01 08 0f 16 1d 24 2b 32 39 00 47 4e 55 5c 63 6a ...\n"
            "  the first 9 bytes agree; from there on expected 40 47 4e 55 5c 63 6a 58 03, "
            "got 00 47 4e 55 5c 63 6a 18 03");
}

// A drive swapped in the recording: a replay that cannot swap the server's compares that
// drive's data loosely from then on; one that swapped it too says so and is held to the bytes.
TEST(ReplayCheck, ASwapInTheRecordingLoosensThatDriveUnlessTheReplaySwappedItToo) {
  TScript s = ReadSession();
  s.Fact(3, "drive 1 64 " + HashB + " rw b.dsk")
      .Board(4, FrameBytes("READ", DriveTrack(1, 0), 16))
      .Server(4.1, Other);
  const TRecording recording = s.Recording();
  for (bool swapped : {false, true}) {
    SCOPED_TRACE(swapped ? "swapped by the replay" : "not swapped");
    TReplayCheck check(recording, Holding(1, HashA));
    ASSERT_EQ(check.Steps().size(), 3u);
    ASSERT_EQ(check.Steps()[2].Facts.size(), 1u);
    std::string difference;
    EXPECT_TRUE(check.Check(0, FrameBytes("STAT", 0, 0x0002), difference));
    EXPECT_TRUE(check.Check(1, Recorded, difference));
    if (swapped)
      check.ServerHolds(1, HashB);
    // The server still serves image a: its bytes, right in length and checksum.
    EXPECT_EQ(check.Check(2, Recorded, difference), !swapped) << difference;
    EXPECT_EQ(check.RecordedHash(1), HashB);
  }
}

// A block that stalls: its "WSTA" 2 comes at the block limit, the late rest is dropped until a
// silence, and the silences in between are what make that so, so they must be kept.
TEST(ReplayCheck, AStalledBlockIsFollowedThroughItsLateRest) {
  const Bytes block = Block(test::Pattern(64, 3));
  TScript s;
  s.Fact(0, DriveFact(0, 4096, HashA, "a.dsk"))
      .Board(10, FrameBytes("WRIT", DriveTrack(0, 1), 64))
      .Server(10, FrameBytes("WRIT", wsOK, 0))
      .Board(11, Bytes(block.begin(), block.begin() + 30))
      .Server(5010, FrameBytes("WSTA", wsBadBlock, 0))
      .Board(5100, Bytes(block.begin() + 30, block.end()))
      .Board(5200, FrameBytes("STAT", 0, 0))
      .Server(5200, FrameBytes("STAT", 0, 0x0001))
      .Board(5300, Bytes{0x53, 0x54, 0x41})  // half a frame, then silence
      .Board(5400, FrameBytes("STAT", 0, 0))
      .Server(5400, FrameBytes("STAT", 0, 0x0001));
  TReplayCheck check(s.Recording(), Holding(0, HashA));
  const auto& steps = check.Steps();
  ASSERT_EQ(steps.size(), 6u);
  const bool pendingAfter[] = {true, true, true, false, true, false};
  std::string difference;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(check.Check(i, steps[i].Expected, difference)) << difference;
    EXPECT_EQ(check.Pending(), pendingAfter[i]);
  }
  EXPECT_DOUBLE_EQ(steps[1].LastAnswerMs, 5010);
}

// Facts start a step of their own; answers that came with nothing asked (a late "WSTA") are
// part of the step before.
TEST(ReplayCheck, StepsAreWhatTheBoardSentAndWhatCameBeforeItsNextBytes) {
  TScript s;
  s.Fact(0, OpenFact("serial", 403200, "/dev/ttyUSB0"))
      .Fact(0, DriveFact(0, 4096, HashA, "a.dsk"))
      .Board(1, FrameBytes("STAT", 0, 0))
      .Server(1, FrameBytes("STAT", 0, 1))
      .Board(2, Bytes{1, 2, 3})
      .Board(3, Bytes{4, 5})
      .Fact(4, "lost the device went away")
      .Fact(1004, OpenFact("serial", 403200, "/dev/ttyUSB0"))
      .Board(1005, FrameBytes("STAT", 0, 0))
      .Server(1005, FrameBytes("STAT", 0, 1));
  const std::vector<TReplayStep> steps = ReplaySteps(s.Recording());
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_EQ(steps[0].Facts.size(), 2u);
  EXPECT_EQ(steps[0].Board, FrameBytes("STAT", 0, 0));
  EXPECT_EQ(steps[0].Expected, FrameBytes("STAT", 0, 1));
  EXPECT_EQ(steps[1].Board, (Bytes{1, 2, 3}));
  EXPECT_TRUE(steps[1].Expected.empty());
  EXPECT_EQ(steps[2].Board, (Bytes{4, 5}));
  EXPECT_EQ(steps[3].Facts.size(), 2u);
  EXPECT_DOUBLE_EQ(steps[3].AtMs, 1005);
}

}  // namespace
}  // namespace vorlane
