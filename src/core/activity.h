// Where the poll cycle reports what the board is doing.
#pragma once

namespace vorlane {

class IActivityDisplay {
 public:
  virtual ~IActivityDisplay() = default;

  // drive: 0-15 from "READ", 0-255 from "STAT". head: 0 when unloaded, anything else when
  // loaded. track: 0-65535. Must not fail.
  virtual void UpdateIndicators(int drive, int head, int track) = 0;
};

}  // namespace vorlane
