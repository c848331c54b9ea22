// The server host on Qt's event loop, as the window and the headless server run it: the drive
// server, its tick timer, and the notifications that tell it bytes have arrived.
#pragma once

#include <QObject>
#include <QTimer>
#include <memory>
#include <string>

#include "drive_server.h"
#include "serial_port_opener.h"

namespace vorlane {

class TServerHost : public QObject {
  Q_OBJECT

 public:
  // The host runs the server's tick, Timer1, every PollIntervalMs and only while the server has
  // a use for it: a server at rest costs nothing.
  TServerHost(IActivityDisplay& display, IServerEvents& events, TServerTiming timing = {},
              TPortOpener opener = LineOpener(), QObject* parent = nullptr);
  ~TServerHost() override;

  TDriveServer& Server() { return Core; }
  const TDriveServer& Server() const { return Core; }

#ifndef Q_OS_WIN
  // Serves a descriptor the caller opened and keeps open (a pseudo-terminal's controller side),
  // watched by the event loop for arriving bytes.
  void UseDescriptor(int fd, const std::string& name);
  // The same for a link of the caller's own over that descriptor (one that keeps up with the
  // programs on the far side, say).
  void UseDescriptorLink(std::unique_ptr<ISerialLink> link, int fd, const std::string& name);
#endif

  // Timer1's handler. Tests that move the server's clock call it to let the server see the new
  // time without waiting for the timer.
  void Tick();

 private:
  TDriveServer Core;
  QTimer TickTimer;
};

}  // namespace vorlane
