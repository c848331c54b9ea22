#include "drive_server.h"

namespace vorlane {

TDriveServer::TDriveServer(IActivityDisplay& display, IServerEvents& events, TPortOpener opener,
                           TServerTiming timing)
    : Cycle(Table, display, timing.BlockLimitMs, timing.Clock),
      Events(events),
      Opener(std::move(opener)),
      Timing(std::move(timing)) {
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
}

void TDriveServer::Unmount(int drive, std::function<void()> done) {
  WhenIdle([this, drive, done = std::move(done)] {
    Table.UnmountImage(drive);
    GoneSaid[drive] = false;
    if (done)
      done();
  });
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

bool TDriveServer::OpenPort(const std::string& name, int bitsPerSecond, std::string* reason) {
  ClosePort();
  Name = name;
  BitsPerSecond = bitsPerSecond;
  std::string why;
  std::unique_ptr<ISerialLink> link = Opener ? Opener(name, bitsPerSecond, why) : nullptr;
  if (!link) {
    if (reason)
      *reason = why;
    return false;
  }
  Reopenable = true;
  Adopt(std::move(link));
  // Bytes that came before anyone listened are taken now.
  LineReady();
  return true;
}

void TDriveServer::UseLink(std::unique_ptr<ISerialLink> link, const std::string& name) {
  ClosePort();
  Name = name;
  Reopenable = false;
  Adopt(std::move(link));
  LineReady();
}

void TDriveServer::ClosePort() {
  DropLine();
  Retry = false;
}

void TDriveServer::Adopt(std::unique_ptr<ISerialLink> link) {
  Line = std::move(link);
  Cycle.SetLink(Line.get());
  Line->SetArrivalHandler([this] { LineReady(); });
}

void TDriveServer::DropLine() {
  Cycle.SetLink(nullptr);
  Line.reset();
  // A write whose line is gone will never finish; what waited for it goes ahead.
  RunWhenIdle();
}

void TDriveServer::LineReady() {
  // A link may announce bytes from inside a write of the engine's own (a port that reads while
  // it waits for its output to drain); the engine takes them when that write is over, as it
  // reads until the link has nothing more.
  if (!Line || InEngine)
    return;
  InEngine = true;
  Cycle.ReadArrived();
  InEngine = false;
  // Every arrival puts the flush off: it waits for the line to be quiet.
  if (Table.AnyUnflushed())
    FlushDue = Timing.Clock() + std::chrono::milliseconds(Timing.FlushIdleMs);
  CheckLine();
  RunWhenIdle();
  RequestTicks();
}

void TDriveServer::Tick() {
  if (InEngine)
    return;
  if (Line) {
    InEngine = true;
    Cycle.PollPort();
    InEngine = false;
    CheckLine();
    RunWhenIdle();
  } else if (Retry && Timing.Clock() >= NextRetry) {
    TryReopen();
  }
  FlushWhenQuiet();
}

void TDriveServer::FlushWhenQuiet() {
  if (Table.AnyUnflushed() && !WritePending() && Timing.Clock() >= FlushDue)
    Table.FlushAll();
}

bool TDriveServer::NeedsTick() const {
  return Retry || Table.AnyUnflushed() || (Line && Cycle.NeedsTick());
}

void TDriveServer::CheckLine() {
  if (!Line || !Line->Lost())
    return;
  const std::string reason = Line->LostReason();
  DropLine();
  Retry = Reopenable && Opener;
  NextRetry = Timing.Clock() + std::chrono::milliseconds(Timing.RetryIntervalMs);
  Events.PortLost(Name, reason);
}

void TDriveServer::TryReopen() {
  NextRetry = Timing.Clock() + std::chrono::milliseconds(Timing.RetryIntervalMs);
  std::string ignored;
  std::unique_ptr<ISerialLink> link = Opener(Name, BitsPerSecond, ignored);
  if (!link)
    return;
  Retry = false;
  Adopt(std::move(link));
  Events.PortBack(Name);
  LineReady();
}

void TDriveServer::RequestTicks() {
  if (TickRequest && NeedsTick())
    TickRequest();
}

}  // namespace vorlane
