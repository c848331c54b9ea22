// What systemd is told of the service (a unit of Type=notify): that it serves, and a line of
// status for "systemctl status", the port's state as the operator would want it there. Nothing
// is sent, and nothing fails, when the program was not started so ($NOTIFY_SOCKET unset).
#pragma once

#include <string>

namespace vorlane {

class TServiceNotice {
 public:
  // Reads $NOTIFY_SOCKET and unsets it, so that no program started from here answers for this one.
  TServiceNotice();
  ~TServiceNotice();
  TServiceNotice(const TServiceNotice&) = delete;
  TServiceNotice& operator=(const TServiceNotice&) = delete;

  bool Enabled() const { return Fd >= 0; }
  // The start is done: the board is served, or its port awaited.
  void Ready(const std::string& status);
  // A new status line; the same line again is not sent, and one before Ready goes with it.
  void Status(const std::string& status);
  // A stop has begun: a track write under way is let finish.
  void Stopping();

 private:
  void Send(const std::string& message);

  int Fd = -1;
  std::string Address;
  std::string Last;
  bool IsReady = false;
};

}  // namespace vorlane
