// The server's engine: gathers command frames as the line delivers them and answers them from the
// drives at once. Time moves only through the tick (PollPort) and the clock it is given.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "activity.h"
#include "answer_times.h"
#include "clock.h"
#include "drive_table.h"
#include "exchange.h"
#include "frame.h"
#include "link.h"

namespace vorlane {

// The tick. A frame whose bytes stop for a whole tick is dropped, so that a lost byte cannot shift
// every later frame: the board sends each frame in one burst, well inside one tick.
inline constexpr int PollIntervalMs = 10;

// What the server did for one drive since start; front ends without lamps show these.
struct TDriveCounters {
  std::uint64_t Reads = 0;   // "READ" answered with a block
  std::uint64_t Writes = 0;  // "WRIT" that ended in wsOK
  std::uint64_t Errors = 0;  // refused reads and writes, bad blocks, short writes
};

class TPollCycle {
 public:
  TPollCycle(TDriveTable& table, IActivityDisplay& display, int blockLimitMs = BlockLimitMs,
             TClock clock = SteadyNow);

  // The line to serve, or none. Either way the receiver starts afresh; a track write whose block
  // was still awaited on the old line is abandoned with the image untouched, as its board can no
  // longer hear the "WSTA". The same happens on the line whenever its far end has been closed
  // (ISerialLink::FarEndClosings): the next program starts with a frame of its own.
  void SetLink(ISerialLink* link);

  // Takes every byte the link holds and answers each complete frame at once, in order.
  void OnBytesArrived();

  // The tick: takes what has arrived, then drops a partial frame if no byte came since the last
  // tick, ends a block that has not come within its limit ("WSTA" 2), and ends the discarding of
  // a late block's rest once the line has been silent for a whole tick after that reply.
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
  // How long each kind of answer took, from its request's last byte read to its being written.
  const TAnswerTimes& AnswerTimes() const { return Times; }

 private:
  enum class TState {
    Frame,    // gathering a command frame (RxCount bytes so far)
    Block,    // gathering the data block of an accepted "WRIT"
    Discard,  // dropping the rest of a block that came too late, until a silent tick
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
  // An answer of this kind has just been written.
  void Answered(TAnswerKind kind) { Times.Note(kind, Clock() - ReadAt); }

  TDriveTable& Table;
  IActivityDisplay& Display;
  const int BlockLimit;
  TClock Clock;
  TAnswerTimes Times;
  // When the read that brought the bytes being answered returned.
  TTimePoint ReadAt{};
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
  // A late block's "WSTA" 2 went out since the last tick.
  bool LateReplySinceTick = false;
  TPendingWrite Pending;
  std::array<std::uint8_t, MaxBlockSize> TrackBuffer{};
  std::array<TDriveCounters, DriveCount> DriveCounters{};
};

}  // namespace vorlane
