// What the headless server's log keeps of the board's refused requests: each kind said at once,
// then counted, so a client that varies its requests cannot fill the disk; a trace says all.
#include "headless_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "core_support.h"
#include "exchange_text.h"

namespace vorlane {
namespace {

TExchange Refused(const char (&cmd)[5], int drive, int track, TOutcome outcome) {
  TExchange e;
  std::copy(cmd, cmd + 4, e.Cmd.begin());
  e.Drive = drive;
  e.Track = track;
  e.Length = 4384;
  e.Answer = cmd[0] == 'W' ? 1 : 0;
  e.Outcome = outcome;
  return e;
}

// A log written to a file, as a service's is, on a clock the test moves.
class HeadlessLogTest : public ::testing::Test {
 protected:
  HeadlessLogTest()
      : Fd(::open((Dir.Path() / "log").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {}
  ~HeadlessLogTest() override { ::close(Fd); }

  THeadlessLog& Log(bool trace = false) {
    if (!TheLog)
      TheLog = std::make_unique<THeadlessLog>(*Output, Mounts, trace, Time.Clock());
    return *TheLog;
  }
  // The lines so far, with the time of day each begins with taken out.
  std::vector<std::string> Lines() {
    std::istringstream text(test::ReadText(Dir.Path() / "log"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);)
      lines.push_back(std::regex_replace(line, std::regex("^[0-9:.]{12} "), ""));
    return lines;
  }

  test::TTempDir Dir;
  int Fd;
  std::unique_ptr<TLogOutput> Output = std::make_unique<TLogOutput>(Fd);
  test::TRecordingDisplay Display;
  test::TRecordingEvents Events;
  TDriveServer Server{Display, Events};
  TDriveMounts Mounts{Server};
  test::TManualClock Time;
  std::unique_ptr<THeadlessLog> TheLog;
};

// The attack: a client asks an empty drive for every track in turn, as fast as the line goes.
// Each request is another line, so folding the same line does nothing against it.
TEST_F(HeadlessLogTest, RefusalsOfOneKindAreSaidOnceAndCountedForTenSeconds) {
  THeadlessLog& log = Log();
  // 100,000 in the first five seconds.
  for (int i = 0; i < 100000; ++i) {
    log.Exchange(Refused("READ", 3, i % 4096, TOutcome::EmptyDrive));
    // Another kind in the midst of them is said at once, the first time.
    if (i == 500)
      log.Exchange(Refused("WRIT", 3, 7, TOutcome::EmptyDrive));
    if (i % 20 == 19)
      Time.Advance(1);
  }
  // One more just before the ten seconds are over is counted too.
  Time.Advance(4999);
  log.Exchange(Refused("READ", 3, 10, TOutcome::EmptyDrive));
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         "READ drive 3 track 0 length 4384: no answer (empty drive)",
                         "WRIT drive 3 track 7 length 4384: WRIT 1 (empty drive)",
                     }));
  // Ten seconds on, what was counted is said, and the kind is said at once again.
  Time.Advance(1);
  log.Exchange(Refused("READ", 3, 11, TOutcome::EmptyDrive));
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         "READ drive 3 track 0 length 4384: no answer (empty drive)",
                         "WRIT drive 3 track 7 length 4384: WRIT 1 (empty drive)",
                         "\u2026 and 100,000 more refusals like it in the last 10 s (READ drive 3)",
                         "READ drive 3 track 11 length 4384: no answer (empty drive)",
                     }));
  // The other kind had no more, so nothing is said of it; at the end the last count is said.
  log.Exchange(Refused("READ", 3, 12, TOutcome::EmptyDrive));
  log.Flush();
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[4], "\u2026 and 1 more refusal like it in the last 10 s (READ drive 3)");
}

// A burst that stops is counted all the same: its count is said once its ten seconds are over,
// when the server's timer says it is due, not only when the next refusal comes (hours later, or
// never should the server be killed), so "in the last 10 s" is true when it is read. A single
// refusal, or none, sets no timer.
TEST_F(HeadlessLogTest, TheCountOfABurstIsSaidOnceItsTimeIsOverWithoutAnotherRefusal) {
  THeadlessLog& log = Log();
  EXPECT_EQ(log.DueInMs(), -1);
  log.Exchange(Refused("READ", 5, 0, TOutcome::EmptyDrive));
  EXPECT_EQ(log.DueInMs(), -1) << "a timer for nothing to say";
  Time.Advance(2000);
  for (int i = 1; i < 1000; ++i)
    log.Exchange(Refused("READ", 5, i, TOutcome::EmptyDrive));
  EXPECT_EQ(log.DueInMs(), THeadlessLog::RefusalWindowMs - 2000);
  Time.Advance(THeadlessLog::RefusalWindowMs - 2001);
  log.SayDue();
  EXPECT_EQ(Lines().size(), 1u) << "said before its time";
  EXPECT_EQ(log.DueInMs(), 1);
  Time.Advance(1);
  log.SayDue();
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         "READ drive 5 track 0 length 4384: no answer (empty drive)",
                         "\u2026 and 999 more refusals like it in the last 10 s (READ drive 5)",
                     }));
  // Said once: the next look and the end say nothing more of it, and the kind is new again.
  EXPECT_EQ(log.DueInMs(), -1);
  Time.Advance(5000);
  log.SayDue();
  log.Flush();
  EXPECT_EQ(Lines().size(), 2u);
  log.Exchange(Refused("READ", 5, 3, TOutcome::EmptyDrive));
  EXPECT_EQ(Lines().size(), 3u);
}

// A kind is its command, its drive and its reason: each is said once at once.
TEST_F(HeadlessLogTest, EachKindIsSaidAtOnceTheFirstTime) {
  THeadlessLog& log = Log();
  const TExchange kinds[] = {
      Refused("READ", 3, 1, TOutcome::EmptyDrive),     Refused("READ", 4, 1, TOutcome::EmptyDrive),
      Refused("READ", 3, 1, TOutcome::PastTheEnd),     Refused("WRIT", 3, 1, TOutcome::EmptyDrive),
      Refused("WRIT", 3, 1, TOutcome::WriteProtected),
  };
  for (const TExchange& kind : kinds) {
    log.Exchange(kind);
    TExchange other = kind;
    other.Track = 2;
    log.Exchange(other);
  }
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 5u);
  for (std::size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(lines[i], DescribeExchange(kinds[i]));
}

// The very same line again and again is still folded into one count, however long it goes on.
TEST_F(HeadlessLogTest, TheSameLineAgainIsFoldedAsBefore) {
  THeadlessLog& log = Log();
  for (int i = 0; i < 50; ++i) {
    log.Exchange(Refused("READ", 2, 40, TOutcome::PastTheEnd));
    Time.Advance(1000);
  }
  log.Flush();
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         "READ drive 2 track 40 length 4384: no answer (track past the end of "
                         "the image)",
                         "(the same 49 more times)",
                     }));
}

// A trace says every exchange, refused or not, as it always did.
TEST_F(HeadlessLogTest, ATraceSaysEveryOne) {
  THeadlessLog& log = Log(true);
  for (int i = 0; i < 1000; ++i)
    log.Exchange(Refused("READ", 3, i, TOutcome::EmptyDrive));
  log.Flush();
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 1000u);
  EXPECT_EQ(lines[999], "READ drive 3 track 999 length 4384: no answer (empty drive)");
}

}  // namespace
}  // namespace vorlane
