// Putting what was written on the device: the one step that makes a write outlive a power cut,
// and one that nothing else shows when it was skipped or came in the wrong order. Every such call
// of the server's (an image's tracks, a file about to be renamed into place, the folder it was
// renamed in) goes through one function object, so that a test can make it fail or see when it
// comes; the system's own is the default everywhere.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vorlane {

enum class TSyncTarget {
  // A mounted image's written tracks: its data and what finding them needs, not its times.
  ImageData,
  // A file written whole and not yet given its name: all of it, before the rename does.
  NewFile,
  // A folder in which a name was made or renamed, after that: the entry itself.
  Folder,
};

// Puts what was written to `handle` (a descriptor on POSIX, a HANDLE on Windows) on the device.
// False, with the system's reason, when the device reports a failure.
using TDeviceSync =
    std::function<bool(std::intptr_t handle, TSyncTarget target, std::string& reason)>;

// The system's: fdatasync for an image, fsync for a new file or a folder on POSIX;
// FlushFileBuffers on Windows, where a folder's entries need no call of their own. Beside the
// image file's other system calls, in image_file_posix.cpp and image_file_windows.cpp.
bool SystemSync(std::intptr_t handle, TSyncTarget target, std::string& reason);

}  // namespace vorlane
