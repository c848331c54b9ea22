// vorlane-headless as a user runs it: a real process, real image files, and the test playing the
// board on the pseudo-terminal that --virtual makes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <filesystem>
#include <regex>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "board_client.h"
#include "board_port.h"
#include "child_process.h"
#include "exchange_text.h"
#include "line_settings.h"
#include "line_speeds.h"
#include "program_user.h"
#include "pseudo_terminal.h"
#include "serial_link.h"
#include "test_support.h"

namespace vorlane {
namespace {

using test::Bytes;
using test::MaskOf;
namespace fs = std::filesystem;

std::vector<fs::path> Listing(const fs::path& dir) {
  std::vector<fs::path> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Puts each stand-in's value in `text` in one pass, so that a value just put in (a temporary
// folder's random name may hold "RO" or "DIR") is never taken for a stand-in itself. Earlier
// stand-ins win where one begins another ("IMG2" before "IMG").
std::string Expand(const std::string& text,
                   const std::vector<std::pair<std::string, std::string>>& standIns) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    bool replaced = false;
    for (const auto& [from, to] : standIns) {
      if (text.compare(at, from.size(), from) == 0) {
        out += to;
        at += from.size();
        replaced = true;
        break;
      }
    }
    if (!replaced)
      out += text[at++];
  }
  return out;
}

TEST(HeadlessArguments, BadInputExitsNonZeroWithItsMessageAndServesNothing) {
  test::TTempDir dir;
  const Bytes image = test::Pattern(3 * 4384, 1);
  const std::string img = dir.File("a.dsk", image).string();
  const std::string img2 = dir.File("b.dsk", image).string();
  const std::string readOnly = dir.File("ro.dsk", image).string();
  ::chmod(readOnly.c_str(), 0444);
  const std::string plainFile = dir.File("not-a-port", {}).string();
  const std::string dirPath = dir.Path().string();
  struct Case {
    const char* name;
    std::vector<std::string> args;  // IMG, IMG2, RO, PLAIN and DIR stand for the test's paths
    int exit;
    std::string message;
  };
  const Case cases[] = {
      {"unknown option", {"--virtual", "--frobnicate"}, 2, "Unknown option 'frobnicate'"},
      {"option without its value", {"--virtual", "--drive"}, 2, "Missing value after '--drive'"},
      {"drive above 15", {"--virtual", "--drive", "16=IMG"}, 2, "Drive '16' is outside 0 to 15"},
      {"negative drive", {"--virtual", "--drive", "-1=IMG"}, 2, "Drive '-1' is outside 0 to 15"},
      {"drive not a number", {"--virtual", "--drive", "one=IMG"}, 2, "outside 0 to 15"},
      {"drive without a path", {"--virtual", "--drive", "3"}, 2, "--drive '3' is not N=PATH"},
      {"same drive twice",
       {"--virtual", "--drive", "1=IMG", "--drive", "01=IMG2"},
       2,
       "Drive 1 is given more than once"},
      {"speed not in the table",
       {"--virtual", "--speed", "115200"},
       2,
       "Speed '115200' is not one of 403200, 460800, 230400, 76800, 38400, 19200, 9600"},
      {"no port", {"--drive", "0=IMG"}, 2, "--port PORT, or --virtual"},
      {"port and virtual", {"--virtual", "--port", "ttyS0"}, 2, "exclude each other"},
      {"stray argument", {"--virtual", "IMG"}, 2, "Unexpected argument"},
      {"nothing to forget without a configuration",
       {"--virtual", "--forget"},
       2,
       "--forget drops what was remembered for a configuration file: give --config FILE"},
      {"image that does not exist",
       {"--virtual", "--drive", "0=IMG", "--drive", "2=DIR/missing.dsk"},
       1,
       "Cannot open file DIR/missing.dsk: No such file or directory; to make a blank 77-track "
       "image: truncate -s 337568 DIR/missing.dsk (other sizes: "
       "/usr/share/doc/vorlane-headless/guide.md, \"Images\")"},
      {"read-only image",
       {"--virtual", "--drive", "4=IMG", "--drive", "9=RO"},
       1,
       "Cannot open file RO: Permission denied; to serve it read-only, add --write-protect 9"},
      {"write-protect without that drive",
       {"--virtual", "--drive", "0=IMG", "--write-protect", "5"},
       2,
       "--write-protect 5 names a drive without --drive 5=PATH"},
      {"write-protect outside the drives",
       {"--virtual", "--drive", "0=IMG", "--write-protect", "16"},
       2,
       "Drive '16' is outside 0 to 15"},
      {"port that is no serial line",
       {"--port", "PLAIN", "--speed", "9600", "--drive", "0=IMG"},
       1,
       "cannot open port PLAIN at 9600 bps: it is not a serial port (not a terminal device)"},
      {"port that is a device but no terminal",
       {"--port", "/dev/null", "--drive", "0=IMG"},
       1,
       "cannot open port /dev/null at 403200 bps: it is not a serial port (not a terminal device)"},
  };
  const auto before = Listing(dir.Path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    std::string message = c.message;
    for (std::string* text : [&] {
           std::vector<std::string*> all{&message};
           for (auto& arg : args)
             all.push_back(&arg);
           return all;
         }()) {
      *text = Expand(
          *text,
          {{"IMG2", img2}, {"IMG", img}, {"RO", readOnly}, {"PLAIN", plainFile}, {"DIR", dirPath}});
    }
    const test::TRunResult run = test::Run(test::HeadlessProgram, args, 10000);
    ASSERT_TRUE(run.Exit.has_value()) << "it did not end by itself";
    EXPECT_EQ(*run.Exit, c.exit);
    EXPECT_NE(run.Err.find(message), std::string::npos) << run.Err;
    EXPECT_EQ(run.Out, "") << "no start line: nothing was served";
    EXPECT_EQ(test::ReadFile(img), image);
    EXPECT_EQ(test::ReadFile(img2), image);
    EXPECT_EQ(Listing(dir.Path()), before) << "nothing was created";
  }
}

// The advice for a missing image in a configuration file names the file beside it, the one the
// truncate line would make, whoever runs it from wherever.
TEST(HeadlessArguments, AMissingImageOfAConfigurationIsAdvisedByItsAbsolutePath) {
  test::TTempDir dir;
  const std::string text = "virtual\n[drives]\n0 = library/system.dsk\n";
  fs::create_directory(dir.Path() / "hl");
  fs::create_directory(dir.Path() / "hl/library");
  dir.File("hl/rel.conf", Bytes(text.begin(), text.end()));
  const std::string image = (dir.Path() / "hl/library/system.dsk").string();
  const fs::path before = fs::current_path();
  fs::current_path(dir.Path());
  const test::TRunResult run = test::Run(test::HeadlessProgram, {"--config", "hl/rel.conf"}, 10000);
  fs::current_path(before);
  ASSERT_TRUE(run.Exit.has_value());
  EXPECT_EQ(*run.Exit, 1);
  EXPECT_NE(run.Err.find("Cannot open file " + image +
                         ": No such file or directory; to make a blank 77-track image: "
                         "truncate -s 337568 " +
                         image + " "),
            std::string::npos)
      << run.Err;
  EXPECT_FALSE(fs::exists(dir.Path() / "library")) << "nothing made in the current folder";
}

TEST(HeadlessArguments, HelpExplainsEveryOption) {
  const test::TRunResult run = test::Run(test::HeadlessProgram, {"--help"});
  ASSERT_EQ(run.Exit, 0);
  EXPECT_EQ(run.Out.rfind("Usage: vorlane-headless [options]\n", 0), 0u) << run.Out;
  for (const char* option : {"--port", "--speed", "--drive", "--virtual", "N=PATH", "SIGTERM"})
    EXPECT_NE(run.Out.find(option), std::string::npos) << option;
}

class HeadlessServing : public ::testing::Test {
 protected:
  // Opens the board's end of the server's pseudo-terminal, waiting as vorlane-board does while
  // the server has not yet taken the close of the board before.
  TBoardClient Connect(test::THeadlessServer& server) {
    std::string error;
    EXPECT_TRUE(Port.OpenWaiting(server.Port(), 403200, error)) << error;
    return TBoardClient(Port.Fd(), 3000);
  }

  test::TTempDir Dir;
  TBoardPort Port;
};

// Output to a log: the time of day that starts a line about an exchange, taken out for comparing.
std::string WithoutTimes(const std::string& text) {
  return std::regex_replace(
      text, std::regex("^[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} ", std::regex::multiline), "TIME ");
}

TEST_F(HeadlessServing, AnswersTheBoardForAnyOfSixteenDrivesAndLogsOnlyWhatAServiceLogWants) {
  const Bytes image0 = test::Pattern(40 * MaxTrackLen, 5);
  const Bytes image12 = test::Pattern(MaxTrackLen, 8);
  const auto path0 = Dir.File("zero.dsk", image0);
  const auto path12 = Dir.File("twelve.dsk", image12);
  test::THeadlessServer server({"0=" + path0.string(), "12=" + path12.string()});
  ASSERT_FALSE(server.Port().empty()) << server.Process().Err();
  EXPECT_EQ(server.StartLine(), "vorlane-headless: serving " + server.Port() +
                                    " at 403200 bps, drive 0 = " + path0.string() +
                                    ", drive 12 = " + path12.string());
  TBoardClient board = Connect(server);

  const TStatResult stat = board.Stat(0, true, 3);
  EXPECT_EQ(stat.Error, TBoardError::None) << Describe(stat.Error);
  EXPECT_EQ(stat.Mask, 0x1001);
  const TReadResult read = board.Read(0, 20, MaxTrackLen);
  ASSERT_EQ(read.Error, TBoardError::None) << Describe(read.Error);
  EXPECT_EQ(read.Data, Bytes(image0.begin() + 20 * MaxTrackLen, image0.begin() + 21 * MaxTrackLen));
  const Bytes track = test::Pattern(256, 99);
  const TWriteResult write = board.Write(12, 4, track);
  ASSERT_EQ(write.Error, TBoardError::None) << Describe(write.Error);
  EXPECT_EQ(write.WritStatus, wsOK);
  EXPECT_EQ(write.WstaStatus, wsOK);
  Bytes expected = image12;
  std::copy(track.begin(), track.end(), expected.begin() + 4 * 256);
  EXPECT_EQ(test::ReadFile(path12), expected);
  board.SetTimeout(300);
  EXPECT_EQ(board.Read(3, 0, 16).Error, TBoardError::NoAnswer) << "drive 3 is empty";

  EXPECT_EQ(board.Read(3, 0, 16).Error, TBoardError::NoAnswer) << "and again";

  server.Process().Signal(SIGTERM);
  EXPECT_EQ(server.Process().Wait(5000), 0);
  // With output to a pipe: the mounts, a line for each refusal (one for a run of the same) but
  // none for a request answered, and what each drive did.
  EXPECT_EQ(WithoutTimes(server.Process().Out()),
            server.StartLine() + "\nvorlane-headless: drive 0 = " + path0.string() +
                ", 175360 bytes\nvorlane-headless: drive 12 = " + path12.string() +
                ", 4384 bytes\nTIME READ drive 3 track 0 length 16: no answer (empty drive)\n"
                "TIME (the same 1 more time)\n"
                "vorlane-headless: drive 0: 1 reads, 0 writes, 0 errors\n"
                "vorlane-headless: drive 12: 0 reads, 1 writes, 0 errors\n"
                "vorlane-headless: all writes on the disk\n");
  EXPECT_EQ(server.Process().Err(), "");
}

// Under systemd (a unit of Type=notify) the service says it is ready once it serves, with the
// port in its status line, and that it stops on SIGTERM; read here off a socket of the test's own
// in the place of systemd's.
TEST_F(HeadlessServing, SystemdIsToldItServesWhatAndWhenItStops) {
  const std::string socketPath = (Dir.Path() / "notify").string();
  const int systemd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(systemd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  auto next = [&] {
    pollfd ready{systemd, POLLIN, 0};
    char buffer[4096];
    if (::poll(&ready, 1, 10000) != 1)
      return std::string("(nothing)");
    const ssize_t got = ::recv(systemd, buffer, sizeof buffer, 0);
    return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
  };
  const auto image = Dir.File("zero.dsk", test::Pattern(4 * MaxTrackLen, 5));
  ::setenv("NOTIFY_SOCKET", socketPath.c_str(), 1);
  test::THeadlessServer server({"0=" + image.string()});
  ::unsetenv("NOTIFY_SOCKET");
  ASSERT_FALSE(server.Port().empty()) << server.Process().Err();
  EXPECT_EQ(next(), "READY=1\nSTATUS=serving " + server.Port() + " at 403200 bps");
  server.Process().Signal(SIGTERM);
  EXPECT_EQ(next(), "STOPPING=1\nSTATUS=stopping: a track write under way is let finish");
  EXPECT_EQ(server.Process().Wait(10000), 0);
  ::close(systemd);
}

TEST_F(HeadlessServing, StopSignalsCloseEverythingAndExitZero) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    const Bytes image = test::Pattern(8 * 512, static_cast<std::uint8_t>(signal));
    const auto path = Dir.File("image.dsk", image);
    test::THeadlessServer server({"7=" + path.string()});
    ASSERT_FALSE(server.Port().empty()) << server.Process().Err();
    const Bytes track = test::Pattern(512, 77);
    {
      TBoardClient board = Connect(server);
      EXPECT_EQ(MaskOf(board.Stat(7, false, 0)), 0x0080);
      EXPECT_EQ(board.Write(7, 3, track).WstaStatus, wsOK);
      Port.Close();
    }
    server.Process().Signal(signal);
    EXPECT_EQ(server.Process().Wait(5000), 0);
    Bytes expected = image;
    std::copy(track.begin(), track.end(), expected.begin() + 3 * 512);
    EXPECT_EQ(test::ReadFile(path), expected);
    EXPECT_EQ(server.Process().Err(), "");
    // The summary a log ends with, as at any orderly end: what the drive did, and that the
    // track the board wrote is on the disk, the last line.
    const std::string out = server.Process().Out();
    EXPECT_NE(out.find("vorlane-headless: drive 7: 0 reads, 1 writes, 0 errors\n"),
              std::string::npos)
        << out;
    EXPECT_TRUE(out.ends_with("\nvorlane-headless: all writes on the disk\n")) << out;
  }
}

// A machine that boots before its adapter is plugged in (or whose service starts before the
// device node is there) serves the board once it is: the start line says what is awaited, and
// the port comes by itself, at the speed configured.
TEST_F(HeadlessServing, AnAdapterMissingAtTheStartIsWaitedForAndServedOncePluggedIn) {
  const auto path = Dir.File("late.dsk", test::Pattern(2 * MaxTrackLen, 5));
  const fs::path byId = Dir.Path() / "usb-FTDI_FT232R_A1B2-if00-port0";
  test::TChild server(test::HeadlessProgram, {"--port", byId.string(), "--speed", "230400",
                                              "--drive", "0=" + path.string()});
  const std::optional<std::string> start = server.ReadLine(10000);
  ASSERT_TRUE(start) << server.Err();
  EXPECT_EQ(*start, "vorlane-headless: serving " + byId.string() +
                        " at 230400 bps (not open yet, waiting for it: not found), drive 0 = " +
                        path.string());

  TPseudoTerminal adapter;
  std::string reason;
  ASSERT_TRUE(adapter.Open(reason)) << reason;
  fs::create_symlink(adapter.DevicePath(), byId);  // plugged in
  std::optional<std::string> back;
  for (int lines = 0; lines < 5 && !(back && back->find(" is back") != std::string::npos); ++lines)
    back = server.ReadLine(10000);
  ASSERT_TRUE(back) << server.Out() << server.Err();
  EXPECT_EQ(*back, "vorlane-headless: the port " + byId.string() + " is back");
  TBoardClient board(adapter.Controller(), 3000);
  EXPECT_EQ(test::StatUntilServed(board), 0x0001);
  TLineSettings line;
  ASSERT_TRUE(ReadLineSettings(adapter.Controller(), line));
  EXPECT_EQ(line.Speed, 230400u);

  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(5000), 0);
  EXPECT_EQ(server.Err(), "");
}

// The adapter is addressed by a stable name (as /dev/serial/by-id/... is): a link to the device.
// Pulled out, it hangs up; plugged back, the name leads to a new device node.
TEST_F(HeadlessServing, PortPulledAndReturnedBehindItsNameIsServedAgainAndSaidInTheLog) {
  const Bytes image = test::Pattern(2 * MaxTrackLen, 4);
  const auto path = Dir.File("port.dsk", image);
  auto first = std::make_unique<TPseudoTerminal>();
  std::string reason;
  ASSERT_TRUE(first->Open(reason)) << reason;
  const fs::path byId = Dir.Path() / "usb-FTDI_FT232R_A1B2-if00-port0";
  fs::create_symlink(first->DevicePath(), byId);
  const fs::path log = Dir.Path() / "server.log";
  const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(logFd, 0);
  test::TChild server(
      test::HeadlessProgram,
      {"--port", byId.string(), "--speed", "460800", "--drive", "3=" + path.string()}, logFd);
  ::close(logFd);
  auto logText = [&] {
    const Bytes bytes = test::ReadFile(log);
    return std::string(bytes.begin(), bytes.end());
  };
  auto waitForLog = [&](const std::string& text) {
    for (int i = 0; i < 1000 && logText().find(text) == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return logText().find(text) != std::string::npos;
  };
  ASSERT_TRUE(waitForLog("serving")) << server.Err();
  {
    TBoardClient board(first->Controller(), 3000);
    EXPECT_EQ(test::StatUntilServed(board, 3, true, 1), 0x0008);
  }

  first.reset();  // pulled out: the device hangs up and goes away
  ASSERT_TRUE(waitForLog("lost")) << logText();
  TPseudoTerminal second;
  ASSERT_TRUE(second.Open(reason)) << reason;
  fs::remove(byId);
  fs::create_symlink(second.DevicePath(), byId);  // plugged in again, maybe in another socket
  ASSERT_TRUE(waitForLog("back")) << logText();

  TBoardClient board(second.Controller(), 3000);
  EXPECT_EQ(test::StatUntilServed(board, 3, true, 1), 0x0008) << "same drives, same image";
  const TReadResult read = board.Read(3, 2, 1000);
  ASSERT_EQ(read.Error, TBoardError::None) << Describe(read.Error);
  EXPECT_EQ(read.Data, Bytes(image.begin() + 2000, image.begin() + 3000));
  TLineSettings line;
  ASSERT_TRUE(ReadLineSettings(second.Controller(), line));
  EXPECT_EQ(line.Speed, 460800u) << "at the same speed";

  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(5000), 0) << "it kept running through the loss";
  EXPECT_EQ(logText(), "vorlane-headless: serving " + byId.string() + " at 460800 bps, drive 3 = " +
                           path.string() + "\nvorlane-headless: drive 3 = " + path.string() +
                           ", 8768 bytes\nvorlane-headless: lost the port " + byId.string() +
                           " (the device went away or hung up); opening it again once a "
                           "second\nvorlane-headless: the port " +
                           byId.string() +
                           " is back\nvorlane-headless: drive 3: 1 reads, 0 writes, 0 errors\n"
                           "vorlane-headless: all writes on the disk\n");
  EXPECT_EQ(test::ReadFile(path), image);
}

// An emulator that closes the virtual port with a reply still unread, then opens it again (or
// another program does), must not read that old reply first.
TEST_F(HeadlessServing, RepliesLeftUnreadByABoardThatClosedAreDropped) {
  const auto path = Dir.File("v.dsk", test::Pattern(2 * MaxTrackLen, 6));
  test::THeadlessServer server({"0=" + path.string()});
  ASSERT_FALSE(server.Port().empty()) << server.Process().Err();
  auto openRaw = [&] {
    // As an emulator opens it: no draining of what is waiting, unlike vorlane-board, and tried
    // again while the server has not yet taken the last close.
    const int fd = test::OpenAsEmulator(server.Port());
    EXPECT_GE(fd, 0) << std::strerror(errno);
    return fd;
  };
  const int first = openRaw();
  ASSERT_TRUE(TBoardClient(first).SendFrame(CmdRead, DriveTrack(0, 1), MaxTrackLen));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the track is on its way
  ::close(first);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  const int second = openRaw();
  TBoardClient board(second, 3000);
  const TStatResult stat = board.Stat(0, false, 0);
  EXPECT_EQ(stat.Error, TBoardError::None) << Describe(stat.Error);
  EXPECT_EQ(stat.Mask, 0x0001);
  TBoardError error = TBoardError::None;
  EXPECT_TRUE(board.Receive(1, 200, &error).empty()) << "more followed the reply";
  ::close(second);
}

// Board programs that close and reopen the virtual port back to back, as fast as they can, some
// leaving a whole track unread: each one gets its own reply and nothing older. The device side is
// this user's alone, and the program that has it open has it to itself. The programs open it as
// a user its mode refuses while another program has it (not root, which passes any mode).
TEST_F(HeadlessServing, EachBoardProgramOnTheVirtualPortGetsItsOwnRepliesAndTheLineAlone) {
  const auto path = Dir.File("v.dsk", test::Pattern(2 * MaxTrackLen, 6));
  test::THeadlessServer server({"0=" + path.string()});
  ASSERT_FALSE(server.Port().empty()) << server.Process().Err();
  struct stat st {};
  ASSERT_EQ(::stat(server.Port().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "nobody else's to open";
  ASSERT_TRUE(test::GiveToProgramUser(server.Port())) << std::strerror(errno);

  int refused = 0;
  auto openRaw = [&] {
    // As an emulator opens it: no draining of what is waiting, unlike vorlane-board. Until the
    // server has taken the last program's close, the port is refused.
    for (int attempt = 0; attempt < 1000; ++attempt) {
      const int fd = test::OpenAsProgramUser(server.Port());
      if (fd >= 0 || (errno != EACCES && !IsHeldRefusal(errno, server.Port())))
        return fd;
      ++refused;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return -1;
  };
  int lost = 0, stale = 0;
  for (int session = 0; session < 200; ++session) {
    const int fd = openRaw();
    ASSERT_GE(fd, 0) << std::strerror(errno);
    TBoardClient board(fd, 3000);
    const TStatResult stat = board.Stat(0, false, static_cast<std::uint16_t>(session));
    if (stat.Error != TBoardError::None)
      ++lost;
    else if (stat.Mask != 0x0001)
      ++stale;
    // Every other session leaves a whole track behind, unread.
    if (session % 2 == 0)
      ASSERT_TRUE(board.SendFrame(CmdRead, DriveTrack(0, 1), MaxTrackLen));
    if (session == 0) {
      // The first program has the line to itself: the server takes every permission away from
      // the device on seeing it, and another program of the same user is refused.
      for (int i = 0; i < 500; ++i) {
        ASSERT_EQ(::stat(server.Port().c_str(), &st), 0);
        if ((st.st_mode & 0777) == 0)
          break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      EXPECT_EQ(st.st_mode & 0777, 0u);
      EXPECT_LT(test::OpenAsProgramUser(server.Port()), 0) << "a second program got in";
    }
    ::close(fd);
  }
  EXPECT_EQ(lost, 0) << "replies lost";
  EXPECT_EQ(stale, 0) << "stale bytes read first";
  std::printf("reopens refused while the last close was being taken: %d\n", refused);
}

// A port named by its pseudo-terminal number is not opened again once lost: the number goes to
// the next terminal the system makes, maybe a user's shell, which must not be switched to raw
// mode and read as frames. With nothing left to serve, the server ends and says why.
TEST_F(HeadlessServing, LostPseudoTerminalIsNeverOpenedAgainAndTheServerEnds) {
  const auto path = Dir.File("p.dsk", test::Pattern(1000, 4));
  auto adapter = std::make_unique<TPseudoTerminal>();
  std::string reason;
  ASSERT_TRUE(adapter->Open(reason)) << reason;
  const std::string number = adapter->DevicePath();
  test::TChild server(test::HeadlessProgram, {"--port", number, "--drive", "0=" + path.string()});
  ASSERT_TRUE(server.ReadLine(10000)) << server.Err();
  {
    TBoardClient board(adapter->Controller(), 3000);
    EXPECT_EQ(test::StatUntilServed(board, 0, true, 1), 0x0001);
  }
  adapter.reset();
  // Another program's terminal, in its ordinary mode, most likely under the same number.
  TPseudoTerminal shell;
  ASSERT_TRUE(shell.Open(reason)) << reason;
  termios cooked{};
  ASSERT_EQ(::tcgetattr(shell.Controller(), &cooked), 0);
  cooked.c_lflag |= ICANON | ECHO;
  ASSERT_EQ(::tcsetattr(shell.Controller(), TCSANOW, &cooked), 0);

  EXPECT_EQ(server.Wait(10000), 1);
  EXPECT_NE(server.Out().find("lost the port " + number), std::string::npos) << server.Out();
  EXPECT_NE(server.Out().find("not opened again"), std::string::npos) << server.Out();
  termios after{};
  ASSERT_EQ(::tcgetattr(shell.Controller(), &after), 0);
  EXPECT_TRUE(after.c_lflag & ICANON) << "the other terminal was switched to raw mode";
}

TEST(HeadlessArguments, ASecondServerOnTheSameDeviceUnderAnyNameIsRefused) {
  test::TTempDir dir;
  TPseudoTerminal pty;
  std::string reason;
  ASSERT_TRUE(pty.Open(reason)) << reason;
  const fs::path link = dir.Path() / "usb-FTDI_FT232R_A1B2-if00-port0";
  fs::create_symlink(pty.DevicePath(), link);
  test::TChild first(test::HeadlessProgram, {"--port", pty.DevicePath()});
  ASSERT_TRUE(first.ReadLine(10000)) << first.Err();
  // Root passes the terminal's exclusive mode, and a lock file goes by name; neither stops this.
  for (const std::string& name : {pty.DevicePath(), link.string()}) {
    const test::TRunResult run = test::Run(test::HeadlessProgram, {"--port", name});
    EXPECT_EQ(run.Exit, 1) << name;
    EXPECT_NE(run.Err.find("The port is in use by another program"), std::string::npos)
        << name << ": " << run.Err;
  }
  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(5000), 0);
}

// One image, one server: a second vorlane-headless given an image the first serves, by its path
// or by another name, is refused at the start with who holds it, and serves nothing; both may
// serve it write-protected; once the first has ended, the image is free.
TEST(HeadlessArguments, ASecondServerOfTheSameImageUnderAnyNameIsRefusedWithWhoHoldsIt) {
  test::TTempDir dir;
  const fs::path image = dir.File("shared.dsk", test::Pattern(4 * 4384, 2));
  const fs::path link = dir.Path() / "other-name.dsk";
  fs::create_symlink(image, link);
  {
    test::THeadlessServer first({"0=" + image.string()});
    ASSERT_FALSE(first.Port().empty()) << first.Process().Err();
    const std::string holder =
        "locked by vorlane-headless (process " + std::to_string(first.Process().ProcessId()) + ")";
    for (const fs::path& name : {image, link}) {
      for (const std::vector<std::string>& more :
           {std::vector<std::string>{}, std::vector<std::string>{"--write-protect", "5"}}) {
        std::vector<std::string> args{"--virtual", "--drive", "5=" + name.string()};
        args.insert(args.end(), more.begin(), more.end());
        const test::TRunResult run = test::Run(test::HeadlessProgram, args);
        EXPECT_EQ(run.Exit, 1) << name;
        EXPECT_EQ(run.Err,
                  "vorlane-headless: Cannot open file " + name.string() + ": " + holder + "\n")
            << name;
        EXPECT_EQ(run.Out, "");
      }
    }
    first.Process().Signal(SIGTERM);
    EXPECT_EQ(first.Process().Wait(5000), 0);
  }
  {
    test::THeadlessServer reader({"0=" + image.string()}, {"--write-protect", "0"});
    ASSERT_FALSE(reader.Port().empty()) << reader.Process().Err();
    test::THeadlessServer another({"3=" + link.string()}, {"--write-protect", "3"});
    EXPECT_FALSE(another.Port().empty()) << another.Process().Err();
  }
  // The lock went with the servers, however they ended (these two were killed).
  test::THeadlessServer after({"0=" + link.string()});
  EXPECT_FALSE(after.Port().empty()) << after.Process().Err();
}

// Whoever reads the server's output may stop reading (a pager paused, a stuck journal): the
// board is answered all the same, and the output says how much it lost.
TEST_F(HeadlessServing, AStoppedOutputReaderNeverHoldsUpTheBoard) {
  const auto path = Dir.File("s.dsk", test::Pattern(1000, 3));
  // Every exchange makes a line; nobody reads the pipe after the start line.
  test::THeadlessServer server({"0=" + path.string()}, {"--trace"});
  ASSERT_FALSE(server.Port().empty()) << server.Process().Err();
  TBoardClient board = Connect(server);
  int unanswered = 0;
  for (int i = 0; i < 12000; ++i)
    if (board.Stat(0, true, static_cast<std::uint16_t>(i)).Error != TBoardError::None)
      ++unanswered;
  EXPECT_EQ(unanswered, 0);
  Port.Close();
  server.Process().Signal(SIGTERM);
  EXPECT_EQ(server.Process().Wait(10000), 0);
  EXPECT_NE(server.Process().Out().find(" of output dropped: nothing read them for a while"),
            std::string::npos);
}

TEST(HeadlessArguments, PortHeldByAnotherProgramSaysSo) {
  TPseudoTerminal pty;
  std::string reason;
  ASSERT_TRUE(pty.Open(reason)) << reason;
  TSerialLink holder;
  QString why;
  ASSERT_TRUE(holder.Open(QString::fromStdString(pty.DevicePath()), DefaultLineSpeed, why))
      << why.toStdString();
  const test::TRunResult run = test::Run(test::HeadlessProgram, {"--port", pty.DevicePath()});
  EXPECT_EQ(run.Exit, 1);
  EXPECT_EQ(run.Err, "vorlane-headless: cannot open port " + pty.DevicePath() +
                         " at 403200 bps: The port is in use by another program\n");
}

// A write-protected drive is served from a file opened for reading only, so a file without write
// permission can be served; every "WRIT" to it gets status 1 and the file is never touched.
TEST_F(HeadlessServing, WriteProtectedDriveRefusesEveryWriteAndServesAReadOnlyFile) {
  const Bytes image = test::Pattern(4 * 512, 2);
  const auto path = Dir.File("ro.dsk", image);
  ::chmod(path.c_str(), 0444);
  const auto writable = Dir.File("rw.dsk", image);
  test::THeadlessServer server({"1=" + path.string(), "2=" + writable.string()},
                               {"--write-protect", "1", "--write-protect", "2"});
  ASSERT_FALSE(server.Port().empty()) << server.Process().Err();
  TBoardClient board = Connect(server);
  for (int drive : {1, 2}) {
    SCOPED_TRACE(drive);
    const TReadResult read = board.Read(drive, 1, 512);
    ASSERT_EQ(read.Error, TBoardError::None) << Describe(read.Error);
    EXPECT_EQ(read.Data, Bytes(image.begin() + 512, image.begin() + 1024));
    const TWriteResult write = board.Write(drive, 1, test::Pattern(512, 9));
    EXPECT_EQ(write.Error, TBoardError::None) << Describe(write.Error);
    EXPECT_EQ(write.WritStatus, wsRefused);
  }
  EXPECT_EQ(test::ReadFile(path), image);
  EXPECT_EQ(test::ReadFile(writable), image);
  // A status poll right after is answered: no block was awaited.
  EXPECT_EQ(MaskOf(board.Stat(1, false, 0)), 0x0006);
  server.Process().Signal(SIGTERM);
  EXPECT_EQ(server.Process().Wait(5000), 0);
}

TEST_F(HeadlessServing, TraceSaysWhatBecameOfEveryExchangeAndWhy) {
  const auto path = Dir.File("t.dsk", test::Pattern(2 * 256, 3));
  const auto shared = Dir.File("s.dsk", Bytes(256, 0));
  test::THeadlessServer server(
      {"0=" + path.string(), "5=" + shared.string(), "6=" + shared.string()},
      {"--trace", "--write-protect", "5"});
  ASSERT_FALSE(server.Port().empty()) << server.Process().Err();
  TBoardClient board = Connect(server);
  board.SetTimeout(300);
  EXPECT_EQ(MaskOf(board.Stat(0, true, 7)), 0x0061);
  EXPECT_EQ(board.Read(0, 1, 256).Error, TBoardError::None);
  EXPECT_EQ(board.Read(0, 2, 256).Error, TBoardError::NoAnswer);
  EXPECT_EQ(board.Read(3, 0, 16).Error, TBoardError::NoAnswer);
  EXPECT_EQ(board.Read(0, 0, 4385).Error, TBoardError::NoAnswer);
  EXPECT_EQ(board.Write(0, 0, test::Pattern(256, 1)).WstaStatus, wsOK);
  EXPECT_EQ(board.Write(5, 0, test::Pattern(16, 1)).WritStatus, wsRefused);
  Bytes bad = test::FrameBytes("STAT", 0, 0);
  bad[9] ^= 0x40;
  board.Send(bad);
  board.Send(test::FrameBytes("WSTA", 0, 0));
  EXPECT_EQ(MaskOf(board.Stat(255, false, 0)), 0x0061) << "the line is in step";
  server.Process().Signal(SIGTERM);
  EXPECT_EQ(server.Process().Wait(5000), 0);

  const std::string out = WithoutTimes(server.Process().Out());
  const std::string expected =
      "vorlane-headless: warning: drives 5 and 6 hold the same file " + shared.string() +
      "; a write through one changes what the other reads\n"
      "TIME STAT drive 0 head loaded track 7: mask 0x0061\n"
      "TIME READ drive 0 track 1 length 256: block sent\n"
      "TIME READ drive 0 track 2 length 256: no answer (track past the end of the image)\n"
      "TIME READ drive 3 track 0 length 16: no answer (empty drive)\n"
      "TIME READ drive 0 track 0 length 4385: no answer (length above 4384)\n"
      "TIME WRIT drive 0 track 0 length 256: WSTA 0\n"
      "TIME WRIT drive 5 track 0 length 16: WRIT 1 (write-protected)\n"
      "TIME 'STAT': no answer (bad checksum)\n"
      "TIME 'WSTA': no answer (unknown command)\n"
      "TIME STAT drive 255 head unloaded track 0: mask 0x0061\n";
  EXPECT_NE(out.find(expected), std::string::npos) << out;
}

// A stop that comes while a track's block is on its way takes effect only once the exchange is
// over, so the image holds either the whole new track or the whole old one.
TEST_F(HeadlessServing, SigtermDuringATrackWriteLeavesAWholeTrack) {
  struct Case {
    const char* name;
    bool blockCompletes;
    std::uint16_t status;
  };
  for (const Case& c : {Case{"block completes after the signal", true, wsOK},
                        Case{"block never completes", false, wsBadBlock}}) {
    SCOPED_TRACE(c.name);
    const Bytes image = test::Pattern(10 * MaxTrackLen, 21);
    const auto path = Dir.File("image.dsk", image);
    test::THeadlessServer server({"1=" + path.string()});
    ASSERT_FALSE(server.Port().empty()) << server.Process().Err();
    TBoardClient board = Connect(server);

    const Bytes track = test::Pattern(MaxTrackLen, 200);
    const Bytes block = test::Block(track);
    ASSERT_NO_FATAL_FAILURE(test::AnnounceWrite(board, 1, 6));
    ASSERT_TRUE(board.Send(std::span(block.data(), block.size() / 2)));
    server.Process().Signal(SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (c.blockCompletes)
      ASSERT_TRUE(board.Send(std::span(block.data() + block.size() / 2, block.size() / 2)));

    TBoardError error = TBoardError::None;
    const auto status = board.ReceiveFrame(BlockLimitMs + 3000, &error);
    ASSERT_TRUE(status) << Describe(error);
    EXPECT_EQ(status->Cmd, CmdWriteStatus);
    EXPECT_EQ(status->Param1, c.status);
    EXPECT_EQ(server.Process().Wait(5000), 0);
    Bytes expected = image;
    if (c.blockCompletes)
      std::copy(track.begin(), track.end(), expected.begin() + 6 * MaxTrackLen);
    EXPECT_EQ(test::ReadFile(path), expected);
    Port.Close();
  }
}

// A start that serves but will not do what the operator likely wants says so in a warning line,
// and serves all the same: no drive at all, or an image of 0 bytes.
TEST_F(HeadlessServing, NoDriveOrAnEmptyImageIsWarnedOfAndServed) {
  const auto empty = Dir.File("empty.dsk", {});
  const auto full = Dir.File("full.dsk", test::Pattern(4 * 256, 6));
  struct Case {
    const char* name;
    std::vector<std::string> drives;
    std::string warning;
    int mask;
  };
  const Case cases[] = {
      {"no drive",
       {},
       "vorlane-headless: warning: no --drive given, so the board sees no disk; "
       "serving anyway. Start it with --drive N=PATH for each image\n",
       0},
      {"an empty image",
       {"3=" + empty.string(), "4=" + full.string()},
       "vorlane-headless: warning: drive 3: " + empty.string() +
           " is empty (0 bytes), so the board can read nothing from it; a blank 77-track image "
           "is made with: truncate -s 337568 " +
           empty.string() + "\n",
       0x0018},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::THeadlessServer server(c.drives);
    ASSERT_FALSE(server.Port().empty()) << server.Process().Err();
    TBoardClient board = Connect(server);
    EXPECT_EQ(MaskOf(board.Stat(0, false, 0)), c.mask);
    Port.Close();
    server.Process().Signal(SIGTERM);
    EXPECT_EQ(server.Process().Wait(5000), 0);
    EXPECT_NE(server.Process().Out().find(c.warning), std::string::npos) << server.Process().Out();
    EXPECT_EQ(server.Process().Err(), "");
  }
  // A full image alone is no cause for a warning.
  test::THeadlessServer quiet({"4=" + full.string()});
  ASSERT_FALSE(quiet.Port().empty());
  quiet.Process().Signal(SIGTERM);
  EXPECT_EQ(quiet.Process().Wait(5000), 0);
  EXPECT_EQ(quiet.Process().Out().find("warning"), std::string::npos) << quiet.Process().Out();
}

// The start line is where a service log shows how the drives are served, and what of an image
// the board cannot have.
TEST_F(HeadlessServing, StartLineShowsWriteProtectionSyncAndImagesThatAreNotWhole) {
  const auto a = Dir.File("a.dsk", test::Pattern(2 * 4384, 1));
  const auto b = Dir.File("b.dsk", test::Pattern(1000, 2));
  const std::string odd =
      " (1,000 bytes is not a whole number of 4,384-byte tracks: the last part of a track is not "
      "served)";
  struct Case {
    std::vector<std::string> more;
    std::string tail;
  };
  for (const Case& c :
       {Case{{"--write-protect", "5"}, ", drive 1 = <a>, drive 5 = <b> (write-protected)" + odd},
        Case{{"--sync"},
             ", drive 1 = <a>, drive 5 = <b>" + odd +
                 "; --sync: each track written is on the disk before the board is told"}}) {
    const std::string tail = Expand(c.tail, {{"<a>", a.string()}, {"<b>", b.string()}});
    test::THeadlessServer server({"1=" + a.string(), "5=" + b.string()}, c.more);
    ASSERT_FALSE(server.Port().empty()) << server.Process().Err();
    EXPECT_EQ(server.StartLine(),
              "vorlane-headless: serving " + server.Port() + " at 403200 bps" + tail);
    server.Process().Signal(SIGTERM);
    EXPECT_EQ(server.Process().Wait(5000), 0);
  }
}

// An image replaced by another file under its name takes no more writes; the line says how the
// new file gets served, since a headless user has no Load button.
TEST_F(HeadlessServing, ReplacedImageRefusesWritesAndSaysHowToServeTheNewFile) {
  const Bytes image = test::Pattern(4 * 256, 4);
  const auto path = Dir.File("swap.dsk", image);
  test::THeadlessServer server({"0=" + path.string()});
  ASSERT_FALSE(server.Port().empty()) << server.Process().Err();
  const auto replacement = Dir.File("new.dsk", test::Pattern(4 * 256, 5));
  ASSERT_EQ(::rename(replacement.c_str(), path.c_str()), 0);
  TBoardClient board = Connect(server);
  const TWriteResult write = board.Write(0, 1, test::Pattern(256, 9));
  EXPECT_EQ(write.Error, TBoardError::None) << Describe(write.Error);
  EXPECT_EQ(write.WstaStatus, wsShortWrite);
  server.Process().Signal(SIGTERM);
  EXPECT_EQ(server.Process().Wait(5000), 0);
  EXPECT_NE(server.Process().Out().find(
                "vorlane-headless: drive 0: the image " + path.string() +
                " was deleted or replaced while mounted; its track writes are refused (status "
                "3). To serve the file now at that path, start vorlane-headless again "
                "(systemctl restart vorlane-headless for the service)\n"),
            std::string::npos)
      << server.Process().Out();
  EXPECT_EQ(test::ReadFile(path), test::Pattern(4 * 256, 5)) << "the new file is untouched";
}

TEST_F(HeadlessServing, OnATerminalRedrawsALiveLinePerMountedDrive) {
  const Bytes image = test::Pattern(8 * MaxTrackLen, 2);
  const auto path = Dir.File("live.dsk", image);
  TPseudoTerminal terminal;
  std::string reason;
  ASSERT_TRUE(terminal.Open(reason)) << reason;
  // Wide enough for the whole line with the image's path; a narrower one cuts it.
  winsize size{};
  size.ws_col = 200;
  size.ws_row = 24;
  ASSERT_EQ(::ioctl(terminal.Controller(), TIOCSWINSZ, &size), 0);
  const int screen = ::open(terminal.DevicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(screen, 0);
  test::TChild server(
      test::HeadlessProgram,
      {"--virtual", "--drive", "2=" + path.string(), "--write-protect", "2", "--sync"}, screen);
  ::close(screen);
  ASSERT_TRUE(server.Started());

  // Everything the server has shown so far, gathered until `wanted` is in it.
  std::string shown;
  auto waitFor = [&](const std::string& wanted) {
    for (int i = 0; i < 300 && shown.find(wanted) == std::string::npos; ++i) {
      TBoardError ignored;
      const auto bytes = TBoardClient(terminal.Controller()).Receive(4096, 10, &ignored);
      shown.append(bytes.begin(), bytes.end());
    }
    return shown.find(wanted) != std::string::npos;
  };
  ASSERT_TRUE(waitFor("drive 2 = " + path.string() +
                      " (write-protected); --sync: each track written is on the disk before the "
                      "board is told"))
      << shown;
  const std::size_t at = shown.find("serving ") + 8;
  const std::string port = shown.substr(at, shown.find(' ', at) - at);
  ASSERT_TRUE(waitFor("drive  2  track    -  head -")) << shown;

  std::string error;
  ASSERT_TRUE(Port.Open(port, 403200, error)) << error;
  TBoardClient board(Port.Fd(), 3000);
  ASSERT_EQ(board.Read(2, 25, 1024).Error, TBoardError::None);
  ASSERT_EQ(board.Stat(2, false, 29).Error, TBoardError::None);
  EXPECT_TRUE(waitFor("* drive  2  track   29  head unloaded  reads      1")) << shown;
  board.SetTimeout(300);
  EXPECT_EQ(board.Read(2, 40, 1024).Error, TBoardError::NoAnswer) << "beyond the image's end";
  EXPECT_TRUE(
      waitFor("* drive  2  track   40  head loaded    reads      1  writes      0  "
              "errors    1  write-protected  sync  " +
              path.string()))
      << shown;
  // Redrawn in place: each redraw goes back up to the block's first line and clears it.
  EXPECT_NE(shown.find("\x1b[1F\x1b[2K* drive  2"), std::string::npos) << shown;
  // A drive the board addresses by "STAT" only, beyond the sixteen, takes the mark away.
  ASSERT_EQ(board.Stat(200, true, 1).Error, TBoardError::None);
  EXPECT_TRUE(waitFor("\x1b[2K  drive  2  track   40")) << shown;

  server.Signal(SIGINT);
  EXPECT_EQ(server.Wait(5000), 0);
}

}  // namespace
}  // namespace vorlane
