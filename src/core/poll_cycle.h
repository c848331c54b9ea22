// The server's engine: gathers command frames as the line delivers them and answers them from the
// drives at once. Time moves only through the tick (PollPort) and the clock it is given.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "activity.h"
#include "clock.h"
#include "drive_table.h"
#include "exchange.h"
#include "frame.h"
#include "link.h"

namespace vorlane {

// The tick. A frame whose bytes stop for a whole tick is dropped, so that a lost byte cannot shift
// every later frame: the board sends each frame in one burst, well inside one tick.
inline constexpr int PollIntervalMs = 10;

// What the server did for one drive's image since it was mounted; front ends without lamps show
// these.
struct TDriveCounters {
  std::uint64_t Reads = 0;   // "READ" answered with a block
  std::uint64_t Writes = 0;  // "WRIT" that ended in wsOK
  std::uint64_t Errors = 0;  // refused reads and writes, bad blocks, short writes
};

// Whether a line just served may bring bytes of an exchange begun before it was: a device opened
// again or another one chosen, or a connection made again to a serial server, which kept what
// the board sent meanwhile, may deliver the rest of a track write's block that the change cut; a
// line its maker has just made for the server alone (a virtual port nobody has opened yet)
// cannot.
enum class TLineStart { MayHoldRest, Fresh };

class TPollCycle {
 public:
  TPollCycle(TDriveTable& table, IActivityDisplay& display, int blockLimitMs = BlockLimitMs,
             TClock clock = SteadyNow);

  // The line to serve, or none. Either way the receiver starts afresh; a track write whose block
  // was still awaited on the old line is abandoned with the image untouched, as its board can no
  // longer hear the "WSTA". On a line that may hold the rest of a block cut by the change, every
  // byte is thrown away until the line has been silent for a whole tick, as after a late block:
  // ten bytes of a track's data that pass for a frame would otherwise be carried out. The receiver
  // also starts afresh whenever the line's far end has been closed
  // (ISerialLink::FarEndClosings): the next program starts with a frame of its own.
  void SetLink(ISerialLink* link, TLineStart start = TLineStart::Fresh);

  // Takes every byte the link holds and answers each complete frame at once, in order.
  void OnBytesArrived();

  // The tick: takes what has arrived, then drops a partial frame if no byte came since the last
  // tick (on a line that lets half a frame wait longer, once it has waited that long), ends a
  // block that has not come within its limit ("WSTA" 2), and ends the discarding of a late
  // block's rest, or of what a line just served brought, once the line has been silent for a
  // whole tick after that began.
  void PollPort();

  // Whether ticks matter now: a partial frame, an awaited block or a discard is pending. When
  // false, the engine waits for bytes alone.
  bool NeedsTick() const;

  // The drive whose track write awaits its data block, or -1. Its image must stay mounted until
  // the "WSTA" has gone out.
  int BlockDrive() const { return State == TState::Block ? Pending.Drive : -1; }

  // While set, every "WRIT" is refused (status 1): the server is closing.
  void SetRefuseWrites(bool refuse) { RefuseWrites = refuse; }
  // Puts each track on the device before its "WSTA" says it was written, for those who want no
  // window of loss at all after a power cut; a track the device did not take gets status 3.
  void SetSyncEachWrite(bool sync) { SyncEachWrite = sync; }
  // Told when a track write is refused because the drive's image file was deleted or replaced.
  void SetImageGoneHandler(std::function<void(int drive)> handler) {
    ImageGone = std::move(handler);
  }
  // Told of every exchange once it is over, and of every frame dropped.
  void SetExchangeHandler(TExchangeHandler handler) { Exchanged = std::move(handler); }

  int PendingBytes() const { return RxCount; }

  const TDriveCounters& Counters(int drive) const { return DriveCounters.at(drive); }
  // The drive's image is gone: its counts start again from 0 for the next one, and live on only
  // in the totals.
  void ResetCounters(int drive);
  // Every drive's counts since the cycle was made, whatever images came and went.
  TDriveCounters Totals() const;

 private:
  enum class TState {
    Frame,    // gathering a command frame (RxCount bytes so far)
    Block,    // gathering the data block of an accepted "WRIT"
    Discard,  // dropping the rest of a block that came too late or was cut by a change of line,
              // until a silent tick
  };
  struct TPendingWrite {
    TExchange Exchange;
    int Drive = -1;
    int Track = 0;
    std::size_t Length = 0;
    std::size_t Got = 0;
    TTimePoint Deadline{};
  };

  // Drops what was gathered, abandoning a block still awaited.
  void StartAfresh();
  // Starts afresh when the line's far end has been closed since what is gathered began.
  void FollowFarEnd();
  // Half a frame on a line that lets it wait longer than a tick, and not yet waited that long.
  bool PartialFrameMayWait() const;
  void Take(const std::uint8_t* bytes, std::size_t count);
  void Dispatch();
  void HandleRead(const TFrame& frame);
  void HandleWrite(const TFrame& frame);
  void HandleStatus(const TFrame& frame);
  void FinishBlock();
  void EndLateBlock();
  void Report(const TExchange& exchange);
  // Counts a refused or failed exchange against its drive, then reports it.
  void Refused(TExchange exchange, TOutcome outcome);
  void SendReply(const TCommand& cmd, std::uint16_t param1, std::uint16_t param2);

  TDriveTable& Table;
  IActivityDisplay& Display;
  const int BlockLimit;
  TClock Clock;
  ISerialLink* Line = nullptr;
  // The line's FarEndClosings() when what is gathered began.
  unsigned long Closings = 0;
  bool SyncEachWrite = false;
  bool RefuseWrites = false;
  std::function<void(int drive)> ImageGone;
  TExchangeHandler Exchanged;

  TState State = TState::Frame;
  TFrameBytes RxFrame{};
  int RxCount = 0;
  bool ByteSinceTick = false;
  // When the last byte came, for a line that lets half a frame wait.
  TTimePoint LastByteAt{};
  // A discard began since the last tick (a late block's "WSTA" 2 went out, or a line was served
  // that may hold an earlier block's rest): that tick is no whole tick of silence.
  bool DiscardBegunSinceTick = false;
  TPendingWrite Pending;
  std::array<std::uint8_t, MaxBlockSize> TrackBuffer{};
  std::array<TDriveCounters, DriveCount> DriveCounters{};
  // The counts of the images already gone.
  TDriveCounters Retired;
};

}  // namespace vorlane
