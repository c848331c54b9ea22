// The board's end of a line: a pseudo-terminal opened raw at every speed of the table, by one
// board only, waited for while it is held, and refused with the advice the server gives.
#include "board_port.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "line_settings.h"
#include "program_user.h"
#include "pseudo_terminal.h"
#include "virtual_port.h"

namespace vorlane {
namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(BoardPort, OpensRawAtEverySpeedOfTheTableAndForOneBoardOnly) {
  TPseudoTerminal pty;
  std::string reason;
  ASSERT_TRUE(pty.Open(reason)) << reason;
  for (unsigned speed : {403200u, 460800u, 230400u, 76800u, 38400u, 19200u, 9600u}) {
    SCOPED_TRACE(speed);
    TBoardPort port;
    ASSERT_TRUE(port.Open(pty.DevicePath(), speed, reason)) << reason;
    TLineSettings line;
    ASSERT_TRUE(ReadLineSettings(port.Fd(), line));
    EXPECT_EQ(line.Speed, speed);
    EXPECT_TRUE(line.EightBits);
    EXPECT_FALSE(line.Parity);
    EXPECT_FALSE(line.TwoStopBits);
    EXPECT_FALSE(line.HardwareFlow);
    EXPECT_FALSE(line.SoftwareFlow);

    TBoardPort second;
    EXPECT_FALSE(second.Open(pty.DevicePath(), speed, reason));
    EXPECT_TRUE(Contains(reason, "Device or resource busy")) << reason;
  }
}

// A port held when the board tries it: locked by its server (a pseudo-terminal whose server
// keeps it locked refuses every opener, root too), or held by another board. It is tried again
// until it is free, or given up after the limit with the refusal and how long it was tried. The
// test's pause stands in for the time between tries.
TEST(BoardPort, HeldPortIsTriedAgainUntilFreeOrGivenUpAfterTheLimit) {
  const std::string stillRefused =
      "; still refused after trying again for 100 ms (another program has the port, or its "
      "server has not yet let go of the program before)";
  struct Case {
    const char* name;
    bool byBoard;  // held by another board, else locked by the server
    bool freed;    // freed during the first pause, else held throughout
    int pauses;
    // What failed and why, around the device's path, when it stays held.
    const char* what;
    const char* why;
  };
  const Case cases[] = {
      {"locked by the server, then freed", false, true, 1, "", ""},
      {"held by another board, then freed", true, true, 1, "", ""},
      {"locked by the server throughout", false, false, 4, "cannot open ", "Input/output error"},
      {"held by another board throughout", true, false, 4, "cannot use ",
       "Device or resource busy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPseudoTerminal pty;
    std::string reason;
    ASSERT_TRUE(pty.Open(reason)) << reason;
    const std::string path = pty.DevicePath();
    TBoardPort other;
    auto lock = [&](int locked) { return ::ioctl(pty.Controller(), TIOCSPTLCK, &locked) == 0; };
    if (c.byBoard)
      ASSERT_TRUE(other.Open(path, 9600, reason)) << reason;
    else
      ASSERT_TRUE(lock(1));
    int pauses = 0;
    const TPortWait wait{100, 25, [&](int ms) {
                           EXPECT_EQ(ms, 25);
                           if (++pauses == 1 && c.freed) {
                             if (c.byBoard)
                               other.Close();
                             else
                               EXPECT_TRUE(lock(0));
                           }
                         }};
    TBoardPort port;
    const bool opened = port.OpenWaiting(path, 9600, reason, wait);
    EXPECT_EQ(opened, c.freed) << reason;
    EXPECT_EQ(pauses, c.pauses);
    if (c.freed) {
      EXPECT_GE(port.Fd(), 0);
    } else {
      EXPECT_EQ(reason, c.what + path + ": " + c.why + stillRefused);
      EXPECT_LT(port.Fd(), 0) << "nothing stays open";
    }
  }
}

// The virtual port refuses other programs of its user while one has it by taking every
// permission away from the device: the board takes that for a port in use and waits, where a
// device that is not the user's would be said at once. The board runs as a user such a mode
// refuses (not root), and tells the test at each pause; the test frees the port at the first.
TEST(BoardPort, VirtualPortRefusedByItsModeIsTriedAgainUntilFree) {
  for (const bool freed : {true, false}) {
    SCOPED_TRACE(freed ? "freed" : "held throughout");
    TVirtualPort port;
    std::string reason;
    ASSERT_TRUE(port.Open(reason)) << reason;
    const std::string path = port.DevicePath();
    ASSERT_TRUE(test::GiveToProgramUser(path)) << std::strerror(errno);
    int paused[2], resume[2];
    ASSERT_EQ(::pipe(paused), 0);
    ASSERT_EQ(::pipe(resume), 0);
    test::TProgramRun board([&](const std::string& device) {
      int pauses = 0;
      TBoardPort opened;
      std::string why;
      const bool ok = opened.OpenWaiting(device, 9600, why, {100, 25, [&](int) {
                                                               ++pauses;
                                                               char c = 'p';
                                                               if (::write(paused[1], &c, 1) == 1)
                                                                 (void)::read(resume[0], &c, 1);
                                                             }});
      return std::string(ok ? "opened" : why) + " after " + std::to_string(pauses) + " pauses";
    });
    ::close(paused[1]);
    ::close(resume[0]);
    // A program has the port and the server has seen it.
    const int holder = test::OpenAsProgramUser(path);
    ASSERT_GE(holder, 0) << std::strerror(errno);
    port.TakeNews();
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    ASSERT_EQ(st.st_mode & 0777, 0u);

    ASSERT_TRUE(board.Start(path));
    for (int pause = 0; pause < 4; ++pause) {
      char c = 0;
      if (::read(paused[0], &c, 1) != 1)
        break;
      if (pause == 0 && freed) {
        ::close(holder);
        port.TakeNews();
      }
      ASSERT_EQ(::write(resume[1], &c, 1), 1);
    }
    const std::optional<std::string> result = board.Result(10000);
    if (freed)
      EXPECT_EQ(result, std::optional<std::string>("opened after 1 pauses"));
    else
      EXPECT_EQ(result, std::optional<std::string>(
                            "cannot open " + path +
                            ": Permission denied; still refused after trying again for 100 ms "
                            "(another program has the port, or its server has not yet let go of "
                            "the program before) after 4 pauses"));
    if (!freed)
      ::close(holder);
    ::close(paused[0]);
    ::close(resume[1]);
  }
}

// Waiting helps only a port that is held: one that is not there, or is no terminal, is said at
// once.
TEST(BoardPort, PortThatIsNotThereOrNoTerminalIsNotWaitedFor) {
  struct Case {
    std::string path, error;
  };
  for (const Case& c :
       {Case{"/dev/vorlane-no-such-port",
             "cannot open /dev/vorlane-no-such-port: No such file or directory"},
        Case{"/dev/null",
             "cannot use /dev/null: it is not a serial port (not a terminal device)"}}) {
    SCOPED_TRACE(c.path);
    int pauses = 0;
    TBoardPort port;
    std::string reason;
    EXPECT_FALSE(port.OpenWaiting(c.path, 9600, reason, {3000, 25, [&](int) { ++pauses; }}));
    EXPECT_EQ(pauses, 0);
    EXPECT_EQ(reason, c.error);
  }
}

// Opens `path` as the user nobody, with no groups, and gives the error it met ("" on success).
std::string OpenAsNobody(const std::string& path) {
  int ends[2];
  if (::pipe(ends) != 0)
    return "pipe failed";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
      ::_exit(2);
    TBoardPort port;
    std::string reason;
    port.Open(path, 9600, reason);
    [[maybe_unused]] ssize_t ignored = ::write(ends[1], reason.data(), reason.size());
    ::_exit(0);
  }
  ::close(ends[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(ends[0]);
  ::waitpid(child, nullptr, 0);
  return text;
}

// The board's side gives the same advice as the server's: the group to join only where joining
// it lets the user in.
TEST(BoardPort, RefusedPortNamesTheGroupOnlyWhereJoiningItHelps) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "opening as another user needs root";
  TPseudoTerminal pty;
  std::string reason;
  ASSERT_TRUE(pty.Open(reason)) << reason;
  const std::string device = pty.DevicePath();
  const struct group* dialout = ::getgrnam("dialout");
  ASSERT_NE(dialout, nullptr);
  const std::string group = dialout->gr_name;
  ASSERT_EQ(::chown(device.c_str(), 0, dialout->gr_gid), 0);

  ASSERT_EQ(::chmod(device.c_str(), 0660), 0);
  EXPECT_EQ(OpenAsNobody(device), "cannot open " + device +
                                      ": Permission denied. Serial ports are for the members of "
                                      "the group '" +
                                      group + "': join it with 'sudo usermod -aG " + group +
                                      " $USER', then log out and in again");
  // As the fault was found: root's own, which joining root must not be advised for.
  ASSERT_EQ(::chown(device.c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(device.c_str(), 0600), 0);
  const std::string refused = OpenAsNobody(device);
  EXPECT_TRUE(Contains(refused,
                       "The device belongs to root:root with mode 0600, so joining its "
                       "group would not help"))
      << refused;
  EXPECT_TRUE(Contains(refused, "61-vorlane-name.rules")) << refused;
  EXPECT_FALSE(Contains(refused, "-aG root")) << refused;
}

}  // namespace
}  // namespace vorlane
