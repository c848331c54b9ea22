// vorlane-server as the operator's system runs it: a shutdown or a kill must close it as the
// operator would, with the settings written, not end it mid-way.
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board_client.h"
#include "child_process.h"
#include "image_hash.h"
#include "pseudo_terminal.h"
#include "session_file.h"
#include "test_support.h"
#include "version.h"

namespace vorlane::test {
namespace {

// Whether the process has a handler of its own for `signal`, from its /proc status.
bool CatchesSignal(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigCgt:", 0) == 0) {
      const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      return (mask >> (signal - 1)) & 1u;
    }
  }
  return false;
}

TEST(WindowProgram, StopSignalClosesLikeTheOperatorAndWritesTheSettings) {
  for (int stop : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(stop);
    TTempDir config;
    ::setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    TChild server(VORLANE_SERVER_PATH, {});
    ASSERT_TRUE(server.Started());
    // Ready once its own handler is in place; before that the default would simply kill it.
    for (int i = 0; i < 2000 && !CatchesSignal(server.ProcessId(), stop); ++i)
      ::usleep(5000);
    ASSERT_TRUE(CatchesSignal(server.ProcessId(), stop));

    server.Signal(stop);
    EXPECT_EQ(server.Wait(30000), 0) << server.Err();
    const std::string settings = ReadText(config.Path() / "Kestrova" / "Vorlane_Server.conf");
    EXPECT_NE(settings.find("[Vorlane_Server]"), std::string::npos) << settings;
    EXPECT_NE(settings.find("ComName=COM1"), std::string::npos) << settings;
    EXPECT_NE(settings.find("BaudIndex=0"), std::string::npos) << settings;
    EXPECT_NE(settings.find("FormTop="), std::string::npos) << settings;
  }
}

TEST(Programs, EachSaysItsVersionWithoutNeedingADisplay) {
  ::unsetenv("QT_QPA_PLATFORM");
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  struct Case {
    std::string program, name;
  };
  for (const Case& c :
       {Case{VORLANE_SERVER_PATH, "vorlane-server"}, Case{HeadlessProgram, "vorlane-headless"},
        Case{BoardProgram, "vorlane-board"}}) {
    const TRunResult run = test::Run(c.program, {"--version"});
    EXPECT_EQ(run.Exit, 0) << c.name << run.Err;
    EXPECT_EQ(run.Out, c.name + " " + VORLANE_VERSION + "\n");
  }
  const TRunResult help = test::Run(VORLANE_SERVER_PATH, {"--help"});
  EXPECT_EQ(help.Exit, 0);
  EXPECT_EQ(help.Out.rfind("Usage: vorlane-server", 0), 0u) << help.Out;
}

// Without a display the window says so and where to turn, instead of Qt's abort; a display
// that is named but not there is the same.
TEST(WindowProgram, WithoutADisplaySaysSoAndPointsToTheHeadlessServer) {
  TTempDir config;
  ::setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);
  ::unsetenv("QT_QPA_PLATFORM");
  ::unsetenv("WAYLAND_DISPLAY");
  for (const char* display : {"", ":97"}) {
    SCOPED_TRACE(display);
    if (*display)
      ::setenv("DISPLAY", display, 1);
    else
      ::unsetenv("DISPLAY");
    const TRunResult run = test::Run(VORLANE_SERVER_PATH, {});
    EXPECT_EQ(run.Exit, 1) << run.Err;
    EXPECT_NE(run.Err.find("vorlane-server: there is no display to show the window on. To serve "
                           "the board on a machine without one, use vorlane-headless"),
              std::string::npos)
        << run.Err;
    EXPECT_EQ(run.Err.find("Reinstalling"), std::string::npos) << run.Err;
    EXPECT_EQ(run.Out, "");
  }
  ::unsetenv("DISPLAY");
}

// A shutdown must not wait for a click: settings that cannot be written are reported on standard
// error, and the program ends.
TEST(WindowProgram, StopSignalWithUnwritableSettingsReportsOnStandardErrorAndEnds) {
  TTempDir config;
  // Root may write anywhere, but not below a regular file where the settings folder belongs.
  { std::ofstream blocker(config.Path() / "Kestrova"); }
  ::setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  TChild server(VORLANE_SERVER_PATH, {});
  ASSERT_TRUE(server.Started());
  for (int i = 0; i < 2000 && !CatchesSignal(server.ProcessId(), SIGTERM); ++i)
    ::usleep(5000);
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(30000), 0) << "held up by a box nobody can click";
  EXPECT_NE(server.Err().find("Failed to create key Vorlane_Server."), std::string::npos)
      << server.Err();
}

// The window records a session with --record: its saved port and remembered image, and what the
// board asked and got; a fresh server given the same image plays it back answer for answer.
TEST(WindowProgram, RecordsTheSessionForAReplay) {
  namespace fs = std::filesystem;
  TTempDir dir;
  ::setenv("XDG_CONFIG_HOME", dir.Path().c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const Bytes image = Pattern(8 * 256, 31);
  const fs::path served = dir.File("a.dsk", image), copy = dir.File("copy.dsk", image);
  TPseudoTerminal pty;
  std::string reason;
  ASSERT_TRUE(pty.Open(reason)) << reason;
  const fs::path link = dir.Path() / "board-port";
  fs::create_symlink(pty.DevicePath(), link);
  fs::create_directories(dir.Path() / "Kestrova");
  std::ofstream(dir.Path() / "Kestrova" / "Vorlane_Server.conf")
      << "[Vorlane_Server]\nComName=" << link.string()
      << "\nBaudIndex=0\nDisk0Image=" << served.string() << "\n";
  const fs::path file = dir.Path() / "session.rec";
  TChild window(VORLANE_SERVER_PATH, {"--record", file.string()});
  ASSERT_TRUE(window.Started());

  // Polls as a board does until one is answered: the window takes what a new line brings only
  // once it has been quiet for a tick, and the image comes just after the port.
  TBoardClient board(pty.Controller(), 200);
  bool answered = false;
  for (int i = 0; i < 100 && !answered; ++i)
    answered = MaskOf(board.Stat(0, true, 2)) == 0x0001;
  ASSERT_TRUE(answered) << window.Err() << ReadText(file);
  board.SetTimeout(3000);
  ASSERT_EQ(board.Read(0, 2, 256).Error, TBoardError::None);
  const TWriteResult write = board.Write(0, 3, Pattern(256, 77));
  ASSERT_EQ(write.Error, TBoardError::None);
  EXPECT_EQ(write.WstaStatus, wsOK);
  ASSERT_EQ(board.Read(0, 3, 256).Error, TBoardError::None);
  for (int i = 0; i < 2000 && !CatchesSignal(window.ProcessId(), SIGTERM); ++i)
    ::usleep(5000);
  window.Signal(SIGTERM);
  ASSERT_EQ(window.Wait(30000), 0) << window.Err();

  std::ifstream in(file);
  TRecording recording;
  ASSERT_TRUE(ParseRecording(in, recording, reason)) << reason;
  EXPECT_EQ(recording.Version, VORLANE_VERSION);
  std::int64_t size = 0;
  const std::string hash = FileHash(copy.string(), size, reason);
  bool opened = false, held = false;
  for (const TRecordEvent& event : recording.Events) {
    opened = opened || (event.Kind == TRecordKind::Open && event.LineKind == "serial" &&
                        event.Name == link.string() && event.Speed == 403200);
    held = held || (event.Kind == TRecordKind::Drive && event.Drive == 0 && event.Hash == hash &&
                    event.Name == served.string());
  }
  EXPECT_TRUE(opened) << ReadText(file);
  EXPECT_TRUE(held) << ReadText(file);

  // Cut down as a person would before sending it: the polls that found the window not ready
  // out, the facts and everything from the first poll it answered with the image in on kept.
  std::istringstream lines(ReadText(file));
  std::vector<std::string> kept;
  std::size_t firstAnswered = 0;
  for (std::string line; std::getline(lines, line);) {
    if (firstAnswered == 0 && line.find("> 53 54 41 54 00 00 01 00") != std::string::npos) {
      std::size_t poll = kept.size();
      while (poll > 0 && kept[poll - 1].find(" < ") == std::string::npos)
        --poll;
      firstAnswered = poll - 1;
    }
    kept.push_back(line);
  }
  ASSERT_GT(firstAnswered, 0u) << ReadText(file);
  std::ofstream cut(file, std::ios::trunc);
  for (std::size_t i = 0; i < kept.size(); ++i)
    if (i >= firstAnswered || kept[i].find(" < ") == std::string::npos)
      cut << kept[i] << "\n";
  cut.close();

  const fs::path fresh = dir.File("fresh.dsk", image);
  THeadlessServer server({"0=" + fresh.string()});
  ASSERT_FALSE(server.Port().empty()) << server.Process().Err();
  const TRunResult replay = test::Run(
      BoardProgram,
      {"--port", server.Port(), "replay", file.string(), "--fast", "--image", "0=" + copy.string()},
      60000);
  EXPECT_EQ(replay.Exit, 0) << replay.Out << replay.Err << ReadText(file);
  EXPECT_NE(replay.Out.find("every answer matched"), std::string::npos) << replay.Out;
  EXPECT_EQ(ReadFile(fresh), ReadFile(served)) << "the replay wrote what the session wrote";
}

}  // namespace
}  // namespace vorlane::test
