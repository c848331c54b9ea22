// vorlane-board run as a user runs it, against vorlane-headless --virtual, against a line where
// nothing answers and against one that answers with broken checksums.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "bench.h"
#include "board_client.h"
#include "board_port.h"
#include "child_process.h"
#include "null_responder.h"
#include "pseudo_terminal.h"
#include "test_support.h"

namespace vorlane {
namespace {

using test::Bytes;
namespace fs = std::filesystem;

// Puts the port option in front of the command's own arguments, so {"stat"} becomes --port PORT
// stat. The vector is taken by value because it is changed here. Tests that need a command line
// without a port, or with arguments before it, call test::Run themselves.
test::TRunResult Board(const std::string& port, std::vector<std::string> args) {
  args.insert(args.begin(), {"--port", port});
  return test::Run(test::BoardProgram, args, 30000);
}

// An empty part is found in every text, at position 0, so a case with an empty message leaves that
// stream unchecked.
bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Every test gets a fresh fixture, and so its own server and untouched images; a test may
// overwrite either drive without disturbing the next one. The tests compare the files on disk with
// Image0 and Image5, which stay constant.
class BoardAgainstServer : public ::testing::Test {
 protected:
  // Drive 0 holds a full-size image, 77 tracks of 4384 bytes, which is 337568 bytes. Drive 5 holds
  // only 3 tracks of 128 bytes, 384 in all, so that running past its end is easy to provoke.
  BoardAgainstServer()
      : Image0(test::Pattern(77 * MaxTrackLen, 17)),
        Image5(test::Pattern(3 * 128, 40)),
        Path0(Dir.File("big.dsk", Image0)),
        Path5(Dir.File("small.dsk", Image5)),
        Server({"0=" + Path0.string(), "5=" + Path5.string()}) {}

  // The check stands here and not in the constructor because ASSERT macros return from the
  // function they are in, which a constructor does not allow. A fatal failure in SetUp also keeps
  // the test body from running.
  void SetUp() override { ASSERT_FALSE(Server.Port().empty()) << Server.Process().Err(); }

  test::TRunResult Run(std::vector<std::string> args) { return Board(Server.Port(), args); }

  // The order of these members matters: they are built from the top down, so the folder and both
  // image files exist before the server is given their paths, and they are destroyed from the
  // bottom up, so the server goes before its files do.
  test::TTempDir Dir;
  const Bytes Image0, Image5;
  const fs::path Path0, Path5;
  test::THeadlessServer Server;
};

// Each drive is one bit of the mask: drive 0 gives 1 and drive 5 gives 32, together 33 or 0x0021.
// The second form adds a drive and a track to the request and must print the same.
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
  // Polls for about a second at most. Starting the board before the permissions are gone could let
  // it open the port at once, and the wait would never be exercised.
  for (int i = 0; i < 500; ++i) {
    ASSERT_EQ(::stat(Server.Port().c_str(), &st), 0);
    if ((st.st_mode & 0777) == 0)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The loop also ends when its tries run out, so the state is checked once more before the test
  // relies on it.
  ASSERT_EQ(st.st_mode & 0777, 0u);
  test::TChild board(test::BoardProgram, {"--port", Server.Port(), "stat"});
  // Gives the board time to start and meet the closed port. If the holder let go at once, the
  // board might find the port free on its first try.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  holder.Close();
  EXPECT_EQ(board.Wait(10000), 0) << board.Err();
  EXPECT_EQ(board.Out(), "0x0021 (drives 0, 5)\n");
  // The waiting itself must be silent: a script that reads standard error would take a notice for
  // a failure.
  EXPECT_EQ(board.Err(), "");
}

TEST_F(BoardAgainstServer, FilesThatCannotBeUsedAreNamedWithTheSystemsReason) {
  const std::string missing = (Dir.Path() / "missing.bin").string();
  // The parent folder does not exist, so creating the file fails with the same "No such file or
  // directory" as opening a missing one.
  const std::string noFolder = (Dir.Path() / "no-folder" / "out.dsk").string();
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The verb tells which step failed: "open" for a source that is read, "create" for a dump's
  // target and "write" for the file that takes a single track.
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
    // The whole of standard error is compared, so a second message or a piece of a progress bar
    // would fail the case as well.
    EXPECT_EQ(run.Err, "vorlane-board: " + c.message + "\n");
  }
  EXPECT_EQ(test::ReadFile(Path5), Image5);
}

// A track has no fixed place in the image: its offset is the track number times the length asked
// for. Track 33 at 4384 bytes starts at byte 144672, while track 2 at 20 bytes starts at byte 40.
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
    // The longest piece is a line feed, four hex digits and a colon, 6 characters and the closing
    // null, which fits in 8.
    char hex[8];
    // A row holds 16 bytes and starts with its offset within the track, not within the image. The
    // 20 bytes here make two rows, "0000:" with 16 bytes and "0010:" with the remaining 4.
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
  // Track 1 at 128 bytes covers bytes 128 to 255. The expected image starts as a copy of the old
  // one, so a change to track 0 or track 2 shows up too.
  Bytes expected = Image5;
  std::copy(track.begin(), track.end(), expected.begin() + 128);
  EXPECT_EQ(test::ReadFile(Path5), expected);
}

TEST_F(BoardAgainstServer, RefusalsAndSilenceEndWithStatusOneAndChangeNothing) {
  // One file of 4385 bytes serves several cases: it is long enough for the 16-byte write, one byte
  // longer than a track can be, and not a multiple of 128, since 34 tracks take 4352 bytes and
  // leave 33.
  const auto source = Dir.File("track.bin", test::Pattern(MaxTrackLen + 1));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string out, err;
  };
  // A refused write is answered, so its status is printed on standard output. A refused read gets
  // no reply at all and shows only as a timeout, which is why those cases shorten it to 300 ms.
  // Track 3 of drive 5 would start at byte 384, exactly the image's end.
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
    // Both images are compared after each case, so the case that changed one is the case that is
    // named.
    EXPECT_EQ(test::ReadFile(Path0), Image0);
    EXPECT_EQ(test::ReadFile(Path5), Image5);
  }
  // The dump kept what it had before the track that got no answer.
  EXPECT_EQ(test::ReadFile(Dir.Path() / "part.dsk"), Image5);
}

// The two cases run against the same server and reuse the same file names. The second dump
// therefore meets the 337568-byte copy of the first and must leave just 384 bytes, which holds
// only if the old contents are cut off.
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
    // Reads the image file itself and not through the server, so the data must have reached the
    // file by the time the restore has ended.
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
  // O_NOCTTY keeps the pseudo-terminal from becoming the test process's controlling terminal.
  const int screen = ::open(terminal.DevicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(screen, 0);
  const auto copy = Dir.Path() / "copy.dsk";
  test::TChild board(
      test::BoardProgram,
      {"--port", Server.Port(), "dump", "5", copy.string(), "--tracks", "3", "--length", "128"}, -1,
      screen);
  ::close(screen);
  // The board is waited for before anything is read from the terminal. That works because a bar
  // for three tracks is short enough to stay in the terminal's buffer; a much longer output could
  // fill it and block the board.
  EXPECT_EQ(board.Wait(20000), 0);
  TBoardError ignored;
  // The board client serves here as a plain reader with a 500 ms limit. Far more bytes are asked
  // for than the bar takes, so coming up short is expected and the error is ignored.
  const Bytes shown = TBoardClient(terminal.Controller()).Receive(8192, 500, &ignored);
  const std::string text(shown.begin(), shown.end());
  // The carriage return draws each state over the one before. The full bar is 40 signs wide, and
  // finding 1/3 as well shows that it moves during the dump and is not just drawn at the end.
  EXPECT_TRUE(Contains(text, "\rdump [" + std::string(40, '#') + "] 3/3 tracks")) << text;
  EXPECT_TRUE(Contains(text, "] 1/3 tracks")) << text;
  EXPECT_EQ(test::ReadFile(copy), Image5);
}

// The benchmark writes to the drive it measures, so the image must hold the same bytes afterwards.
// The wire time looked for is 10 bytes of request, 4384 of data and 2 of checksum: 43960 bits at
// 460800 bps take 95.399 ms.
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

// Drive 5 has 384 bytes, so no 4384-byte track can be read from it. The benchmark must notice this
// before it writes anything.
TEST_F(BoardAgainstServer, BenchNeedsAWholeSeventySevenTrackImage) {
  const auto run = Run({"--timeout", "300", "bench", "--drive", "5", "--samples", "1"});
  EXPECT_EQ(run.Exit, 1);
  EXPECT_TRUE(Contains(run.Err, "drive 5 must hold 77 tracks of 4384 bytes")) << run.Err;
  EXPECT_EQ(test::ReadFile(Path5), Image5);
}

// Status 2 means that the command line was wrong, status 1 that a command was tried and failed.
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
  // The range cases take the first value outside the range where they can: drive 16, track 4096,
  // and a length and a sample count of 0. Each message must quote the offending value or name the
  // option, so that the user can find it.
  const Case cases[] = {
      {"no command", {"--port", port}, "Say what to do"},
      {"unknown command", {"--port", port, "format"}, "Unknown command 'format'"},
      {"unknown option", {"--port", port, "--fast", "stat"}, "Unknown option 'fast'"},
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
    // The arguments go in as they stand, because the case without a port must not be given one.
    const auto run = test::Run(test::BoardProgram, c.args, 10000);
    EXPECT_EQ(run.Exit, 2);
    EXPECT_TRUE(Contains(run.Err, c.message)) << run.Err;
    // The dump cases name this file, so it would exist if the target were created before the
    // options were checked.
    EXPECT_FALSE(fs::exists(out)) << "nothing was created";
  }
}

TEST(BoardLine, PortThatCannotBeOpenedIsNamedAndWhatIsNoSerialPortIsSaid) {
  test::TTempDir dir;
  const std::string plain = dir.File("plain", test::Pattern(16)).string();
  struct Case {
    std::string port, message;
  };
  // Three ways to fail: a name that does not exist, a character device that is no terminal, and a
  // regular file. The last two can be opened, so they must be told apart by what they are and not
  // by a failed open.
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
    // Which of the two texts appears depends on the serial ports of the machine that runs the
    // test, so either is accepted. For the two names that do exist, neither may appear.
    EXPECT_EQ(Contains(run.Err, "The serial ports here:") ||
                  Contains(run.Err, "no serial port that answers"),
              missing)
        << run.Err;
  }
}

// The pseudo-terminal takes the board's bytes, but nobody replies, so opening and sending succeed
// and only the wait for an answer fails. The message starts with the exchange that was waiting;
// for a write that is already the first reply, to the "WRIT".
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
  // The reply is copied into the thread, but the descriptor is only borrowed, so the terminal must
  // outlive this object. Nothing is sent unless a whole request frame arrives within 5 s.
  TScriptedServer(int fd, Bytes reply)
      : Thread([fd, reply] {
          TBoardClient line(fd);
          TBoardError error;
          if (line.Receive(FrameSize, 5000, &error).size() == FrameSize)
            line.Send(reply);
        }) {}
  // Joining is required, since destroying a thread that is still joinable ends the program. If no
  // request ever comes, this waits until the receive gives up.
  ~TScriptedServer() { Thread.join(); }

 private:
  std::thread Thread;
};

// A single bit is flipped in the checksum and the contents stay intact: byte 8 follows the 8 bytes
// of a frame's contents, and byte 32 follows the 32 data bytes of the block.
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
    // Declared after the terminal, so it is destroyed, and its thread joined, while the descriptor
    // is still open.
    TScriptedServer server(pty.Controller(), c.reply);
    const auto run = Board(pty.DevicePath(), c.args);
    EXPECT_EQ(run.Exit, 1);
    EXPECT_TRUE(Contains(run.Err, c.message + " in the server's answer")) << run.Err;
  }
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
  // The responder claims to have media in drive 0 alone, bit 0 of the mask, and the exchanges
  // below use that drive.
  const TStatResult stat = board.Stat(0xFF, false, 0);
  EXPECT_EQ(stat.Error, TBoardError::None);
  EXPECT_EQ(stat.Mask, 0x0001);
  const TReadResult read = board.Read(0, 12, MaxTrackLen);
  EXPECT_EQ(read.Error, TBoardError::None) << Describe(read.Error);
  EXPECT_EQ(read.Data.size(), MaxTrackLen);
  const TWriteResult write = board.Write(0, 3, test::Pattern(MaxTrackLen));
  EXPECT_EQ(write.Error, TBoardError::None) << Describe(write.Error);
  // Two separate results: Error tells whether the exchange went through, WstaStatus what the other
  // side said about the write. A refused write could have the first in order and not the second.
  EXPECT_EQ(write.WstaStatus, wsOK);
  // The responder is stopped while the device side is still open, so it never works on a terminal
  // whose other end has gone.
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
  // The 50 ms limit keeps the test short, as both rounds have to run into it.
  TBoardClient client(port.Fd(), 50);
  TBenchFigures figures;
  TBenchOptions options;
  // The same silent line is measured twice and only the peer's name changes, so the name in the
  // message must come from that argument. The first exchange, the "STAT", already fails, so the
  // options can keep their defaults.
  for (const char* peer : {"the server", "the null responder"}) {
    SCOPED_TRACE(peer);
    EXPECT_FALSE(MeasureExchanges(client, options, figures, error, peer));
    EXPECT_EQ(error, std::string("STAT: no answer from ") + peer);
  }
}

// The rank is the percentage of the count, rounded up, in sorted order: of 10 samples, 50% is the
// 5th, 99% is 9.9 and so the 10th, and 10% is the 1st. The result is always a measured value;
// interpolation would give 5.5 for the median. The samples come unsorted, and an empty set gives
// 0.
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
