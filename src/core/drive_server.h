// The drive server, the one session every front end runs: the drive table, the line in use and
// the poll cycle on it, what happens when the line is lost and how it comes back. Front ends feed
// it three inputs, all on one thread: bytes arrived (the link's own notification), the tick, and
// the operator's actions; they show what it reports.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "activity.h"
#include "activity_model.h"
#include "clock.h"
#include "device_sync.h"
#include "drive_table.h"
#include "link.h"
#include "loop_watch.h"
#include "poll_cycle.h"
#include "port_failure.h"

namespace vorlane {

// What the drive server tells its front end.
class IServerEvents {
 public:
  virtual ~IServerEvents() = default;
  // The line failed while open (an adapter pulled out, a hang-up): the port is closed and, when
  // `reopening`, retried by its name about once a second. It is not when the line was not the
  // server's to open (a virtual port), or when its name may come to mean another device (a
  // pseudo-terminal's number, which the system gives to the next terminal made). Said once per
  // loss.
  virtual void PortLost(const std::string& name, const std::string& reason, bool reopening) = 0;
  // The lost or awaited port opened again and is served, at the same speed.
  virtual void PortBack(const std::string& name) = 0;
  // A port being retried (lost, or awaited since it was chosen) did not open, for another
  // reason than the last time it was tried: not there, held by another program, not this
  // user's. Said once per change, not once a second.
  virtual void PortWaiting(const std::string& name, const TPortFailure& failure) = 0;
  // A track write to this drive was refused (status 3) because its image file was deleted or
  // replaced while mounted. Said once per mounted image.
  virtual void ImageGone(int drive) = 0;
  // The system failed to put this drive's written tracks on the device: they may be lost at a
  // power cut although the board was told they were written.
  virtual void FlushFailed(int drive, const std::string& reason) = 0;
};

// Opens the named port at a speed; null, with why, when it cannot.
using TPortOpener = std::function<std::unique_ptr<ISerialLink>(
    const std::string& name, int bitsPerSecond, TPortFailure& failure)>;

// Where the port stands, as a front end shows it.
enum class TPortState {
  // None chosen, or closed by the front end.
  Closed,
  Open,
  // Lost while served, and tried again about once a second.
  Lost,
  // Not open since it was chosen, and tried about once a second until it opens.
  Waiting,
  // Not open and not tried again: the operator's choice failed, or a port lost for good.
  Failed,
};
// Whether a port's name still means the device the operator chose once that device has gone:
// a stable link (/dev/serial/by-id/...) or a real port's name does; a pseudo-terminal's number
// does not, as the system gives it to the next terminal made, maybe another program's.
using TPortNameRule = std::function<bool(const std::string& name)>;

struct TServerTiming {
  int BlockLimitMs = vorlane::BlockLimitMs;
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
  // Without a rule, every name the opener opened is opened again after a loss.
  TDriveServer(IActivityDisplay& display, IServerEvents& events, TPortOpener opener,
               TServerTiming timing = {}, TPortNameRule staysWithDevice = {});
  ~TDriveServer();
  TDriveServer(const TDriveServer&) = delete;
  TDriveServer& operator=(const TDriveServer&) = delete;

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

  // Closes the port in use, ending any retrying, and opens `name` at `bitsPerSecond`. On failure
  // no port is open, `reason` says why, and nothing is retried: the operator chose a
  // port that is not there. Whether or not the new one opens, a track write whose block was
  // still awaited on the old line is over, its image untouched (no "WSTA" could reach the board
  // that began it), and the changes and the close that waited for it run at once; so it is
  // with every way below of changing or closing the line.
  bool OpenPort(const std::string& name, int bitsPerSecond, std::string& reason);
  // As OpenPort, but a port that does not open now is tried again about once a second until it
  // does, as a lost one is: the saved port at start-up, which may be plugged in, or freed by
  // another program, after the start. PortWaiting tells why it is not open yet, PortBack when it
  // is. False while it waits.
  bool OpenPortOrWait(const std::string& name, int bitsPerSecond);
  // Serves a line the caller opened itself (a virtual port). Were it lost, it is not reopened.
  void UseLink(std::unique_ptr<ISerialLink> link, const std::string& name);
  // Closes the port in use and ends any retrying.
  void ClosePort();

  bool PortOpen() const { return Line != nullptr; }
  bool Retrying() const { return Retry; }
  TPortState PortState() const;
  // Why the port is not open: the last failure to open or reopen it, or the loss. Empty when
  // open or closed.
  const TPortFailure& PortFailure() const { return Failure; }
  int PortSpeed() const { return BitsPerSecond; }
  // The port served or retried; kept when it is lost.
  const std::string& PortName() const { return Name; }

  // Bytes may have arrived, or the line may have failed.
  void OnLineEvent();
  // The tick, every PollIntervalMs while NeedsTick() holds (more often does no harm).
  void Tick();
  // Whether the host has anything to do on a tick: the engine's silence rule or block limit, a
  // lost port to retry, or written tracks to put on the device once the line is quiet. When
  // false, it waits for bytes and the operator alone.
  bool NeedsTick() const;
  // Told of every exchange with the board, for a trace or a log.
  void SetExchangeHandler(TExchangeHandler handler) {
    Cycle.SetExchangeHandler(std::move(handler));
  }

  // Called whenever NeedsTick() may have become true, so a front end can start its tick timer.
  void SetTickRequest(std::function<void()> request) { TickRequest = std::move(request); }
  // Times the line's news and the tick, so that work that holds the thread too long is told.
  void SetLoopWatch(TLoopWatch* watch) { Loop = watch; }

 private:
  void Adopt(std::unique_ptr<ISerialLink> link);
  void DropLine();
  void CheckLine();
  void TryReopen();
  void NoteFailure(TPortFailure failure);
  void RunWhenIdle();
  void RequestTicks();
  // Runs one step of the poll cycle (its arrival handler or its tick) and what follows from it.
  void RunCycle(void (TPollCycle::*step)());
  void StartOfBurst();
  void NoteWrites();
  void FlushWhenQuiet();

  TDriveTable DriveTable;
  TActivityModel Model;
  TPollCycle Cycle;
  IServerEvents& Events;
  TPortOpener Opener;
  TServerTiming Timing;
  TPortNameRule StaysWithDevice;

  std::unique_ptr<ISerialLink> Line;
  std::string Name;
  int BitsPerSecond = 0;
  bool Reopenable = false;
  bool Retry = false;
  // The port served was lost; false while it is awaited from the start.
  bool WasLost = false;
  TPortFailure Failure;
  TTimePoint NextRetry{};
  TTimePoint FlushDue{};
  TTimePoint FlushLatest{};
  std::uint64_t WritesSeen = 0;
  // A line dropped from inside its own notification lives on here, closed, until it has
  // returned from it.
  std::unique_ptr<ISerialLink> Retired;
  std::array<bool, DriveCount> GoneSaid{};
  std::vector<std::function<void()>> Deferred;
  std::function<void()> TickRequest;
  // Inside a step of the poll cycle, where a link's write may hand back an arrival.
  bool InCycle = false;
  TLoopWatch* Loop = nullptr;
};

}  // namespace vorlane
