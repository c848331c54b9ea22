#include "drive_server.h"

#include <algorithm>

namespace vorlane {

TDriveServer::TDriveServer(IActivityDisplay& display, IServerEvents& events, TServerTiming timing)
    : DriveTable(timing.Sync),
      Model(DriveTable, display),
      Cycle(DriveTable, Model, timing.BlockLimitMs, timing.Clock),
      Events(events),
      Times(std::move(timing)) {
  Cycle.SetSyncEachWrite(Times.SyncEachWrite);
  Cycle.SetImageGoneHandler([this](int drive) {
    if (!GoneSaid[drive]) {
      GoneSaid[drive] = true;
      Events.ImageGone(drive);
    }
  });
}

TDriveServer::~TDriveServer() {
  // Nobody is left to hear of what waited.
  LetGo();
}

bool TDriveServer::Mount(int drive, const std::string& path, std::string& reason,
                         TImageAccess access) {
  if (!DriveTable.MountImage(drive, path, reason, access))
    return false;
  GoneSaid[drive] = false;
  return true;
}

int TDriveServer::Mount(int drive, std::unique_ptr<TImageFile> image, TImageAccess access) {
  const int maxTrack = DriveTable.MountImage(drive, std::move(image), access);
  GoneSaid[drive] = false;
  return maxTrack;
}

void TDriveServer::Replace(int drive, std::function<void()> mount) {
  WhenIdle([this, drive, mount = std::move(mount)] {
    if (DriveTable.IsMounted(drive)) {
      Flush(drive);
      DriveTable.UnmountImage(drive);
      Emptied(drive);
    }
    if (mount)
      mount();
  });
}

void TDriveServer::Stop(std::function<void()> done) {
  Cycle.SetRefuseWrites(true);
  WhenIdle(std::move(done));
}

void TDriveServer::CloseAllImages() {
  for (int drive = 0; drive < DriveCount; ++drive) {
    Flush(drive);
    DriveTable.UnmountImage(drive);
    Emptied(drive);
  }
}

void TDriveServer::Emptied(int drive) {
  GoneSaid[drive] = false;
  Model.Forget(drive);
  Cycle.ResetCounters(drive);
  FlushFailures[drive].clear();
  NoteOnDisk();
}

void TDriveServer::Flush(int drive) {
  if (DriveTable.UnflushedTracks(drive) == 0)
    return;
  std::string reason;
  if (!DriveTable.Flush(drive, reason)) {
    FlushFailures[drive] = reason.empty() ? "the device reported a failure" : reason;
    Events.FlushFailed(drive, reason);
  }
  NoteOnDisk();
}

void TDriveServer::NoteOnDisk() {
  if (OnDiskChanged)
    OnDiskChanged();
}

void TDriveServer::WhenIdle(std::function<void()> done) {
  Deferred.push_back(std::move(done));
  RunWhenIdle();
}

void TDriveServer::RunWhenIdle() {
  // Each job may ask for more (closing after an unload); they run in the order asked.
  while (!WritePending() && !Deferred.empty()) {
    std::function<void()> job = std::move(Deferred.front());
    Deferred.erase(Deferred.begin());
    if (job)
      job();
  }
}

void TDriveServer::Serve(ISerialLink* line, TLineStart start) {
  Line = line;
  Cycle.SetLink(Line, start);
  // A write whose line is gone will never finish; what waited for it goes ahead.
  RunWhenIdle();
  if (Line)
    OnLineEvent();
  RequestTicks();
}

void TDriveServer::LetGo() {
  Deferred.clear();
  Line = nullptr;
  Cycle.SetLink(nullptr);
}

void TDriveServer::OnLineEvent() {
  // A link may announce bytes from inside a write of the engine's own (a port that reads while
  // it waits for its output to drain); the engine takes them when that write is over, as it
  // reads until the link has nothing more.
  if (!Line || InCycle)
    return;
  RunCycle(&TPollCycle::OnBytesArrived);
  RequestTicks();
}

void TDriveServer::Tick() {
  if (InCycle)
    return;
  if (Line)
    RunCycle(&TPollCycle::PollPort);
  FlushWhenQuiet();
  RequestTicks();
}

void TDriveServer::RunCycle(void (TPollCycle::*step)()) {
  StartOfBurst();
  InCycle = true;
  (Cycle.*step)();
  InCycle = false;
  // What the step did decides the rest: the flush schedule, the jobs that waited for a write it
  // finished, and what the line's owner makes of a line that failed under it.
  NoteWrites();
  RunWhenIdle();
  if (StepDone)
    StepDone();
}

void TDriveServer::StartOfBurst() {
  // With nothing waiting for the device, the next write begins a burst of its own.
  if (!DriveTable.AnyUnflushed())
    FlushLatest = TTimePoint{};
}

void TDriveServer::NoteWrites() {
  // Each track written puts the flush off, but not past the latest time of the burst.
  const std::uint64_t writes = DriveTable.TracksWritten();
  if (writes == WritesSeen)
    return;
  const TTimePoint now = Times.Clock();
  if (FlushLatest == TTimePoint{})
    FlushLatest = now + std::chrono::milliseconds(Times.FlushIdleMs * Times.FlushLatestFactor);
  FlushDue = std::min(now + std::chrono::milliseconds(Times.FlushIdleMs), FlushLatest);
  WritesSeen = writes;
  NoteOnDisk();
}

void TDriveServer::FlushWhenQuiet() {
  if (!DriveTable.AnyUnflushed())
    return;
  // A track write under way is not waited for once the burst's latest time has passed: at line
  // speed the next block is awaited nearly all the time during a copy, and waiting for a gap
  // would put what was already written off for as long as the copy goes on.
  const TTimePoint now = Times.Clock();
  if (now < FlushDue || (WritePending() && now < FlushLatest))
    return;
  for (int drive = 0; drive < DriveCount; ++drive)
    Flush(drive);
}

bool TDriveServer::NeedsTick() const {
  return Line && Cycle.NeedsTick();
}

std::optional<TTimePoint> TDriveServer::NextDeadline() const {
  // While a block is awaited the engine ticks anyway, and the tick looks at the burst's latest
  // time too.
  if (!DriveTable.AnyUnflushed())
    return std::nullopt;
  return FlushDue;
}

void TDriveServer::RequestTicks() {
  if (TickRequest)
    TickRequest();
}

}  // namespace vorlane
