// A running server brought to its configuration file as it now reads (SIGHUP, systemctl
// reload): drives mounted, emptied or swapped, and a changed port or speed opened, while the
// drives that did not change go on untouched, with their counters. Each new image is opened
// first, with the one open a drive uses, so one that does not open leaves its drive serving what
// it served; a drive changes only once a track write under way has had its "WSTA", so the image
// gets the whole track or none of it.
#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "drive_mounts.h"
#include "drive_server.h"
#include "headless_log.h"
#include "headless_options.h"
#include "line_owner.h"
#include "mount_memory.h"

namespace vorlane {

// The port the options name, as the owner of the line is given it: the device's path (or the
// network line's name), in the system's encoding.
std::string PortName(const QString& port);

// The drives the options name, as choices.
TDriveChoices ChoicesOf(const THeadlessOptions& options);
// What each drive holds now, as choices.
TDriveChoices ChoicesOf(const TDriveMounts& mounts);

// Opens a drive's choice with the one open a drive uses: a path with TImageFile::Open, a library
// image through the library's own checked open. Null, with why in `reason`, when it cannot.
using TChoiceOpener =
    std::function<std::unique_ptr<TImageFile>(const TDriveChoice& choice, std::string& reason)>;

// Reads the options afresh (the command line again, and the file it names); false, with what is
// wrong in `reason`, on a bad file.
using TOptionsReader = std::function<bool(THeadlessOptions& options, QString& reason)>;

class TConfigReload {
 public:
  // `served` is what the server was started with; the port and its speed as they are now are
  // `line`'s, and what the drives hold is `mounts`'.
  TConfigReload(TDriveServer& server, TLineOwner& line, TDriveMounts& mounts, TMountMemory& memory,
                THeadlessLog& log, const THeadlessOptions& served, TChoiceOpener open,
                TOptionsReader read);

  // Reads the options and applies what changed, then says in one line what it did, what it
  // could not and what changes only at the next start: a file that cannot be read or holds a
  // bad line changes nothing. A reload asked for while one waits for a track write runs again
  // once that one is done.
  void Reload();

 private:
  struct TRun;
  void Finish(TRun& run);
  void ChangeDrive(const std::shared_ptr<TRun>& run, int drive, const TDriveChoice& now,
                   bool remembered);
  void ChangePort(const std::shared_ptr<TRun>& run, const THeadlessOptions& wanted);

  TDriveServer& Server;
  TLineOwner& Line;
  TDriveMounts& Mounts;
  TMountMemory& Memory;
  THeadlessLog& Log;
  const THeadlessOptions& Served;
  TChoiceOpener Open;
  TOptionsReader Read;
  bool Busy = false;
  bool Again = false;
};

// The options a reload does not apply, named: "web-password-file" and the like, for those that
// differ between `served` and `wanted`.
std::vector<std::string> ChangedAtNextStart(const THeadlessOptions& served,
                                            const THeadlessOptions& wanted);

}  // namespace vorlane
