// What each of the window's drives held when it was last closed, kept beside the four values in
// the same section: "Disk<N>Image", the image's full path (absent for an empty drive; an image
// remembered but not loaded at the last start stays, until the drive is given another), and
// "Disk<N>WriteProtect", "1" when the drive refuses the board's track writes, else "0". Both are
// text, as the other values are, so a file or key written by hand reads the same.
#pragma once

#include <QString>

#include <vector>

namespace vorlane {

struct TRememberedDrive {
  // Empty for a drive that held nothing.
  QString Image;
  bool WriteProtected = false;
  bool operator==(const TRememberedDrive&) const = default;
};

// Drives 0 to count - 1. A value that is not an absolute path (or holds a control character), or
// a protection that is neither "0" nor "1" ("false" and "true" are taken too), gives the
// default: an empty drive, not protected.
std::vector<TRememberedDrive> LoadRememberedDrives(int count);

// Writes both values of every drive given, drive 0 first; an empty drive's image value is
// removed. False, with the message for the operator in `reason` as SaveSettings gives it, when
// the store refuses them.
[[nodiscard]] bool SaveRememberedDrives(const std::vector<TRememberedDrive>& drives,
                                        QString& reason);

// Whether the text is a path the drives may be given back: absolute, with no control
// characters (a NUL would cut the name short when the file is opened).
bool IsRememberablePath(const QString& text);

}  // namespace vorlane
