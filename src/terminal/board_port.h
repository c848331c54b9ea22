// The board's end of a serial line: a device or pseudo-terminal opened raw at a speed, for the
// board client to read and write.
#pragma once

#include <functional>
#include <string>

namespace vorlane {

// How a port refused as held is waited for. A server's virtual port refuses other programs while
// one has it, and until the server has taken that program's close, so a board program started
// right after another can meet a refusal for a moment, as one started while another board has
// the line does.
struct TPortWait {
  int LimitMs = 3000;
  int IntervalMs = 25;
  // Lets the time between tries pass; sleeps when empty. Tests hand in their own.
  std::function<void(int ms)> Pause;
};

// What one try at opening a port came to.
enum class TOpenTry {
  Done,
  Held,    // refused as held (see IsHeldRefusal): worth trying again shortly
  Failed,  // any other reason (not there, not this user's, no terminal): waiting will not help
};

// Whether an open of `path` that failed with `error` was refused because another program holds
// the port: busy (EBUSY, EAGAIN), a pseudo-terminal locked by its server (EIO), or a virtual port
// whose server has taken away every permission while one program has it (EACCES on a device of
// this user's with mode 0000 then, or back to 0600 by the time it is looked at).
bool IsHeldRefusal(int error, const std::string& path);

// Runs `attempt` until it gives Done or Failed, pausing IntervalMs between tries while it gives
// Held, for up to LimitMs in all. Gives the last try's result.
TOpenTry TryWhileHeld(const std::function<TOpenTry()>& attempt, const TPortWait& wait);

class TBoardPort {
 public:
  TBoardPort() = default;
  ~TBoardPort();
  TBoardPort(const TBoardPort&) = delete;
  TBoardPort& operator=(const TBoardPort&) = delete;

  // Opens `path` for reading and writing, sets 8 data bits, no parity, 1 stop bit, raw binary,
  // no flow control at `bitsPerSecond` (any speed the driver takes, 403200 included), and throws
  // away whatever an earlier user left unread. A second board on the same line is refused. One
  // try: on failure nothing stays open and `reason` says why.
  bool Open(const std::string& path, unsigned bitsPerSecond, std::string& reason);
  // As Open, but a port refused as held is tried again as `wait` says, as an emulator waits for
  // its port; any other failure (a port that is not there among them) is said at once. When it
  // stays held, `reason` gives the last refusal and how long it was tried.
  bool OpenWaiting(const std::string& path, unsigned bitsPerSecond, std::string& reason,
                   const TPortWait& wait = {});
  // The board's end of a network line instead: a TCP connection to `host`:`port` (a server's
  // tcp-listen: line), made within `timeoutMs`, with Nagle's algorithm off so that each request
  // leaves at once. On failure nothing stays open and `reason` says why.
  bool Connect(const std::string& host, unsigned short port, int timeoutMs, std::string& reason);
  // Whether the far end of a connection has closed it (or reset it), looked at without waiting
  // and without taking anything that it sent.
  bool PeerClosed() const;
  void Close();

  int Fd() const { return Descriptor; }

 private:
  TOpenTry TryOpen(const std::string& path, unsigned bitsPerSecond, std::string& reason);

  int Descriptor = -1;
};

// Sets a line speed that need not be one of the system's standard ones. False when the driver
// refuses it or the system has no way to ask (errno says which).
bool SetAnyLineSpeed(int fd, unsigned bitsPerSecond);

}  // namespace vorlane
