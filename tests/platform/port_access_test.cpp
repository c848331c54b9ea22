#include "port_access.h"

#include <fcntl.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "core_support.h"

namespace vorlane {
namespace {

// Runs PortPermissionProblem as a user without rights to `path` (nobody, when the test runs as
// root, since root may open anything) and gives what it says.
std::string AsAnotherUser(const std::string& path) {
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0)
    return "pipe failed";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeEnds[0]);
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
      ::_exit(2);
    const std::string text = PortPermissionProblem(path);
    [[maybe_unused]] ssize_t ignored = ::write(pipeEnds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(pipeEnds[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(pipeEnds[0]);
  ::waitpid(child, nullptr, 0);
  return text;
}

std::string JoinAdvice(const std::string& group) {
  return "Permission denied. Serial ports are for the members of the group '" + group +
         "': join it with 'sudo usermod -aG " + group + " $USER', then log out and in again";
}

std::string OwnerAdvice(const std::string& owner, const char* mode, const char* why) {
  return std::string("Permission denied. The device belongs to ") + owner + " with mode " + mode +
         why +
         ". A udev rule can give it to the group 'dialout' (see the example rule "
         "61-vorlane-name.rules in /usr/share/doc/vorlane-headless/examples/); then join that "
         "group with 'sudo usermod -aG dialout $USER' and log out and in again";
}

// A device file as the system may have it, refused to a user who is neither its owner nor in
// its group: joining the group is advised only where it would help, and root never.
TEST(PortAccess, RefusedPortNamesAGroupOnlyWhereJoiningItWouldHelp) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "giving the device to root and to dialout needs root";
  const struct group* dialout = ::getgrnam("dialout");
  ASSERT_NE(dialout, nullptr);
  const gid_t dialoutGid = dialout->gr_gid;
  const char* const same = ", so joining its group would not help";
  struct Case {
    const char* name;
    gid_t group;
    mode_t mode;
    std::string expected;
  };
  const Case cases[] = {
      {"dialout may read and write", dialoutGid, 0660, JoinAdvice("dialout")},
      {"root only, as a fresh adapter may be", 0, 0600, OwnerAdvice("root:root", "0600", same)},
      {"group root may read and write", 0, 0660,
       OwnerAdvice("root:root", "0660", ", and the group root is not one to join")},
      {"dialout may only read", dialoutGid, 0640, OwnerAdvice("root:dialout", "0640", same)},
      {"dialout may only write", dialoutGid, 0620, OwnerAdvice("root:dialout", "0620", same)},
  };
  test::TTempDir dir;
  ::chmod(dir.Path().c_str(), 0755);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string device = (dir.Path() / "ttyFake").string();
    std::ofstream(device).put('x');
    ASSERT_EQ(::chown(device.c_str(), 0, c.group), 0);
    ASSERT_EQ(::chmod(device.c_str(), c.mode), 0);
    EXPECT_EQ(AsAnotherUser(device), c.expected);
    ::unlink(device.c_str());
  }
}

TEST(PortAccess, RefusedPortThisUserMayOpenIsHeldByAnotherProgram) {
  test::TTempDir dir;
  const std::string device = (dir.Path() / "ttyFake").string();
  std::ofstream(device).put('x');
  ::chmod(device.c_str(), 0666);
  EXPECT_EQ(PortPermissionProblem(device), "The port is in use by another program");
}

// Only a terminal can be a serial line; whatever cannot be looked at is left for the open itself
// to report.
TEST(PortAccess, OnlyATerminalDeviceIsTakenForASerialPort) {
  test::TTempDir dir;
  const std::string plain = (dir.Path() / "plain").string();
  std::ofstream(plain).put('x');
  EXPECT_FALSE(IsTerminalDevice(plain));
  EXPECT_FALSE(IsTerminalDevice("/dev/null"));
  EXPECT_FALSE(IsTerminalDevice(dir.Path().string()));
  EXPECT_TRUE(IsTerminalDevice((dir.Path() / "missing").string()));
  const int controller = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(controller, 0);
  ASSERT_EQ(::grantpt(controller), 0);
  ASSERT_EQ(::unlockpt(controller), 0);
  EXPECT_TRUE(IsTerminalDevice(::ptsname(controller)));
  ::close(controller);
}

}  // namespace
}  // namespace vorlane
