// The loop watch: slow work told once with its name and time, counted, and the same slowness
// again and again told once in a while; the server's line news and tick timed.
#include "loop_watch.h"

#include <gtest/gtest.h>

#include "core_support.h"
#include "line_owner.h"

namespace vorlane {
namespace {

struct TTold {
  std::string Name;
  double Ms;
  std::uint64_t More;
  bool operator==(const TTold&) const = default;
};

TEST(LoopWatch, SlowWorkIsToldWithItsNameAndTimeAndCounted) {
  test::TManualClock time;
  TLoopWatch watch(time.Clock(), 50);
  std::vector<TTold> told;
  watch.SetReport([&](const std::string& name, double ms, std::uint64_t more) {
    told.push_back({name, ms, more});
  });
  auto work = [&](const char* name, int ms) {
    const auto watched = Watched(&watch, name);
    time.Advance(ms);
  };
  work("the tick", 50);  // at the threshold: not slow
  work("the tick", 80);
  work("a reload", 51);
  EXPECT_EQ(told, (std::vector<TTold>{{"the tick", 80, 0}, {"a reload", 51, 0}}));
  // The same, slow again soon after: counted, told once the repeat time has passed.
  for (int i = 0; i < 3; ++i)
    work("the tick", 60 + i);
  EXPECT_EQ(told.size(), 2u);
  time.Advance(TLoopWatch::RepeatMs);
  work("the tick", 200);
  ASSERT_EQ(told.size(), 3u);
  EXPECT_EQ(told[2], (TTold{"the tick", 200, 3}));
  const auto& slow = watch.Slow();
  ASSERT_EQ(slow.size(), 2u);
  EXPECT_EQ(slow.at("the tick").Count, 5u);
  EXPECT_DOUBLE_EQ(slow.at("the tick").WorstMs, 200);
  EXPECT_DOUBLE_EQ(slow.at("the tick").LastMs, 200);
  EXPECT_EQ(slow.at("a reload").Count, 1u);
  // No watch: nothing timed, nothing fails.
  { const auto unwatched = Watched(nullptr, "the tick"); }
}

// A line whose writes stall holds the server inside the line's news; a tick whose flush is
// slow holds it inside the tick.
TEST(LoopWatch, TheServersLineNewsAndTickAreWatched) {
  test::TManualClock time;
  TLoopWatch watch(time.Clock(), 50);
  test::TRecordingDisplay display;
  test::TRecordingEvents events;
  TServerTiming timing;
  timing.Clock = time.Clock();
  timing.Sync = [&](std::intptr_t, TSyncTarget, std::string&) {
    time.Advance(70);
    return true;
  };
  TDriveServer server(display, events, timing);
  TLineOwner owner(server, events, nullptr);
  server.SetLoopWatch(&watch);
  test::TTempDir dir;
  test::MountFile(server, 0, dir.File("a.dsk", test::Pattern(4 * 128)));
  auto owned = std::make_unique<test::TScriptedLink>();
  test::TScriptedLink& line = *owned;
  owner.Use(std::move(owned), "scripted");
  line.OnWrite = [&] { time.Advance(120); };
  line.Arrive(test::FrameBytes("STAT", 0, 0));
  ASSERT_EQ(watch.Slow().count("the line's news"), 1u);
  EXPECT_DOUBLE_EQ(watch.Slow().at("the line's news").WorstMs, 120);

  // A track written, then the quiet second after which it goes to the disk: slowly.
  line.OnWrite = nullptr;
  line.Arrive(test::FrameBytes("WRIT", DriveTrack(0, 1), 128));
  line.Arrive(test::Block(test::Pattern(128, 2)));
  time.Advance(timing.FlushIdleMs + 10);
  server.Tick();
  ASSERT_EQ(watch.Slow().count("the tick"), 1u);
  EXPECT_DOUBLE_EQ(watch.Slow().at("the tick").WorstMs, 70);
  server.CloseAllImages();
}

}  // namespace
}  // namespace vorlane
