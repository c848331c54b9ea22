#include "poll_cycle.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "core_support.h"

namespace vorlane {
namespace {

using test::Block;
using test::Bytes;
using test::FrameBytes;
using test::Joined;
using Call = std::tuple<int, int, int>;

class PollCycleTest : public ::testing::Test {
 protected:
  PollCycleTest() : Cycle(Drives, Display, BlockLimitMs, Time.Clock()) { Cycle.SetLink(&Link); }

  std::filesystem::path Mount(int slot, const Bytes& contents) {
    auto path = Dir.File("drive" + std::to_string(slot) + ".dsk", contents);
    test::MountFile(Drives, slot, path);
    return path;
  }
  // Bytes arrive and the engine hears of it, as from the line's notification.
  void Arrive(const Bytes& bytes) {
    Link.Incoming.insert(Link.Incoming.end(), bytes.begin(), bytes.end());
    Cycle.OnBytesArrived();
  }
  // Each chunk arrives within one tick interval, and the tick follows; an empty chunk is a tick
  // in which nothing arrived.
  void Deliver(std::initializer_list<Bytes> chunks) {
    for (const Bytes& chunk : chunks) {
      if (!chunk.empty())
        Arrive(chunk);
      Tick();
    }
  }
  void Tick() {
    Time.Advance(PollIntervalMs);
    Cycle.PollPort();
  }

  test::TTempDir Dir;
  test::TScriptedLink Link;
  test::TRecordingDisplay Display;
  test::TManualClock Time;
  TDriveTable Drives;
  TPollCycle Cycle;
};

TEST_F(PollCycleTest, StatusRepliesWithMaskAndReportsDriveHeadTrack) {
  Mount(0, {});
  Mount(1, {});
  Deliver({FrameBytes("STAT", 0x0100, 12)});
  EXPECT_EQ(Display.Calls, (std::vector<Call>{{0, 256, 12}}));
  EXPECT_EQ(Link.Sent, FrameBytes("STAT", 0, 0x0003));

  // Drive 200 is valid in "STAT"; the mask still covers drives 0 to 15.
  Link.Sent.clear();
  Deliver({FrameBytes("STAT", 0xFFC8, 65535)});
  EXPECT_EQ(Display.Calls.back(), (Call{200, 0xFF00, 65535}));
  EXPECT_EQ(Link.Sent, FrameBytes("STAT", 0, 0x0003));
}

TEST_F(PollCycleTest, ReadSendsTheTrackAndItsChecksum) {
  const Bytes image = test::Pattern(600);
  Mount(2, image);
  Deliver({FrameBytes("READ", DriveTrack(2, 3), 137)});
  EXPECT_EQ(Link.Sent, Block(Bytes(image.begin() + 411, image.begin() + 548)));
  EXPECT_EQ(Display.Calls, (std::vector<Call>{{2, 255, 3}}));
  EXPECT_EQ(Cycle.Counters(2).Reads, 1u);
}

TEST_F(PollCycleTest, FullLengthReadOfTrackTwenty) {
  const Bytes image = test::Pattern(21 * MaxTrackLen, 5);
  Mount(1, image);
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
  Arrive(FrameBytes("WRIT", DriveTrack(1, 2), 512));
  EXPECT_EQ(Link.Sent, FrameBytes("WRIT", wsOK, 0));
  EXPECT_TRUE(Cycle.NeedsTick()) << "the block has a time limit";
  EXPECT_EQ(Cycle.BlockDrive(), 1);

  Arrive(Block(track));
  EXPECT_EQ(Link.Sent, Joined({FrameBytes("WRIT", wsOK, 0), FrameBytes("WSTA", wsOK, 0)}));
  // Two replies and nothing else: the block is taken as it arrives, never by a waiting read.
  EXPECT_EQ(Link.Events, (std::vector<std::string>{"write 10", "write 10"}));
  Bytes expected = image;
  std::copy(track.begin(), track.end(), expected.begin() + 1024);
  EXPECT_EQ(test::ReadFile(path), expected);
  EXPECT_TRUE(Display.Calls.empty()) << "writes do not touch the lamps";
  EXPECT_EQ(Cycle.Counters(1).Writes, 1u);
  EXPECT_EQ(Cycle.BlockDrive(), -1);
  EXPECT_FALSE(Cycle.NeedsTick());
}

TEST_F(PollCycleTest, BlockTricklingInOverManyTicksIsGatheredWhole) {
  const Bytes image = test::Pattern(3 * MaxTrackLen);
  auto path = Mount(0, image);
  const Bytes track = test::Pattern(MaxTrackLen, 9);
  const Bytes block = Block(track);
  Arrive(FrameBytes("WRIT", DriveTrack(0, 1), MaxTrackLen));
  // 100 bytes every 100 ms, with silent ticks between: 4.4 s in all, inside the 5 s limit.
  for (std::size_t at = 0; at < block.size(); at += 100) {
    Arrive(Bytes(block.begin() + at, block.begin() + std::min(at + 100, block.size())));
    for (int tick = 0; tick < 10; ++tick)
      Tick();
  }
  EXPECT_EQ(Link.Sent, Joined({FrameBytes("WRIT", wsOK, 0), FrameBytes("WSTA", wsOK, 0)}));
  Bytes expected = image;
  std::copy(track.begin(), track.end(), expected.begin() + MaxTrackLen);
  EXPECT_EQ(test::ReadFile(path), expected);
}

TEST_F(PollCycleTest, CommandFramesInsideTheBlockAreBlockData) {
  auto path = Mount(0, Bytes(64, 0));
  // Thirty bytes that read as three status polls, but they are the track the board writes.
  const Bytes track =
      Joined({FrameBytes("STAT", 0, 1), FrameBytes("STAT", 0, 2), FrameBytes("STAT", 0, 3)});
  Arrive(FrameBytes("WRIT", DriveTrack(0, 0), 30));
  Arrive(Block(track));
  EXPECT_EQ(Link.Sent, Joined({FrameBytes("WRIT", wsOK, 0), FrameBytes("WSTA", wsOK, 0)}));
  EXPECT_TRUE(Display.Calls.empty());
  const Bytes written = test::ReadFile(path);
  EXPECT_EQ(Bytes(written.begin(), written.begin() + 30), track);
}

TEST_F(PollCycleTest, RefusedWriteGetsOneFrameAndTheNextFrameIsACommand) {
  Mount(0, Bytes(100, 0));
  struct Case {
    const char* name;
    std::uint16_t param1;
    std::uint16_t param2;
  };
  for (const Case& c :
       {Case{"empty drive", DriveTrack(2, 0), 128}, Case{"length 4385", DriveTrack(0, 0), 4385}}) {
    Link.Sent.clear();
    Arrive(FrameBytes("WRIT", c.param1, c.param2));
    EXPECT_EQ(Link.Sent, FrameBytes("WRIT", wsRefused, 0)) << c.name;
    EXPECT_EQ(Cycle.BlockDrive(), -1) << c.name;
    // The server goes on polling: a status poll right after is answered.
    Link.Sent.clear();
    Arrive(FrameBytes("STAT", 0, 0));
    EXPECT_EQ(Link.Sent, FrameBytes("STAT", 0, 0x0001)) << c.name;
  }
}

TEST_F(PollCycleTest, BadBlockLeavesTheImageAndSaysStatusTwo) {
  const Bytes image = test::Pattern(2048);
  auto path = Mount(0, image);
  Bytes corrupt = Block(Bytes(256, 0x11));
  corrupt[256] ^= 0x01;  // checksum low byte off by one
  Bytes swapped = Block(Bytes(256, 0x11));
  std::swap(swapped[256], swapped[257]);  // checksum high byte first
  for (const Bytes& block : {corrupt, swapped}) {
    Link.Sent.clear();
    Arrive(FrameBytes("WRIT", DriveTrack(0, 1), 256));
    Arrive(block);
    EXPECT_EQ(Link.Sent, Joined({FrameBytes("WRIT", wsOK, 0), FrameBytes("WSTA", wsBadBlock, 0)}));
    EXPECT_EQ(test::ReadFile(path), image);
  }
  EXPECT_EQ(Cycle.Counters(0).Errors, 2u);
}

TEST_F(PollCycleTest, BlockLimitCountsFromTheReply) {
  auto path = Mount(0, test::Pattern(2048));
  const Bytes block = Block(Bytes(256, 0x22));
  struct Case {
    const char* name;
    std::size_t sent;  // bytes of the block that come at all
    int lateMs;        // when the last of them comes, after the reply
    std::uint16_t status;
  };
  // The reply itself takes a while to go out (a slow line); the limit starts after it.
  Link.OnWrite = [&] { Time.Advance(300); };
  const Case cases[] = {
      {"whole block at the limit", block.size(), BlockLimitMs, wsOK},
      {"whole block 1 ms past the limit", block.size(), BlockLimitMs + 1, wsBadBlock},
      {"cut short, nothing more comes", 200, 100, wsBadBlock},
      {"nothing comes", 0, 0, wsBadBlock},
  };
  for (const Case& c : cases) {
    const Bytes before = test::ReadFile(path);
    Link.Sent.clear();
    Arrive(FrameBytes("WRIT", DriveTrack(0, 1), 256));
    Time.Advance(c.lateMs);
    if (c.sent > 0)
      Arrive(Bytes(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(c.sent)));
    // Silent ticks until well past the limit.
    for (int tick = 0; tick < 600 && Cycle.BlockDrive() >= 0; ++tick)
      Tick();
    EXPECT_EQ(Link.Sent, Joined({FrameBytes("WRIT", wsOK, 0), FrameBytes("WSTA", c.status, 0)}))
        << c.name;
    EXPECT_EQ(test::ReadFile(path) != before, c.status == wsOK) << c.name;
    Tick();
    Tick();  // the discard of a late block's rest ends with a silent tick
  }
}

TEST_F(PollCycleTest, NothingOfABlockThatCameTooLateIsTakenForACommand) {
  const Bytes image = test::Pattern(2048);
  auto path = Mount(0, image);
  // A track whose bytes include a whole, checksummed "WRIT" of drive 0: after a timeout its late
  // rest would otherwise be carried out as a command.
  const Bytes hidden = FrameBytes("WRIT", DriveTrack(0, 0), 16);
  Bytes track(40, 0x33);
  std::copy(hidden.begin(), hidden.end(), track.begin() + 20);
  const Bytes block = Block(track);
  Arrive(FrameBytes("WRIT", DriveTrack(0, 1), 40));
  Arrive(Bytes(block.begin(), block.begin() + 20));
  Time.Advance(BlockLimitMs);
  Tick();
  EXPECT_EQ(Link.Sent, Joined({FrameBytes("WRIT", wsOK, 0), FrameBytes("WSTA", wsBadBlock, 0)}));
  EXPECT_TRUE(Cycle.NeedsTick());

  // The rest comes late, in pieces over several ticks: every byte of it is dropped.
  Link.Sent.clear();
  Arrive(Bytes(block.begin() + 20, block.begin() + 30));
  Tick();
  Arrive(Bytes(block.begin() + 30, block.end()));
  Tick();
  EXPECT_TRUE(Link.Sent.empty());
  EXPECT_EQ(test::ReadFile(path), image);

  // One silent tick, and the next frame is a command again.
  Tick();
  EXPECT_FALSE(Cycle.NeedsTick());
  Arrive(FrameBytes("STAT", 0, 0));
  EXPECT_EQ(Link.Sent, FrameBytes("STAT", 0, 0x0001));
}

TEST_F(PollCycleTest, RestOfAStalledBlockRightAfterItsTimeoutIsNoCommand) {
  // The board stalls mid-block and the line is silent until the limit: the normal case for a
  // stalled board. Its rest then comes just after the "WSTA" 2, before the next tick, and holds
  // a checksummed "WRIT" and a "STAT": none of it may be answered.
  const Bytes image = test::Pattern(2048);
  auto path = Mount(0, image);
  // The rest, from byte 10 on: a "WRIT" of track 0 with its whole, right block, then a "STAT".
  Bytes track(10, 0x55);
  for (const Bytes& part : {FrameBytes("WRIT", DriveTrack(0, 0), 16), Block(test::Pattern(16, 9)),
                            FrameBytes("STAT", 0, 0), Bytes(16, 0x55)})
    track.insert(track.end(), part.begin(), part.end());
  const Bytes block = Block(track);
  struct Case {
    const char* name;
    int offsetMs;  // where the ticks fall against the deadline
  };
  for (const Case& c : {Case{"a tick on the deadline", 0}, Case{"a tick past the deadline", 3}}) {
    Link.Sent.clear();
    Arrive(FrameBytes("WRIT", DriveTrack(0, 1), static_cast<std::uint16_t>(track.size())));
    Time.Advance(c.offsetMs);
    Arrive(Bytes(block.begin(), block.begin() + 10));
    while (Link.Sent.size() < 20)
      Tick();
    ASSERT_EQ(Link.Sent, Joined({FrameBytes("WRIT", wsOK, 0), FrameBytes("WSTA", wsBadBlock, 0)}))
        << c.name;
    Link.Sent.clear();
    Arrive(Bytes(block.begin() + 10, block.end()));
    Tick();
    EXPECT_TRUE(Link.Sent.empty()) << c.name;
    EXPECT_EQ(test::ReadFile(path), image) << c.name;
    Tick();  // silent: what follows is a command again
    Arrive(FrameBytes("STAT", 0, 0));
    EXPECT_EQ(Link.Sent, FrameBytes("STAT", 0, 0x0001)) << c.name;
  }
}

TEST_F(PollCycleTest, LineChangedDuringABlockAbandonsItWithTheImageUntouched) {
  const Bytes image = test::Pattern(2048);
  auto path = Mount(0, image);
  Arrive(FrameBytes("WRIT", DriveTrack(0, 1), 256));
  Arrive(Bytes(100, 0x44));
  test::TScriptedLink other;
  Cycle.SetLink(&other);
  EXPECT_EQ(Cycle.BlockDrive(), -1);
  EXPECT_FALSE(Cycle.NeedsTick());
  // The new line starts with a command frame, not with the old block's rest.
  other.Incoming = FrameBytes("STAT", 0, 0);
  Cycle.OnBytesArrived();
  EXPECT_EQ(other.Sent, FrameBytes("STAT", 0, 0x0001));
  EXPECT_EQ(test::ReadFile(path), image);
  EXPECT_EQ(Link.Sent, FrameBytes("WRIT", wsOK, 0)) << "no WSTA on the old line";
}

// A serial server reached again, or a device opened again, may bring first what it kept of a
// block the change cut: the track's data, which may hold the protocol's own frames. Nothing of
// it is carried out; once the line has been quiet for a whole tick the board is answered again.
TEST_F(PollCycleTest, ALineThatMayHoldACutBlocksRestIsListenedToOnlyOnceItHasBeenQuiet) {
  const auto written = Mount(0, Bytes(1024, 0));
  const auto never = Mount(1, Bytes(1024, 0));
  Arrive(FrameBytes("WRIT", DriveTrack(0, 1), 256));
  // The rest of that block as it comes over the next line: a whole write of drive 1 and a status
  // poll, each as the board would send it, among the track's bytes.
  const Bytes rest = Joined({FrameBytes("WRIT", DriveTrack(1, 0), 16), Block(Bytes(16, 0xEE)),
                             FrameBytes("STAT", 0, 0), Bytes(50, 0x20)});
  test::TScriptedLink next;
  Cycle.SetLink(&next, TLineStart::MayHoldRest);
  EXPECT_TRUE(Cycle.NeedsTick()) << "the discard ends only with a tick";
  next.Incoming = rest;
  Cycle.OnBytesArrived();
  Tick();                                    // bytes came in this interval
  next.Incoming = FrameBytes("STAT", 0, 0);  // still the rest: no silence yet
  Cycle.OnBytesArrived();
  Tick();
  EXPECT_EQ(next.Sent, Bytes{});
  EXPECT_EQ(test::ReadFile(never), Bytes(1024, 0)) << "drive 1 never written";
  EXPECT_EQ(test::ReadFile(written), Bytes(1024, 0));
  Tick();  // a whole tick of silence
  EXPECT_FALSE(Cycle.NeedsTick());
  next.Incoming = FrameBytes("STAT", 0, 0);
  Cycle.OnBytesArrived();
  EXPECT_EQ(next.Sent, FrameBytes("STAT", 0, 0x0003));
}

TEST_F(PollCycleTest, AQuietLineJustServedIsAnsweredAfterTwoTicks) {
  // The tick that follows the change does not count as silence: the rest may be on its way.
  test::TScriptedLink next;
  Cycle.SetLink(&next, TLineStart::MayHoldRest);
  Tick();
  next.Incoming = FrameBytes("STAT", 0, 0);
  Cycle.OnBytesArrived();
  EXPECT_EQ(next.Sent, Bytes{}) << "within the first tick: thrown away";
  Tick();
  Tick();
  next.Incoming = FrameBytes("STAT", 0, 0);
  Cycle.OnBytesArrived();
  EXPECT_EQ(next.Sent, FrameBytes("STAT", 0, 0));
}

// Over a network, half a frame may wait longer than a tick for its other half (a Wi-Fi hop to a
// serial server); on a serial line the silence rule keeps one tick.
TEST_F(PollCycleTest, AFrameSplitByANetworkGapIsAnsweredWhereTheLineLetsHalfAFrameWait) {
  Mount(0, {});
  const Bytes stat = FrameBytes("STAT", 0, 0);
  const struct {
    int limitMs;
    int gapMs;
    bool answered;
  } cases[] = {
      {0, 20, false},     // a serial line: the half is dropped after one silent tick
      {250, 20, true},    // a network line: the gap is ridden out
      {250, 240, true},   // just inside the limit
      {250, 260, false},  // past it: the half is taken for the rest of a lost byte's frame
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.limitMs) + " ms limit, " + std::to_string(c.gapMs) + " ms gap");
    test::TScriptedLink line;
    line.PartialLimitMs = c.limitMs;
    Cycle.SetLink(&line);
    line.Incoming = Bytes(stat.begin(), stat.begin() + 5);
    Cycle.OnBytesArrived();
    for (int waited = 0; waited < c.gapMs; waited += PollIntervalMs)
      Tick();
    line.Incoming = Bytes(stat.begin() + 5, stat.end());
    Cycle.OnBytesArrived();
    EXPECT_EQ(line.Sent, c.answered ? FrameBytes("STAT", 0, 0x0001) : Bytes{});
    // Either way the line is in step for the next frame, once it has been quiet.
    for (int i = 0; i < 30; ++i)
      Tick();
    EXPECT_FALSE(Cycle.NeedsTick());
    line.Sent.clear();
    line.Incoming = stat;
    Cycle.OnBytesArrived();
    EXPECT_EQ(line.Sent, FrameBytes("STAT", 0, 0x0001));
  }
  Cycle.SetLink(&Link);
}

// Board programs take a virtual port in turn: one closes with half a frame or part of a block
// sent, and the next, opening at once, sends its first frame within the same tick. That frame is
// read from its own first byte; a block left unfinished writes nothing and gets no "WSTA".
TEST_F(PollCycleTest, FarEndClosedLetsTheNextProgramStartWithAFrameOfItsOwn) {
  const Bytes image = test::Pattern(2048);
  const auto path = Mount(0, image);
  std::vector<TOutcome> outcomes;
  Cycle.SetExchangeHandler([&](const TExchange& e) { outcomes.push_back(e.Outcome); });
  const Bytes stat = FrameBytes("STAT", 0, 0);
  const Bytes write = FrameBytes("WRIT", DriveTrack(0, 1), 256);
  struct Case {
    const char* name;
    Bytes leftBehind;
    bool blockLate;  // the block limit passes before the close, and more of the block follows
    Bytes repliesBefore;
    std::vector<TOutcome> outcomes;  // of the program that closed
  };
  const Case cases[] = {
      {"half a frame", Bytes(stat.begin(), stat.begin() + 5), false, {}, {}},
      {"a frame but its last byte", Bytes(stat.begin(), stat.end() - 1), false, {}, {}},
      {"part of a block",
       Joined({write, Bytes(100, 0x44)}),
       false,
       FrameBytes("WRIT", wsOK, 0),
       {TOutcome::LineChanged}},
      {"the rest of a late block",
       write,
       true,
       Joined({FrameBytes("WRIT", wsOK, 0), FrameBytes("WSTA", wsBadBlock, 0)}),
       {TOutcome::LateBlock}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Link.Sent.clear();
    outcomes.clear();
    Arrive(c.leftBehind);
    if (c.blockLate) {
      Time.Advance(BlockLimitMs + 1);
      Cycle.PollPort();
      Arrive(Bytes(30, 0x55));  // discarded as the late block's rest
    }
    EXPECT_EQ(Link.Sent, c.repliesBefore);
    ++Link.Closings;  // the program closes; the next one opens at once
    Link.Sent.clear();
    Arrive(stat);
    EXPECT_EQ(Link.Sent, FrameBytes("STAT", 0, 0x0001)) << "the next program's own reply";
    EXPECT_EQ(Cycle.BlockDrive(), -1);
    EXPECT_FALSE(Cycle.NeedsTick());
    Tick();
    Time.Advance(BlockLimitMs);
    Tick();
    EXPECT_EQ(Link.Sent, FrameBytes("STAT", 0, 0x0001)) << "and nothing after it";
    EXPECT_EQ(test::ReadFile(path), image);
    std::vector<TOutcome> expected = c.outcomes;
    expected.push_back(TOutcome::Answered);
    EXPECT_EQ(outcomes, expected);
  }
}

#ifndef _WIN32
TEST_F(PollCycleTest, ShortImageWriteSaysStatusThree) {
  auto path = Mount(0, Bytes(1000, 0));
  const Bytes track = test::Pattern(512, 1);
  {
    test::TFileSizeLimit limit(1100);
    Arrive(FrameBytes("WRIT", DriveTrack(0, 2), 512));  // bytes 1024..1535
    Arrive(Block(track));
  }
  EXPECT_EQ(Link.Sent, Joined({FrameBytes("WRIT", wsOK, 0), FrameBytes("WSTA", wsShortWrite, 0)}));
  // The part of the track the file took past its old end is gone again.
  EXPECT_EQ(test::ReadFile(path), Bytes(1000, 0));
}
#endif

TEST_F(PollCycleTest, WritePastTheEndExtendsTheImageForLaterReads) {
  auto path = Mount(0, Bytes(100, 0));
  const Bytes track = test::Pattern(300, 8);
  Arrive(FrameBytes("WRIT", DriveTrack(0, 4), 300));
  Arrive(Block(track));
  EXPECT_EQ(std::filesystem::file_size(path), 1500u);
  Link.Sent.clear();
  Arrive(FrameBytes("READ", DriveTrack(0, 4), 300));
  EXPECT_EQ(Link.Sent, Block(track));
}

TEST_F(PollCycleTest, FrameInPiecesOverConsecutiveTicks) {
  Mount(2, {});
  const Bytes frame = FrameBytes("STAT", 0x0002, 7);
  // 4 + 4 + 2 bytes, each in its own tick interval.
  Deliver({Bytes(frame.begin(), frame.begin() + 4)});
  EXPECT_EQ(Cycle.PendingBytes(), 4);
  EXPECT_TRUE(Cycle.NeedsTick());
  Deliver({Bytes(frame.begin() + 4, frame.begin() + 8)});
  EXPECT_TRUE(Link.Sent.empty());
  Arrive(Bytes(frame.begin() + 8, frame.end()));
  // Answered the moment the tenth byte is there, not at the next tick.
  EXPECT_EQ(Link.Sent, FrameBytes("STAT", 0, 0x0004));
  EXPECT_EQ(Cycle.PendingBytes(), 0);
  EXPECT_FALSE(Cycle.NeedsTick());
}

TEST_F(PollCycleTest, SilentTickDropsAPartialFrame) {
  const Bytes frame = FrameBytes("STAT", 0, 0);
  // Six bytes, then a tick in which nothing arrives: the six are thrown away.
  Deliver({Bytes(frame.begin(), frame.begin() + 6), Bytes{}});
  EXPECT_EQ(Cycle.PendingBytes(), 0);
  EXPECT_FALSE(Cycle.NeedsTick());
  // The late tail begins a frame of its own, which then completes with a whole new frame's
  // first six bytes and fails its checksum.
  Deliver({Bytes(frame.begin() + 6, frame.end()), Bytes(frame.begin(), frame.begin() + 6)});
  EXPECT_EQ(Cycle.PendingBytes(), 0);
  EXPECT_TRUE(Link.Sent.empty());
  EXPECT_TRUE(Display.Calls.empty());
  // The line is in step again from the next whole frame on.
  Deliver({Bytes{}, frame});
  EXPECT_EQ(Link.Sent, FrameBytes("STAT", 0, 0));
}

TEST_F(PollCycleTest, FramesBackToBackAreAnsweredInOrderWithoutATick) {
  Mount(1, {});
  Arrive(Joined({FrameBytes("STAT", 1, 1), FrameBytes("READ", DriveTrack(1, 0), 0),
                 FrameBytes("STAT", 2, 2)}));
  EXPECT_EQ(Display.Calls, (std::vector<Call>{{1, 0, 1}, {1, 255, 0}, {2, 0, 2}}));
  EXPECT_EQ(Link.Sent,
            Joined({FrameBytes("STAT", 0, 0x0002), Bytes{0, 0}, FrameBytes("STAT", 0, 0x0002)}));
}

TEST_F(PollCycleTest, NoiseBurstLeavesTheLineInStepAfterOneSilentTick) {
  Mount(0, {});
  // 20,001 bytes of noise arrive at once; the last one starts a partial frame.
  Bytes noise(20001);
  std::uint32_t seed = 12345;
  for (std::uint8_t& b : noise) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(seed >> 16);
  }
  Arrive(noise);
  Tick();  // bytes came in this interval
  Tick();  // silent: the partial frame goes
  Link.Sent.clear();
  Display.Calls.clear();
  Arrive(FrameBytes("STAT", 0x0100, 3));
  EXPECT_EQ(Link.Sent, FrameBytes("STAT", 0, 0x0001));
  EXPECT_EQ(Display.Calls, (std::vector<Call>{{0, 256, 3}}));
}

TEST_F(PollCycleTest, InvalidFramesAreDroppedSilently) {
  Mount(0, Bytes(4384, 0));
  Bytes badSum = FrameBytes("STAT", 0, 0);
  badSum[9] ^= 0x80;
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
    Deliver({c.frame, Bytes{}});
    EXPECT_TRUE(Link.Sent.empty()) << c.name;
    EXPECT_TRUE(Display.Calls.empty()) << c.name;
  }
}

}  // namespace
}  // namespace vorlane
