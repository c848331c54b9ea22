#include "drive_server.h"

namespace vorlane {

TDriveServer::TDriveServer(IActivityDisplay& display, IServerEvents& events, TPortOpener opener,
                           TServerTiming timing, TPortNameRule staysWithDevice)
    : DriveTable(timing.Sync),
      Model(DriveTable, display),
      Cycle(DriveTable, Model, timing.BlockLimitMs, timing.Clock),
      Events(events),
      Opener(std::move(opener)),
      Timing(std::move(timing)),
      StaysWithDevice(std::move(staysWithDevice)) {
  Cycle.SetSyncEachWrite(Timing.SyncEachWrite);
  Cycle.SetImageGoneHandler([this](int drive) {
    if (!GoneSaid[drive]) {
      GoneSaid[drive] = true;
      Events.ImageGone(drive);
    }
  });
}

TDriveServer::~TDriveServer() {
  // The port goes before the images, on every way out; nobody is left to hear of it.
  Deferred.clear();
  DropLine();
  Retired.reset();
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
      GoneSaid[drive] = false;
      Model.Forget(drive);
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
    GoneSaid[drive] = false;
    Model.Forget(drive);
  }
}

void TDriveServer::Flush(int drive) {
  std::string reason;
  if (!DriveTable.Flush(drive, reason))
    Events.FlushFailed(drive, reason);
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

bool TDriveServer::OpenPort(const std::string& name, int bitsPerSecond, std::string& reason) {
  ClosePort();
  Retired.reset();
  Name = name;
  BitsPerSecond = bitsPerSecond;
  TPortFailure why;
  std::unique_ptr<ISerialLink> link = Opener ? Opener(name, bitsPerSecond, why) : nullptr;
  if (!link) {
    Failure = why;
    reason = why.Reason;
    return false;
  }
  Reopenable = true;
  Adopt(std::move(link));
  // Bytes that came before anyone listened are taken now.
  OnLineEvent();
  return true;
}

bool TDriveServer::OpenPortOrWait(const std::string& name, int bitsPerSecond) {
  // Why it did not open is kept in Failure and told through PortWaiting.
  std::string reason;
  if (OpenPort(name, bitsPerSecond, reason))
    return true;
  if (!Opener)
    return false;
  Reopenable = true;
  Retry = true;
  WasLost = false;
  NextRetry = Timing.Clock() + std::chrono::milliseconds(Timing.RetryIntervalMs);
  Events.PortWaiting(Name, Failure);
  RequestTicks();
  return false;
}

TPortState TDriveServer::PortState() const {
  if (Line)
    return TPortState::Open;
  if (Retry)
    return WasLost ? TPortState::Lost : TPortState::Waiting;
  return Failure.Reason.empty() ? TPortState::Closed : TPortState::Failed;
}

void TDriveServer::UseLink(std::unique_ptr<ISerialLink> link, const std::string& name) {
  ClosePort();
  Retired.reset();
  Name = name;
  Reopenable = false;
  Adopt(std::move(link));
  OnLineEvent();
}

void TDriveServer::ClosePort() {
  DropLine();
  Retry = false;
  WasLost = false;
  Failure = {};
}

void TDriveServer::Adopt(std::unique_ptr<ISerialLink> link) {
  Line = std::move(link);
  Failure = {};
  Cycle.SetLink(Line.get());
  Line->SetArrivalHandler([this] { OnLineEvent(); });
}

void TDriveServer::DropLine() {
  Cycle.SetLink(nullptr);
  if (Line) {
    Line->SetArrivalHandler({});
    Line->Close();
    Retired = std::move(Line);
  }
  // A write whose line is gone will never finish; what waited for it goes ahead.
  RunWhenIdle();
}

void TDriveServer::OnLineEvent() {
  // A link may announce bytes from inside a write of the engine's own (a port that reads while
  // it waits for its output to drain); the engine takes them when that write is over, as it
  // reads until the link has nothing more.
  if (!Line || InCycle)
    return;
  const auto watched = Watched(Loop, "the line's news");
  RunCycle(&TPollCycle::OnBytesArrived);
  RequestTicks();
}

void TDriveServer::Tick() {
  if (InCycle)
    return;
  const auto watched = Watched(Loop, "the tick");
  // A tick comes from the front end's timer, never from inside a line's notification.
  Retired.reset();
  if (Line)
    RunCycle(&TPollCycle::PollPort);
  else if (Retry && Timing.Clock() >= NextRetry)
    TryReopen();
  FlushWhenQuiet();
}

void TDriveServer::RunCycle(void (TPollCycle::*step)()) {
  StartOfBurst();
  InCycle = true;
  (Cycle.*step)();
  InCycle = false;
  // What the step did decides the rest: the flush schedule, a line that failed under it, and
  // the jobs that waited for a write it finished.
  NoteWrites();
  CheckLine();
  RunWhenIdle();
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
  const TTimePoint now = Timing.Clock();
  if (FlushLatest == TTimePoint{})
    FlushLatest = now + std::chrono::milliseconds(Timing.FlushIdleMs * Timing.FlushLatestFactor);
  FlushDue = std::min(now + std::chrono::milliseconds(Timing.FlushIdleMs), FlushLatest);
  WritesSeen = writes;
}

void TDriveServer::FlushWhenQuiet() {
  if (!DriveTable.AnyUnflushed())
    return;
  // A track write under way is not waited for once the burst's latest time has passed: at line
  // speed the next block is awaited nearly all the time during a copy, and waiting for a gap
  // would put what was already written off for as long as the copy goes on.
  const TTimePoint now = Timing.Clock();
  if (now < FlushDue || (WritePending() && now < FlushLatest))
    return;
  for (int drive = 0; drive < DriveCount; ++drive)
    Flush(drive);
}

bool TDriveServer::NeedsTick() const {
  return Retry || DriveTable.AnyUnflushed() || (Line && Cycle.NeedsTick());
}

void TDriveServer::CheckLine() {
  if (!Line || !Line->Lost())
    return;
  const std::string reason = Line->LostReason();
  DropLine();
  Retry = Reopenable && Opener && (!StaysWithDevice || StaysWithDevice(Name));
  WasLost = true;
  Failure = {TPortProblem::Other, reason.empty() ? "the port failed" : reason};
  NextRetry = Timing.Clock() + std::chrono::milliseconds(Timing.RetryIntervalMs);
  Events.PortLost(Name, reason, Retry);
}

void TDriveServer::TryReopen() {
  NextRetry = Timing.Clock() + std::chrono::milliseconds(Timing.RetryIntervalMs);
  TPortFailure why;
  std::unique_ptr<ISerialLink> link = Opener(Name, BitsPerSecond, why);
  if (!link) {
    NoteFailure(std::move(why));
    return;
  }
  Retry = false;
  WasLost = false;
  Adopt(std::move(link));
  Events.PortBack(Name);
  OnLineEvent();
}

void TDriveServer::NoteFailure(TPortFailure failure) {
  if (failure == Failure)
    return;
  Failure = std::move(failure);
  Events.PortWaiting(Name, Failure);
}

void TDriveServer::RequestTicks() {
  if (TickRequest && NeedsTick())
    TickRequest();
}

}  // namespace vorlane
