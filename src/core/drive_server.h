// The drive server, the one session every front end runs: the drive table, the poll cycle on the
// line it is given, the flush schedule of written tracks and the jobs that wait for a track write
// to end. Which line that is, and what happens when it is lost, is the line's owner's
// (TLineOwner). Front ends feed it three inputs, all on one thread: bytes arrived (the line's
// own notification, through its owner), the tick, and the operator's actions; they show what it
// reports.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "activity.h"
#include "activity_model.h"
#include "clock.h"
#include "device_sync.h"
#include "drive_table.h"
#include "link.h"
#include "poll_cycle.h"
#include "port_failure.h"

namespace vorlane {

// What the drive server and the owner of its line tell their front end.
class IServerEvents {
 public:
  virtual ~IServerEvents() = default;
  // The line failed while open (an adapter pulled out, a hang-up, a connection ended): the port
  // is closed and, when `reopening`, retried by its name about once a second. It is not when the
  // line was not the server's to open (a virtual port), or when its name may come to mean
  // another device (a pseudo-terminal's number, which the system gives to the next terminal
  // made). Said once per loss.
  virtual void PortLost(const std::string& name, const std::string& reason, bool reopening) = 0;
  // The port is served now, having not been at once: back after a loss, open after it was
  // awaited, or connected after its connection took its time. At the speed chosen.
  virtual void PortBack(const std::string& name) = 0;
  // A port being retried (lost, or awaited since it was chosen) did not open, for another
  // reason than the last time it was tried: not there, held by another program, not this
  // user's. Said once per change, not once a second.
  virtual void PortWaiting(const std::string& name, const TPortFailure& failure) = 0;
  // A port chosen to be tried once (the operator's pick) did not open, at once or, for a line
  // that reaches its far end later, before it was ever open; or a port chosen to be waited for
  // can never open as named. It is not tried again.
  virtual void PortFailed(const std::string& name, const TPortFailure& failure) = 0;
  // A track write to this drive was refused (status 3) because its image file was deleted or
  // replaced while mounted. Said once per mounted image.
  virtual void ImageGone(int drive) = 0;
  // The system failed to put this drive's written tracks on the device: they may be lost at a
  // power cut although the board was told they were written.
  virtual void FlushFailed(int drive, const std::string& reason) = 0;
};

struct TServerTiming {
  int BlockLimitMs = vorlane::BlockLimitMs;
  // How often the line's owner tries a lost or awaited port again.
  int RetryIntervalMs = 1000;
  // Written tracks go to the device once no track has been written for this long: a burst of
  // writes costs no flush per track, and a power cut loses at most about this much. A burst that
  // goes on is flushed at the latest this many times over after its first unflushed write.
  int FlushIdleMs = 1000;
  int FlushLatestFactor = 3;
  // Each track to the device before its "WSTA" instead.
  bool SyncEachWrite = false;
  TClock Clock = SteadyNow;
  // What puts the images' written tracks on the device, at both of those times and before an
  // image is closed.
  TDeviceSync Sync = SystemSync;
};

class TDriveServer {
 public:
  TDriveServer(IActivityDisplay& display, IServerEvents& events, TServerTiming timing = {});
  ~TDriveServer();
  TDriveServer(const TDriveServer&) = delete;
  TDriveServer& operator=(const TDriveServer&) = delete;

  const TServerTiming& Timing() const { return Times; }

  // The table is read here; images go in and out through Mount and Replace alone (and, for the
  // front ends, through TDriveMounts, which owns what each drive holds).
  const TDriveTable& Table() const { return DriveTable; }
  const TPollCycle& PollCycle() const { return Cycle; }
  // What the board last did with each drive, as every front end shows it; the display the
  // server was given hears of each report after this has it.
  const TActivityModel& Activity() const { return Model; }

  // Opens an image into an empty drive as TDriveTable::MountImage does: false, with the system's
  // reason in `reason`, when the file cannot be opened, the drive then left empty; Table().MaxTrack
  // gives the gauge maximum. A track write refused because the file was replaced is told of again
  // for the new image. Throws std::logic_error for a drive outside 0-15 or one already mounted.
  bool Mount(int drive, const std::string& path, std::string& reason,
             TImageAccess access = TImageAccess::ReadWrite);
  // The same for an image the caller opened (TImageFile::Open or Adopt, with the same access);
  // returns its gauge maximum.
  int Mount(int drive, std::unique_ptr<TImageFile> image, TImageAccess access);
  // Runs `done` now or, while a track write awaits its block, once its "WSTA" has gone out.
  void WhenIdle(std::function<void()> done);
  // For a change of what the drive holds: once no track write awaits its block, the drive's
  // image (if any) has its writes put on the device and is closed, and `mount` runs on the
  // emptied drive. Changes asked for one after the other run in that order.
  void Replace(int drive, std::function<void()> mount);
  // For closing: from now on every new "WRIT" is refused (status 1), so no write starts that the
  // close would have to wait for; `done` runs once a write under way has had its "WSTA".
  void Stop(std::function<void()> done);
  // Puts every image's writes on the device and closes them all, telling of any flush that
  // failed.
  void CloseAllImages();
  bool WritePending() const { return Cycle.BlockDrive() >= 0; }
  // Puts the drive's written tracks on the device now (a copy of its image is about to be
  // handed out), telling of a flush that failed. An image with nothing written costs nothing.
  void Flush(int drive);
  // Why the device did not take the drive's written tracks, once it failed to: the board was
  // told they are written, and they may be lost. Kept until the drive is emptied; empty while
  // every flush of its image has succeeded.
  const std::string& FlushFailure(int drive) const { return FlushFailures.at(drive); }
  // When the tracks written and not yet on the device (Table().UnflushedTracks) are there at the
  // latest, by the flush schedule; a tick late at most. Only meaningful while some wait.
  TTimePoint FlushBy() const { return FlushLatest; }
  // The time as the server's clock, and so its flush schedule, has it.
  TTimePoint Now() const { return Times.Clock(); }
  // Called whenever what waits for the device changes: tracks written, put on the device or
  // failing to be, a drive emptied.
  void SetOnDiskHandler(std::function<void()> handler) { OnDiskChanged = std::move(handler); }

  // The line to serve, kept by its owner, or none. Whatever the change, a track write whose
  // block was still awaited on the old line is over, its image untouched (no "WSTA" could reach
  // the board that began it), and the changes and the close that waited for it run at once; on a
  // line that `start` says may bring the rest of that block, every byte is thrown away until the
  // line has been quiet for a tick. Bytes that came before anyone listened are taken now.
  void Serve(ISerialLink* line, TLineStart start);
  // For the line's owner as it goes: nothing is served any more, and what waited for a track
  // write is dropped, as nobody is left to hear of it.
  void LetGo();
  ISerialLink* Served() const { return Line; }

  // Bytes may have arrived on the line served.
  void OnLineEvent();
  // The tick, every PollIntervalMs while NeedsTick() holds, and at NextDeadline() (more often
  // does no harm).
  void Tick();
  // Whether the engine needs the tick now: its silence rule, a block being gathered, a discard.
  // When false and there is no deadline, it waits for bytes and the operator alone.
  bool NeedsTick() const;
  // When a tick is due although the engine needs none: the written tracks' flush. None while
  // nothing waits for the device.
  std::optional<TTimePoint> NextDeadline() const;
  // Inside a step of the poll cycle, where a line's write may hand back an arrival: the line's
  // owner leaves the line as it is until the step is over.
  bool InStep() const { return InCycle; }
  // Told of every exchange with the board, for a trace or a log.
  void SetExchangeHandler(TExchangeHandler handler) {
    Cycle.SetExchangeHandler(std::move(handler));
  }

  // Called whenever NeedsTick() or NextDeadline() may have changed, so that a front end can set
  // its timers.
  void SetTickRequest(std::function<void()> request) { TickRequest = std::move(request); }
  // Called at the end of every step of the poll cycle on the line served (its arrival handler,
  // its tick): the line may have failed under it.
  void SetStepHandler(std::function<void()> handler) { StepDone = std::move(handler); }

 private:
  void RunWhenIdle();
  void RequestTicks();
  // Runs one step of the poll cycle (its arrival handler or its tick) and what follows from it.
  void RunCycle(void (TPollCycle::*step)());
  void StartOfBurst();
  void NoteWrites();
  void FlushWhenQuiet();
  // What a drive forgets when its image leaves it: its track, its counts, its news.
  void Emptied(int drive);
  void NoteOnDisk();

  TDriveTable DriveTable;
  TActivityModel Model;
  TPollCycle Cycle;
  IServerEvents& Events;
  TServerTiming Times;

  ISerialLink* Line = nullptr;
  TTimePoint FlushDue{};
  TTimePoint FlushLatest{};
  std::uint64_t WritesSeen = 0;
  std::array<bool, DriveCount> GoneSaid{};
  std::array<std::string, DriveCount> FlushFailures{};
  std::function<void()> OnDiskChanged;
  std::vector<std::function<void()>> Deferred;
  std::function<void()> TickRequest;
  std::function<void()> StepDone;
  // Inside a step of the poll cycle, where a link's write may hand back an arrival.
  bool InCycle = false;
};

}  // namespace vorlane
