/*
 * Gathers, for one drive or for all, the tracks still waiting and any flush failure, then puts the
 * result into words. Add runs for each drive first and SetDue last, since the due time depends on
 * the summed count. The two text functions read just the finished TOnDisk, so a phrase and a
 * detail made from one snapshot agree.
 */
#include "on_disk.h"

#include <chrono>

namespace vorlane {

namespace {

TDriveOnDisk Entry(const TDriveServer& server, int drive) {
  return {drive, server.Table().UnflushedTracks(drive), server.FlushFailure(drive)};
}

void Add(TOnDisk& state, const TDriveServer& server, int drive) {
  TDriveOnDisk entry = Entry(server, drive);
  // Leaving out drives with nothing to tell is what lets AllWritten() test for an empty list.
  if (entry.Waiting == 0 && entry.Failure.empty())
    return;
  state.Waiting += entry.Waiting;
  state.Drives.push_back(std::move(entry));
}

void SetDue(TOnDisk& state, const TDriveServer& server) {
  if (state.Waiting == 0)
    return;
  // A flush past its time runs at the next tick: still "within a second".
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(server.FlushBy() - server.Now())
          .count();
  // Rounded up: 1 ms to 1000 ms left gives 1, 1001 ms gives 2. Plain division would turn 400 ms
  // into 0, which means that none wait.
  state.DueSeconds = left <= 0 ? 1 : static_cast<int>((left + 999) / 1000);
}

std::string Tracks(int count) {
  return std::to_string(count) + (count == 1 ? " track" : " tracks");
}

}  // namespace

bool TOnDisk::AnyFailed() const {
  for (const TDriveOnDisk& drive : Drives)
    if (!drive.Failure.empty())
      return true;
  return false;
}

TOnDisk DriveOnDisk(const TDriveServer& server, int drive) {
  TOnDisk state;
  if (drive < 0 || drive >= DriveCount)
    return state;
  Add(state, server, drive);
  SetDue(state, server);
  return state;
}

TOnDisk AllOnDisk(const TDriveServer& server) {
  TOnDisk state;
  for (int drive = 0; drive < DriveCount; ++drive)
    Add(state, server, drive);
  SetDue(state, server);
  return state;
}

std::string OnDiskPhrase(const TOnDisk& state) {
  // A failure outranks waiting tracks: with one drive failed and three tracks waiting, the count
  // is not shown.
  if (state.AnyFailed())
    return "write failed";
  if (state.Waiting > 0)
    return Tracks(state.Waiting) + " being written";
  return "all written";
}

std::string OnDiskDetail(const TOnDisk& state, const std::string& driveWord) {
  if (state.AllWritten())
    return "Every track the board was told is written is on the disk.";
  std::string text;
  auto sentence = [&text](const std::string& more) { text += (text.empty() ? "" : " ") + more; };
  // Points into state.Drives, so the list must not outlive or see changes to it.
  std::vector<const TDriveOnDisk*> waiting;
  for (const TDriveOnDisk& drive : state.Drives)
    if (drive.Waiting > 0)
      waiting.push_back(&drive);
  if (!waiting.empty()) {
    std::string which;
    // Counts are given per drive only when several wait: "drive 2" alone, but "drive 0: 2, drive
    // 3: 1".
    for (const TDriveOnDisk* drive : waiting)
      which += (which.empty() ? "" : ", ") + driveWord + " " + std::to_string(drive->Drive) +
               (waiting.size() > 1 ? ": " + std::to_string(drive->Waiting) : "");
    const bool one = state.Waiting == 1;
    sentence(Tracks(state.Waiting) + " the board was told " + (one ? "is" : "are") + " written " +
             (one ? "is" : "are") + " not on the disk yet (" + which +
             "): " + (one ? "it" : "they") + " will be within " + std::to_string(state.DueSeconds) +
             " s. Wait for \"all written\" before pulling the power or the card.");
  }
  // A drive that both waits and failed appears in both sentences.
  for (const TDriveOnDisk& drive : state.Drives)
    if (!drive.Failure.empty())
      sentence(driveWord + " " + std::to_string(drive.Drive) +
               ": tracks the board was told are written may not be on the disk (" + drive.Failure +
               "). Unload the image, check the disk and copy what matters.");
  return text;
}

}  // namespace vorlane
