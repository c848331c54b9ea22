// The server's engine: gathers command frames from the link and answers them from the drives.
#pragma once

#include <array>
#include <cstdint>

#include "activity.h"
#include "drive_table.h"
#include "frame.h"
#include "link.h"

namespace vorlane {

// How often the server looks at the line; a frame whose bytes stop for this long is dropped.
inline constexpr int PollIntervalMs = 10;

// What the server did for one drive since start; front ends without lamps show these.
struct TDriveCounters {
  std::uint64_t Reads = 0;   // "READ" answered with a block
  std::uint64_t Writes = 0;  // "WRIT" that ended in wsOK
  std::uint64_t Errors = 0;  // refused reads and writes, bad blocks, short writes
};

class TPollCycle {
 public:
  // The link is held by reference and may be swapped with SetLink, for a port opened later.
  TPollCycle(ISerialLink& link, TDriveTable& drives, IActivityDisplay& display);

  void SetLink(ISerialLink& link) { Link = &link; }

  // One poll: never waits for the line, except that a track write waits for its data block.
  void PollPort();

  // Forget any partial frame, as at start-up.
  void ResetReceiver() { RxCount = 0; }
  int PendingBytes() const { return RxCount; }

  const TDriveCounters& Counters(int drive) const { return DriveCounters.at(drive); }

 private:
  void HandleRead(const TFrame& frame);
  void HandleWrite(const TFrame& frame);
  void HandleStatus(const TFrame& frame);
  void SendReply(const TCommand& cmd, std::uint16_t param1, std::uint16_t param2);

  ISerialLink* Link;
  TDriveTable& Drives;
  IActivityDisplay& Display;

  TFrameBytes RxFrame{};
  int RxCount = 0;
  std::array<std::uint8_t, MaxBlockSize> TrackBuffer{};
  std::array<TDriveCounters, DriveCount> DriveCounters{};
};

}  // namespace vorlane
