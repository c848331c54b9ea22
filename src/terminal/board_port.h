// The board's end of a serial line: a device or pseudo-terminal opened raw at a speed, for the
// board client to read and write.
#pragma once

#include <string>

namespace vorlane {

class TBoardPort {
 public:
  TBoardPort() = default;
  ~TBoardPort();
  TBoardPort(const TBoardPort&) = delete;
  TBoardPort& operator=(const TBoardPort&) = delete;

  // Opens `path` for reading and writing, sets 8 data bits, no parity, 1 stop bit, raw binary,
  // no flow control at `bitsPerSecond` (any speed the driver takes, 403200 included), and throws
  // away whatever an earlier user left unread. A second board on the same line is refused. On
  // failure nothing stays open and `error` says why.
  bool Open(const std::string& path, unsigned bitsPerSecond, std::string* error);
  void Close();

  int Fd() const { return Descriptor; }

 private:
  int Descriptor = -1;
};

// Sets a line speed that need not be one of the system's standard ones. False when the driver
// refuses it or the system has no way to ask (errno says which).
bool SetAnyLineSpeed(int fd, unsigned bitsPerSecond);

}  // namespace vorlane
