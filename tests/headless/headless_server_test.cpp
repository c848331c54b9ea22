// vorlane-headless made of the test's parts, as main() makes it of the system's: on a manual
// clock, with a scripted line for its port and a file for its output. What only time shows (work
// that holds the server, a recording's times) is seen without waiting for it.
#include "headless_server.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "core_support.h"
#include "image_hash.h"
#include "session_file.h"

namespace vorlane {
namespace {

using test::Bytes;
using test::FrameBytes;

class HeadlessServerParts : public ::testing::Test {
 protected:
  void SetUp() override {
    LogFd = ::open(LogPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(LogFd, 0);
  }
  void TearDown() override {
    Server.reset();
    ::close(LogFd);
  }

  // Makes and starts the server on `args`, its port a scripted line of the test's.
  bool Start(const QStringList& args, QString& reason) {
    THeadlessOptions options;
    EXPECT_EQ(ParseHeadlessOptions(QStringList{"vorlane-headless"} + args, options, reason),
              TCommandLine::Run)
        << reason.toStdString();
    THeadlessParts parts;
    parts.Clock = Time.Clock();
    parts.Lines = [this](const std::string& name, int speed, TPortFailure&) {
      Opened.push_back(name + "@" + std::to_string(speed));
      auto link = std::make_unique<test::TScriptedLink>();
      Line = link.get();
      return link;
    };
    parts.OutputFd = LogFd;
    parts.IsTerminal = [](int) { return false; };
    Server = std::make_unique<THeadlessServer>(
        options, parts, [](THeadlessOptions&, QString&) { return false; }, "", "", [] {});
    if (!Server->Start(reason))
      return false;
    Pass(2);
    return true;
  }
  void Pass(int ticks) {
    for (int i = 0; i < ticks; ++i) {
      Time.Advance(PollIntervalMs);
      Server->Tick();
    }
  }
  std::string Said() const { return test::ReadText(LogPath); }

  test::TTempDir Dir;
  const std::string LogPath = (Dir.Path() / "log").string();
  int LogFd = -1;
  test::TManualClock Time;
  test::TScriptedLink* Line = nullptr;
  std::vector<std::string> Opened;
  std::unique_ptr<THeadlessServer> Server;
};

TEST_F(HeadlessServerParts, ThePortComesFromTheLinesItIsGivenAtItsSpeed) {
  const auto image = Dir.File("a.dsk", test::Pattern(4 * 128));
  QString reason;
  ASSERT_TRUE(Start({"--port", "ttyUSB7", "--speed", "460800", "--drive",
                     QString::fromStdString("2=" + image.string())},
                    reason))
      << reason.toStdString();
  EXPECT_EQ(Opened, std::vector<std::string>{"/dev/ttyUSB7@460800"});
  ASSERT_NE(Line, nullptr);
  Line->Arrive(FrameBytes("STAT", 0, 0));
  EXPECT_EQ(Line->Sent, FrameBytes("STAT", 0, 0x0004));
  EXPECT_NE(Said().find("vorlane-headless: serving /dev/ttyUSB7 at 460800 bps, drive 2 = " +
                        image.string()),
            std::string::npos)
      << Said();
}

// Work that holds the server is told once with its name and time, by the server's own clock;
// the same again soon after is counted and said with the next line.
TEST_F(HeadlessServerParts, WorkThatHoldsTheServerIsToldInTheLog) {
  const auto image = Dir.File("a.dsk", test::Pattern(4 * 128));
  QString reason;
  ASSERT_TRUE(Start({"--port", "ttyUSB7", "--drive", QString::fromStdString("0=" + image.string())},
                    reason))
      << reason.toStdString();
  // A line whose every write takes 80 ms (a wedged adapter's driver).
  Line->OnWrite = [this] { Time.Advance(80); };
  Line->Arrive(FrameBytes("STAT", 0, 0));
  Line->Arrive(FrameBytes("STAT", 0, 0));
  Time.Advance(TLoopWatch::RepeatMs);
  Line->Arrive(FrameBytes("STAT", 0, 0));
  Line->OnWrite = nullptr;
  // Below the threshold: nothing said.
  Line->Arrive(FrameBytes("STAT", 0, 0));
  const std::string said = Said();
  EXPECT_NE(said.find("vorlane-headless: the line's news held the server for 80 ms; the board "
                      "waits meanwhile\n"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("vorlane-headless: the line's news held the server for 80 ms (and 1 more "
                      "times since this was said); the board waits meanwhile\n"),
            std::string::npos)
      << said;
}

TEST_F(HeadlessServerParts, ThresholdIsTheOptions) {
  const auto image = Dir.File("a.dsk", test::Pattern(4 * 128));
  QString reason;
  ASSERT_TRUE(Start({"--port", "ttyUSB7", "--loop-watch", "100", "--drive",
                     QString::fromStdString("0=" + image.string())},
                    reason));
  Line->OnWrite = [this] { Time.Advance(80); };
  Line->Arrive(FrameBytes("STAT", 0, 0));
  EXPECT_EQ(Said().find("held the server"), std::string::npos) << "80 ms is within 100";
}

// --record: the session from the drives' first images on, by the server's own clock, the line
// and what was asked and answered; the log says where it is.
TEST_F(HeadlessServerParts, RecordsTheSessionByItsOwnClock) {
  const Bytes image = test::Pattern(4 * 128, 3);
  const auto path = Dir.File("a.dsk", image);
  std::int64_t size = 0;
  std::string why;
  const std::string hash = FileHash(path.string(), size, why);
  const std::string file = (Dir.Path() / "session.rec").string();
  QString reason;
  ASSERT_TRUE(Start({"--port", "ttyUSB7", "--record", QString::fromStdString(file), "--drive",
                     QString::fromStdString("0=" + path.string())},
                    reason))
      << reason.toStdString();
  Line->Arrive(FrameBytes("STAT", 0x0100, 5));
  Time.Advance(7);
  Line->Arrive(FrameBytes("READ", DriveTrack(0, 1), 128));
  Server->OnSignals({SIGTERM});
  EXPECT_EQ(Server->Finish(), 0);

  std::ifstream in(file);
  TRecording recording;
  ASSERT_TRUE(ParseRecording(in, recording, why)) << why;
  ASSERT_EQ(recording.Events.size(), 6u) << test::ReadText(file);
  const auto& e = recording.Events;
  EXPECT_EQ(e[0].Kind, TRecordKind::Drive);
  EXPECT_EQ(e[0].Hash, hash);
  EXPECT_EQ(e[0].Name, path.string());
  EXPECT_EQ(e[1].Kind, TRecordKind::Open);
  EXPECT_EQ(e[1].LineKind, "serial");
  EXPECT_EQ(e[1].Name, "/dev/ttyUSB7");
  EXPECT_EQ(e[2].Bytes, FrameBytes("STAT", 0x0100, 5));
  EXPECT_DOUBLE_EQ(e[2].AtMs, 20) << "after the line's quiet tick";
  EXPECT_EQ(e[3].Bytes, FrameBytes("STAT", 0, 0x0001));
  EXPECT_EQ(e[4].Bytes, FrameBytes("READ", DriveTrack(0, 1), 128));
  EXPECT_DOUBLE_EQ(e[4].AtMs, 27);
  EXPECT_EQ(e[5].Bytes, test::Block(Bytes(image.begin() + 128, image.begin() + 256)));
  EXPECT_NE(Said().find("vorlane-headless: the session is recorded in " + file + "\n"),
            std::string::npos)
      << Said();
}

TEST_F(HeadlessServerParts, ARecordingThatCannotBeMadeEndsTheStart) {
  QString reason;
  EXPECT_FALSE(Start({"--port", "ttyUSB7", "--record",
                      QString::fromStdString((Dir.Path() / "no" / "such.rec").string())},
                     reason));
  EXPECT_EQ(reason.toStdString(), "--record: cannot create " +
                                      (Dir.Path() / "no" / "such.rec").string() +
                                      ": No such file or directory");
  EXPECT_TRUE(Opened.empty()) << "nothing was opened";
}

}  // namespace
}  // namespace vorlane
