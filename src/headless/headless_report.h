// What vorlane-headless says of its drives, made without a process so that each rule is tested
// as it stands: the start line, the warnings at start and the counts at exit.
#pragma once

#include <string>
#include <vector>

#include "drive_mounts.h"
#include "drive_server.h"
#include "headless_options.h"
#include "line_owner.h"

namespace vorlane {

// Names the port, the speed and the drives, and how they are served: a port not open yet (being
// connected to, or waited for) says so and why, a write-protected drive and --sync change what
// the board's writes do, an image that came back from memory was not named in this start, and
// an image that is no whole number of tracks is not all served; the operator sees each from the
// first line. `emptied` names the drives the configuration fills but the page emptied, as
// remembered.
std::string StartLine(const TPortView& port, const THeadlessOptions& options,
                      const TDriveServer& server, const TDriveMounts& mounts,
                      const std::vector<int>& emptied = {});

// Where the port stands in a few words, for the service's status line (systemctl status):
// served, or what it waits for and why.
std::string ServiceStatus(const TPortView& port);

// A line per mounted drive, for a log: its image and size, and its write protection.
std::vector<std::string> DriveSizeLines(const TDriveServer& server, const TDriveMounts& mounts);

// What a start that serves may still not do as the operator likely wants: two drives holding
// one file, an empty image, no drive at all where nothing can fill one.
std::vector<std::string> StartWarnings(const THeadlessOptions& options, const TDriveServer& server,
                                       const TDriveMounts& mounts);

// At exit, on a log: what each drive holding an image did.
std::vector<std::string> FinalCounts(const TDriveServer& server, const TDriveMounts& mounts);

// At exit, once every image is closed: whether every track the board was told is written is on
// the disk, or which drives' the system failed to store (`failed`, as they failed).
std::string OnDiskLine(const std::vector<int>& failed);

}  // namespace vorlane
