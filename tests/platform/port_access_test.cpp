#include "port_access.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "test_support.h"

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
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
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

TEST(PortAccess, RefusedPortIsInUseOrNamesTheGroupThatMayOpenIt) {
  test::TTempDir dir;
  const std::string device = (dir.Path() / "ttyFake").string();
  std::ofstream(device).put('x');
  ::chmod(dir.Path().c_str(), 0755);
  // As the serial devices are: the owner and its group may read and write, nobody else.
  ::chmod(device.c_str(), 0660);
  struct stat st {};
  ASSERT_EQ(::stat(device.c_str(), &st), 0);
  const std::string group = ::getgrgid(st.st_gid)->gr_name;
  const std::string denied = AsAnotherUser(device);
  EXPECT_EQ(denied, "Permission denied. Serial ports are for the members of the group '" + group +
                        "': join it with 'sudo usermod -aG " + group +
                        " $USER', then log out and in again");
  // This user may open it; so the refusal was another program holding it.
  ::chmod(device.c_str(), 0666);
  EXPECT_EQ(PortPermissionProblem(device), "The port is in use by another program");
}

}  // namespace
}  // namespace vorlane
