#include "image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vorlane {

namespace {
int Fd(std::intptr_t handle) {
  return static_cast<int>(handle);
}
}  // namespace

std::unique_ptr<TImageFile> TImageFile::Open(const std::string& path, std::string& reason,
                                             TImageAccess access) {
  const bool writable = access == TImageAccess::ReadWrite;
  // Looked at before it is opened, so that a device that acts on an open (a tape that rewinds)
  // or a FIFO is never opened at all; Adopt looks again at what was opened.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode) &&
      !S_ISDIR(st.st_mode)) {
    reason = "Not a disk image file";
    return nullptr;
  }
  // O_NONBLOCK keeps a FIFO swapped in meanwhile from hanging the server in open(); Adopt
  // clears it again.
  const int fd =
      ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    reason = std::strerror(errno);
    return nullptr;
  }
  return Adopt(fd, reason, access);
}

std::unique_ptr<TImageFile> TImageFile::Adopt(std::intptr_t handle, std::string& reason,
                                              TImageAccess access) {
  const int fd = Fd(handle);
  auto refuse = [&](std::string why) -> std::unique_ptr<TImageFile> {
    reason = std::move(why);
    ::close(fd);
    return nullptr;
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    return refuse(std::strerror(errno));
  // A folder, a FIFO, a terminal or a socket holds no tracks, and some would block a read.
  if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode))
    return refuse(S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "Not a disk image file");
  if (access == TImageAccess::ReadWrite) {
    // Opened for reading only, a write would fail track by track; say it now.
    const int mode = ::fcntl(fd, F_GETFL);
    if (mode < 0 || (mode & O_ACCMODE) != O_RDWR)
      return refuse(std::strerror(EBADF));
    // root may open a file whose write bits are all clear; such a file is still read-only to
    // its owner's intent, so refuse it rather than write into it.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
      return refuse(std::strerror(EACCES));
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0)
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return std::unique_ptr<TImageFile>(new TImageFile(fd));
}

TImageFile::~TImageFile() {
  ::close(Fd(Handle));
}

std::int64_t TImageFile::Size() const {
  struct stat st {};
  if (::fstat(Fd(Handle), &st) != 0)
    return -1;
  if (S_ISBLK(st.st_mode)) {
    off_t end = ::lseek(Fd(Handle), 0, SEEK_END);
    return end < 0 ? -1 : static_cast<std::int64_t>(end);
  }
  return static_cast<std::int64_t>(st.st_size);
}

TFileId TImageFile::Identity() const {
  struct stat st {};
  if (::fstat(Fd(Handle), &st) != 0)
    return {};
  return FileIdOf(st);
}

namespace {
// Repeats a positioned transfer until it is complete, the file ends, or the system takes no
// more; a signal arriving mid-way must not turn into a short count.
template <typename Transfer>
std::size_t TransferAll(std::size_t count, Transfer transfer) {
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = transfer(done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}
}  // namespace

std::size_t TImageFile::ReadAt(std::int64_t offset, std::uint8_t* buffer, std::size_t count) {
  return TransferAll(
      count,
      [&](std::size_t done) {
        return ::pread(Fd(Handle), buffer + done, count - done, static_cast<off_t>(offset + done));
      });
}

std::size_t TImageFile::WriteAt(std::int64_t offset, const std::uint8_t* buffer, std::size_t count,
                                std::string& reason) {
  const std::int64_t oldSize = Size();
  int failure = 0;
  const std::size_t written = TransferAll(count, [&](std::size_t done) {
    const ssize_t n =
        ::pwrite(Fd(Handle), buffer + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno != EINTR)
      failure = errno;
    return n;
  });
  if (written == count)
    return written;
  std::string why = failure != 0 ? std::strerror(failure) : "the file system took no more";
  if (oldSize >= 0 && offset + static_cast<std::int64_t>(written) > oldSize) {
    struct stat st {};
    if (::fstat(Fd(Handle), &st) == 0 && S_ISREG(st.st_mode) &&
        ::ftruncate(Fd(Handle), static_cast<off_t>(oldSize)) != 0) {
      why += "; the file could not be cut back to its old length (" +
             std::string(std::strerror(errno)) + "), so part of the track stays past its old end";
    }
  }
  reason = std::move(why);
  return written;
}

TImageFile::TLinkState TImageFile::LinkState(std::string& reason) const {
  struct stat st {};
  if (::fstat(Fd(Handle), &st) != 0) {
    reason = std::strerror(errno);
    return TLinkState::Unknown;
  }
  return st.st_nlink > 0 || S_ISBLK(st.st_mode) ? TLinkState::Linked : TLinkState::Gone;
}

bool SystemSync(std::intptr_t handle, TSyncTarget target, std::string& reason) {
  // An image's size and times are no part of its tracks; a new file's size and a folder's entries
  // are the whole point of their sync.
  const int fd = Fd(handle);
  int result;
  do {
    result = target == TSyncTarget::ImageData ? ::fdatasync(fd) : ::fsync(fd);
  } while (result != 0 && errno == EINTR);
  if (result != 0)
    reason = std::strerror(errno);
  return result == 0;
}

}  // namespace vorlane
