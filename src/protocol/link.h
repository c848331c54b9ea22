// What the poll cycle needs of the serial line, and nothing more.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorlane {

// How long a write-data read may take in total before it gives up with what it has.
inline constexpr int WriteDataTimeoutMs = 5000;

// A write that the other side takes nothing of for this long is given up. A real port drains at
// line speed whoever listens, but a pseudo-terminal whose reader has gone, or an adapter wedged
// by its driver, takes nothing more; without a limit one unread reply would hang the server, and
// with it the window, for good. The board learns of the lost reply through its own time limit.
inline constexpr int WriteStallLimitMs = WriteDataTimeoutMs;

enum class TLinkMode {
  // Read never waits: it returns the bytes already received, possibly none.
  Poll,
  // Read waits until the count has arrived or WriteDataTimeoutMs have passed since it began.
  WriteData,
};

class ISerialLink {
 public:
  virtual ~ISerialLink() = default;

  virtual void SetMode(TLinkMode mode) = 0;

  // Returns the number of bytes read, at most count. Whether it waits depends on the mode. A
  // failed read, or a link with no port open, gives 0: a server without a port keeps polling.
  virtual std::size_t Read(std::uint8_t* buffer, std::size_t count) = 0;

  // Returns when every byte has been handed to the driver, or when the line has taken nothing for
  // WriteStallLimitMs. Failures are not reported: the board notices a lost reply through its own
  // time limit. With no port open nothing is sent.
  virtual void Write(const std::uint8_t* buffer, std::size_t count) = 0;
};

}  // namespace vorlane
