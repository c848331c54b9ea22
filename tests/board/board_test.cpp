// vorlane-board run as a user runs it, against vorlane-headless --virtual, against a line where
// nothing answers and against one that answers with broken checksums.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include <gtest/gtest.h>

#include "bench.h"
#include "board_client.h"
#include "board_port.h"
#include "child_process.h"
#include "image_hash.h"
#include "line_speeds.h"
#include "loopback.h"
#include "null_responder.h"
#include "pseudo_terminal.h"
#include "session_file.h"
#include "test_support.h"

namespace vorlane {
namespace {

using test::Bytes;
namespace fs = std::filesystem;

test::TRunResult Board(const std::string& port, std::vector<std::string> args) {
  args.insert(args.begin(), {"--port", port});
  return test::Run(test::BoardProgram, args, 30000);
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class BoardAgainstServer : public ::testing::Test {
 protected:
  BoardAgainstServer()
      : Image0(test::Pattern(77 * MaxTrackLen, 17)),
        Image5(test::Pattern(3 * 128, 40)),
        Path0(Dir.File("big.dsk", Image0)),
        Path5(Dir.File("small.dsk", Image5)),
        Server({"0=" + Path0.string(), "5=" + Path5.string()}) {}

  void SetUp() override { ASSERT_FALSE(Server.Port().empty()) << Server.Process().Err(); }

  test::TRunResult Run(std::vector<std::string> args) { return Board(Server.Port(), args); }

  test::TTempDir Dir;
  const Bytes Image0, Image5;
  const fs::path Path0, Path5;
  test::THeadlessServer Server;
};

TEST_F(BoardAgainstServer, StatPrintsTheMaskOfDrivesWithMedia) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"stat"}, std::vector<std::string>{"stat", "5", "2"}}) {
    const auto run = Run(args);
    EXPECT_EQ(run.Exit, 0) << run.Err;
    EXPECT_EQ(run.Out, "0x0021 (drives 0, 5)\n");
  }
}

// A command run right after another (a restore after a stat) can find the virtual port still
// refused: the server lets the next program in only once it has taken the close of the one
// before. The board waits for the port as an emulator does. Here the test holds the port while
// the board starts, and lets go a moment later.
TEST_F(BoardAgainstServer, CommandWaitsForAPortTheServerHasNotYetFreed) {
  TBoardPort holder;
  std::string error;
  ASSERT_TRUE(holder.OpenWaiting(Server.Port(), 403200, error)) << error;
  // The server takes every permission away from the device once it has seen this open.
  struct stat st {};
  for (int i = 0; i < 500; ++i) {
    ASSERT_EQ(::stat(Server.Port().c_str(), &st), 0);
    if ((st.st_mode & 0777) == 0)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(st.st_mode & 0777, 0u);
  test::TChild board(test::BoardProgram, {"--port", Server.Port(), "stat"});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  holder.Close();
  EXPECT_EQ(board.Wait(10000), 0) << board.Err();
  EXPECT_EQ(board.Out(), "0x0021 (drives 0, 5)\n");
  EXPECT_EQ(board.Err(), "");
}

TEST_F(BoardAgainstServer, FilesThatCannotBeUsedAreNamedWithTheSystemsReason) {
  const std::string missing = (Dir.Path() / "missing.bin").string();
  const std::string noFolder = (Dir.Path() / "no-folder" / "out.dsk").string();
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"write", "5", "0", "16", missing},
       "cannot open " + missing + ": No such file or directory"},
      {{"restore", "5", missing, "--length", "128"},
       "cannot open " + missing + ": No such file or directory"},
      {{"dump", "5", noFolder, "--tracks", "1", "--length", "128"},
       "cannot create " + noFolder + ": No such file or directory"},
      {{"read", "5", "0", "16", noFolder},
       "cannot write " + noFolder + ": No such file or directory"},
  };
  for (const Case& c : cases) {
    const auto run = Run(c.args);
    EXPECT_EQ(run.Exit, 1) << c.message;
    EXPECT_EQ(run.Err, "vorlane-board: " + c.message + "\n");
  }
  EXPECT_EQ(test::ReadFile(Path5), Image5);
}

TEST_F(BoardAgainstServer, ReadGivesTheImageBytesToAFileOrAsHex) {
  const auto file = Dir.Path() / "track.bin";
  auto run = Run({"read", "0", "33", "4384", file.string()});
  ASSERT_EQ(run.Exit, 0) << run.Err;
  EXPECT_EQ(test::ReadFile(file),
            Bytes(Image0.begin() + 33 * MaxTrackLen, Image0.begin() + 34 * MaxTrackLen));

  run = Run({"read", "5", "2", "20"});
  ASSERT_EQ(run.Exit, 0) << run.Err;
  std::string expected;
  for (std::size_t i = 0; i < 20; ++i) {
    char hex[8];
    if (i % 16 == 0) {
      std::snprintf(hex, sizeof hex, "%s%04zx:", i ? "\n" : "", i);
      expected += hex;
    }
    std::snprintf(hex, sizeof hex, " %02x", Image5[2 * 20 + i]);
    expected += hex;
  }
  EXPECT_EQ(run.Out, expected + "\n");
}

TEST_F(BoardAgainstServer, WriteChangesExactlyThatTrackAndPrintsTheStatus) {
  const Bytes track = test::Pattern(128, 250);
  Bytes file = track;
  file.insert(file.end(), 50, 0xEE);  // only the first LENGTH bytes are sent
  const auto source = Dir.File("track.bin", file);
  const auto run = Run({"write", "5", "1", "128", source.string()});
  ASSERT_EQ(run.Exit, 0) << run.Err;
  EXPECT_EQ(run.Out, "status 0 (ok)\n");
  Bytes expected = Image5;
  std::copy(track.begin(), track.end(), expected.begin() + 128);
  EXPECT_EQ(test::ReadFile(Path5), expected);
}

TEST_F(BoardAgainstServer, RefusalsAndSilenceEndWithStatusOneAndChangeNothing) {
  const auto source = Dir.File("track.bin", test::Pattern(MaxTrackLen + 1));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string out, err;
  };
  const Case cases[] = {
      {"write to an empty drive",
       {"write", "3", "0", "16", source.string()},
       "status 1 (refused: no image in the drive, a length above 4384, the drive write-protected, "
       "or the server closing)\n",
       ""},
      {"write longer than a track",
       {"write", "0", "0", "4385", source.string()},
       "status 1 (refused: no image in the drive, a length above 4384, the drive write-protected, "
       "or the server closing)\n",
       ""},
      {"read of an empty drive",
       {"--timeout", "300", "read", "9", "0", "16"},
       "",
       "READ: no answer from the server within 300 ms (a drive without an image"},
      {"read beyond the image's end",
       {"--timeout", "300", "read", "5", "3", "128"},
       "",
       "no answer from the server within 300 ms"},
      {"dump past the image's end",
       {"--timeout", "300", "dump", "5", (Dir.Path() / "part.dsk").string(), "--tracks", "5",
        "--length", "128"},
       "",
       "track 3: no answer from the server within 300 ms"},
      {"restore of a file that is not whole tracks",
       {"restore", "5", source.string(), "--length", "128"},
       "",
       "is 4385 bytes, not a whole number of 128-byte tracks"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = Run(c.args);
    EXPECT_EQ(run.Exit, 1);
    EXPECT_EQ(run.Out, c.out);
    EXPECT_TRUE(Contains(run.Err, c.err)) << run.Err;
    EXPECT_EQ(test::ReadFile(Path0), Image0);
    EXPECT_EQ(test::ReadFile(Path5), Image5);
  }
  // The dump kept what it had before the track that got no answer.
  EXPECT_EQ(test::ReadFile(Dir.Path() / "part.dsk"), Image5);
}

TEST_F(BoardAgainstServer, RestoreThenDumpGiveAnImageBackByteForByte) {
  struct Case {
    const char* name;
    const char* drive;
    fs::path image;
    int tracks;
    int length;
  };
  for (const Case& c : {Case{"77 tracks of 4384 bytes", "0", Path0, 77, MaxTrackLen},
                        Case{"3 short tracks", "5", Path5, 3, 128}}) {
    SCOPED_TRACE(c.name);
    const Bytes contents = test::Pattern(static_cast<std::size_t>(c.tracks) * c.length, 123);
    const auto source = Dir.File("source.dsk", contents);
    const auto copy = Dir.Path() / "copy.dsk";
    const auto length = std::to_string(c.length);

    auto run = Run({"restore", c.drive, source.string(), "--length", length});
    ASSERT_EQ(run.Exit, 0) << run.Err;
    EXPECT_TRUE(Contains(run.Out, "restored " + std::to_string(c.tracks) + " tracks")) << run.Out;
    EXPECT_EQ(test::ReadFile(c.image), contents) << "the server wrote every track in place";

    run = Run(
        {"dump", c.drive, copy.string(), "--tracks", std::to_string(c.tracks), "--length", length});
    ASSERT_EQ(run.Exit, 0) << run.Err;
    EXPECT_EQ(test::ReadFile(copy), contents);
    EXPECT_EQ(run.Err, "") << "no progress bar when standard error is no terminal";
  }
}

TEST_F(BoardAgainstServer, ProgressBarGoesToATerminal) {
  TPseudoTerminal terminal;
  std::string reason;
  ASSERT_TRUE(terminal.Open(reason)) << reason;
  const int screen = ::open(terminal.DevicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(screen, 0);
  const auto copy = Dir.Path() / "copy.dsk";
  test::TChild board(
      test::BoardProgram,
      {"--port", Server.Port(), "dump", "5", copy.string(), "--tracks", "3", "--length", "128"}, -1,
      screen);
  ::close(screen);
  EXPECT_EQ(board.Wait(20000), 0);
  TBoardError ignored;
  const Bytes shown = TBoardClient(terminal.Controller()).Receive(8192, 500, &ignored);
  const std::string text(shown.begin(), shown.end());
  EXPECT_TRUE(Contains(text, "\rdump [" + std::string(40, '#') + "] 3/3 tracks")) << text;
  EXPECT_TRUE(Contains(text, "] 1/3 tracks")) << text;
  EXPECT_EQ(test::ReadFile(copy), Image5);
}

TEST_F(BoardAgainstServer, BenchPrintsEveryFigureAndLeavesTheImageAsItWas) {
  const auto run = Run({"bench", "--samples", "3", "--passes", "1"});
  ASSERT_EQ(run.Exit, 0) << run.Err;
  for (const char* row :
       {"STAT round trip (ms)", "READ 4384 round trip (ms)", "WRIT 4384 round trip (ms)",
        "77-track read (tracks/s)", "77-track write (tracks/s)", "460800", "403200", "vs floor"})
    EXPECT_TRUE(Contains(run.Out, row)) << row << "\n" << run.Out;
  // The wire time of a full-track read at 460800 bps: 4396 bytes of 10 bits.
  EXPECT_TRUE(Contains(run.Out, "95.399")) << run.Out;
  EXPECT_EQ(test::ReadFile(Path0), Image0);
}

// With the server's web side named, its own times for exactly the bench's timed exchanges stand
// beside the round trips; a web side that cannot be reached ends the bench before it prints.
TEST(BenchWithTheServersOwnTimes, PrintsThemForTheSameExchangesOnly) {
  test::TTempDir dir;
  const auto path = dir.File("big.dsk", test::Pattern(77 * MaxTrackLen, 3));
  const std::string web = "127.0.0.1:" + std::to_string(test::FreeLoopbackPort());
  test::THeadlessServer server({"0=" + path.string()}, {"--web", web});
  ASSERT_FALSE(server.Port().empty()) << server.Process().Err();
  const auto run =
      Board(server.Port(), {"bench", "--samples", "7", "--passes", "1", "--web", "http://" + web});
  ASSERT_EQ(run.Exit, 0) << run.Err;
  for (const char* row : {"The server's own times", "STAT (ms)", "READ 4384 (ms)", "WRIT 4384 (ms)",
                          "Counted by the server: 7 STAT, 7 READ, 7 WRIT, 7 WSTA."})
    EXPECT_TRUE(Contains(run.Out, row)) << row << "\n" << run.Out;

  const auto refused = Board(
      server.Port(), {"bench", "--samples", "1", "--passes", "1", "--web", "http://127.0.0.1:1"});
  EXPECT_EQ(refused.Exit, 1);
  EXPECT_TRUE(Contains(refused.Err, "the server's own answer times: cannot connect to 127.0.0.1:1"))
      << refused.Err;
  EXPECT_EQ(refused.Out, "");
}

TEST_F(BoardAgainstServer, BenchNeedsAWholeSeventySevenTrackImage) {
  const auto run = Run({"--timeout", "300", "bench", "--drive", "5", "--samples", "1"});
  EXPECT_EQ(run.Exit, 1);
  EXPECT_TRUE(Contains(run.Err, "drive 5 must hold 77 tracks of 4384 bytes")) << run.Err;
  EXPECT_EQ(test::ReadFile(Path5), Image5);
}

TEST(BoardArguments, BadCommandLinesExitTwoBeforeTheLineIsOpened) {
  test::TTempDir dir;
  // A port nobody answers on: any command that got as far as the line would end with status 1.
  TPseudoTerminal silent;
  std::string reason;
  ASSERT_TRUE(silent.Open(reason)) << reason;
  const std::string port = silent.DevicePath();
  const std::string out = (dir.Path() / "out.dsk").string();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {"no command", {"--port", port}, "Say what to do"},
      {"unknown command", {"--port", port, "format"}, "Unknown command 'format'"},
      {"unknown option", {"--port", port, "--quick", "stat"}, "Unknown option 'quick'"},
      {"no port", {"stat"}, "--port PORT"},
      {"speed not in the table", {"--port", port, "--speed", "57600", "stat"}, "Speed '57600'"},
      {"drive above 15",
       {"--port", port, "read", "16", "0", "10"},
       "Drive '16' is outside 0 to 15"},
      {"track above 4095", {"--port", port, "read", "0", "4096", "10"}, "Track '4096' is outside"},
      {"length not a number", {"--port", port, "read", "0", "0", "ten"}, "Length 'ten' is outside"},
      {"write without its file", {"--port", port, "write", "0", "0", "10"}, "Wrong number"},
      {"stat with a drive alone", {"--port", port, "stat", "1"}, "DRIVE and TRACK"},
      {"dump without --tracks",
       {"--port", port, "dump", "0", out, "--length", "128"},
       "'dump' needs --tracks"},
      {"dump with a zero length",
       {"--port", port, "dump", "0", out, "--tracks", "2", "--length", "0"},
       "--length '0' is outside 1 to 4384"},
      {"option of another command",
       {"--port", port, "read", "0", "0", "8", "--tracks", "3"},
       "--tracks does not go with 'read'"},
      {"bench with a bad sample count",
       {"--port", port, "bench", "--samples", "0"},
       "--samples '0' is outside"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = test::Run(test::BoardProgram, c.args, 10000);
    EXPECT_EQ(run.Exit, 2);
    EXPECT_TRUE(Contains(run.Err, c.message)) << run.Err;
    EXPECT_FALSE(fs::exists(out)) << "nothing was created";
  }
}

TEST(BoardLine, PortThatCannotBeOpenedIsNamedAndWhatIsNoSerialPortIsSaid) {
  test::TTempDir dir;
  const std::string plain = dir.File("plain", test::Pattern(16)).string();
  struct Case {
    std::string port, message;
  };
  for (const Case& c :
       {Case{"/dev/vorlane-no-such-port",
             "cannot open /dev/vorlane-no-such-port: No such file or directory\n"},
        Case{"/dev/null", "cannot use /dev/null: it is not a serial port (not a terminal device)"},
        Case{plain, "cannot use " + plain + ": it is not a serial port"}}) {
    SCOPED_TRACE(c.port);
    const auto run = Board(c.port, {"stat"});
    EXPECT_EQ(run.Exit, 1);
    EXPECT_TRUE(Contains(run.Err, c.message)) << run.Err;
    EXPECT_EQ(run.Out, "");
    // Only a name that is not there is answered with the names that are.
    const bool missing = c.port == "/dev/vorlane-no-such-port";
    EXPECT_EQ(Contains(run.Err, "The serial ports here:") ||
                  Contains(run.Err, "no serial port that answers"),
              missing)
        << run.Err;
  }
}

TEST(BoardLine, SilentLineGivesNoAnswerForEveryExchange) {
  TPseudoTerminal silent;
  std::string reason;
  ASSERT_TRUE(silent.Open(reason)) << reason;
  test::TTempDir dir;
  const auto source = dir.File("t.bin", test::Pattern(64));
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  for (const Case& c :
       {Case{{"stat"}, "STAT: no answer from the server within 200 ms"},
        Case{{"read", "0", "1", "64"}, "READ: no answer from the server within 200 ms"},
        Case{{"write", "0", "1", "64", source.string()},
             "WRIT: no answer from the server within 200 ms"}}) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> args{"--timeout", "200"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto run = Board(silent.DevicePath(), args);
    EXPECT_EQ(run.Exit, 1);
    EXPECT_TRUE(Contains(run.Err, c.message)) << run.Err;
    EXPECT_EQ(run.Out, "");
    // A STAT that nothing answers is a new line's commonest failure: what to check is said.
    if (c.args[0] == "stat")
      for (const char* check :
           {"the server runs", "same speed (this end: 403200 bps)", "null-modem cable"})
        EXPECT_TRUE(Contains(run.Err, check)) << check << "\n" << run.Err;
  }
}

// Answers each request once, with the reply it is given, from the controller side.
class TScriptedServer {
 public:
  TScriptedServer(int fd, Bytes reply)
      : Thread([fd, reply] {
          TBoardClient line(fd);
          TBoardError error;
          if (line.Receive(FrameSize, 5000, &error).size() == FrameSize)
            line.Send(reply);
        }) {}
  ~TScriptedServer() { Thread.join(); }

 private:
  std::thread Thread;
};

TEST(BoardLine, BadChecksumInAnAnswerIsReported) {
  Bytes badFrame = test::FrameBytes("STAT", 0, 1);
  badFrame[8] ^= 1;
  Bytes badBlock = test::Block(test::Pattern(32));
  badBlock[32] ^= 1;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Bytes reply;
    std::string message;
  };
  for (const Case& c :
       {Case{"STAT reply", {"stat"}, badFrame, "STAT: bad checksum"},
        Case{"READ block", {"read", "0", "0", "32"}, badBlock, "READ: bad checksum"}}) {
    SCOPED_TRACE(c.name);
    TPseudoTerminal pty;
    std::string reason;
    ASSERT_TRUE(pty.Open(reason)) << reason;
    TScriptedServer server(pty.Controller(), c.reply);
    const auto run = Board(pty.DevicePath(), c.args);
    EXPECT_EQ(run.Exit, 1);
    EXPECT_TRUE(Contains(run.Err, c.message + " in the server's answer")) << run.Err;
  }
}

// The loop's comparison: what a cable did to the bytes, told apart as losses, changes and
// noise, wherever in the stream it happened.
TEST(LoopbackCompare, CountsLostChangedAndAddedBytes) {
  const Bytes sent = test::Pattern(600, 3);
  auto without = [&](std::size_t at, std::size_t n) {
    Bytes b = sent;
    b.erase(b.begin() + at, b.begin() + at + n);
    return b;
  };
  auto changed = [&](std::size_t at, std::size_t n) {
    Bytes b = sent;
    for (std::size_t i = at; i < at + n; ++i)
      b[i] ^= 0x10;
    return b;
  };
  auto with = [&](std::size_t at, Bytes noise) {
    Bytes b = sent;
    b.insert(b.begin() + at, noise.begin(), noise.end());
    return b;
  };
  const Bytes zeros(300, 0);
  Bytes zerosChanged = zeros;
  zerosChanged[100] = 0x40;
  struct Case {
    const char* name;
    Bytes sent, back;
    std::size_t lost, changed, extra;
  };
  const Case cases[] = {
      {"all came back", sent, sent, 0, 0, 0},
      {"one lost in the middle", sent, without(300, 1), 1, 0, 0},
      {"a run lost", sent, without(100, 40), 40, 0, 0},
      {"the end lost", sent, Bytes(sent.begin(), sent.end() - 7), 7, 0, 0},
      {"nothing came back", sent, {}, 600, 0, 0},
      {"one changed", sent, changed(250, 1), 0, 1, 0},
      {"three changed together", sent, changed(10, 3), 0, 3, 0},
      {"noise added", sent, with(400, {0xE1, 0xE2, 0xE3}), 0, 0, 3},
      {"zeros, one changed", zeros, zerosChanged, 0, 1, 0},
      {"zeros, one lost", zeros, Bytes(299, 0), 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TEchoCount count = CompareEcho(c.sent, c.back);
    EXPECT_EQ(count.Sent, c.sent.size());
    EXPECT_EQ(count.Back, c.back.size());
    EXPECT_EQ(count.Lost, c.lost);
    EXPECT_EQ(count.Changed, c.changed);
    EXPECT_EQ(count.Extra, c.extra);
    EXPECT_EQ(count.Clean(), c.lost + c.changed + c.extra == 0);
  }
  // Both at once, far apart: each is found where it is.
  Bytes both = changed(500, 1);
  both.erase(both.begin() + 100, both.begin() + 102);
  const TEchoCount count = CompareEcho(sent, both);
  EXPECT_EQ(count.Lost, 2u);
  EXPECT_EQ(count.Changed, 1u);
  EXPECT_EQ(count.Extra, 0u);
}

// A loopback plug of the test's own on a pseudo-terminal: returns every byte, but for the
// ones it is told to drop or change (counted over the whole stream).
class TFaultyPlug {
 public:
  TFaultyPlug(int fd, std::size_t dropAt, std::size_t changeAt)
      : Thread([this, fd, dropAt, changeAt] {
          std::size_t seen = 0;
          std::uint8_t chunk[512];
          while (!Done) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
              continue;
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n <= 0)
              return;
            Bytes back;
            for (ssize_t i = 0; i < n; ++i, ++seen) {
              if (seen == dropAt)
                continue;
              back.push_back(seen == changeAt ? chunk[i] ^ 0x01 : chunk[i]);
            }
            TBoardClient(fd).Send(back);
          }
        }) {}
  ~TFaultyPlug() {
    Done = true;
    Thread.join();
  }

 private:
  std::atomic<bool> Done{false};
  std::thread Thread;
};

TEST(BoardLoopback, APlugThatDropsAndChangesBytesIsCaughtAndBlamed) {
  TPseudoTerminal pty;
  std::string reason;
  ASSERT_TRUE(pty.Open(reason)) << reason;
  // Past the probes (20 of 10 bytes), inside the first patterns.
  TFaultyPlug plug(pty.Controller(), 1000, 3000);
  const auto run = Board(pty.DevicePath(), {"--speed", "460800", "loopback"});
  EXPECT_EQ(run.Exit, 1) << run.Out << run.Err;
  EXPECT_TRUE(Contains(run.Out, "460800")) << run.Out;
  // 5 patterns of 4608 bytes; one lost, one changed.
  EXPECT_TRUE(Contains(run.Out, "460800     23040   23039      1        1      0")) << run.Out;
  EXPECT_TRUE(Contains(run.Out, "Bytes were lost, changed or added at 460800: the adapter"))
      << run.Out;
  EXPECT_FALSE(Contains(run.Out, "No loss")) << run.Out;
}

TEST(BoardLoopback, NothingJoinedSaysSoAtEverySpeed) {
  TPseudoTerminal pty;
  std::string reason;
  ASSERT_TRUE(pty.Open(reason)) << reason;
  const auto run = Board(pty.DevicePath(), {"--timeout", "100", "loopback"});
  EXPECT_EQ(run.Exit, 1) << run.Out << run.Err;
  for (const TLineSpeed& speed : LineSpeeds)
    EXPECT_TRUE(Contains(run.Out, std::to_string(speed.BitsPerSecond) + " ")) << run.Out;
  EXPECT_TRUE(Contains(run.Out, "nothing came back")) << run.Out;
  EXPECT_TRUE(Contains(run.Out,
                       "Nothing came back at 403200, 460800, 230400, 76800, 38400, "
                       "19200, 9600: transmit and receive are not joined"))
      << run.Out;
}

// socat holding a pseudo-terminal's controller side and returning everything into it, as a
// plug joining a real adapter's TXD to its RXD does.
TEST(BoardLoopback, AJoinedPseudoTerminalLosesNothingAtAnySpeed) {
  const fs::path socat = "/usr/bin/socat";
  ASSERT_TRUE(fs::exists(socat)) << "socat is missing: scripts/setup.sh test installs it";
  test::TTempDir dir;
  const fs::path loop = dir.Path() / "loop";
  test::TChild plug(socat.string(), {"pty,raw,echo=0,link=" + loop.string(), "pipe"});
  for (int i = 0; i < 500 && !fs::exists(loop); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(loop)) << plug.Err();
  const auto run = Board(loop.string(), {"loopback"});
  // What it printed, for whoever reads the test's log.
  std::cout << run.Out;
  EXPECT_EQ(run.Exit, 0) << run.Out << run.Err;
  for (const TLineSpeed& speed : LineSpeeds) {
    const auto size = std::max<std::size_t>(256, speed.BitsPerSecond / 100) * 5;
    char row[64];
    std::snprintf(row, sizeof row, "%-8d%8zu%8zu%7d%9d%7d", speed.BitsPerSecond, size, size, 0, 0,
                  0);
    EXPECT_TRUE(Contains(run.Out, row)) << row << "\n" << run.Out;
  }
  EXPECT_TRUE(Contains(run.Out, "No loss: every byte came back")) << run.Out;
}

// A session written as the recorder writes one, against a server whose images the test made:
// played back, it matches; each thing that makes one answer differ is reported as that answer,
// readably, and ends the replay with status 1.
class BoardReplay : public ::testing::Test {
 protected:
  BoardReplay()
      : Image(test::Pattern(8 * 256, 21)),
        Path(Dir.File("a.dsk", Image)),
        Copy(Dir.File("copy.dsk", Image)),
        Other(Dir.File("other.dsk", test::Pattern(8 * 256, 22))) {}

  // STAT, a READ of track 3, a WRIT of track 5 and a READ of it back, a READ past the end (no
  // answer) and a STAT; the answers as a server holding `image` in drive 0 gives them.
  std::string Session(std::uint16_t mask) const {
    std::int64_t size = 0;
    std::string reason;
    const std::string hash = FileHash(Copy.string(), size, reason);
    const Bytes track = test::Pattern(256, 99);
    std::string text = RecordingHeader("1.4") + FactLine(0, OpenFact("virtual", 403200, "pty")) +
                       FactLine(0, DriveFact(0, size, hash, "a.dsk"));
    auto board = [&](double at, const Bytes& b) {
      text += BytesLine(at, TRecordKind::FromBoard, b);
    };
    auto server = [&](double at, const Bytes& b) {
      text += BytesLine(at, TRecordKind::ToBoard, b);
    };
    board(10, test::FrameBytes("STAT", 0x0100, 3));
    server(10.1, test::FrameBytes("STAT", 0, mask));
    board(20, test::FrameBytes("READ", DriveTrack(0, 3), 256));
    server(20.2, test::Block(Bytes(Image.begin() + 3 * 256, Image.begin() + 4 * 256)));
    board(30, test::FrameBytes("WRIT", DriveTrack(0, 5), 256));
    server(30.1, test::FrameBytes("WRIT", wsOK, 0));
    board(31, test::Block(track));
    server(31.3, test::FrameBytes("WSTA", wsOK, 0));
    board(40, test::FrameBytes("READ", DriveTrack(0, 5), 256));
    server(40.2, test::Block(track));
    board(50, test::FrameBytes("READ", DriveTrack(0, 8), 256));
    board(2600, test::FrameBytes("STAT", 0, 0));
    server(2600.1, test::FrameBytes("STAT", 0, mask));
    return text;
  }
  std::string Write(const std::string& name, const std::string& text) const {
    const fs::path path = Dir.Path() / name;
    std::ofstream(path) << text;
    return path.string();
  }

  test::TTempDir Dir;
  const Bytes Image;
  const fs::path Path, Copy, Other;
};

TEST_F(BoardReplay, ASessionPlaysBackAndTheFirstAnswerThatDiffersIsReported) {
  const std::string good = Write("good.rec", Session(0x0001));
  const std::string badMask = Write("mask.rec", Session(0x0003));
  struct Case {
    const char* Name;
    fs::path Image;
    std::vector<std::string> Args;
    int Exit;
    std::string Out;
  };
  const Case cases[] = {
      {"the recorded image, compared byte for byte",
       Path,
       {"replay", good, "--image", "0=" + Copy.string()},
       0,
       "every answer matched: 7 steps, 6 of them answered"},
      {"the recorded image, fast",
       Path,
       {"replay", good, "--fast", "--image", "0=" + Copy.string()},
       0,
       "every answer matched: 7 steps"},
      {"another image, not said",
       Other,
       {"replay", good},
       0,
       "track data of drive 0 compared by length and checksum only"},
      {"another image, said to be the recorded one",
       Other,
       {"replay", good, "--fast", "--image", "0=" + Copy.string()},
       1,
       "the answer differs at 20.000 ms (line 11 of the recording)\n"
       "  request:  READ drive 0 track 3 length 256"},
      {"a mask the server does not give",
       Path,
       {"replay", badMask, "--fast"},
       1,
       "the answer differs at 10.000 ms (line 9 of the recording), after: the line pty opened; "
       "drive 0 given a.dsk\n"
       "  request:  STAT drive 0 head on track 3 (53 54 41 54 00 01 03 00 40 01)\n"
       "  expected: STAT mask 0x0003 (drives 0, 1) (53 54 41 54 00 00 03 00 3f 01)\n"
       "  got:      STAT mask 0x0001 (drives 0) (53 54 41 54 00 00 01 00 3d 01)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // A fresh image each time: the session writes to it.
    const fs::path served = Dir.File("served.dsk", test::ReadFile(c.Image));
    test::THeadlessServer server({"0=" + served.string()});
    ASSERT_FALSE(server.Port().empty()) << server.Process().Err();
    const auto run = Board(server.Port(), c.Args);
    EXPECT_EQ(run.Exit, c.Exit) << run.Out << run.Err;
    EXPECT_TRUE(Contains(run.Out, c.Out)) << run.Out << run.Err;
  }
}

TEST_F(BoardReplay, ARecordingThatCannotBeReadIsSaidBeforeAnythingIsSent) {
  TPseudoTerminal silent;
  std::string reason;
  ASSERT_TRUE(silent.Open(reason)) << reason;
  const std::string broken = Write("broken.rec", RecordingHeader("1.4") + "12.0 < 53 zz\n");
  struct Case {
    std::vector<std::string> Args;
    std::string Err;
  };
  for (const Case& c : {
           Case{{"replay", (Dir.Path() / "none.rec").string()},
                "replay: cannot open " + (Dir.Path() / "none.rec").string() +
                    ": No such file or directory"},
           Case{{"replay", broken}, "replay: " + broken + ": line 7: 'zz' is not a byte in hex"},
           Case{{"replay", Write("good.rec", Session(1)), "--image",
                 "0=" + (Dir.Path() / "gone.dsk").string()},
                "--image 0=" + (Dir.Path() / "gone.dsk").string()},
       }) {
    const auto run = Board(silent.DevicePath(), c.Args);
    EXPECT_EQ(run.Exit, 1);
    EXPECT_TRUE(Contains(run.Err, c.Err)) << run.Err;
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"replay"},
        std::vector<std::string>{"replay", broken, "--image", "x"},
        std::vector<std::string>{"replay", broken, "--image", "16=a.dsk"},
        std::vector<std::string>{"stat", "--fast"}}) {
    const auto run = Board(silent.DevicePath(), args);
    EXPECT_EQ(run.Exit, 2) << run.Err;
  }
}

// A real session, recorded by vorlane-headless --record: a restore and a dump with the board
// simulator, a disk swapped from the page, the swapped disk read. Played back against a fresh
// server given the images as they were at the start, every answer matches, the swapped drive's
// data by length and checksum (the fresh server still holds the first image there), and the
// fresh server's drive 0 ends as the recorded one did.
TEST(RecordedSession, ARealSessionReplaysAgainstAFreshServer) {
  test::TTempDir dir;
  constexpr int Tracks = 8;
  const fs::path library = dir.Path() / "library";
  fs::create_directory(library);
  const Bytes zero(Tracks * MaxTrackLen, 0xE5), a = test::Pattern(Tracks * MaxTrackLen, 1),
                                                b = test::Pattern(Tracks * MaxTrackLen, 2),
                                                source = test::Pattern(Tracks * MaxTrackLen, 3);
  const fs::path served0 = dir.File("zero.dsk", zero), servedA = dir.File("library/a.dsk", a);
  dir.File("library/b.dsk", b);
  const fs::path sourcePath = dir.File("source.dsk", source);
  const fs::path file = dir.Path() / "session.rec";
  std::string url;
  {
    test::TChild server(
        test::HeadlessProgram,
        {"--virtual", "--images", library.string(), "--web", "127.0.0.1:0", "--record",
         file.string(), "--drive", "0=" + served0.string(), "--drive", "1=" + servedA.string()});
    std::string port;
    for (int i = 0; i < 20 && (port.empty() || url.empty()); ++i) {
      const std::optional<std::string> line = server.ReadLine(10000);
      if (!line)
        break;
      if (line->find("serving ") != std::string::npos)
        port =
            line->substr(line->find("serving ") + 8,
                         line->find(' ', line->find("serving ") + 8) - line->find("serving ") - 8);
      if (line->find("web page at ") != std::string::npos) {
        url = line->substr(line->find("http://"));
        url = url.substr(0, url.find(' '));
      }
    }
    ASSERT_FALSE(port.empty() || url.empty()) << server.Err();
    auto board = [&](std::vector<std::string> args) { return Board(port, std::move(args)); };
    ASSERT_EQ(board({"restore", "0", sourcePath.string(), "--length", "4384"}).Exit, 0);
    ASSERT_EQ(board({"dump", "0", (dir.Path() / "copy0.dsk").string(), "--tracks", "8", "--length",
                     "4384"})
                  .Exit,
              0);
    // The swap, from the page.
    ASSERT_EQ(test::RequestToApi(url, "POST", "/api/drives/1/unmount"), 200);
    ASSERT_EQ(test::RequestToApi(url, "POST", "/api/drives/1/mount", R"({"image": "b.dsk"})"), 200);
    ASSERT_EQ(board({"dump", "1", (dir.Path() / "copy1.dsk").string(), "--tracks", "8", "--length",
                     "4384"})
                  .Exit,
              0);
    EXPECT_EQ(test::ReadFile(dir.Path() / "copy1.dsk"), b) << "the swapped disk was read";
    EXPECT_EQ(board({"stat"}).Out, "0x0003 (drives 0, 1)\n");
    server.Signal(SIGTERM);
    ASSERT_EQ(server.Wait(10000), 0) << server.Err();
    EXPECT_TRUE(Contains(server.Out(), "the session is recorded in " + file.string()))
        << server.Out();
  }
  EXPECT_EQ(test::ReadFile(served0), source);

  // The images as the session began, for the fresh server and for the comparison.
  const fs::path fresh0 = dir.File("fresh0.dsk", zero), freshA = dir.File("freshA.dsk", a);
  const fs::path given0 = dir.File("given0.dsk", zero), givenA = dir.File("givenA.dsk", a);
  test::THeadlessServer fresh({"0=" + fresh0.string(), "1=" + freshA.string()});
  ASSERT_FALSE(fresh.Port().empty()) << fresh.Process().Err();
  const auto replay =
      Board(fresh.Port(), {"replay", file.string(), "--fast", "--image", "0=" + given0.string(),
                           "--image", "1=" + givenA.string()});
  std::cout << replay.Out;
  EXPECT_EQ(replay.Exit, 0) << replay.Out << replay.Err;
  EXPECT_TRUE(Contains(replay.Out, "every answer matched")) << replay.Out;
  EXPECT_TRUE(Contains(replay.Out, "track data of drive 1 compared by length and checksum only"))
      << replay.Out;
  EXPECT_EQ(test::ReadFile(fresh0), source) << "the replay's restore wrote what the session's did";

  // At the recorded pace too.
  const fs::path again0 = dir.File("again0.dsk", zero), againA = dir.File("againA.dsk", a);
  test::THeadlessServer again({"0=" + again0.string(), "1=" + againA.string()});
  ASSERT_FALSE(again.Port().empty()) << again.Process().Err();
  const auto paced =
      Board(again.Port(), {"replay", file.string(), "--image", "0=" + given0.string(), "--image",
                           "1=" + givenA.string()});
  EXPECT_EQ(paced.Exit, 0) << paced.Out << paced.Err;
  EXPECT_TRUE(Contains(paced.Out, "every answer matched")) << paced.Out;
}

// The benchmark's floor must speak the protocol correctly, or its figures mean nothing.
TEST(NullResponder, AnswersEveryExchangeLikeAServer) {
  TPseudoTerminal pty;
  std::string reason;
  ASSERT_TRUE(pty.Open(reason)) << reason;
  TNullResponder responder(pty.Controller());
  const int device = ::open(pty.DevicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(device, 0);
  TBoardClient board(device, 2000);
  const TStatResult stat = board.Stat(0xFF, false, 0);
  EXPECT_EQ(stat.Error, TBoardError::None);
  EXPECT_EQ(stat.Mask, 0x0001);
  const TReadResult read = board.Read(0, 12, MaxTrackLen);
  EXPECT_EQ(read.Error, TBoardError::None) << Describe(read.Error);
  EXPECT_EQ(read.Data.size(), MaxTrackLen);
  const TWriteResult write = board.Write(0, 3, test::Pattern(MaxTrackLen));
  EXPECT_EQ(write.Error, TBoardError::None) << Describe(write.Error);
  EXPECT_EQ(write.WstaStatus, wsOK);
  responder.Stop();
  ::close(device);
}

// When the bench's own floor fails, the message must not send the operator off to mend a server
// that answered well.
TEST(BenchFigures, FailureNamesWhatDidNotAnswer) {
  TPseudoTerminal silent;
  std::string reason;
  ASSERT_TRUE(silent.Open(reason)) << reason;
  TBoardPort port;
  std::string error;
  ASSERT_TRUE(port.Open(silent.DevicePath(), 403200, error)) << error;
  TBoardClient client(port.Fd(), 50);
  TBenchFigures figures;
  TBenchOptions options;
  for (const char* peer : {"the server", "the null responder"}) {
    SCOPED_TRACE(peer);
    EXPECT_FALSE(MeasureExchanges(client, options, figures, error, peer));
    EXPECT_EQ(error, std::string("STAT: no answer from ") + peer);
  }
}

TEST(BenchFigures, PercentileIsTheNearestRank) {
  const std::vector<double> samples{5, 1, 4, 2, 3, 10, 9, 8, 7, 6};
  EXPECT_EQ(Percentile(samples, 50), 5);
  EXPECT_EQ(Percentile(samples, 99), 10);
  EXPECT_EQ(Percentile(samples, 10), 1);
  EXPECT_EQ(Percentile({}, 50), 0);
  EXPECT_EQ(Percentile({7}, 99), 7);
}

}  // namespace
}  // namespace vorlane
