// A running server brought to its configuration file as it now reads (SIGHUP, systemctl
// reload): drives mounted, emptied or swapped, and a changed port or speed opened, while the
// drives that did not change go on untouched, with their counters. A drive changes only once a
// track write under way has had its "WSTA", so the image gets the whole track or none of it.
#pragma once

#include <QString>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "drive_server.h"
#include "headless_log.h"
#include "headless_options.h"
#include "mount_memory.h"

namespace vorlane {

TDriveChoices ChoicesOf(const THeadlessOptions& options);
// Sets the drives and their write protection in `options` to `choices`.
void SetChoices(THeadlessOptions& options, const TDriveChoices& choices);

// The drives to start with: `configured` with the changes remembered in `memory` on top. A
// damaged state file, or a remembered image that no longer opens, is said in `news` and leaves
// the configuration's choice.
TDriveChoices StartingChoices(TMountMemory& memory, const TDriveChoices& configured,
                              std::vector<std::string>& news);

// Reads the options afresh (the command line again, and the file it names); false with the
// message on a bad file.
using TOptionsReader = std::function<bool(THeadlessOptions& options, QString& message)>;

// Whether a drive changed, and the words for what happened ("drive 3 = PATH (was OTHER)").
using TChangeDone = std::function<void(bool changed, const std::string& said)>;

class TConfigReload {
 public:
  // `served` and `paths` are what the rest of the program shows and logs; they follow each change.
  TConfigReload(TDriveServer& server, TMountMemory& memory, THeadlessLog& log,
                THeadlessOptions& served, std::array<std::string, DriveCount>& paths,
                TOptionsReader read);

  // Reads the options and applies what changed, then says in one line what it did, or why it
  // could not: a file that cannot be read or holds a bad line changes nothing. A reload asked for
  // while one waits for a track write runs again once that one is done.
  void Reload();

  // A change made while serving (the web side's mount, unmount or swap; an empty path empties
  // the drive): made as a reload makes one, once a track write under way has had its "WSTA",
  // and remembered for the next start. An image that does not open leaves the drive as it was.
  // `done` runs once the drive has changed or could not.
  void ChangeNow(int drive, const TDriveChoice& now, TChangeDone done);

 private:
  struct TRun;
  void Finish(TRun& run);
  void ChangeDrive(const std::shared_ptr<TRun>& run, int drive, const TDriveChoice& now);
  void ChangePort(const std::shared_ptr<TRun>& run, const THeadlessOptions& wanted);
  // Takes the drive's image out once a write under way has its answer, and puts `now` in.
  void Swap(int drive, const TDriveChoice& now, TChangeDone after);

  TDriveServer& Server;
  TMountMemory& Memory;
  THeadlessLog& Log;
  THeadlessOptions& Served;
  std::array<std::string, DriveCount>& Paths;
  TOptionsReader Read;
  bool Busy = false;
  bool Again = false;
};

}  // namespace vorlane
