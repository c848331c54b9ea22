/*
 * Turns the state of the port and the drives into finished sentences and hands them back as
 * strings without a line end; nothing here prints or changes what it is given. The mounts decide
 * whether a drive is spoken of, and the same drive number then finds its size in the server's
 * table or its counters in the poll cycle. The order of calls matters to the caller: the start
 * texts need the drives mounted and the port asked for, and the counts must be taken before the
 * images are closed, since a drive that holds nothing is skipped. The line about the disk needs
 * only the list of failed drives, so it can come after the closing.
 */
#include "headless_report.h"

#include "image_size_note.h"
#include "start_advice.h"

namespace vorlane {

std::string StartLine(const TPortView& port, const THeadlessOptions& options,
                      const TDriveServer& server, const TDriveMounts& mounts,
                      const std::vector<int>& emptied) {
  std::string line = "vorlane-headless: serving " + port.Name + " at " +
                     std::to_string(port.BitsPerSecond) + " bps";
  // Only a port that is not serving yet adds words here; the other states leave the name and speed
  // as they stand.
  switch (port.State) {
    case TPortState::Connecting:
      line += " (connecting)";
      break;
    case TPortState::Waiting:
    case TPortState::Lost:
      line += " (not open yet, waiting for it: " + WhyNotOpen(port) + ")";
      break;
    case TPortState::Open:
    case TPortState::Closed:
    case TPortState::Failed:
      break;
  }
  // Gathered apart from the line so that an empty string can stand for no drive at all. Emptied
  // drives are added later and do not count as mounted: with only drive 1 emptied the line reads
  // ", no drives mounted, drive 1 empty (...)".
  std::string drives;
  for (int drive = 0; drive < DriveCount; ++drive) {
    const std::optional<TMountedImage>& held = mounts.Holding(drive);
    if (!held)
      continue;
    const std::optional<std::string> note = ImageSizeNote(server.Table().ImageSize(drive));
    drives += ", drive " + std::to_string(drive) + " = " + held->Shown +
              (held->WriteProtected ? " (write-protected)" : "") + OriginNote(held->Origin) +
              (note ? " (" + *note + ")" : "");
  }
  line += drives.empty() ? ", no drives mounted" : drives;
  // A drive the configuration names that serves nothing must not look like a mistake.
  for (int drive : emptied)
    line += ", drive " + std::to_string(drive) +
            " empty (remembered from the page; --forget serves the configuration)";
  if (options.Sync)
    line += "; --sync: each track written is on the disk before the board is told";
  return line;
}

std::string ServiceStatus(const TPortView& port) {
  const std::string speed = " at " + std::to_string(port.BitsPerSecond) + " bps";
  // The system's own words where there are some: "no USB serial adapter is plugged in" says
  // more than "not found".
  const std::string why = port.Failure.Reason.empty() ? WhyNotOpen(port) : port.Failure.Reason;
  // Closed leaves the switch for the return below it, which names no port or speed.
  switch (port.State) {
    case TPortState::Open:
      return "serving " + port.Name + speed;
    case TPortState::Connecting:
      return "connecting to " + port.Name + speed + ": " + why;
    case TPortState::Waiting:
      return "waiting for the port " + port.Name + ": " + why;
    case TPortState::Lost:
      return "lost the port " + port.Name + ", waiting for it to come back: " + why;
    case TPortState::Failed:
      return "the port " + port.Name + " cannot be had: " + why;
    case TPortState::Closed:
      break;
  }
  return "no port open";
}

std::vector<std::string> DriveSizeLines(const TDriveServer& server, const TDriveMounts& mounts) {
  std::vector<std::string> lines;
  for (int drive = 0; drive < DriveCount; ++drive) {
    const std::optional<TMountedImage>& held = mounts.Holding(drive);
    if (!held)
      continue;
    // A negative size means it is not known and must not be printed as a number; zero is a real
    // size and prints as "0 bytes".
    const std::int64_t size = server.Table().ImageSize(drive);
    lines.push_back("vorlane-headless: drive " + std::to_string(drive) + " = " + held->Shown +
                    ", " +
                    (size < 0 ? std::string("size unknown") : std::to_string(size) + " bytes") +
                    (held->WriteProtected ? ", write-protected" : ""));
  }
  return lines;
}

std::vector<std::string> StartWarnings(const THeadlessOptions& options, const TDriveServer& server,
                                       const TDriveMounts& mounts) {
  std::vector<std::string> warnings;
  // Two drives may share one file, but a write through one then changes what the other reads;
  // that is seldom meant, so it is said.
  for (int a = 0; a < DriveCount; ++a) {
    // Starting at a + 1 compares each pair once and no drive with itself; three drives on one file
    // still give three warnings. Two ids that are both the default TFileId are not taken for the
    // same file.
    for (int b = a + 1; b < DriveCount; ++b) {
      const auto& first = mounts.Holding(a);
      const auto& second = mounts.Holding(b);
      if (first && second && first->Id == second->Id && !(first->Id == TFileId{}))
        warnings.push_back("vorlane-headless: warning: drives " + std::to_string(a) + " and " +
                           std::to_string(b) + " hold the same file " + second->Shown +
                           "; a write through one changes what the other reads");
    }
  }
  bool any = false;
  for (int drive = 0; drive < DriveCount; ++drive) {
    const std::optional<TMountedImage>& held = mounts.Holding(drive);
    if (!held)
      continue;
    // Set before the size is looked at, so an empty image counts as a mounted drive and brings its
    // own warning, not the one about having no drives. A size that is unknown (negative) brings
    // neither.
    any = true;
    if (server.Table().ImageSize(drive) == 0)
      warnings.push_back(EmptyImageWarning(drive, held->Shown));
  }
  // With the web page the drives are filled from there; without it nothing ever fills them.
  if (!any && !options.Web.Web)
    warnings.push_back(NoDrivesWarning());
  return warnings;
}

std::vector<std::string> FinalCounts(const TDriveServer& server, const TDriveMounts& mounts) {
  std::vector<std::string> lines;
  for (int drive = 0; drive < DriveCount; ++drive) {
    if (!mounts.Holding(drive))
      continue;
    // Counters are found by drive number, and only for drives that hold an image at this moment;
    // one emptied earlier gets no line, whatever it did before.
    const TDriveCounters& counts = server.PollCycle().Counters(drive);
    lines.push_back("vorlane-headless: drive " + std::to_string(drive) + ": " +
                    std::to_string(counts.Reads) + " reads, " + std::to_string(counts.Writes) +
                    " writes, " + std::to_string(counts.Errors) + " errors");
  }
  return lines;
}

std::string OnDiskLine(const std::vector<int>& failed) {
  if (failed.empty())
    return "vorlane-headless: all writes on the disk";
  std::string drives;
  // The separator goes before each number and depends on its place: none before the first, " and "
  // before the last, a comma between. So {2} gives "2", {0, 2} gives "0 and 2", and {0, 2, 3}
  // gives "0, 2 and 3". The order is that of the list, not sorted.
  for (std::size_t i = 0; i < failed.size(); ++i)
    drives += (i == 0 ? "" : i + 1 == failed.size() ? " and " : ", ") + std::to_string(failed[i]);
  return "vorlane-headless: not all writes are on the disk: the system failed to store tracks "
         "written to drive" +
         std::string(failed.size() == 1 ? " " : "s ") + drives +
         " (said above); copy what matters from those images and check the disk";
}

}  // namespace vorlane
