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

#include "device_sync.h"
#include "drive_mounts.h"
#include "frame.h"

namespace vorlane {

// An image in a drive, or an empty drive (no path). A library image is known by its name in the
// library and opened through the library, never by its path, which is kept only to be shown.
struct TDriveChoice {
  std::string Path;
  std::optional<std::string> Library;
  bool WriteProtected = false;
  bool operator==(const TDriveChoice&) const = default;
};
using TDriveChoices = std::array<TDriveChoice, DriveCount>;

// Where the state file lives, one per configuration file: beside it, named after it
// (`headless.conf` keeps `headless.conf.state`), or in $STATE_DIRECTORY (its first folder) when
// systemd sets it, named after it and its folder (`headless.conf-1f2e3d4c.state`), so that two
// configurations never share one. Without a configuration file there is none: what the page
// changes then lasts until the server ends, and a later run given its drives serves those alone.
std::string StateFilePath(const std::string& configFile,
                          const std::function<const char*(const char*)>& environment);
// Where earlier versions kept it (`headless.state`, by the configuration's stem alone), so that
// an upgrade keeps what was remembered: it is taken over once, when there is no file of the new
// name yet.
std::string EarlierStateFilePath(const std::string& configFile,
                                 const std::function<const char*(const char*)>& environment);

class TMountMemory {
 public:
  // With no file nothing is remembered, and nothing is ever read or written. `earlier` is the
  // file an earlier version kept, taken over by the first Load if `file` is not there yet. Each
  // save goes to the device through `sync` before it takes the file's name.
  explicit TMountMemory(std::string file, std::string earlier = {}, TDeviceSync sync = SystemSync)
      : File(std::move(file)), Earlier(std::move(earlier)), Sync(std::move(sync)) {}
  const std::string& Path() const { return File; }
  bool Keeps() const { return !File.empty(); }

  // Reads the state file; none there means no change remembered. A damaged or unreadable file
  // is no reason not to serve: false, with `reason` saying what is wrong in one line, and
  // nothing remembered.
  bool Load(std::string& reason);

  // The drives to serve: `configured`, with each change remembered on top unless the
  // configuration of its drive differs from the one it was made over (it is then forgotten, and
  // the file saved; `reason` says why, should that fail). The configuration is kept as the one
  // later changes are made over.
  TDriveChoices Apply(const TDriveChoices& configured, std::string& reason);

  // A change made while serving: `drive` now holds `now` (an empty path for an emptied drive).
  // Saved at once; false, with why in `reason`, when the file could not be written.
  bool Remember(int drive, const TDriveChoice& now, std::string& reason);
  // What is worth remembering of a change: only the page's. The command line and the
  // configuration say their own again at the next start, and the window keeps its own settings.
  // False, with why in `reason`, when it was worth it and the file could not be written.
  bool Note(const TMountChange& change, std::string& reason);
  // Forgets the change to `drive`, which then holds what the configuration gives it.
  bool Forget(int drive, std::string& reason);
  // Forgets every change (--forget): the configuration is served as it stands.
  bool ForgetAll(std::string& reason);
  // Whether the drive's choice in the last Apply came from here.
  bool Remembered(int drive) const { return Changes[drive].has_value(); }

 private:
  struct TChange {
    TDriveChoice Configured;  // what the configuration said when the change was made
    TDriveChoice Now;
  };
  bool Save(std::string& reason) const;

  std::string File;
  std::string Earlier;
  TDeviceSync Sync;
  std::array<std::optional<TChange>, DriveCount> Changes;
  TDriveChoices Configured;
};

}  // namespace vorlane
