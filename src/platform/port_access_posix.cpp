#include "port_access.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vorlane {

std::string PortPermissionAdvice(const std::string& owner, const std::string& group,
                                 unsigned mode) {
  std::string text = std::string(std::strerror(EACCES)) + ". ";
  // Joining root would hand the user the whole system, and a group without both read and write
  // bits gets nothing from joining it.
  const bool groupMayUse = (mode & 060) == 060;
  if (groupMayUse && group != "root") {
    return text + "Serial ports are for the members of the group '" + group +
           "': join it with 'sudo usermod -aG " + group + " $USER', then log out and in again";
  }
  char modeText[8];
  std::snprintf(modeText, sizeof modeText, "%04o", mode & 07777);
  return text + "The device belongs to " + owner + ":" + group + " with mode " + modeText +
         (groupMayUse ? ", and the group root is not one to join"
                      : ", so joining its group would not help") +
         ". A udev rule can give it to the group 'dialout' (see the example rule "
         "61-vorlane-name.rules in /usr/share/doc/vorlane-headless/examples/); then join that "
         "group with 'sudo usermod -aG dialout $USER' and log out and in again";
}

bool UserMayOpen(const std::string& devicePath) {
  return ::access(devicePath.c_str(), R_OK | W_OK) == 0;
}

std::string PortPermissionProblem(const std::string& devicePath) {
  // Refused although this user may open it: another program holds it (a lock, or the
  // terminal's exclusive mode).
  if (UserMayOpen(devicePath))
    return "The port is in use by another program";
  struct stat st {};
  if (::stat(devicePath.c_str(), &st) != 0)
    return std::strerror(EACCES);
  std::string owner = std::to_string(st.st_uid), group = std::to_string(st.st_gid);
  if (const struct passwd* user = ::getpwuid(st.st_uid))
    owner = user->pw_name;
  if (const struct group* members = ::getgrgid(st.st_gid))
    group = members->gr_name;
  return PortPermissionAdvice(owner, group, st.st_mode);
}

bool IsTerminalDevice(const std::string& devicePath) {
  struct stat st {};
  if (::stat(devicePath.c_str(), &st) != 0)
    return true;
  if (!S_ISCHR(st.st_mode))
    return false;
  // A character device may still be no terminal (/dev/null, /dev/zero). Non-blocking, so that a
  // modem line does not wait for its carrier; opened for reading only, so nothing is sent.
  const int fd = ::open(devicePath.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return true;
  const bool terminal = ::isatty(fd) != 0;
  ::close(fd);
  return terminal;
}

}  // namespace vorlane
