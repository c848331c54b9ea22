/*
 * Writes the contents to a new file in the same folder, puts it on the device, renames it over the
 * path, then puts the folder on the device. A failure up to the rename removes the new file and
 * leaves the path as it was. A failure after it still returns false, though the path already holds
 * the new contents.
 */
#include "atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "fd_io.h"

namespace vorlane {

namespace {

// "a/b" gives "a", "/b" gives "/" and a bare "b" gives ".".
std::string Folder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool Fail(std::string& reason, const std::string& what) {
  reason = what + ": " + std::strerror(errno);
  return false;
}

}  // namespace

bool ReplaceFileAtomically(const std::string& path, std::string_view contents, std::string& reason,
                           const TDeviceSync& sync) {
  std::string temporary = path + ".XXXXXX";
  std::vector<char> name(temporary.begin(), temporary.end());
  // mkostemp writes the name it chose over the X's, so it needs a writable, null-terminated
  // buffer.
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0)
    return Fail(reason, "cannot make a file beside " + path);
  temporary = name.data();
  // For failures while fd is still open; the cause comes as text because close and unlink may
  // change errno.
  auto abandon = [&](const std::string& what, const std::string& why) {
    ::close(fd);
    ::unlink(temporary.c_str());
    reason = what + ": " + why;
    return false;
  };
  const TTransfer written = WriteAll(fd, contents.data(), contents.size());
  // A transfer can fail with no errno, and EIO then gives the message its words.
  if (written.End != TTransferEnd::Done)
    return abandon("cannot write " + temporary,
                   std::strerror(written.Error != 0 ? written.Error : EIO));
  // On the device before the rename makes it the file: otherwise a power cut could leave the new
  // name on an empty file.
  std::string why;
  if (!sync(fd, TSyncTarget::NewFile, why))
    return abandon("cannot put " + temporary + " on the device", why);
  // A failed close can be the first news of a failed write, so the rename must wait for it.
  if (::close(fd) != 0) {
    ::unlink(temporary.c_str());
    return Fail(reason, "cannot write " + temporary);
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    // The unlink may overwrite the errno that Fail puts into words.
    const int saved = errno;
    ::unlink(temporary.c_str());
    errno = saved;
    return Fail(reason, "cannot rename " + temporary + " to " + path);
  }
  // The rename itself lives in the folder, which is put on the device as well.
  const int folder = ::open(Folder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0)
    return Fail(reason, "cannot open the folder of " + path);
  const bool synced = sync(folder, TSyncTarget::Folder, why);
  ::close(folder);
  if (!synced)
    reason = "cannot put the folder of " + path + " on the device: " + why;
  return synced;
}

}  // namespace vorlane
