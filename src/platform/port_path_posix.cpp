#include "port_path.h"

#include <sys/stat.h>
#ifdef __linux__
#include <sys/sysmacros.h>
#endif

namespace vorlane {

std::string PortDevicePath(const std::string& name) {
  if (!name.empty() && name.front() == '/')
    return name;
  return "/dev/" + name;
}

namespace {

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

bool PortNameStaysWithDevice(const std::string& name) {
  const std::string path = PortDevicePath(name);
  // Judged by the name first: once the terminal is gone there is nothing left to look at.
  if (StartsWith(path, "/dev/pts/"))
    return false;
  // BSD and macOS name their pseudo-terminals /dev/ttysNNN (and /dev/ttypN of old).
  if ((StartsWith(path, "/dev/ttys") || StartsWith(path, "/dev/ttyp")) && path.size() > 9 &&
      IsDigit(path[9]))
    return false;
#ifdef __linux__
  // A device node of its own elsewhere that is a pseudo-terminal (majors 136 to 143); a link
  // is a name of its own and is not followed.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 &&
      major(st.st_rdev) <= 143)
    return false;
#endif
  return true;
}

}  // namespace vorlane
