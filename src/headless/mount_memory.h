// What the drives hold, remembered across restarts: the changes made while serving (a drive
// mounted, emptied or swapped at run time) kept in a state file, put on top of the
// configuration at the next start so that a reboot keeps the disks.
//
// Each change is kept with what the configuration said for that drive when it was made. Should
// the configuration of that drive be edited since, the edit is the operator's later word and
// wins: the change is dropped. Drives the edit leaves alone keep their changes.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "frame.h"

namespace vorlane {

// An image in a drive, or an empty drive (no path).
struct TDriveChoice {
  std::string Path;
  bool WriteProtected = false;
  bool operator==(const TDriveChoice&) const = default;
};
using TDriveChoices = std::array<TDriveChoice, DriveCount>;

// Where the state file lives, named after the configuration file (`headless.conf` keeps
// `headless.state`; without one, `headless.state`): in $STATE_DIRECTORY (its first folder) when
// systemd sets it, else beside the configuration, else in $XDG_STATE_HOME/vorlane or
// ~/.local/state/vorlane. Empty when none of these is known.
std::string StateFilePath(const std::string& configFile,
                          const std::function<const char*(const char*)>& environment);

class TMountMemory {
 public:
  explicit TMountMemory(std::string file) : File(std::move(file)) {}
  const std::string& Path() const { return File; }

  // Reads the state file; none there means no change remembered. A damaged or unreadable file
  // is no reason not to serve: false, with `message` saying what is wrong in one line, and
  // nothing remembered.
  bool Load(std::string& message);

  // The drives to serve: `configured`, with each change remembered on top unless the
  // configuration of its drive differs from the one it was made over (it is then forgotten, and
  // the file saved; `error` says why, should that fail). The configuration is kept as the one
  // later changes are made over.
  TDriveChoices Apply(const TDriveChoices& configured, std::string& error);

  // A change made while serving: `drive` now holds `now` (an empty path for an emptied drive).
  // Saved at once; false, with the reason in `error`, when the file could not be written.
  bool Remember(int drive, const TDriveChoice& now, std::string& error);
  // The same as an image mounted, or the drive emptied, for a caller with no TDriveChoice.
  bool Remember(int drive, const std::string& path, bool writeProtected, std::string& error) {
    return Remember(drive, TDriveChoice{path, writeProtected}, error);
  }
  bool RememberEmpty(int drive, std::string& error) {
    return Remember(drive, TDriveChoice{}, error);
  }
  // Forgets the change to `drive`, which then holds what the configuration gives it.
  bool Forget(int drive, std::string& error);

  // The change remembered for `drive`, if any.
  std::optional<TDriveChoice> Change(int drive) const;

 private:
  struct TChange {
    TDriveChoice Configured;  // what the configuration said when the change was made
    TDriveChoice Now;
  };
  bool Save(std::string& error) const;

  std::string File;
  std::array<std::optional<TChange>, DriveCount> Changes;
  TDriveChoices Configured;
};

}  // namespace vorlane
