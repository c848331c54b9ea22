// The engine's serial link over a descriptor that is already open: the controller side of a
// pseudo-terminal that stands in for a port (the headless server's --virtual mode, tests).
#pragma once

#include <functional>

#include "link.h"

namespace vorlane {

class TFdLink final : public ISerialLink {
 public:
  // Does not own the descriptor; puts it in non-blocking mode, so that no call can wait longer
  // than it is allowed. A negative descriptor behaves as no port at all.
  explicit TFdLink(int fd, int writeStallLimitMs = WriteStallLimitMs);

  std::size_t ReadAvailable(std::uint8_t* buffer, std::size_t count) override;
  // Returns once every byte is handed to the system, or when the other side has taken nothing
  // for the stall limit.
  void WriteWaiting(const std::uint8_t* buffer, std::size_t count) override;
  // While a write waits for room, `wakeFd` becoming readable asks `goOn` whether the rest is
  // still wanted; when it says no, the rest is dropped and the write returns.
  void SetWriteInterruption(int wakeFd, std::function<bool()> goOn) {
    WakeFd = wakeFd;
    GoOn = std::move(goOn);
  }
  // Set when the descriptor failed (the other side hung up); reads then give 0 and writes send
  // nothing.
  bool Lost() const override { return DescriptorLost; }
  // The descriptor is the caller's to close; the link only stops using it.
  void Close() override { Closed = true; }
  std::string LostReason() const override { return Reason; }

 private:
  bool Usable() const { return Fd >= 0 && !DescriptorLost && !Closed; }
  void NoteFailure(int error);

  int Fd;
  const int StallLimitMs;
  bool DescriptorLost = false;
  bool Closed = false;
  std::string Reason;
  int WakeFd = -1;
  std::function<bool()> GoOn;
};

}  // namespace vorlane
