// What became of one request from the board, for a trace of the line and for logs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "frame.h"

namespace vorlane {

enum class TOutcome {
  Answered,        // "STAT" reply, "READ" block, "WSTA" 0
  EmptyDrive,      // no image: no answer to "READ", "WRIT" 1
  LengthTooLong,   // above 4384: no answer to "READ", "WRIT" 1
  PastTheEnd,      // the image holds less than the track: no answer to "READ"
  WriteProtected,  // "WRIT" 1
  Stopping,        // the server is closing: "WRIT" 1
  BadBlock,        // the block's checksum was wrong: "WSTA" 2
  LateBlock,       // the block did not come in full within the limit: "WSTA" 2
  ShortWrite,      // the image took less than the track (disk full, an I/O error): "WSTA" 3
  ImageGone,       // the image file was deleted or replaced while mounted: "WSTA" 3
  NotOnDevice,     // the device refused to store the track: "WSTA" 3
  LineChanged,     // the port was closed or lost while the block was awaited: no "WSTA"
  BadChecksum,     // a frame whose checksum is wrong: dropped
  UnknownCommand,  // a frame with a right checksum and an unknown word: dropped
};

struct TExchange {
  TCommand Cmd{};            // the word the board sent, as it was
  int Drive = -1;            // "READ", "WRIT": 0 to 15; "STAT": the selected drive, 0 to 255
  int Track = -1;            // "READ", "WRIT": 0 to 4095; "STAT": 0 to 65535
  std::size_t Length = 0;    // "READ", "WRIT"
  bool HeadLoaded = false;   // "STAT"
  std::uint16_t Answer = 0;  // the mask for "STAT"; the status sent for "WRIT" ("WSTA" if any)
  TOutcome Outcome = TOutcome::Answered;
  // For a write the image did not take: the system's reason, as it gave it.
  std::string Detail{};
};

// Told of every exchange once it is over: for "WRIT", once "WSTA" has gone out or it was refused.
using TExchangeHandler = std::function<void(const TExchange&)>;

// Whether the exchange failed or was refused (what a log keeps), as against answered or dropped
// as line noise.
constexpr bool IsRefusal(TOutcome outcome) {
  return outcome != TOutcome::Answered && outcome != TOutcome::BadChecksum &&
         outcome != TOutcome::UnknownCommand;
}

}  // namespace vorlane
