// The image library: a folder of disk-image files that clients name by one path component.
// Every operation goes through a descriptor of the folder (openat and its kin) and refuses to
// follow a symbolic link, so a name checked here is the file used here: one swapped for a link
// between the check and the use is refused, not followed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device_sync.h"
#include "fd.h"
#include "image_file.h"

namespace vorlane {

struct TLibraryImage {
  std::string Name;
  std::int64_t Size = 0;
  TFileId Id;
};

enum class TLibraryResult {
  Done,
  BadName,   // not one plain path component
  NotFound,  // no such name, or it is not a regular file (a link, a FIFO, a device, a folder)
  Exists,    // a create found the name taken
  Failed,    // the system refused; the reason says why
};

class TImageLibrary {
 public:
  // Opens the folder; null with the system's reason when it cannot. New images and the folder's
  // new entries go to the device through `sync`.
  static std::unique_ptr<TImageLibrary> Open(const std::string& dir, std::string& reason,
                                             TDeviceSync sync = SystemSync);

  // One path component a person could have chosen: not empty, at most 255 bytes, no '/', no
  // control characters (C0, C1, nor those that reorder or hide shown text), and no leading dot
  // (which also rules out "." and "..", and keeps the library's own temporary files out of sight).
  static bool ValidName(std::string_view name);

  const std::string& Dir() const { return Folder; }
  // The path a log or a status shows for a name; never opened by path here.
  std::string PathOf(const std::string& name) const { return Folder + "/" + name; }

  // The regular files directly in the folder whose names are valid, sorted by name.
  std::vector<TLibraryImage> List() const;
  // The named image, if it is one.
  std::optional<TLibraryImage> Find(const std::string& name) const;

  // Opens the named image (for reading, or for `access`), checked to be the regular file that
  // was looked at. An invalid descriptor with the result saying why otherwise.
  TFd OpenImage(const std::string& name, TLibraryResult& result, TFileId* id = nullptr,
                TImageAccess access = TImageAccess::ReadOnly) const;
  // The same as a drive's image: the file checked here is the file served, whatever its name
  // becomes. Null with the result (and, for Failed, the reason) saying why otherwise.
  std::unique_ptr<TImageFile> OpenImageFile(const std::string& name, TImageAccess access,
                                            TLibraryResult& result, std::string& reason) const;

  // Makes a new image of `size` zero bytes; Exists when the name is taken by anything.
  TLibraryResult CreateBlank(const std::string& name, std::int64_t size, std::string& reason);
  // Deletes the named image; NotFound for anything that is not one.
  TLibraryResult Remove(const std::string& name, std::string& reason);

  // A new content for a name, written to a hidden temporary file in the folder and renamed over
  // the name only once complete, so a transfer broken off leaves no half image: the temporary
  // file goes with the object unless committed.
  class TUpload {
   public:
    ~TUpload();
    bool Write(const char* data, std::size_t count, std::string& reason);
    // Puts the file on the device and renames it to its name. `replaced` tells whether an
    // image of that name was there before. Refuses (NotFound) to replace anything but a regular
    // file, and (Exists) to replace anything at all unless `mayReplace`.
    TLibraryResult Commit(bool mayReplace, bool& replaced, std::string& reason);

   private:
    friend class TImageLibrary;
    TUpload(const TImageLibrary& library, std::string name, std::string temp, TFd fd)
        : Library(library), Name(std::move(name)), Temp(std::move(temp)), File(std::move(fd)) {}
    const TImageLibrary& Library;
    std::string Name, Temp;
    TFd File;
    bool Committed = false;
  };
  std::unique_ptr<TUpload> BeginUpload(const std::string& name, TLibraryResult& result,
                                       std::string& reason);

  // Removes temporary files an earlier run left behind when it ended mid-upload.
  void RemoveStaleUploads();

 private:
  TImageLibrary(std::string dir, TFd fd, TDeviceSync sync)
      : Folder(std::move(dir)), DirFd(std::move(fd)), Sync(std::move(sync)) {}
  // A name made or renamed in the folder goes to the device. Its failure is not the operation's:
  // the image is in place and stays so unless the power fails before the system writes the
  // folder anyway, and nothing could be undone that would make that better.
  void SyncFolder() const;
  std::string Folder;
  TFd DirFd;
  TDeviceSync Sync;
};

// The prefix of the library's temporary files; hidden, so never taken for an image.
inline constexpr std::string_view UploadPrefix = ".upload-";

}  // namespace vorlane
