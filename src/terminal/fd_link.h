// The engine's serial link over a descriptor that is already open: the controller side of a
// pseudo-terminal that stands in for a port (the headless server's --virtual mode, tests).
#pragma once

#include "link.h"

namespace vorlane {

class TFdLink final : public ISerialLink {
 public:
  // Does not own the descriptor; puts it in non-blocking mode, so that no call can wait longer
  // than its mode allows. A negative descriptor behaves as no port at all.
  explicit TFdLink(int fd);

  void SetMode(TLinkMode mode) override { Mode = mode; }
  TLinkMode CurrentMode() const { return Mode; }

  // Poll mode: returns at once with the bytes already received, possibly none. Write-data mode:
  // waits until `count` bytes have come or WriteDataTimeoutMs have passed since the call began;
  // fewer bytes than asked for means the limit was reached.
  std::size_t Read(std::uint8_t* buffer, std::size_t count) override;
  // Returns once every byte is handed to the system, or when the other side has taken nothing
  // for WriteStallLimitMs.
  void Write(const std::uint8_t* buffer, std::size_t count) override;

  // Set when the descriptor failed (the other side hung up); reads then give 0 and writes send
  // nothing.
  bool Lost() const { return DescriptorLost; }

 private:
  bool Usable() const { return Fd >= 0 && !DescriptorLost; }

  int Fd;
  TLinkMode Mode = TLinkMode::Poll;
  bool DescriptorLost = false;
};

}  // namespace vorlane
