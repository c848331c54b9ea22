#include "port_access.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vorlane {

std::string PortPermissionProblem(const std::string& devicePath) {
  // Refused although this user may open it: another program holds it (a lock, or the
  // terminal's exclusive mode).
  if (::access(devicePath.c_str(), R_OK | W_OK) == 0)
    return "The port is in use by another program";
  std::string group = "dialout";
  struct stat st {};
  if (::stat(devicePath.c_str(), &st) == 0) {
    if (const struct group* owner = ::getgrgid(st.st_gid))
      group = owner->gr_name;
  }
  return std::string(std::strerror(EACCES)) + ". Serial ports are for the members of the group '" +
         group + "': join it with 'sudo usermod -aG " + group +
         " $USER', then log out and in again";
}

}  // namespace vorlane
