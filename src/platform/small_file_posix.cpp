#include "small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vorlane {

bool ReadSmallFile(const std::string& path, std::size_t limit, std::string& contents,
                   std::string& reason) {
  contents.clear();
  auto regular = [&](const struct stat& st) {
    if (S_ISREG(st.st_mode))
      return true;
    reason = S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file";
    return false;
  };
  // Looked at before it is opened, so that a FIFO or a device is never opened at all.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    reason = std::strerror(errno);
    return false;
  }
  if (!regular(st))
    return false;
  // And again once open, as the name may have been given to something else in between.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    reason = std::strerror(errno);
    return false;
  }
  bool ok = ::fstat(fd, &st) == 0 ? regular(st) : (reason = std::strerror(errno), false);
  char buffer[4096];
  while (ok) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      reason = std::strerror(errno);
      ok = false;
    } else if (n == 0) {
      break;
    } else if (contents.size() + static_cast<std::size_t>(n) > limit) {
      reason = "larger than " + std::to_string(limit) + " bytes";
      ok = false;
    } else {
      contents.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  if (!ok)
    contents.clear();
  return ok;
}

}  // namespace vorlane
