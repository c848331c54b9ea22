// A disk-image file opened for counted reads and writes at byte offsets. The platform's file
// calls stay behind this header: image_file_posix.cpp and image_file_windows.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "device_sync.h"

namespace vorlane {

// Whether an image may be written. A write-protected image is opened for reading only, so a file
// without write permission can be served that way.
enum class TImageAccess { ReadWrite, ReadOnly };

// A file's identity whatever name it is reached by: two drives, or a drive and a library image,
// hold the same file when their identities are equal.
struct TFileId {
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  bool operator==(const TFileId&) const = default;
};

// The identity of what a POSIX stat describes, from its device and inode numbers: the one rule,
// for a drive's open file and a library's name alike.
template <typename TStat>
TFileId FileIdOf(const TStat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

class TImageFile {
 public:
  // Opens an existing file, shared with other programs; never creates one. For ReadWrite a file
  // marked read-only is refused even where the user could override the mark, as it would be on
  // Windows. Nothing but a regular file or a block device is ever opened: a symbolic link the
  // user made to an image is followed one step at a time, each step looked at before it is
  // opened (never following a link in the open itself), and (where the system can) the very
  // file looked at is what is opened, so that a device that acts on an open (a tape that
  // rewinds) or a FIFO is not opened even when a link is turned to it, or it is renamed over
  // the name, meanwhile; what was opened is looked at again and kept, never opened a second
  // time by its name. Folders on the way need only be passable, as for any open. On
  // failure returns null and puts the system's reason in `reason`.
  //
  // One image, one server: an image is locked while open (an advisory lock that goes with the
  // process), shared for ReadOnly and exclusive for ReadWrite, so that another program's
  // server, window or second path to the same file is refused it, told who holds it ("locked
  // by vorlane-headless (process 4711)" where the system can tell). Within this process a
  // file may be open many times over (two drives, a drive and a check).
  static std::unique_ptr<TImageFile> Open(const std::string& path, std::string& reason,
                                          TImageAccess access = TImageAccess::ReadWrite);
  // Whether Open's `reason` is another program's lock on the image ("locked by ..."): the file
  // itself would open, for writing or for reading alone, but another server holds it.
  static bool RefusedAsLocked(const std::string& reason) {
    return reason.rfind("locked by ", 0) == 0;
  }
  // The same checks (and lock) on a file the caller opened and checked itself for `access` (a
  // descriptor on POSIX, a HANDLE on Windows; opened non-blocking on POSIX, so that nothing
  // waits on it): the image is then that very file, whatever its name has become. Takes the
  // handle in any case; on failure it is closed, null returned and `reason` says why.
  static std::unique_ptr<TImageFile> Adopt(std::intptr_t handle, std::string& reason,
                                           TImageAccess access = TImageAccess::ReadWrite);

  ~TImageFile();
  TImageFile(const TImageFile&) = delete;
  TImageFile& operator=(const TImageFile&) = delete;

  // Size in bytes, or -1 when the system cannot tell.
  std::int64_t Size() const;
  // Which file this is; all zero when the system cannot tell.
  TFileId Identity() const;

  // ReadAt returns the count read, which is short when the file ends. WriteAt writes the whole
  // track or leaves it as it was: the track's blocks are made to exist first where the file
  // system can (so a full disk refuses the track before any of it is written), and a write that
  // still comes up short (a file-size limit, an I/O error, a file system that cannot reserve)
  // has the track's old bytes put back and a file it made longer cut back to its old length.
  // It returns the count of the track's bytes now in the file: all of them, or (when the
  // write failed) 0 once nothing is left changed. Writes are handed to the operating system
  // before they return; writing past the end extends the file.
  // A failed write puts the system's reason in `reason`, and says so too when the old track
  // could not be put back (the count is then the new bytes left in the file).
  std::size_t ReadAt(std::int64_t offset, std::uint8_t* buffer, std::size_t count);
  std::size_t WriteAt(std::int64_t offset, const std::uint8_t* buffer, std::size_t count,
                      std::string& reason);

  // Gone once the file has no name left: deleted, or replaced by another file renamed over its
  // path, while mounted. Its writes would then go where nobody will ever read them. Unknown when
  // the system cannot tell (with its reason): no write is risked then either, but nothing says
  // the file has gone.
  enum class TLinkState { Linked, Gone, Unknown };
  TLinkState LinkState(std::string& reason) const;

  // Asks the system, through `sync`, to put what was written on the device, so a power cut
  // cannot take it back. False, with the system's reason, when the device reports a failure.
  bool Flush(const TDeviceSync& sync, std::string& reason) {
    std::string why;
    if (sync(Handle, TSyncTarget::ImageData, why))
      return true;
    reason = std::move(why);
    return false;
  }

 private:
  TImageFile(std::intptr_t handle, TImageAccess access) : Handle(handle), Access(access) {}
  // Takes the image's lock for its access (see image_lock.h); false, with who holds it, when
  // another program has it.
  bool Lock(std::string& reason);
  // A descriptor on POSIX, a HANDLE on Windows.
  std::intptr_t Handle;
  TImageAccess Access;
  bool Locked = false;
  TFileId LockedAs;
};

}  // namespace vorlane
