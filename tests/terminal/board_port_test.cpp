// The board's end of a line: a pseudo-terminal opened raw at every speed of the table, by one
// board only, and refused with the advice the server gives.
#include "board_port.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "line_settings.h"
#include "pseudo_terminal.h"

namespace vorlane {
namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(BoardPort, OpensRawAtEverySpeedOfTheTableAndForOneBoardOnly) {
  TPseudoTerminal pty;
  ASSERT_TRUE(pty.Open());
  for (unsigned speed : {403200u, 460800u, 230400u, 76800u, 38400u, 19200u, 9600u}) {
    SCOPED_TRACE(speed);
    TBoardPort port;
    std::string error;
    ASSERT_TRUE(port.Open(pty.DevicePath(), speed, &error)) << error;
    TLineSettings line;
    ASSERT_TRUE(ReadLineSettings(port.Fd(), line));
    EXPECT_EQ(line.Speed, speed);
    EXPECT_TRUE(line.EightBits);
    EXPECT_FALSE(line.Parity);
    EXPECT_FALSE(line.TwoStopBits);
    EXPECT_FALSE(line.HardwareFlow);
    EXPECT_FALSE(line.SoftwareFlow);

    TBoardPort second;
    EXPECT_FALSE(second.Open(pty.DevicePath(), speed, &error));
    EXPECT_TRUE(Contains(error, "Device or resource busy")) << error;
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
    std::string error;
    port.Open(path, 9600, &error);
    [[maybe_unused]] ssize_t ignored = ::write(ends[1], error.data(), error.size());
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
  ASSERT_TRUE(pty.Open());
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
  EXPECT_TRUE(Contains(refused, "99-vorlane.rules")) << refused;
  EXPECT_FALSE(Contains(refused, "-aG root")) << refused;
}

}  // namespace
}  // namespace vorlane
