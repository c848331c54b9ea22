// vorlane-headless with a configuration file, as systemd runs it: SIGHUP reads the file again and
// changes only what changed, a track write under way first getting its "WSTA"; mounts changed
// while serving come back after a restart. A real process, real files, the test as the board.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "board_client.h"
#include "board_port.h"
#include "child_process.h"
#include "config_reload.h"
#include "drive_mounts.h"
#include "mount_memory.h"
#include "pseudo_terminal.h"
#include "test_support.h"

namespace vorlane {
namespace {

using test::Bytes;
using test::MaskOf;
namespace fs = std::filesystem;

class HeadlessConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    // Where the state file goes is the test's to say, not the environment it runs in.
    ::unsetenv("STATE_DIRECTORY");
  }
  void TearDown() override { ::unsetenv("STATE_DIRECTORY"); }

  void WriteConfig(const std::string& text) { std::ofstream(Config, std::ios::trunc) << text; }
  // Lines of the server's output until one holds `text`; that line, or nothing.
  static std::optional<std::string> LineWith(test::TChild& child, const std::string& text) {
    for (int i = 0; i < 50; ++i) {
      const std::optional<std::string> line = child.ReadLine(10000);
      if (!line)
        return std::nullopt;
      if (line->find(text) != std::string::npos)
        return line;
    }
    return std::nullopt;
  }
  TBoardClient Connect(const std::string& port) {
    std::string error;
    EXPECT_TRUE(Port.Open(port, 403200, error)) << error;
    return TBoardClient(Port.Fd(), 3000);
  }

  test::TTempDir Dir;
  const std::string Config = (Dir.Path() / "headless.conf").string();
  TBoardPort Port;
};

TEST_F(HeadlessConfig, ReloadMountsUnmountsAndSwapsOnceTheWriteUnderWayHasItsAnswer) {
  const Bytes a = test::Pattern(4 * MaxTrackLen, 1), b = test::Pattern(4 * MaxTrackLen, 2),
              c = test::Pattern(4 * MaxTrackLen, 3), kept = test::Pattern(4 * MaxTrackLen, 4),
              gone = test::Pattern(4 * MaxTrackLen, 5);
  const auto pathA = Dir.File("a.dsk", a), pathB = Dir.File("b.dsk", b),
             pathC = Dir.File("c.dsk", c), pathKept = Dir.File("kept.dsk", kept),
             pathGone = Dir.File("gone.dsk", gone);
  WriteConfig("[drives]\n0 = " + pathGone.string() + "\n1 = " + pathA.string() +
              "\n2 = " + pathKept.string() + "\n");
  test::THeadlessServer server({}, {"--config", Config});
  ASSERT_FALSE(server.Port().empty()) << server.Process().Err();
  TBoardClient board = Connect(server.Port());
  EXPECT_EQ(MaskOf(board.Stat(0, false, 0)), 0x0007);
  ASSERT_EQ(board.Read(2, 1, MaxTrackLen).Error, TBoardError::None);

  // A track write to drive 1 begins, and half its block is in when the reload comes.
  const Bytes track = test::Pattern(MaxTrackLen, 200);
  const Bytes block = test::Block(track);
  ASSERT_NO_FATAL_FAILURE(test::AnnounceWrite(board, 1, 2));
  ASSERT_TRUE(board.Send(std::span(block.data(), block.size() / 2)));
  WriteConfig("# drive 0 taken out, 1 swapped, 2 as it was, 3 new\n[drives]\n1 = " +
              pathB.string() + "\n2 = " + pathKept.string() + "\n3 = " + pathC.string() + "\n");
  server.Process().Signal(SIGHUP);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(board.Send(std::span(block.data() + block.size() / 2, block.size() / 2)));
  TBoardError error = TBoardError::None;
  const auto status = board.ReceiveFrame(3000, &error);
  ASSERT_TRUE(status) << Describe(error);
  EXPECT_EQ(status->Cmd, CmdWriteStatus);
  EXPECT_EQ(status->Param1, wsOK);

  const auto reloaded = LineWith(server.Process(), "reloaded");
  ASSERT_TRUE(reloaded) << server.Process().Out();
  EXPECT_EQ(*reloaded, "vorlane-headless: reloaded " + Config + ": drive 0 emptied (was " +
                           pathGone.string() + "), drive 1 = " + pathB.string() + " (was " +
                           pathA.string() + "), drive 3 = " + pathC.string());
  Bytes written = a;
  std::copy(track.begin(), track.end(), written.begin() + 2 * MaxTrackLen);
  EXPECT_EQ(test::ReadFile(pathA), written) << "the write went to the image it began on";
  EXPECT_EQ(test::ReadFile(pathB), b);
  EXPECT_EQ(MaskOf(board.Stat(0, false, 0)), 0x000E);
  const TReadResult read = board.Read(1, 3, MaxTrackLen);
  ASSERT_EQ(read.Error, TBoardError::None);
  EXPECT_EQ(read.Data, Bytes(b.begin() + 3 * MaxTrackLen, b.end()));

  // A file that does not read changes nothing; an image that does not open leaves its drive.
  WriteConfig("[drives]\n1 = " + pathB.string() + "\nfrobnicate\n");
  server.Process().Signal(SIGHUP);
  EXPECT_EQ(LineWith(server.Process(), "reload"),
            "vorlane-headless: reload: " + Config +
                ":3: 'frobnicate' in [drives] needs a value: frobnicate = VALUE; nothing changed");
  WriteConfig("[drives]\n1 = " + pathB.string() + "\n2 = " + pathKept.string() +
              "\n3 = " + (Dir.Path() / "missing.dsk").string() + "\n");
  server.Process().Signal(SIGHUP);
  EXPECT_EQ(LineWith(server.Process(), "reload"),
            "vorlane-headless: reloaded " + Config + ": nothing changed; drive 3: cannot open " +
                (Dir.Path() / "missing.dsk").string() +
                ": No such file or directory; left as it was");
  EXPECT_EQ(MaskOf(board.Stat(0, false, 0)), 0x000E);

  // A folder (write-protected, so that opening it to read succeeds) and a FIFO are no images:
  // neither drive changes, and the board is answered while the reload looks at them, as a
  // FIFO opened to wait for a writer would hold the server up for good.
  const fs::path folder = Dir.Path() / "folder.dsk";
  fs::create_directory(folder);
  const fs::path fifo = Dir.Path() / "fifo.dsk";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  WriteConfig("write-protect = 1\n[drives]\n1 = " + folder.string() + "\n2 = " + fifo.string() +
              "\n3 = " + pathC.string() + "\n");
  server.Process().Signal(SIGHUP);
  EXPECT_EQ(MaskOf(board.Stat(0, false, 0)), 0x000E) << "a STAT went unanswered";
  EXPECT_EQ(LineWith(server.Process(), "reload"),
            "vorlane-headless: reloaded " + Config + ": nothing changed; drive 1: cannot open " +
                folder.string() + ": Is a directory; left as it was; drive 2: cannot open " +
                fifo.string() + ": Not a disk image file; left as it was");
  EXPECT_EQ(MaskOf(board.Stat(0, false, 0)), 0x000E);
  const TReadResult again = board.Read(1, 3, MaxTrackLen);
  ASSERT_EQ(again.Error, TBoardError::None) << "drive 1 no longer serves its image";
  EXPECT_EQ(again.Data, Bytes(b.begin() + 3 * MaxTrackLen, b.end()));

  Port.Close();
  server.Process().Signal(SIGTERM);
  EXPECT_EQ(server.Process().Wait(5000), 0);
  // The drive left alone kept its counters through the reloads.
  EXPECT_NE(server.Process().Out().find("vorlane-headless: drive 2: 1 reads, 0 writes, 0 errors"),
            std::string::npos)
      << server.Process().Out();
  EXPECT_EQ(server.Process().Err(), "");
}

TEST_F(HeadlessConfig, ReloadOpensAChangedPortOnceTheWriteOnTheOldOneIsDone) {
  const Bytes image = test::Pattern(4 * MaxTrackLen, 6);
  const auto path = Dir.File("p.dsk", image);
  TPseudoTerminal first, second;
  std::string reason;
  ASSERT_TRUE(first.Open(reason)) << reason;
  ASSERT_TRUE(second.Open(reason)) << reason;
  WriteConfig("port = " + first.DevicePath() + "\n[drives]\n0 = " + path.string() + "\n");
  test::TChild server(test::HeadlessProgram, {"--config", Config});
  ASSERT_TRUE(LineWith(server, "serving " + first.DevicePath())) << server.Err();

  TBoardClient board(first.Controller(), 3000);
  ASSERT_EQ(test::StatUntilServed(board), 0x0001);
  const Bytes track = test::Pattern(MaxTrackLen, 9);
  const Bytes block = test::Block(track);
  ASSERT_NO_FATAL_FAILURE(test::AnnounceWrite(board, 0, 1));
  ASSERT_TRUE(board.Send(std::span(block.data(), 100)));
  WriteConfig("port = " + second.DevicePath() + "\nspeed = 460800\n[drives]\n0 = " + path.string() +
              "\n");
  server.Signal(SIGHUP);
  // The reload has been read and waits for the write's block; only then does the rest come.
  ASSERT_TRUE(LineWith(server, "reload waits for a write to drive 0"));
  ASSERT_TRUE(board.Send(std::span(block.data() + 100, block.size() - 100)));
  TBoardError error = TBoardError::None;
  const auto status = board.ReceiveFrame(3000, &error);
  ASSERT_TRUE(status) << Describe(error);
  EXPECT_EQ(status->Param1, wsOK) << "answered on the line it began on";

  EXPECT_EQ(LineWith(server, "reloaded"), "vorlane-headless: reloaded " + Config + ": port " +
                                              second.DevicePath() + " at 460800 bps");
  TBoardClient moved(second.Controller(), 3000);
  EXPECT_EQ(test::StatUntilServed(moved), 0x0001);
  board.SetTimeout(300);
  EXPECT_EQ(board.Stat(0, false, 0).Error, TBoardError::NoAnswer) << "the old line is closed";
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(5000), 0);
  Bytes expected = image;
  std::copy(track.begin(), track.end(), expected.begin() + MaxTrackLen);
  EXPECT_EQ(test::ReadFile(path), expected);
}

// What was changed while serving (as the web side does, through the same state file) is there
// again after a restart, on top of the configuration; a damaged state file costs the changes,
// never the start.
TEST_F(HeadlessConfig, RestartKeepsTheMounts) {
  const auto a = Dir.File("a.dsk", test::Pattern(2 * 256, 1));
  const auto b = Dir.File("b.dsk", test::Pattern(2 * 256, 2));
  const auto c = Dir.File("c.dsk", test::Pattern(2 * 256, 3));
  const fs::path stateDir = Dir.Path() / "state";
  fs::create_directory(stateDir);
  ::setenv("STATE_DIRECTORY", stateDir.c_str(), 1);
  WriteConfig("virtual = true\n[drives]\n0 = " + a.string() + "\n1 = " + b.string() + "\n");
  auto maskAfterStart = [&](std::string* startOutput = nullptr) -> std::optional<std::uint16_t> {
    test::TChild server(test::HeadlessProgram, {"--config", Config});
    const auto line = LineWith(server, "serving ");
    if (!line)
      return std::nullopt;
    const std::size_t at = line->find("serving ") + 8;
    TBoardClient board = Connect(line->substr(at, line->find(' ', at) - at));
    const auto mask = MaskOf(board.Stat(0, false, 0));
    Port.Close();
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(5000), 0);
    if (startOutput)
      *startOutput = server.Out();
    return mask;
  };
  EXPECT_EQ(maskAfterStart(), 0x0003);

  // Changed while serving: drive 1 emptied, drive 4 mounted.
  const std::string stateFile = StateFilePath(Config, std::getenv);
  ASSERT_EQ(fs::path(stateFile).parent_path(), stateDir);
  {
    TMountMemory memory(stateFile);
    std::string error;
    ASSERT_TRUE(memory.Load(error)) << error;
    TDriveChoices configured;
    configured[0] = {a.string(), std::nullopt, false};
    configured[1] = {b.string(), std::nullopt, false};
    memory.Apply(configured, error);
    ASSERT_TRUE(memory.Remember(1, TDriveChoice{}, error)) << error;
    ASSERT_TRUE(memory.Remember(4, {c.string(), std::nullopt, false}, error)) << error;
  }
  EXPECT_EQ(maskAfterStart(), 0x0011);
  EXPECT_EQ(maskAfterStart(), 0x0011) << "and again: a start changes nothing remembered";

  // An edit of drive 1 in the configuration is newer than its change while serving.
  WriteConfig("virtual = true\n[drives]\n0 = " + a.string() + "\n1 = " + c.string() + "\n");
  EXPECT_EQ(maskAfterStart(), 0x0013);

  // A remembered image that has gone leaves its drive as configured, with a warning.
  fs::remove(c);
  WriteConfig("virtual = true\n[drives]\n0 = " + a.string() + "\n");
  std::string out;
  EXPECT_EQ(maskAfterStart(&out), 0x0001);
  EXPECT_NE(out.find("vorlane-headless: warning: drive 4: the remembered image " + c.string() +
                     " cannot be opened (No such file or directory); serving what the "
                     "configuration gives it meanwhile (it stays remembered)"),
            std::string::npos)
      << out;
  // Still remembered: back (a USB stick plugged in again), it is served again at the next start.
  Dir.File("c.dsk", test::Pattern(2 * 256, 3));
  EXPECT_EQ(maskAfterStart(&out), 0x0011);
  EXPECT_EQ(out.find("warning"), std::string::npos) << out;
  // Until its drive is changed: an edit of drive 4 in the configuration is the newer word.
  fs::remove(c);
  WriteConfig("virtual = true\n[drives]\n0 = " + a.string() + "\n4 = " + b.string() + "\n");
  EXPECT_EQ(maskAfterStart(&out), 0x0011);
  EXPECT_EQ(out.find("warning"), std::string::npos) << out;
  Dir.File("c.dsk", test::Pattern(2 * 256, 3));
  EXPECT_EQ(maskAfterStart(&out), 0x0011);
  EXPECT_NE(out.find("drive 4 = " + b.string()), std::string::npos) << out;
  WriteConfig("virtual = true\n[drives]\n0 = " + a.string() + "\n");

  // A damaged state file: said, and the configuration served.
  std::ofstream(stateFile, std::ios::trunc) << "{\"format\": \"vorlane-headless mou";
  EXPECT_EQ(maskAfterStart(&out), 0x0001);
  EXPECT_NE(
      out.find("vorlane-headless: warning: the remembered mounts " + stateFile + " are damaged"),
      std::string::npos)
      << out;
}

// One request to the page's API over a plain socket; the status line's code, or 0.
int RequestToApi(const std::string& url, const std::string& method, const std::string& path,
                 const std::string& body = {}) {
  // url is http://127.0.0.1:PORT/
  const std::string hostPort = url.substr(7, url.size() - 8);
  const int port = std::stoi(hostPort.substr(hostPort.rfind(':') + 1));
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0)
      ::close(fd);
    return 0;
  }
  const std::string request =
      method + " " + path + " HTTP/1.1\r\nHost: " + hostPort +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n\r\n" + body;
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply;
  char buffer[512];
  for (ssize_t n;
       reply.find("\r\n") == std::string::npos && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
    reply.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return reply.rfind("HTTP/1.1 ", 0) == 0 ? std::stoi(reply.substr(9, 3)) : 0;
}

int PostToApi(const std::string& url, const std::string& path, const std::string& body) {
  return RequestToApi(url, "POST", path, body);
}

// The page's address, from the line that says where it is.
std::string PageUrl(const std::string& line) {
  const std::string url = line.substr(line.find("http://"));
  return url.substr(0, url.find(' '));
}

// The port a start line says the server serves.
std::string ServedPort(const std::string& line) {
  const std::size_t at = line.find("serving ") + 8;
  return line.substr(at, line.find(' ', at) - at);
}

// What the page mounts and unmounts is what the next start serves: a reboot keeps the disks.
TEST_F(HeadlessConfig, MountsFromThePageComeBackAfterARestart) {
  const fs::path library = Dir.Path() / "library";
  fs::create_directory(library);
  std::ofstream(library / "cpm.dsk", std::ios::binary) << std::string(4 * 4384, '\xE5');
  std::ofstream(library / "games.dsk", std::ios::binary) << std::string(4 * 4384, '\xE5');
  const fs::path stateDir = Dir.Path() / "state";
  fs::create_directory(stateDir);
  ::setenv("STATE_DIRECTORY", stateDir.c_str(), 1);
  WriteConfig("virtual = true\nimages = " + library.string() + "\nweb = 127.0.0.1:0\n[drives]\n" +
              "0 = " + (library / "cpm.dsk").string() + "\n");

  // Starts the server, asks `change` of the page, and gives the drive mask a board then sees.
  auto serve = [&](const std::function<void(const std::string& url)>& change) {
    test::TChild server(test::HeadlessProgram, {"--config", Config});
    const auto serving = LineWith(server, "serving ");
    const auto page = LineWith(server, "web page at ");
    std::optional<std::uint16_t> mask;
    if (serving && page) {
      const std::size_t at = serving->find("serving ") + 8;
      const std::string port = serving->substr(at, serving->find(' ', at) - at);
      std::string url = page->substr(page->find("http://"));
      change(url.substr(0, url.find(' ')));
      TBoardClient board = Connect(port);
      mask = MaskOf(board.Stat(0, false, 0));
      Port.Close();
    }
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(5000), 0) << server.Out();
    return mask;
  };
  EXPECT_EQ(serve([](const std::string& url) {
              EXPECT_EQ(PostToApi(url, "/api/drives/3/mount", R"({"image": "games.dsk"})"), 200);
              EXPECT_EQ(PostToApi(url, "/api/drives/0/unmount", ""), 200);
            }),
            0x0008);
  EXPECT_EQ(serve([](const std::string&) {}), 0x0008) << "the page's changes were not kept";
}

// A library image mounted by a reload is mounted for the page too: it is neither deleted nor
// replaced under the drive.
TEST_F(HeadlessConfig, AnImageAReloadMountedIsKeptFromThePagesDeleteAndUpload) {
  const fs::path library = Dir.Path() / "library";
  fs::create_directory(library);
  const Bytes image = test::Pattern(4 * 4384, 6);
  const auto path = Dir.File("library/r.dsk", image);
  const std::string head =
      "virtual = true\nimages = " + library.string() + "\nweb = 127.0.0.1:0\n[drives]\n";
  WriteConfig(head);
  test::TChild server(test::HeadlessProgram, {"--config", Config});
  const auto serving = LineWith(server, "serving ");
  const auto page = LineWith(server, "web page at ");
  ASSERT_TRUE(serving && page) << server.Err();
  WriteConfig(head + "2 = " + path.string() + "\n");
  server.Signal(SIGHUP);
  ASSERT_TRUE(LineWith(server, "reloaded")) << server.Out();
  const std::string url = PageUrl(*page);
  EXPECT_EQ(RequestToApi(url, "DELETE", "/api/images/r.dsk"), 409);
  EXPECT_EQ(RequestToApi(url, "PUT", "/api/images/r.dsk", "new"), 409);
  EXPECT_EQ(test::ReadFile(path), image);
  TBoardClient board = Connect(ServedPort(*serving));
  EXPECT_EQ(MaskOf(board.Stat(0, false, 0)), 0x0004);
  ASSERT_EQ(board.Write(2, 1, test::Pattern(4384, 7)).WstaStatus, wsOK) << "the write was refused";
  Port.Close();
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(5000), 0);
}

// The page's library image is remembered by its name in the library and opened through the
// library again at the next start: a link planted at that name meanwhile leads nowhere.
TEST_F(HeadlessConfig, ALinkPlantedAtARememberedLibraryNameIsRefusedAtTheNextStart) {
  const fs::path library = Dir.Path() / "library";
  fs::create_directory(library);
  const auto games = Dir.File("library/games.dsk", test::Pattern(4 * 4384, 1));
  const Bytes secret = test::Pattern(4 * 4384, 9);
  const auto outside = Dir.File("secret.dsk", secret);
  const fs::path stateDir = Dir.Path() / "state";
  fs::create_directory(stateDir);
  ::setenv("STATE_DIRECTORY", stateDir.c_str(), 1);
  WriteConfig("virtual = true\nimages = " + library.string() + "\nweb = 127.0.0.1:0\n");
  {
    test::TChild server(test::HeadlessProgram, {"--config", Config});
    const auto serving = LineWith(server, "serving ");
    const auto page = LineWith(server, "web page at ");
    ASSERT_TRUE(serving && page) << server.Err();
    EXPECT_EQ(PostToApi(PageUrl(*page), "/api/drives/3/mount", R"({"image": "games.dsk"})"), 200);
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(5000), 0);
  }
  {
    // Remembered: the next start serves it again, and says where it came from.
    test::TChild server(test::HeadlessProgram, {"--config", Config});
    const auto serving = LineWith(server, "serving ");
    ASSERT_TRUE(serving) << server.Err();
    EXPECT_NE(serving->find("drive 3 = " + games.string() + " (remembered from the page)"),
              std::string::npos)
        << *serving;
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(5000), 0);
  }
  fs::remove(games);
  fs::create_symlink(outside, games);
  test::TChild server(test::HeadlessProgram, {"--config", Config});
  const auto serving = LineWith(server, "serving ");
  ASSERT_TRUE(serving) << server.Err();
  const auto warning = LineWith(server, "the remembered image");
  ASSERT_TRUE(warning) << server.Out();
  EXPECT_EQ(warning->rfind("vorlane-headless: warning: drive 3: the remembered image " +
                               games.string() + " cannot be opened (the library " +
                               library.string() + " holds no image 'games.dsk'",
                           0),
            0u)
      << *warning;
  TBoardClient board = Connect(ServedPort(*serving));
  EXPECT_EQ(MaskOf(board.Stat(0, false, 0)), 0x0000) << "the link was followed";
  EXPECT_EQ(board.Write(3, 0, test::Pattern(4384, 5)).WritStatus, wsRefused);
  Port.Close();
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(5000), 0);
  EXPECT_EQ(test::ReadFile(outside), secret);
}

// A drive remembered from the page holds an image of the library it was mounted from: once
// `images =` names another folder, that folder's file of the same name (another disk, which the
// board would write into) is not served in its place; the start says why, and serves what the
// configuration gives the drive.
TEST_F(HeadlessConfig, ARememberedImageOfAnotherLibraryIsRefusedAtTheStart) {
  const fs::path first = Dir.Path() / "first", second = Dir.Path() / "second";
  fs::create_directory(first);
  fs::create_directory(second);
  const auto games = Dir.File("first/games.dsk", test::Pattern(4 * 4384, 1));
  const Bytes other = test::Pattern(4 * 4384, 2);
  const auto namesake = Dir.File("second/games.dsk", other);
  const fs::path stateDir = Dir.Path() / "state";
  fs::create_directory(stateDir);
  ::setenv("STATE_DIRECTORY", stateDir.c_str(), 1);
  WriteConfig("virtual = true\nimages = " + first.string() + "\nweb = 127.0.0.1:0\n");
  {
    test::TChild server(test::HeadlessProgram, {"--config", Config});
    const auto serving = LineWith(server, "serving ");
    const auto page = LineWith(server, "web page at ");
    ASSERT_TRUE(serving && page) << server.Err();
    EXPECT_EQ(PostToApi(PageUrl(*page), "/api/drives/3/mount", R"({"image": "games.dsk"})"), 200);
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(5000), 0);
  }
  WriteConfig("virtual = true\nimages = " + second.string() + "\nweb = 127.0.0.1:0\n");
  test::TChild server(test::HeadlessProgram, {"--config", Config});
  const auto serving = LineWith(server, "serving ");
  ASSERT_TRUE(serving) << server.Err();
  EXPECT_EQ(serving->find("drive 3"), std::string::npos) << *serving;
  const auto warning = LineWith(server, "the remembered image");
  ASSERT_TRUE(warning) << server.Out();
  EXPECT_EQ(*warning,
            "vorlane-headless: warning: drive 3: the remembered image " + games.string() +
                " cannot be opened (it was in another image library " + "than " + second.string() +
                "); serving what the configuration gives it meanwhile (it stays remembered)");
  TBoardClient board = Connect(ServedPort(*serving));
  EXPECT_EQ(MaskOf(board.Stat(0, false, 0)), 0x0000) << "the other library's namesake is served";
  EXPECT_EQ(board.Write(3, 0, test::Pattern(4384, 5)).WritStatus, wsRefused);
  Port.Close();
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(5000), 0);
  EXPECT_EQ(test::ReadFile(namesake), other);
}

// Write protection alone, added to the file or taken out of it, is a change of its own: the drive
// keeps its image, the reload says so, and the next "WRIT" is refused or taken as the file now
// says.
TEST_F(HeadlessConfig, AReloadThatOnlyChangesWriteProtectionIsAppliedToTheNextWrite) {
  struct Case {
    const char* what;
    bool before, after;
    std::string said;  // after "reloaded CONFIG: "; IMG stands for the image's path
    std::uint16_t writ;
  };
  const Case cases[] = {
      {"protection added", false, true, "drive 0 = IMG (write-protected) (was IMG)", wsRefused},
      {"protection taken away", true, false, "drive 0 = IMG (was IMG (write-protected))", wsOK},
      {"protection as it was", true, true, "nothing changed", wsRefused},
  };
  int made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes image = test::Pattern(4 * MaxTrackLen, 3);
    const std::string path = Dir.File("wp" + std::to_string(++made) + ".dsk", image).string();
    auto config = [&](bool protect) {
      WriteConfig(std::string(protect ? "write-protect = 0\n" : "") + "[drives]\n0 = " + path +
                  "\n");
    };
    config(c.before);
    test::THeadlessServer server({}, {"--config", Config});
    ASSERT_FALSE(server.Port().empty()) << server.Process().Err();
    config(c.after);
    server.Process().Signal(SIGHUP);
    std::string said = c.said;
    for (std::size_t at; (at = said.find("IMG")) != std::string::npos;)
      said.replace(at, 3, path);
    EXPECT_EQ(LineWith(server.Process(), "reload"),
              "vorlane-headless: reloaded " + Config + ": " + said);
    TBoardClient board = Connect(server.Port());
    const Bytes track = test::Pattern(MaxTrackLen, 8);
    const TWriteResult write = board.Write(0, 1, track);
    ASSERT_EQ(write.Error, TBoardError::None) << Describe(write.Error);
    EXPECT_EQ(write.WritStatus, c.writ);
    Bytes expected = image;
    if (c.writ == wsOK) {
      EXPECT_EQ(write.WstaStatus, wsOK);
      std::copy(track.begin(), track.end(), expected.begin() + MaxTrackLen);
    }
    const TReadResult read = board.Read(0, 2, MaxTrackLen);
    ASSERT_EQ(read.Error, TBoardError::None) << "the drive no longer serves its image";
    EXPECT_EQ(read.Data, Bytes(image.begin() + 2 * MaxTrackLen, image.begin() + 3 * MaxTrackLen));
    Port.Close();
    server.Process().Signal(SIGTERM);
    EXPECT_EQ(server.Process().Wait(5000), 0);
    EXPECT_EQ(test::ReadFile(path), expected);
  }
}

// The library is its folder as it was opened: renamed while serving, its images are still what
// the page mounts, and a folder made meanwhile under the old name is not it.
TEST_F(HeadlessConfig, AMountFromThePageOpensThroughTheLibraryAfterItsFolderIsRenamed) {
  const fs::path library = Dir.Path() / "library", moved = Dir.Path() / "moved";
  fs::create_directory(library);
  const Bytes games = test::Pattern(4 * 4384, 1), decoy = test::Pattern(4 * 4384, 9);
  Dir.File("library/games.dsk", games);
  WriteConfig("virtual = true\nimages = " + library.string() + "\nweb = 127.0.0.1:0\n");
  test::TChild server(test::HeadlessProgram, {"--config", Config});
  const auto serving = LineWith(server, "serving ");
  const auto page = LineWith(server, "web page at ");
  ASSERT_TRUE(serving && page) << server.Err();
  fs::rename(library, moved);
  fs::create_directory(library);
  const auto planted = Dir.File("library/games.dsk", decoy);

  EXPECT_EQ(PostToApi(PageUrl(*page), "/api/drives/3/mount", R"({"image": "games.dsk"})"), 200);
  TBoardClient board = Connect(ServedPort(*serving));
  EXPECT_EQ(MaskOf(board.Stat(0, false, 0)), 0x0008);
  const TReadResult read = board.Read(3, 1, 4384);
  ASSERT_EQ(read.Error, TBoardError::None);
  EXPECT_EQ(read.Data, Bytes(games.begin() + 4384, games.begin() + 2 * 4384))
      << "the image was opened by its old path";
  const Bytes track = test::Pattern(4384, 5);
  EXPECT_EQ(board.Write(3, 2, track).WstaStatus, wsOK);
  Port.Close();
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(5000), 0);
  Bytes written = games;
  std::copy(track.begin(), track.end(), written.begin() + 2 * 4384);
  EXPECT_EQ(test::ReadFile(moved / "games.dsk"), written);
  EXPECT_EQ(test::ReadFile(planted), decoy);
}

// A name holding a newline or an escape sequence is shown escaped in the start line and in the
// reload's line: it neither makes a line of its own in the journal nor moves a terminal's cursor
// or sets its title.
TEST_F(HeadlessConfig, NamesWithControlCharactersAreEscapedInTheStartAndReloadLines) {
  const std::string dir = Dir.Path().string();
  const auto fromCommandLine = Dir.File("new\nline\x1b[2J.dsk", test::Pattern(4384, 1));
  const auto first = Dir.File("title\x1b]0;owned\x07.dsk", test::Pattern(4384, 2));
  const auto second = Dir.File("erase\x1b[2K.dsk", test::Pattern(4384, 3));
  const std::string missing = dir + "/up\x1b[A\r.dsk";
  WriteConfig("[drives]\n1 = " + first.string() + "\n");
  test::THeadlessServer server({"0=" + fromCommandLine.string()}, {"--config", Config});
  ASSERT_FALSE(server.Port().empty()) << server.Process().Err();
  EXPECT_EQ(server.StartLine(),
            "vorlane-headless: serving " + server.Port() + " at 403200 bps, drive 0 = " + dir +
                "/new\\x0Aline\\x1B[2J.dsk, drive 1 = " + dir + "/title\\x1B]0;owned\\x07.dsk");
  WriteConfig("[drives]\n1 = " + second.string() + "\n3 = " + missing + "\n");
  server.Process().Signal(SIGHUP);
  const std::string erase = dir + "/erase\\x1B[2K.dsk",
                    title = dir + "/title\\x1B]0;owned\\x07.dsk", up = dir + "/up\\x1B[A\\x0D.dsk";
  EXPECT_EQ(LineWith(server.Process(), "reload"),
            "vorlane-headless: reloaded " + Config + ": drive 1 = " + erase + " (was " + title +
                "); drive 3: cannot open " + up + ": No such file or directory; left as it was");
  server.Process().Signal(SIGTERM);
  EXPECT_EQ(server.Process().Wait(5000), 0);
  const std::string& out = server.Process().Out();
  const auto raw = std::find_if(out.begin(), out.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\n') || byte == 0x7F;
  });
  EXPECT_TRUE(raw == out.end()) << "a control character reached the output at "
                                << (raw - out.begin()) << ": " << out;
}

// Without --config nothing the page changes outlives the run: a later run, given its own
// drives, serves those alone, whoever ran before it as this user.
TEST_F(HeadlessConfig, ARunWithoutAConfigurationServesOnlyTheDrivesItIsGiven) {
  const fs::path home = Dir.Path() / "home";
  fs::create_directory(home);
  // The user's own home is put back however the test ends.
  struct THomeBack {
    std::optional<std::string> Saved;
    ~THomeBack() {
      if (Saved)
        ::setenv("HOME", Saved->c_str(), 1);
      else
        ::unsetenv("HOME");
    }
  } homeBack{std::getenv("HOME") ? std::optional<std::string>(std::getenv("HOME")) : std::nullopt};
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("XDG_STATE_HOME");
  const fs::path library = Dir.Path() / "library";
  fs::create_directory(library);
  Dir.File("library/games.dsk", test::Pattern(4 * 4384, 1));
  const auto blank = Dir.File("blank.dsk", test::Pattern(4 * 4384, 2));
  {
    test::TChild server(test::HeadlessProgram, {"--virtual", "--images", library.string(), "--web",
                                                "127.0.0.1:0", "--drive", "0=" + blank.string()});
    const auto page = LineWith(server, "web page at ");
    ASSERT_TRUE(page) << server.Err();
    EXPECT_EQ(PostToApi(PageUrl(*page), "/api/drives/3/mount", R"({"image": "games.dsk"})"), 200);
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(5000), 0);
  }
  test::TChild server(test::HeadlessProgram, {"--virtual", "--drive", "0=" + blank.string()});
  const auto serving = LineWith(server, "serving ");
  ASSERT_TRUE(serving) << server.Err();
  EXPECT_EQ(*serving, "vorlane-headless: serving " + ServedPort(*serving) +
                          " at 403200 bps, drive 0 = " + blank.string());
  TBoardClient board = Connect(ServedPort(*serving));
  EXPECT_EQ(MaskOf(board.Stat(0, false, 0)), 0x0001);
  Port.Close();
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(5000), 0);
  EXPECT_TRUE(fs::is_empty(home)) << "something was written into the user's home";
}

// The same in one process, with the line scripted by hand: the web side's changes while serving
// wait for the write under way, are remembered, and give way to a later edit of the file.
class ConfigReloadInProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("STATE_DIRECTORY");
    LogFd = ::open((Dir.Path() / "log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(LogFd, 0);
  }
  void TearDown() override { ::close(LogFd); }
  void WriteConfig(const std::string& text) { std::ofstream(Config, std::ios::trunc) << text; }
  bool Read(THeadlessOptions& options, QString& reason) {
    return ParseHeadlessOptions({"vorlane-headless", "--config", QString::fromStdString(Config)},
                                options, reason) == TCommandLine::Run;
  }

  static std::unique_ptr<TImageFile> Open(const TDriveChoice& choice, std::string& reason) {
    return TImageFile::Open(
        choice.Path, reason,
        choice.WriteProtected ? TImageAccess::ReadOnly : TImageAccess::ReadWrite);
  }

  // The server's pieces as vorlane-headless puts them together, on a scripted line: drive 1
  // holds what `options` configures, and the remembered mounts note every change. `options` is
  // what the reload serves, and must outlive this.
  struct TServing {
    TServing(ConfigReloadInProcess& test, THeadlessOptions& options)
        : Server(test.Display, test.Events),
          Owner(Server, test.Events, nullptr),
          Mounts(Server),
          Memory(test.StateFile),
          Output(test.LogFd) {
      std::string reason;
      Memory.Apply(ChoicesOf(options), reason);
      Mounts.Listen([this](const TMountChange& change) {
        std::string why;
        EXPECT_TRUE(Memory.Note(change, why)) << why;
      });
      const TDriveChoice first = ChoicesOf(options)[1];
      Mounts.Change(1, Open(first, reason),
                    {first.Path, std::nullopt, false, TMountOrigin::Configuration, {}});
      auto link = std::make_unique<test::TScriptedLink>();
      Line = link.get();
      Owner.Use(std::move(link), "/dev/pts/1", options.Speed);
      Log.emplace(Output, Mounts, false);
      Reload.emplace(
          Server, Owner, Mounts, Memory, *Log, options, Open,
          [&test](THeadlessOptions& fresh, QString& problem) { return test.Read(fresh, problem); });
    }
    ~TServing() { Server.CloseAllImages(); }

    TDriveServer Server;
    TLineOwner Owner;
    TDriveMounts Mounts;
    TMountMemory Memory;
    test::TScriptedLink* Line = nullptr;
    TLogOutput Output;
    std::optional<THeadlessLog> Log;
    std::optional<TConfigReload> Reload;
  };

  test::TTempDir Dir;
  const std::string Config = (Dir.Path() / "headless.conf").string();
  const std::string StateFile = (Dir.Path() / "headless.state").string();
  int LogFd = -1;
  test::TRecordingDisplay Display;
  test::TRecordingEvents Events;
};

TEST_F(ConfigReloadInProcess, APageChangeWaitsForTheWriteIsRememberedAndGivesWayToAnEdit) {
  const Bytes a = test::Pattern(4 * 256, 1), b = test::Pattern(4 * 256, 2),
              c = test::Pattern(4 * 256, 3);
  const auto pathA = Dir.File("a.dsk", a), pathB = Dir.File("b.dsk", b),
             pathC = Dir.File("c.dsk", c);
  WriteConfig("virtual = true\n[drives]\n1 = " + pathA.string() + "\n");
  THeadlessOptions options;
  QString message;
  ASSERT_TRUE(Read(options, message)) << message.toStdString();

  TServing serving(*this, options);
  TDriveServer& server = serving.Server;
  TDriveMounts& mounts = serving.Mounts;
  test::TScriptedLink* line = serving.Line;
  TConfigReload& reload = *serving.Reload;
  std::string reason;

  // Half a track write's block is in when the page puts another image in that drive.
  line->Arrive(test::FrameBytes("WRIT", DriveTrack(1, 2), 256));
  const Bytes block = test::Block(test::Pattern(256, 9));
  line->Arrive(Bytes(block.begin(), block.begin() + 100));
  std::vector<TMountChange> changes;
  mounts.Change(1, Open({pathB.string(), std::nullopt, true}, reason),
                {pathB.string(), std::nullopt, true, TMountOrigin::Page, {}},
                [&](const TMountChange& change) { changes.push_back(change); });
  ASSERT_TRUE(changes.empty()) << "drive 1 waits for the write's block";
  EXPECT_TRUE(mounts.Changing(1));
  EXPECT_EQ(mounts.Holding(1)->Shown, pathA.string());
  line->Arrive(Bytes(block.begin() + 100, block.end()));
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].Before->Shown, pathA.string());
  EXPECT_EQ(changes[0].Now->Shown, pathB.string());
  EXPECT_TRUE(server.Table().IsWriteProtected(1));
  EXPECT_EQ(Bytes(line->Sent.end() - 10, line->Sent.end()), test::FrameBytes("WSTA", wsOK, 0));
  Bytes written = a;
  std::copy(block.begin(), block.end() - 2, written.begin() + 2 * 256);
  EXPECT_EQ(test::ReadFile(pathA), written) << "the write went to the image it began on";

  // Remembered for the next start, on top of the configuration.
  auto nextStart = [&] {
    TMountMemory restarted(StateFile);
    std::string why;
    EXPECT_TRUE(restarted.Load(why)) << why;
    return restarted.Apply(ChoicesOf(options), why)[1];
  };
  EXPECT_EQ(nextStart(), (TDriveChoice{pathB.string(), std::nullopt, true}));

  // A reload of the unchanged file keeps the change; an edit of drive 1 is newer and wins.
  reload.Reload();
  EXPECT_EQ(mounts.Holding(1)->Shown, pathB.string());
  EXPECT_EQ(mounts.Holding(1)->Origin, TMountOrigin::Page);
  WriteConfig("virtual = true\n[drives]\n1 = " + pathC.string() + "\n");
  reload.Reload();
  EXPECT_EQ(mounts.Holding(1)->Shown, pathC.string());
  EXPECT_FALSE(server.Table().IsWriteProtected(1));
  ASSERT_TRUE(Read(options, message));
  EXPECT_EQ(nextStart(), (TDriveChoice{pathC.string(), std::nullopt, false}));
}

// A reload asked for again while one waits for a track write is not lost: it runs once the write
// has had its "WSTA" and the first one is done, reading the file as it then stands, and each says
// what it did.
TEST_F(ConfigReloadInProcess, ASecondReloadWhileOneWaitsForAWriteRunsOnceTheWriteIsAnswered) {
  const Bytes a = test::Pattern(4 * 256, 1), b = test::Pattern(4 * 256, 2),
              c = test::Pattern(4 * 256, 3), d = test::Pattern(4 * 256, 4);
  const auto pathA = Dir.File("a.dsk", a), pathB = Dir.File("b.dsk", b),
             pathC = Dir.File("c.dsk", c), pathD = Dir.File("d.dsk", d);
  WriteConfig("virtual = true\n[drives]\n1 = " + pathA.string() + "\n");
  THeadlessOptions options;
  QString message;
  ASSERT_TRUE(Read(options, message)) << message.toStdString();
  TServing serving(*this, options);
  TDriveMounts& mounts = serving.Mounts;
  test::TScriptedLink* line = serving.Line;
  TConfigReload& reload = *serving.Reload;
  auto reloadLines = [&] {
    std::vector<std::string> lines;
    std::istringstream text(test::ReadText(Dir.Path() / "log"));
    for (std::string said; std::getline(text, said);)
      if (said.find("reload") != std::string::npos)
        lines.push_back(said);
    return lines;
  };

  // Half a track write's block is in when the first reload comes; the second comes meanwhile.
  line->Arrive(test::FrameBytes("WRIT", DriveTrack(1, 2), 256));
  const Bytes block = test::Block(test::Pattern(256, 9));
  line->Arrive(Bytes(block.begin(), block.begin() + 100));
  WriteConfig("virtual = true\n[drives]\n1 = " + pathB.string() + "\n");
  reload.Reload();
  WriteConfig("virtual = true\n[drives]\n1 = " + pathC.string() + "\n2 = " + pathD.string() + "\n");
  reload.Reload();
  EXPECT_EQ(mounts.Holding(1)->Shown, pathA.string()) << "drive 1 waits for the write's block";
  EXPECT_FALSE(mounts.Holding(2)) << "the second reload did not wait for the first";
  EXPECT_TRUE(reloadLines().empty());

  line->Arrive(Bytes(block.begin() + 100, block.end()));
  EXPECT_EQ(Bytes(line->Sent.end() - 10, line->Sent.end()), test::FrameBytes("WSTA", wsOK, 0));
  EXPECT_EQ(reloadLines(),
            (std::vector<std::string>{
                "vorlane-headless: reloaded " + Config + ": drive 1 = " + pathB.string() +
                    " (was " + pathA.string() + ")",
                "vorlane-headless: reloaded " + Config + ": drive 1 = " + pathC.string() +
                    " (was " + pathB.string() + "), drive 2 = " + pathD.string()}));
  ASSERT_TRUE(mounts.Holding(1) && mounts.Holding(2));
  EXPECT_EQ(mounts.Holding(1)->Shown, pathC.string());
  EXPECT_EQ(mounts.Holding(2)->Shown, pathD.string());
  Bytes written = a;
  std::copy(block.begin(), block.end() - 2, written.begin() + 2 * 256);
  EXPECT_EQ(test::ReadFile(pathA), written) << "the write went to the image it began on";
  EXPECT_EQ(test::ReadFile(pathB), b);
}

}  // namespace
}  // namespace vorlane
