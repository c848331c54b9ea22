// The server's own answer times: the histogram's figures, the minute that moves on, and the
// poll cycle's measuring from a request's last byte read to its answer written.
#include "answer_times.h"

#include <gtest/gtest.h>

#include "core_support.h"
#include "poll_cycle.h"

namespace vorlane {
namespace {

using namespace std::chrono_literals;
using test::Block;
using test::Bytes;
using test::FrameBytes;

TEST(LatencyHistogram, FiguresAreWithinAFewPercentOfTheSamples) {
  TLatencyHistogram h;
  EXPECT_EQ(h.PercentileMs(50), 0);
  EXPECT_EQ(h.WorstMs(), 0);
  // 1 to 1000 microseconds, one each: the median is 0.5 ms, the 99th percentile 0.99 ms.
  for (int us = 1000; us >= 1; --us)
    h.Add(std::chrono::microseconds(us));
  EXPECT_EQ(h.Count(), 1000u);
  EXPECT_NEAR(h.PercentileMs(50), 0.500, 0.500 * 0.05);
  EXPECT_NEAR(h.PercentileMs(99), 0.990, 0.990 * 0.05);
  EXPECT_DOUBLE_EQ(h.WorstMs(), 1.0);
  EXPECT_LE(h.PercentileMs(100), h.WorstMs()) << "never above the worst";

  // From under a microsecond to a stall of 5 s, each lands where it belongs.
  TLatencyHistogram wide;
  for (std::chrono::nanoseconds took : {300ns, 40000ns, 2000000ns, 5000000000ns}) {
    TLatencyHistogram one;
    one.Add(took);
    const double ms = std::chrono::duration<double, std::milli>(took).count();
    EXPECT_NEAR(one.PercentileMs(50), ms, std::max(ms * 0.05, 0.001)) << ms;
    wide.Add(one);
  }
  EXPECT_EQ(wide.Count(), 4u);
  EXPECT_DOUBLE_EQ(wide.WorstMs(), 5000);
  EXPECT_NEAR(wide.PercentileMs(50), 0.040, 0.002);
  // A clock that went back gives no negative time.
  TLatencyHistogram odd;
  odd.Add(-5ms);
  EXPECT_EQ(odd.PercentileMs(50), 0);
}

// Read back bucket by bucket (as a client of the web side does) and taken one from another,
// two histograms give the times of what happened between them.
TEST(LatencyHistogram, TheDifferenceOfTwoIsWhatCameBetween) {
  TLatencyHistogram before;
  before.Add(2ms);
  before.Add(3ms);
  TLatencyHistogram after = before;
  for (auto took : {40us, 41us, 9000us})
    after.Add(took);
  TLatencyHistogram read;
  for (int i = 0; i < TLatencyHistogram::BucketCount; ++i)
    read.AddToBucket(i, after.Bucket(i));
  EXPECT_EQ(read.Count(), 5u);
  const TLatencyHistogram between = read.Since(before);
  EXPECT_EQ(between.Count(), 3u);
  EXPECT_NEAR(between.PercentileMs(50), 0.041, 0.041 * 0.1);
  EXPECT_NEAR(between.WorstMs(), 9, 9 * 0.1) << "the bucket's top";
  EXPECT_GE(between.WorstMs(), 9);
}

TEST(AnswerTimes, TheLastMinuteForgetsWhatIsOlder) {
  test::TManualClock time;
  TAnswerTimes times(time.Clock());
  times.Note(TAnswerKind::Stat, 2ms);
  time.Advance(30000);
  times.Note(TAnswerKind::Stat, 4ms);
  times.Note(TAnswerKind::Read, 9ms);
  EXPECT_EQ(times.LastMinute(TAnswerKind::Stat).Count(), 2u);
  time.Advance(40000);
  EXPECT_EQ(times.LastMinute(TAnswerKind::Stat).Count(), 1u) << "70 s after the first";
  EXPECT_NEAR(times.LastMinute(TAnswerKind::Stat).WorstMs(), 4, 1e-9);
  time.Advance(40000);
  EXPECT_EQ(times.LastMinute(TAnswerKind::Stat).Count(), 0u);
  EXPECT_EQ(times.SinceStart(TAnswerKind::Stat).Count(), 2u) << "since the start keeps all";
  EXPECT_DOUBLE_EQ(times.SinceStart(TAnswerKind::Stat).WorstMs(), 4);
  EXPECT_EQ(AnswerTimesLines(times),
            (std::vector<std::string>{
                "STAT: 2 answers, median 2.000 ms, 99% within 3.922 ms, worst 4.000 ms; last "
                "minute: none",
                "READ: 1 answer, median 9.000 ms, 99% within 9.000 ms, worst 9.000 ms; last "
                "minute: none"}));
}

// Every write of the line takes 3 ms of the server's clock: what each answer waited for is
// what it is charged.
class AnswerTimesInTheCycle : public ::testing::Test {
 protected:
  AnswerTimesInTheCycle() : Cycle(Drives, Display, BlockLimitMs, Time.Clock()) {
    Link.OnWrite = [this] { Time.Advance(3); };
    Cycle.SetLink(&Link);
    test::MountFile(Drives, 0, Dir.File("a.dsk", test::Pattern(8 * 128)));
  }
  void Arrive(const Bytes& bytes) {
    Link.Incoming.insert(Link.Incoming.end(), bytes.begin(), bytes.end());
    Cycle.OnBytesArrived();
  }
  const TLatencyHistogram& Of(TAnswerKind kind) { return Cycle.AnswerTimes().SinceStart(kind); }

  test::TTempDir Dir;
  test::TScriptedLink Link;
  test::TRecordingDisplay Display;
  test::TManualClock Time;
  TDriveTable Drives;
  TPollCycle Cycle;
};

TEST_F(AnswerTimesInTheCycle, EachAnswerIsTimedFromItsRequestsLastByteReadToItsWriting) {
  Arrive(FrameBytes("STAT", 0, 0));
  EXPECT_EQ(Of(TAnswerKind::Stat).Count(), 1u);
  EXPECT_NEAR(Of(TAnswerKind::Stat).WorstMs(), 3, 1e-9);

  // Two requests read together: the second waited for the first's answer too.
  Arrive(test::Joined({FrameBytes("READ", DriveTrack(0, 1), 128), FrameBytes("STAT", 0, 0)}));
  EXPECT_NEAR(Of(TAnswerKind::Read).WorstMs(), 3, 1e-9);
  EXPECT_EQ(Of(TAnswerKind::Stat).Count(), 2u);
  EXPECT_NEAR(Of(TAnswerKind::Stat).WorstMs(), 6, 1e-9);

  // A write: the "WRIT" from its frame, the "WSTA" from the block's last byte, however long
  // the board took over the block.
  Arrive(FrameBytes("WRIT", DriveTrack(0, 2), 128));
  const Bytes block = Block(test::Pattern(128, 5));
  Arrive(Bytes(block.begin(), block.begin() + 60));
  Time.Advance(400);
  Arrive(Bytes(block.begin() + 60, block.end()));
  EXPECT_NEAR(Of(TAnswerKind::Write).WorstMs(), 3, 1e-9);
  EXPECT_EQ(Of(TAnswerKind::WriteStatus).Count(), 1u);
  EXPECT_NEAR(Of(TAnswerKind::WriteStatus).WorstMs(), 3, 1e-9);

  // What has no answer is not timed: a refused read, a bad frame.
  Arrive(FrameBytes("READ", DriveTrack(5, 1), 128));
  Bytes bad = FrameBytes("STAT", 0, 0);
  bad[9] ^= 1;
  Arrive(bad);
  EXPECT_EQ(Of(TAnswerKind::Read).Count(), 1u);
  EXPECT_EQ(Of(TAnswerKind::Stat).Count(), 2u);
  // A refused write is answered, and timed.
  Arrive(FrameBytes("WRIT", DriveTrack(5, 1), 128));
  EXPECT_EQ(Of(TAnswerKind::Write).Count(), 2u);
}

}  // namespace
}  // namespace vorlane
