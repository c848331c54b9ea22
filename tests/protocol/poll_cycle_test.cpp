/*
 * Feeds scripted line bytes to a poll cycle and compares the frames it sends, the lamp calls, the
 * counters and the image files on disk. Request frames arrive through the link's queue of poll
 * chunks, while the data block of a write comes from a separate slot that has to be filled before
 * the request is delivered. A fresh fixture for each test joins the link, drive table and display
 * to the cycle, so what was sent or shown adds up within a test until it is cleared.
 */
#include "poll_cycle.h"

#include <sys/resource.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "file_size_signal.h"
#include "test_support.h"

namespace vorlane {
namespace {

using test::Block;
using test::Bytes;
using test::FrameBytes;
using Call = std::tuple<int, int, int>;

class PollCycleTest : public ::testing::Test {
 protected:
  PollCycleTest() : Cycle(Link, Drives, Display) {}

  // Gives back the path so that a test can compare the file on disk after a write.
  std::filesystem::path Mount(int slot, const Bytes& contents) {
    auto path = Dir.File("drive" + std::to_string(slot) + ".dsk", contents);
    Drives.MountImage(slot, path.string());
    return path;
  }
  // Delivers whole chunks, one per poll, and runs a poll for each.
  void Deliver(std::initializer_list<Bytes> chunks) {
    // An empty chunk stands for a poll in which the line was silent.
    for (const Bytes& chunk : chunks) {
      Link.PollChunks.push_back(chunk);
      Cycle.PollPort();
    }
  }

  test::TTempDir Dir;
  test::TScriptedLink Link;
  test::TRecordingDisplay Display;
  TDriveTable Drives;
  // Declared last because it works on the link, drives and display above: they are built before it
  // and outlive it.
  TPollCycle Cycle;
};

TEST_F(PollCycleTest, StatusRepliesWithMaskAndReportsDriveHeadTrack) {
  Mount(0, {});
  Mount(1, {});
  Deliver({FrameBytes("STAT", 0x0100, 12)});
  // Param1 carries the drive in its low byte and the head flag in its high byte, which is reported
  // in place: 0x0100 is drive 0 with 256.
  EXPECT_EQ(Display.Calls, (std::vector<Call>{{0, 256, 12}}));
  EXPECT_EQ(Link.Sent, FrameBytes("STAT", 0, 0x0003));

  // Drive 200 is valid in "STAT"; the mask still covers drives 0 to 15.
  Link.Sent.clear();
  // 0xFFC8 splits into drive 0xC8, which is 200, and head value 0xFF00.
  Deliver({FrameBytes("STAT", 0xFFC8, 65535)});
  EXPECT_EQ(Display.Calls.back(), (Call{200, 0xFF00, 65535}));
  EXPECT_EQ(Link.Sent, FrameBytes("STAT", 0, 0x0003));
}

TEST_F(PollCycleTest, ReadSendsTheTrackAndItsChecksum) {
  const Bytes image = test::Pattern(600);
  Mount(2, image);
  Deliver({FrameBytes("READ", DriveTrack(2, 3), 137)});
  // The offset is track times requested length: 3 * 137 = 411, and the track ends before 548.
  EXPECT_EQ(Link.Sent, Block(Bytes(image.begin() + 411, image.begin() + 548)));
  EXPECT_EQ(Display.Calls, (std::vector<Call>{{2, 255, 3}}));
  EXPECT_EQ(Cycle.Counters(2).Reads, 1u);
}

TEST_F(PollCycleTest, FullLengthReadOfTrackTwenty) {
  const Bytes image = test::Pattern(21 * MaxTrackLen, 5);
  Mount(1, image);
  // 0x1014 is drive 1 in the top four bits and track 0x14, which is 20. The image holds 21 tracks,
  // so this read ends exactly at the end of the file.
  Deliver({FrameBytes("READ", 0x1014, MaxTrackLen)});
  const auto start = image.begin() + 20 * MaxTrackLen;
  EXPECT_EQ(Link.Sent, Block(Bytes(start, start + MaxTrackLen)));
  EXPECT_EQ(Link.Sent.size(), 4386u);
}

TEST_F(PollCycleTest, ReadOfLengthZeroSendsAZeroChecksum) {
  Mount(0, Bytes(10, 0x77));
  Deliver({FrameBytes("READ", DriveTrack(0, 9), 0)});
  EXPECT_EQ(Link.Sent, (Bytes{0x00, 0x00}));
}

TEST_F(PollCycleTest, RefusedReadsSendNothing) {
  struct Case {
    const char* name;
    std::uint16_t param1;
    std::uint16_t param2;
    bool reported;  // whether UpdateIndicators ran before the refusal
  };
  Mount(0, Bytes(1000, 1));
  Mount(3, {});
  // With a 1000-byte image, track 8 of 128 bytes starts at 1024, and track 1 of 600 bytes would
  // run from 600 to 1200. An empty drive or a length over the maximum is refused before the lamps
  // are touched, a range outside the image only afterwards.
  const Case cases[] = {
      {"empty drive", DriveTrack(1, 0), 10, false},
      {"length 4385", DriveTrack(0, 0), 4385, false},
      {"track beyond the end", DriveTrack(0, 8), 128, true},
      {"track ending past the end", DriveTrack(0, 1), 600, true},
      {"empty image", DriveTrack(3, 0), 1, true},
  };
  for (const Case& c : cases) {
    Display.Calls.clear();
    Deliver({FrameBytes("READ", c.param1, c.param2)});
    EXPECT_TRUE(Link.Sent.empty()) << c.name;
    EXPECT_EQ(Display.Calls.size(), c.reported ? 1u : 0u) << c.name;
  }
}

TEST_F(PollCycleTest, WriteOfABlockChangesExactlyThatTrack) {
  const Bytes image = test::Pattern(4096);
  auto path = Mount(1, image);
  const Bytes track = test::Pattern(512, 42);
  // Has to be in place before the request, since the same poll that answers "WRIT" goes on to read
  // the block.
  Link.Block = Block(track);
  Deliver({FrameBytes("WRIT", DriveTrack(1, 2), 512)});

  // Two frames answer a good write: "WRIT" as the go-ahead for the block, then "WSTA" with the
  // outcome.
  Bytes expected_reply = FrameBytes("WRIT", wsOK, 0);
  const Bytes wsta = FrameBytes("WSTA", wsOK, 0);
  expected_reply.insert(expected_reply.end(), wsta.begin(), wsta.end());
  EXPECT_EQ(Link.Sent, expected_reply);
  // Into write-data mode before the reply, one waiting read, "WSTA" out before poll mode again.
  EXPECT_EQ(Link.Events,
            (std::vector<std::string>{"data", "write 10", "read 514", "write 10", "poll"}));
  // The whole file is compared, so a stray byte outside 1024 to 1535 (track 2 of 512 bytes) would
  // show as well.
  Bytes expected = image;
  std::copy(track.begin(), track.end(), expected.begin() + 1024);
  EXPECT_EQ(test::ReadFile(path), expected);
  EXPECT_TRUE(Display.Calls.empty()) << "writes do not touch the lamps";
  EXPECT_EQ(Cycle.Counters(1).Writes, 1u);
}

TEST_F(PollCycleTest, RefusedWriteGetsOneFrameAndNoModeSwitch) {
  Mount(0, Bytes(100, 0));
  struct Case {
    const char* name;
    std::uint16_t param1;
    std::uint16_t param2;
  };
  for (const Case& c :
       {Case{"empty drive", DriveTrack(2, 0), 128}, Case{"length 4385", DriveTrack(0, 0), 4385}}) {
    Link.Sent.clear();
    Link.Events.clear();
    Link.Block = Block(Bytes(128, 9));  // must not be read
    Deliver({FrameBytes("WRIT", c.param1, c.param2)});
    EXPECT_EQ(Link.Sent, FrameBytes("WRIT", wsRefused, 0)) << c.name;
    // A lone write means the link never left poll mode and no block was waited for.
    EXPECT_EQ(Link.Events, (std::vector<std::string>{"write 10"})) << c.name;
  }
  // The server goes on polling: a status poll right after is answered.
  Link.Sent.clear();
  Deliver({FrameBytes("STAT", 0, 0)});
  EXPECT_EQ(Link.Sent, FrameBytes("STAT", 0, 0x0001));
}

TEST_F(PollCycleTest, BadOrMissingBlockLeavesTheImageAndSaysStatusTwo) {
  const Bytes image = test::Pattern(2048);
  auto path = Mount(0, image);
  Bytes corrupt = Block(Bytes(256, 0x11));
  // The checksum follows the 256 data bytes, low byte at index 256 and high byte at 257.
  corrupt[256] ^= 0x01;  // checksum low byte off by one
  Bytes swapped = Block(Bytes(256, 0x11));
  std::swap(swapped[256], swapped[257]);  // checksum high byte first
  Bytes late = Block(Bytes(256, 0x22));
  late.resize(200);  // the rest never came within the limit
  struct Case {
    const char* name;
    Bytes block;
  };
  for (const Case& c : {Case{"wrong checksum", corrupt}, Case{"checksum bytes swapped", swapped},
                        Case{"cut short by the time limit", late}, Case{"nothing came", Bytes{}}}) {
    Link.Sent.clear();
    Link.Block = c.block;
    Deliver({FrameBytes("WRIT", DriveTrack(0, 1), 256)});
    // The go-ahead still says OK, because the block is judged only after it has been sent; the
    // failure shows in "WSTA" alone.
    Bytes expected = FrameBytes("WRIT", wsOK, 0);
    const Bytes wsta = FrameBytes("WSTA", wsBadBlock, 0);
    expected.insert(expected.end(), wsta.begin(), wsta.end());
    EXPECT_EQ(Link.Sent, expected) << c.name;
    EXPECT_EQ(test::ReadFile(path), image) << c.name;
    EXPECT_EQ(Link.Mode, TLinkMode::Poll) << c.name;
  }
  // One error for each of the four bad blocks.
  EXPECT_EQ(Cycle.Counters(0).Errors, 4u);
}

// Lowers the file-size limit for the life of the guard, so a write really comes back short.
class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(rlim_t bytes) {
    // Comes before the limit drops: a write beyond it raises SIGXFSZ, which by default ends the
    // process.
    IgnoreFileSizeSignal();
    ::getrlimit(RLIMIT_FSIZE, &Saved);
    rlimit lowered = Saved;
    // Only the soft limit is lowered, so the destructor can raise it again without privileges.
    lowered.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~TFileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &Saved); }

 private:
  rlimit Saved{};
};

TEST_F(PollCycleTest, ShortImageWriteSaysStatusThree) {
  auto path = Mount(0, Bytes(1000, 0));
  const Bytes track = test::Pattern(512, 1);
  Link.Block = Block(track);
  {
    // The write starts at 1024 and the limit is 1100, so 76 of the 512 bytes fit and the file
    // grows from 1000 to 1100.
    TFileSizeLimit limit(1100);
    Deliver({FrameBytes("WRIT", DriveTrack(0, 2), 512)});  // bytes 1024..1535
  }
  Bytes expected = FrameBytes("WRIT", wsOK, 0);
  const Bytes wsta = FrameBytes("WSTA", wsShortWrite, 0);
  expected.insert(expected.end(), wsta.begin(), wsta.end());
  EXPECT_EQ(Link.Sent, expected);
  EXPECT_EQ(std::filesystem::file_size(path), 1100u);
}

TEST_F(PollCycleTest, WritePastTheEndExtendsTheImageForLaterReads) {
  auto path = Mount(0, Bytes(100, 0));
  const Bytes track = test::Pattern(300, 8);
  Link.Block = Block(track);
  Deliver({FrameBytes("WRIT", DriveTrack(0, 4), 300)});
  // Track 4 of 300 bytes starts at 1200, well past the 100 bytes there were, and ends at 1500.
  EXPECT_EQ(std::filesystem::file_size(path), 1500u);
  Link.Sent.clear();
  // This succeeds only if the read goes by the grown size and not by the size at mounting.
  Deliver({FrameBytes("READ", DriveTrack(0, 4), 300)});
  EXPECT_EQ(Link.Sent, Block(track));
}

// Pieces of 4, 4 and 2 bytes: the reply waits for the tenth byte, and the pending count then
// returns to zero.
TEST_F(PollCycleTest, FrameInPiecesOverSeveralPolls) {
  Mount(2, {});
  const Bytes frame = FrameBytes("STAT", 0x0002, 7);
  Deliver({Bytes(frame.begin(), frame.begin() + 4)});
  EXPECT_EQ(Cycle.PendingBytes(), 4);
  Deliver({Bytes(frame.begin() + 4, frame.begin() + 8)});
  EXPECT_TRUE(Link.Sent.empty());
  Deliver({Bytes(frame.begin() + 8, frame.end())});
  EXPECT_EQ(Cycle.PendingBytes(), 0);
  EXPECT_EQ(Link.Sent, FrameBytes("STAT", 0, 0x0004));
}

TEST_F(PollCycleTest, SilentPollDropsAPartialFrame) {
  const Bytes frame = FrameBytes("STAT", 0, 0);
  Deliver({Bytes(frame.begin(), frame.begin() + 6), Bytes{}});
  EXPECT_EQ(Cycle.PendingBytes(), 0);
  // The late tail begins a frame of its own, which then completes with a whole new frame's
  // first six bytes and fails its checksum.
  Deliver({Bytes(frame.begin() + 6, frame.end()), Bytes(frame.begin(), frame.begin() + 6)});
  EXPECT_EQ(Cycle.PendingBytes(), 0);
  EXPECT_TRUE(Link.Sent.empty());
  EXPECT_TRUE(Display.Calls.empty());
  // The line is in step again from the next whole frame on.
  Deliver({Bytes{}, frame});
  // No drive is mounted, so the mask is 0 and the reply has the same bytes as the request.
  EXPECT_EQ(Link.Sent, FrameBytes("STAT", 0, 0));
}

TEST_F(PollCycleTest, BytesBeyondTheTenthWaitForTheNextPoll) {
  Bytes two = FrameBytes("STAT", 1, 1);
  const Bytes second = FrameBytes("STAT", 2, 2);
  two.insert(two.end(), second.begin(), second.end());
  // Both frames go in as one chunk. Deliver is not used, because it would queue another chunk for
  // the second poll.
  Link.PollChunks.push_back(two);
  Cycle.PollPort();
  EXPECT_EQ(Display.Calls, (std::vector<Call>{{1, 0, 1}}));
  Cycle.PollPort();
  EXPECT_EQ(Display.Calls, (std::vector<Call>{{1, 0, 1}, {2, 0, 2}}));
}

TEST_F(PollCycleTest, InvalidFramesAreDroppedSilently) {
  Mount(0, Bytes(4384, 0));
  Bytes badSum = FrameBytes("STAT", 0, 0);
  badSum[9] ^= 0x80;
  // Builds a frame with zero parameters and a matching checksum, so that its command word is the
  // only thing wrong with it. The array of five is four letters and the closing null.
  auto raw = [](const char(&cmd)[5]) {
    TFrameBytes bytes{};
    std::copy(cmd, cmd + 4, bytes.begin());
    PutWord(&bytes[8], FrameChecksum(bytes));
    return Bytes(bytes.begin(), bytes.end());
  };
  struct Case {
    const char* name;
    Bytes frame;
  };
  for (const Case& c : {Case{"bad checksum", badSum}, Case{"ten zero bytes", Bytes(10, 0)},
                        Case{"lower-case read", raw("read")}, Case{"unknown word", raw("WSTA")},
                        Case{"almost STAT", raw("STAU")}}) {
    // The silent poll after the frame clears any leftover bytes, so one case cannot shift the
    // next.
    Deliver({c.frame, Bytes{}});
    EXPECT_TRUE(Link.Sent.empty()) << c.name;
    EXPECT_TRUE(Display.Calls.empty()) << c.name;
  }
}

}  // namespace
}  // namespace vorlane
