// Whether what the board was told is written is on the device yet: the one thing to know before
// the power or the card is pulled. Read from the drive table and the drive server's flush
// schedule, and said in the same words by every front end.
#pragma once

#include <string>
#include <vector>

#include "drive_server.h"

namespace vorlane {

struct TDriveOnDisk {
  int Drive = 0;
  // Tracks the board was told are written that are not on the device yet.
  int Waiting = 0;
  // Why the device did not take tracks already acknowledged; said until the drive is emptied.
  std::string Failure;
};

struct TOnDisk {
  // The drives with tracks waiting or a failure, in drive order; none when all is on the device.
  std::vector<TDriveOnDisk> Drives;
  // Their waiting tracks together.
  int Waiting = 0;
  // How long until those are on the device at the latest, in whole seconds rounded up; 0 when
  // none wait.
  int DueSeconds = 0;

  bool AllWritten() const { return Drives.empty(); }
  bool AnyFailed() const;
};

// One drive's; nothing for a drive outside 0-15.
TOnDisk DriveOnDisk(const TDriveServer& server, int drive);
// Every drive's together.
TOnDisk AllOnDisk(const TDriveServer& server);

// In a few words, where there is no room: "all written", "1 track being written", "3 tracks
// being written", or "write failed" while some drive's tracks did not reach the device.
std::string OnDiskPhrase(const TOnDisk& state);
// In a sentence or more, where there is room (a tooltip, a title): how many wait and by when,
// which drives failed and what to do. `driveWord` is what the front end calls a drive ("Disk" in
// the window, "drive" on the page and in the log).
std::string OnDiskDetail(const TOnDisk& state, const std::string& driveWord);

}  // namespace vorlane
