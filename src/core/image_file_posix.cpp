#include "image_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/sysmacros.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "image_lock.h"

namespace vorlane {

namespace {
int Fd(std::intptr_t handle) {
  return static_cast<int>(handle);
}
}  // namespace

namespace {

// The longest chain of links followed to an image, as the system's own limit for a path.
constexpr int MaxLinkSteps = 40;

// A folder opened as itself: O_DIRECTORY lets the system open nothing else, so no device is
// opened on the way to an image even when a folder's name is turned into a link meanwhile.
// Opened only as a place to look from (O_PATH), so that a folder this user may pass through
// but not list (a home folder of mode 711) is on the way as it is to any other program.
int OpenFolder(int at, const std::string& path) {
#ifdef O_PATH
  return ::openat(at, path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#else
  return ::openat(at, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
}

// A folder of the walk, or the working folder (AT_FDCWD, never opened: it may be one this user
// cannot even look into, and a full path needs nothing of it).
void CloseFolder(int folder) {
  if (folder >= 0) {
    const int error = errno;
    ::close(folder);
    errno = error;
  }
}

// `path` as the folder it is in (opened relative to `at`) and its last name.
bool Split(int at, const std::string& path, int& folder, std::string& name) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    folder = at == AT_FDCWD ? AT_FDCWD : ::fcntl(at, F_DUPFD_CLOEXEC, 0);
    name = path;
  } else {
    folder = OpenFolder(at, slash == 0 ? "/" : path.substr(0, slash));
    name = path.substr(slash + 1);
  }
  return folder >= 0 || folder == AT_FDCWD;
}

// Opens `name` in `at`, looked at a moment ago as an image, with `flags`. Where the system can,
// what is opened is the very file looked at again, not whatever bears its name by then: it is
// taken as a place (O_PATH, which opens no device), looked at, and only then opened through
// that place, so a FIFO or device renamed over the name meanwhile is never opened. `changed`
// when the name no longer holds an image: it is to be looked at again.
int OpenLooked(int at, const std::string& name, int flags, bool& changed) {
  changed = false;
#ifdef O_PATH
  const int place = ::openat(at, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (place < 0)
    return -1;
  struct stat st {};
  if (::fstat(place, &st) != 0) {
    CloseFolder(place);
    return -1;
  }
  if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
    CloseFolder(place);
    changed = true;
    return -1;
  }
  const std::string self = "/proc/self/fd/" + std::to_string(place);
  const int reopened = ::open(self.c_str(), flags);
  ::close(place);
  // Without /proc (or where the system will not open a file again that way) the name is
  // opened again, as below, whatever it holds by then; a file this user may not open for
  // `flags` is refused there as here.
  if (reopened >= 0)
    return reopened;
#endif
  const int fd = ::openat(at, name.c_str(), flags | O_NOFOLLOW);
  // Made a link since it was looked at: followed as any other.
  if (fd < 0 && errno == ELOOP)
    changed = true;
  return fd;
}

// Opens the image `path` names, following the user's links one step at a time: each name is
// looked at (not followed) in a folder already open, and opened only when it is a regular file
// or a block device, without following a link should it have become one since. -1 with errno
// (or, for something that is no image, with `notImage`) otherwise.
int OpenImagePath(const std::string& path, int flags, bool& notImage) {
  notImage = false;
  if (path.empty()) {
    errno = ENOENT;
    return -1;
  }
  int at = AT_FDCWD;
  std::string next = path;
  for (int step = 0; step < MaxLinkSteps; ++step) {
    int folder = -1;
    std::string name;
    const bool split = Split(at, next, folder, name);
    CloseFolder(at);
    if (!split)
      return -1;
    at = folder;
    // A path ending in a slash, ".", or ".." names a folder.
    if (name.empty() || name == "." || name == "..") {
      CloseFolder(at);
      errno = EISDIR;
      return -1;
    }
    struct stat st {};
    if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      CloseFolder(at);
      return -1;
    }
    if (S_ISLNK(st.st_mode)) {
      std::string target(4096, '\0');
      const ssize_t length = ::readlinkat(at, name.c_str(), target.data(), target.size());
      if (length < 0 || static_cast<std::size_t>(length) >= target.size()) {
        if (length >= 0)
          errno = ENAMETOOLONG;
        CloseFolder(at);
        return -1;
      }
      // A relative link is read from the folder it is in, which `at` is.
      next.assign(target.data(), static_cast<std::size_t>(length));
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      CloseFolder(at);
      errno = EISDIR;
      return -1;
    }
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
      CloseFolder(at);
      notImage = true;
      return -1;
    }
    bool changed = false;
    const int fd = OpenLooked(at, name, flags, changed);
    if (changed) {
      // Something else since it was looked at: looked at again, as any other name.
      next = name;
      continue;
    }
    CloseFolder(at);
    return fd;
  }
  CloseFolder(at);
  errno = ELOOP;
  return -1;
}

}  // namespace

std::unique_ptr<TImageFile> TImageFile::Open(const std::string& path, std::string& reason,
                                             TImageAccess access) {
  const bool writable = access == TImageAccess::ReadWrite;
  // O_NONBLOCK keeps a FIFO renamed over the very file meanwhile from hanging the server in
  // open(); Adopt refuses it and clears the flag for an image.
  bool notImage = false;
  const int fd = OpenImagePath(
      path, (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, notImage);
  if (fd < 0) {
    reason = notImage ? "Not a disk image file" : std::strerror(errno);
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
  std::unique_ptr<TImageFile> image(new TImageFile(fd, access));
  if (!image->Lock(reason))
    return nullptr;
  return image;
}

namespace {

// The program of a process, as its command line names it (the short name the system keeps is
// cut at 15 characters); empty when the system does not say.
std::string ProgramOf(long pid) {
  const std::string base = "/proc/" + std::to_string(pid);
  std::string name;
  if (std::FILE* file = std::fopen((base + "/cmdline").c_str(), "re")) {
    int c;
    while ((c = std::fgetc(file)) != EOF && c != '\0')
      name += static_cast<char>(c);
    std::fclose(file);
  }
  if (name.empty()) {
    if (std::FILE* file = std::fopen((base + "/comm").c_str(), "re")) {
      int c;
      while ((c = std::fgetc(file)) != EOF && c != '\n')
        name += static_cast<char>(c);
      std::fclose(file);
    }
  }
  const std::size_t slash = name.find_last_of('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Who holds the lock in the way of ours, from the system's table of locks (Linux's
// /proc/locks): "locked by vorlane-headless (process 4711)", or as much as can be told.
std::string LockHolder(int fd) {
  long holder = -1;
#ifdef __linux__
  struct stat st {};
  if (std::FILE* table = ::fstat(fd, &st) == 0 ? std::fopen("/proc/locks", "re") : nullptr) {
    char line[256];
    while (holder < 0 && std::fgets(line, sizeof line, table)) {
      // "1: FLOCK  ADVISORY  WRITE 4711 fd:01:1234 0 EOF"; a waiter's line has "->" after the
      // number and holds nothing.
      char kind[16] = {}, strength[16] = {}, access[16] = {};
      long pid = 0;
      unsigned devMajor = 0, devMinor = 0;
      unsigned long long inode = 0;
      if (std::sscanf(line, "%*d: %15s %15s %15s %ld %x:%x:%llu", kind, strength, access, &pid,
                      &devMajor, &devMinor, &inode) == 7 &&
          std::strcmp(kind, "FLOCK") == 0 && inode == st.st_ino && devMajor == major(st.st_dev) &&
          devMinor == minor(st.st_dev) && pid != ::getpid())
        holder = pid;
    }
    std::fclose(table);
  }
#else
  (void)fd;
#endif
  if (holder < 0)
    return "locked by another program";
  const std::string program = ProgramOf(holder);
  return "locked by " + (program.empty() ? std::string("another program") : program) +
         " (process " + std::to_string(holder) + ")";
}

}  // namespace

bool PlaceImageLock(std::intptr_t handle, TLockKind kind, bool converting, std::string& reason) {
  const int fd = Fd(handle);
  const int wanted = kind == TLockKind::Exclusive ? LOCK_EX : LOCK_SH;
  int result;
  do {
    result = ::flock(fd, wanted | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0)
    return true;
  if (errno != EWOULDBLOCK) {
    // A file system without locks (some network ones) serves as before: nothing to lock with.
    if (errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL)
      return true;
    reason = std::string("cannot lock the image: ") + std::strerror(errno);
    return false;
  }
  reason = LockHolder(fd);
  // The system drops the old lock before it tries the new one; a reader keeps reading locked.
  if (converting)
    ::flock(fd, (wanted == LOCK_EX ? LOCK_SH : LOCK_EX) | LOCK_NB);
  return false;
}

void RemoveImageLock(std::intptr_t handle) {
  ::flock(Fd(handle), LOCK_UN);
}

long CurrentProcess() {
  return static_cast<long>(::getpid());
}

bool TImageFile::Lock(std::string& reason) {
  LockedAs = Identity();
  Locked = HoldImageLock(LockedAs, Handle, Access == TImageAccess::ReadWrite, reason);
  return Locked;
}

TImageFile::~TImageFile() {
  if (Locked)
    ReleaseImageLock(LockedAs, Handle);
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

namespace {

// Makes the blocks of [offset, offset + count) exist before they are written, without changing
// the file's size: a sparse image (what `truncate -s` makes) on a nearly full disk then refuses
// a track whole instead of taking part of it. True when the range is reserved or the file
// system cannot reserve (the write then goes ahead, its old bytes ready to be put back);
// false, with the system's reason, when there is no room.
bool ReserveBlocks(int fd, std::int64_t offset, std::size_t count, std::string& reason) {
#ifdef __linux__
  int result;
  do {
    result =
        ::fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset), static_cast<off_t>(count));
  } while (result != 0 && errno == EINTR);
  if (result == 0 || errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL || errno == ENODEV)
    return true;
  reason = std::strerror(errno);
  return false;
#else
  (void)fd, (void)offset, (void)count, (void)reason;
  return true;
#endif
}

}  // namespace

std::size_t TImageFile::WriteAt(std::int64_t offset, const std::uint8_t* buffer, std::size_t count,
                                std::string& reason) {
  const int fd = Fd(Handle);
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  const std::int64_t oldSize = Size();
  // A block device has all its blocks; only a file's may be missing.
  if (regular && !ReserveBlocks(fd, offset, count, reason)) {
    // What the system reserved before it ran out lies past the file's end, where nothing reads
    // it: it goes back to the disk, which is full enough.
    if (oldSize >= 0 && offset + static_cast<std::int64_t>(count) > oldSize) [[maybe_unused]]
      const int cut = ::ftruncate(fd, static_cast<off_t>(oldSize));
    return 0;
  }
  // What the track holds now, to be put back should the write come up short after all.
  const std::size_t inside = oldSize > offset
                                 ? static_cast<std::size_t>(std::min<std::int64_t>(
                                       oldSize - offset, static_cast<std::int64_t>(count)))
                                 : 0;
  std::vector<std::uint8_t> old(inside);
  const std::size_t kept = ReadAt(offset, old.data(), inside);
  int failure = 0;
  const std::size_t written = TransferAll(count, [&](std::size_t done) {
    const ssize_t n = ::pwrite(fd, buffer + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno != EINTR)
      failure = errno;
    return n;
  });
  if (written == count)
    return written;
  std::string why = failure != 0 ? std::strerror(failure) : "the file system took no more";
  // The bytes the write reached have their blocks now, so the old ones go back where they were.
  const std::size_t reachedInside = std::min(written, inside);
  const std::size_t undo = std::min(reachedInside, kept);
  bool restored = true;
  if (undo > 0 && TransferAll(undo, [&](std::size_t done) {
                    return ::pwrite(fd, old.data() + done, undo - done,
                                    static_cast<off_t>(offset + done));
                  }) != undo) {
    restored = false;
    why += "; the track's old contents could not be put back (" +
           std::string(std::strerror(errno)) + "), so it holds part of the new track";
  }
  // Cut back also when nothing reached past the old end: blocks reserved there go with it.
  bool cut = true;
  if (regular && oldSize >= 0 && offset + static_cast<std::int64_t>(count) > oldSize &&
      ::ftruncate(fd, static_cast<off_t>(oldSize)) != 0 && written > inside) {
    cut = false;
    why += "; the file could not be cut back to its old length (" +
           std::string(std::strerror(errno)) + "), so part of the track stays past its old end";
  }
  const std::size_t left =
      (restored ? reachedInside - undo : reachedInside) + (cut ? 0 : written - inside);
  reason = std::move(why);
  return left;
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
