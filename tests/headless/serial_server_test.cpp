// vorlane-headless serving a board that sits behind Debian's ser2net, as a board by a machine
// elsewhere sits behind a serial-to-network box: socat joins two pseudo-terminals, ser2net has
// one as its serial device, and vorlane-board plays the board on the other. Once with RFC 2217
// (the speed set on ser2net's device from here), once raw.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "board_client.h"
#include "board_port.h"
#include "child_process.h"
#include "frame.h"
#include "test_support.h"

namespace vorlane {
namespace {

using test::Bytes;
namespace fs = std::filesystem;

constexpr const char* Ser2net = "/usr/sbin/ser2net";
constexpr const char* Socat = "/usr/bin/socat";
constexpr int Tracks = 77;

// The next line of `child`'s output that holds `text`, or nothing once `ms` passed.
std::optional<std::string> LineWith(test::TChild& child, const std::string& text, int ms) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < giveUp) {
    const std::optional<std::string> line = child.ReadLine(200);
    if (line && line->find(text) != std::string::npos)
      return line;
  }
  return std::nullopt;
}

std::string Stty(const fs::path& device) {
  const test::TRunResult speed = test::Run("/bin/stty", {"-F", device.string(), "speed"});
  return speed.Out.substr(0, speed.Out.find('\n'));
}

struct TMode {
  const char* Name;
  // The port name's word, and ser2net's accepter before its address.
  const char* Scheme;
  const char* Accepter;
  // Whether the server sets the far end's speed.
  bool SetsSpeed;
};

class SerialServer : public ::testing::TestWithParam<TMode> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(Ser2net)) << "ser2net is missing: scripts/setup.sh test installs it";
    ASSERT_TRUE(fs::exists(Socat)) << "socat is missing: scripts/setup.sh test installs it";
    Device = Dir.Path() / "ser2net-side";
    Board = Dir.Path() / "board-side";
    Pair = std::make_unique<test::TChild>(
        Socat, std::vector<std::string>{"pty,raw,echo=0,link=" + Device.string(),
                                        "pty,raw,echo=0,link=" + Board.string()});
    for (int i = 0; i < 500 && !(fs::exists(Device) && fs::exists(Board)); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(Device) && fs::exists(Board)) << Pair->Err();
    Port = test::FreeLoopbackPort();
    // As the README advises: nodelay, or ser2net holds each piece of a block back until the
    // last is acknowledged (tens of milliseconds a write); no chardelay, or it waits a few
    // milliseconds after the board's last byte before passing any on.
    std::ofstream(Dir.Path() / "ser2net.yaml")
        << "%YAML 1.1\n---\nconnection: &board\n  accepter: " << GetParam().Accepter
        << ",127.0.0.1," << Port << "\n  connector: serialdev," << Device.string()
        << ",460800n81,local\n  options:\n    chardelay: false\n";
    StartSer2net();
  }
  void StartSer2net() {
    Far = std::make_unique<test::TChild>(
        Ser2net, std::vector<std::string>{"-n", "-c", (Dir.Path() / "ser2net.yaml").string(), "-P",
                                          (Dir.Path() / "ser2net.pid").string()});
  }
  std::string Name() const {
    return std::string(GetParam().Scheme) + ":127.0.0.1:" + std::to_string(Port);
  }
  void Configure(int speed) {
    std::ofstream(Dir.Path() / "headless.conf")
        << "port = " << Name() << "\nspeed = " << speed << "\n[drives]\n0 = " << Blank.string()
        << "\n1 = " << Source.string() << "\n";
  }
  // The board polls until it is answered, as a real one does: a line just connected is listened
  // to once it has been quiet for a tick.
  bool Served(int speed) {
    for (int poll = 0; poll < 30; ++poll) {
      const test::TRunResult run = test::Run(
          test::BoardProgram,
          {"--port", Board.string(), "--speed", std::to_string(speed), "--timeout", "200", "stat"},
          10000);
      if (run.Exit == 0)
        return true;
    }
    return false;
  }
  test::TRunResult AsBoard(int speed, const std::vector<std::string>& command) {
    std::vector<std::string> args{"--port",    Board.string(), "--speed", std::to_string(speed),
                                  "--timeout", "3000"};
    args.insert(args.end(), command.begin(), command.end());
    return test::Run(test::BoardProgram, args, 60000);
  }

  test::TTempDir Dir;
  fs::path Device, Board, Blank, Source;
  int Port = 0;
  std::unique_ptr<test::TChild> Pair, Far;
};

TEST_P(SerialServer, ServesTheBoardThroughItAndAgainOnceItIsBack) {
  // Tracks of 0xFF (Telnet's IAC on the wire) whole, in part and at a track's end.
  Bytes source = test::Pattern(Tracks * MaxTrackLen, 9);
  std::fill_n(source.begin() + 10 * MaxTrackLen, MaxTrackLen, 0xFF);
  std::fill_n(source.begin() + 20 * MaxTrackLen, MaxTrackLen / 2, 0xFF);
  std::fill_n(source.begin() + 41 * MaxTrackLen - 7, 7, 0xFF);
  Source = Dir.File("source.dsk", source);
  Blank = Dir.File("blank.dsk", Bytes(Tracks * MaxTrackLen, 0));
  Configure(460800);
  test::TChild server(test::HeadlessProgram, {"--config", (Dir.Path() / "headless.conf").string()});
  ASSERT_TRUE(LineWith(server, "serving " + Name() + " at 460800 bps", 10000)) << server.Err();
  ASSERT_TRUE(LineWith(server, "the port " + Name() + " is back", 10000))
      << server.Out() << server.Err() << Far->Err();
  if (GetParam().SetsSpeed)
    EXPECT_EQ(Stty(Device), "460800") << "the speed asked for, on ser2net's device";

  ASSERT_TRUE(Served(460800));
  test::TRunResult run = AsBoard(460800, {"stat"});
  EXPECT_EQ(run.Out, "0x0003 (drives 0, 1)\n") << run.Err;
  // A whole 77-track disk written through it, read back and compared, byte for byte.
  run = AsBoard(460800, {"restore", "0", Source.string(), "--length", "4384"});
  ASSERT_EQ(run.Exit, 0) << run.Err;
  const fs::path copy = Dir.Path() / "copy.dsk";
  run = AsBoard(460800, {"dump", "1", copy.string(), "--tracks", "77", "--length", "4384"});
  ASSERT_EQ(run.Exit, 0) << run.Err;
  EXPECT_TRUE(test::ReadFile(Blank) == source) << "the restore changed bytes on the way";
  EXPECT_TRUE(test::ReadFile(copy) == source) << "the dump changed bytes on the way";

  // Another speed: the line is made again and, with RFC 2217, ser2net's device set to it.
  Configure(230400);
  server.Signal(SIGHUP);
  ASSERT_TRUE(LineWith(server, "reloaded", 10000)) << server.Out();
  ASSERT_TRUE(LineWith(server, "is back", 10000)) << server.Out();
  EXPECT_EQ(Stty(Device), GetParam().SetsSpeed ? "230400" : "460800");
  ASSERT_TRUE(Served(230400));
  run = AsBoard(230400, {"stat"});
  EXPECT_EQ(run.Out, "0x0003 (drives 0, 1)\n") << run.Err;

  // ser2net ends and starts again: the line is lost, connected again, and served as before.
  Far->Signal(SIGTERM);
  ASSERT_TRUE(Far->Wait(5000));
  ASSERT_TRUE(LineWith(server, "lost the port " + Name(), 10000)) << server.Out();
  StartSer2net();
  ASSERT_TRUE(LineWith(server, "the port " + Name() + " is back", 10000)) << server.Out();
  ASSERT_TRUE(Served(230400));
  run = AsBoard(230400, {"read", "0", "10", "4384", (Dir.Path() / "track10.bin").string()});
  ASSERT_EQ(run.Exit, 0) << run.Err;
  EXPECT_EQ(test::ReadFile(Dir.Path() / "track10.bin"), Bytes(MaxTrackLen, 0xFF));

  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(10000), 0) << server.Err();
}

INSTANTIATE_TEST_SUITE_P(
    Ser2net, SerialServer,
    ::testing::Values(TMode{"Rfc2217", "rfc2217", "telnet(rfc2217),tcp(nodelay)", true},
                      TMode{"Raw", "tcp", "tcp(nodelay)", false}),
    [](const ::testing::TestParamInfo<TMode>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace vorlane

namespace vorlane {
namespace {

// The listening line end to end, as a user checks it: the server listens, vorlane-board connects
// with --port tcp:HOST:PORT, one command after another.
TEST(ListeningLine, TheBoardSimulatorConnectsOverTcpOneCommandAfterAnother) {
  test::TTempDir dir;
  const Bytes source = test::Pattern(Tracks * MaxTrackLen, 5);
  const fs::path image = dir.File("source.dsk", source);
  const fs::path blank = dir.File("blank.dsk", Bytes(Tracks * MaxTrackLen, 0));
  const std::string port = std::to_string(test::FreeLoopbackPort());
  test::TChild server(test::HeadlessProgram,
                      {"--port", "tcp-listen:127.0.0.1:" + port, "--drive", "0=" + blank.string(),
                       "--drive", "1=" + image.string()});
  ASSERT_TRUE(LineWith(server, "serving tcp-listen:127.0.0.1:" + port, 10000)) << server.Err();
  auto board = [&](const std::vector<std::string>& command) {
    std::vector<std::string> args{"--port", "tcp:127.0.0.1:" + port};
    args.insert(args.end(), command.begin(), command.end());
    return test::Run(test::BoardProgram, args, 60000);
  };
  test::TRunResult run = board({"stat"});
  EXPECT_EQ(run.Out, "0x0003 (drives 0, 1)\n") << run.Err;
  run = board({"restore", "0", image.string(), "--length", "4384"});
  ASSERT_EQ(run.Exit, 0) << run.Err;
  const fs::path copy = dir.Path() / "copy.dsk";
  run = board({"dump", "0", copy.string(), "--tracks", "77", "--length", "4384"});
  ASSERT_EQ(run.Exit, 0) << run.Err;
  EXPECT_TRUE(test::ReadFile(copy) == source);
  EXPECT_TRUE(test::ReadFile(blank) == source);

  // What a user gets wrong is said in one line each.
  run = test::Run(test::BoardProgram, {"--port", "tcp-listen:127.0.0.1:" + port, "stat"});
  EXPECT_EQ(run.Exit, 1);
  EXPECT_NE(run.Err.find("give it as tcp:127.0.0.1:" + port), std::string::npos) << run.Err;
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(10000), 0) << server.Err();
  // Nobody listens any more.
  run = board({"stat"});
  EXPECT_EQ(run.Exit, 1);
  EXPECT_NE(run.Err.find("cannot connect to 127.0.0.1:" + port + ": Connection refused"),
            std::string::npos)
      << run.Err;
}

TEST(ListeningLine, BadNamesAndAddressesBeyondThisMachineAreRefusedInOneLine) {
  struct TCase {
    std::vector<std::string> Args;
    int Exit;
    const char* Said;
  };
  const TCase cases[] = {
      {{"--port", "tcp:board-box"}, 2, "names no HOST:PORT: a network line is named"},
      {{"--port", "rfc2217:box:70000"}, 2, "has no PORT from 1 to 65535"},
      {{"--port", "tcp-listen:::1:2000"}, 2, "has an IPv6 address without brackets"},
      {{"--port", "tcp-listen:0.0.0.0:2000"},
       1,
       "the board's protocol has no password: listen on 127.0.0.1 (tcp-listen:127.0.0.1:2000), "
       "or allow other addresses with --line-bind-any"},
      {{"--port", "tcp-listen:box.example:2000"}, 1, "which is no address"},
      // Meant as network lines and misspelt: never opened as a device of that name.
      {{"--port", "tcp-lisen:127.0.0.1:2000"},
       2,
       "'tcp-lisen:127.0.0.1:2000' is no network line (did you mean tcp-listen:?): a network "
       "line is named tcp-listen:ADDR:PORT"},
      {{"--port", "tcplisten:2000"}, 2, "(did you mean tcp-listen:?): a network line is named"},
      {{"--port", "TCP:host:1"},
       2,
       "(the forms are written in lower case: tcp:): a network line is named"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Args[1]);
    const test::TRunResult run = test::Run(test::HeadlessProgram, c.Args);
    EXPECT_EQ(run.Exit, c.Exit);
    EXPECT_NE(run.Err.find(c.Said), std::string::npos) << run.Err;
    EXPECT_EQ(std::count(run.Err.begin(), run.Err.end(), '\n'), c.Exit == 2 ? 2 : 1) << run.Err;
  }
  // The same in the configuration, and in a reload of it, which keeps the port it has.
  test::TTempDir dir;
  const fs::path image = dir.File("image.dsk", Bytes(Tracks * MaxTrackLen, 0));
  const fs::path config = dir.Path() / "headless.conf";
  const std::string port = std::to_string(test::FreeLoopbackPort());
  auto configure = [&](const std::string& name) {
    std::ofstream(config) << "port = " << name << "\n[drives]\n0 = " << image.string() << "\n";
  };
  configure("tcplisten:" + port);
  const test::TRunResult run = test::Run(test::HeadlessProgram, {"--config", config.string()});
  EXPECT_EQ(run.Exit, 2);
  EXPECT_NE(run.Err.find(":1: --port 'tcplisten:" + port +
                         "' is no network line (did you mean tcp-listen:?): a network line is "
                         "named"),
            std::string::npos)
      << run.Err;
  configure("tcp-listen:127.0.0.1:" + port);
  test::TChild server(test::HeadlessProgram, {"--config", config.string()});
  ASSERT_TRUE(LineWith(server, "serving tcp-listen:127.0.0.1:" + port, 10000)) << server.Err();
  configure("Tcp-Listen:127.0.0.1:" + port);
  server.Signal(SIGHUP);
  const auto reloaded = LineWith(server, "reload", 10000);
  ASSERT_TRUE(reloaded) << server.Out();
  EXPECT_NE(reloaded->find("is no network line (the forms are written in lower case: "
                           "tcp-listen:)"),
            std::string::npos)
      << *reloaded;
  EXPECT_NE(reloaded->find("nothing changed"), std::string::npos) << *reloaded;
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(10000), 0) << server.Err();
}

// A board program run as another user (nobody), as any local user could run one.
test::TRunResult AsOtherUser(const std::vector<std::string>& args) {
  std::vector<std::string> all{"--reuid=65534", "--regid=65534", "--clear-groups",
                               test::BoardProgram};
  all.insert(all.end(), args.begin(), args.end());
  return test::Run("/usr/bin/setpriv", all, 20000);
}

TEST(ListeningLine, ASecondClientIsTurnedAwayWithAWordAtBothEnds) {
  test::TTempDir dir;
  const fs::path image = dir.File("image.dsk", test::Pattern(Tracks * MaxTrackLen, 3));
  const int port = test::FreeLoopbackPort();
  const std::string name = "tcp-listen:127.0.0.1:" + std::to_string(port);
  test::TChild server(test::HeadlessProgram,
                      {"--port", name, "--trace", "--drive", "0=" + image.string()});
  ASSERT_TRUE(LineWith(server, "serving " + name, 10000)) << server.Err();
  // An emulator holds the line.
  TBoardPort holder;
  std::string reason;
  ASSERT_TRUE(holder.Connect("127.0.0.1", static_cast<unsigned short>(port), 2000, reason))
      << reason;
  TBoardClient emulator(holder.Fd(), 3000);
  ASSERT_EQ(test::MaskOf(emulator.Stat(0, false, 0)), 0x0001);

  const test::TRunResult run =
      test::Run(test::BoardProgram,
                {"--port", "tcp:127.0.0.1:" + std::to_string(port), "--timeout", "2000", "stat"});
  EXPECT_EQ(run.Exit, 1);
  EXPECT_NE(run.Err.find("the server closed the connection at once, without an answer: another "
                         "program may hold the line (a tcp-listen: line serves one client at a "
                         "time)"),
            std::string::npos)
      << run.Err;
  const auto said = LineWith(server, "turned", 10000);
  ASSERT_TRUE(said) << server.Out();
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(holder.Fd(), reinterpret_cast<sockaddr*>(&address), &length);
  EXPECT_NE(said->find(name + " turned 127.0.0.1:"), std::string::npos) << *said;
  EXPECT_NE(said->find(" away: one client is served at a time, and 127.0.0.1:" +
                       std::to_string(ntohs(address.sin_port)) + " holds the line"),
            std::string::npos)
      << *said;
  EXPECT_EQ(test::MaskOf(emulator.Stat(0, false, 0)), 0x0001) << "the emulator is served on";
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(10000), 0) << server.Err();
}

TEST(ListeningLine, AnotherUsersProgramIsTurnedAwayUnlessEveryLocalUserIsLetIn) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "running a program as another user needs root";
  test::TTempDir dir;
  const fs::path image = dir.File("image.dsk", test::Pattern(Tracks * MaxTrackLen, 8));
  for (const bool anyUser : {false, true}) {
    SCOPED_TRACE(anyUser ? "--line-any-user" : "by default");
    const std::string port = std::to_string(test::FreeLoopbackPort());
    const std::string name = "tcp-listen:127.0.0.1:" + port;
    std::vector<std::string> args{"--port", name, "--drive", "0=" + image.string()};
    if (anyUser)
      args.push_back("--line-any-user");
    test::TChild server(test::HeadlessProgram, args);
    ASSERT_TRUE(LineWith(server, "serving " + name, 10000)) << server.Err();
    const fs::path copy = dir.Path() / ("copy-" + port + ".dsk");
    const test::TRunResult other =
        AsOtherUser({"--port", "tcp:127.0.0.1:" + port, "--timeout", "2000", "stat"});
    if (anyUser) {
      EXPECT_EQ(other.Out, "0x0001 (drives 0)\n") << other.Err;
    } else {
      EXPECT_EQ(other.Exit, 1);
      EXPECT_NE(other.Err.find("the server closed the connection at once, without an answer"),
                std::string::npos)
          << other.Err;
      const auto said = LineWith(server, "turned", 10000);
      ASSERT_TRUE(said) << server.Out();
      EXPECT_NE(said->find(" away: it runs as nobody (uid 65534), and this line serves the "
                           "programs of root (uid 0) alone (--line-any-user serves every local "
                           "user)"),
                std::string::npos)
          << *said;
    }
    // This user's own programs are served either way.
    const test::TRunResult own =
        test::Run(test::BoardProgram, {"--port", "tcp:127.0.0.1:" + port, "stat"});
    EXPECT_EQ(own.Out, "0x0001 (drives 0)\n") << own.Err;
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(10000), 0) << server.Err();
  }
}

}  // namespace
}  // namespace vorlane
