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
  // Windows. On failure returns null and puts the system's reason in `reason`.
  static std::unique_ptr<TImageFile> Open(const std::string& path, std::string& reason,
                                          TImageAccess access = TImageAccess::ReadWrite);
  // The same checks on a file the caller opened and checked itself for `access` (a descriptor
  // on POSIX, a HANDLE on Windows; opened non-blocking on POSIX, so that nothing waits on it):
  // the image is then that very file, whatever its name has become. Takes the handle in any
  // case; on failure it is closed, null returned and `reason` says why.
  static std::unique_ptr<TImageFile> Adopt(std::intptr_t handle, std::string& reason,
                                           TImageAccess access = TImageAccess::ReadWrite);

  ~TImageFile();
  TImageFile(const TImageFile&) = delete;
  TImageFile& operator=(const TImageFile&) = delete;

  // Size in bytes, or -1 when the system cannot tell.
  std::int64_t Size() const;
  // Which file this is; all zero when the system cannot tell.
  TFileId Identity() const;

  // Both return the count transferred, which is short when the file ends (read) or the system
  // takes no more (write: a full disk, a file-size limit). Writes are handed to the operating
  // system before they return; writing past the end extends the file. A short write that had
  // made the file longer is undone by cutting the file back to its old length, so no part of a
  // track is left beyond the old end; a short write inside the file leaves what the file system
  // gives.
  // A short write puts the system's reason in `reason`, and says so too when the file could not
  // be cut back.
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
  explicit TImageFile(std::intptr_t handle) : Handle(handle) {}
  // A descriptor on POSIX, a HANDLE on Windows.
  std::intptr_t Handle;
};

}  // namespace vorlane
