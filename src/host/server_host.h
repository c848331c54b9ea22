// The server host on Qt's event loop, as the window and the headless server run it: the drive
// server and the owner of its line, the timers that wake them, and the notifications that tell
// them bytes have arrived.
#pragma once

#include <QObject>
#include <QTimer>
#include <memory>
#include <optional>
#include <string>

#include "drive_server.h"
#include "line_owner.h"
#include "serial_port_opener.h"

namespace vorlane {

class TServerHost : public QObject {
  Q_OBJECT

 public:
  // The host sleeps until the next deadline: the server's tick, Timer1, runs every
  // PollIntervalMs only while the engine has a use for it (a partial frame, a block being
  // gathered, a discard), and one single-shot wake-up comes at the owner's next retry, for a
  // retired line to destroy, or at the written tracks' flush. A server at rest costs nothing;
  // one that waits for its port, a wake-up a second.
  TServerHost(IActivityDisplay& display, IServerEvents& events, TServerTiming timing = {},
              TPortOpener opener = LineOpener(), QObject* parent = nullptr);
  ~TServerHost() override;

  TDriveServer& Server() { return Core; }
  const TDriveServer& Server() const { return Core; }
  // The one owner of the line: every choice of port goes through here, and every front end
  // shows its view.
  TLineOwner& Line() { return Owner; }
  const TLineOwner& Line() const { return Owner; }

#ifndef Q_OS_WIN
  // Serves a descriptor the caller opened and keeps open (a pseudo-terminal's controller side),
  // watched by the event loop for arriving bytes, under `name` at the speed it is said to run.
  void UseDescriptor(int fd, const std::string& name, int bitsPerSecond = 0);
  // The same for a link of the caller's own over that descriptor (one that keeps up with the
  // programs on the far side, say).
  void UseDescriptorLink(std::unique_ptr<ISerialLink> link, int fd, const std::string& name,
                         int bitsPerSecond = 0);
#endif

  // What Timer1 and the wake-up run: the owner's wake-up and the engine's tick. Tests that move
  // the server's clock call it to let the server see the new time without waiting for a timer.
  void Tick();

 private:
  // Sets the timers for what the server and the owner need next.
  void Arm();

  TDriveServer Core;
  TLineOwner Owner;
  QTimer TickTimer;
  QTimer WakeTimer;
  // The time the wake-up is set for, by the server's clock.
  std::optional<TTimePoint> WakeAt;
};

}  // namespace vorlane
