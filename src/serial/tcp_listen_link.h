// The engine's link as a TCP port that one client at a time connects to: an emulator whose
// emulated board's serial port is a TCP socket. It keeps up with clients coming and going, as
// the virtual port keeps up with board programs: each reads its own replies and nothing left
// from the one before, and a client arriving while another is served is turned away.
#pragma once

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>
#include <memory>
#include <string>

#include "link.h"
#include "port_failure.h"

namespace vorlane {

class TTcpListenLink final : public ISerialLink {
 public:
  TTcpListenLink();
  ~TTcpListenLink() override;

  // Listens on `address`:`port`. On failure nothing listens, `failure` says why.
  bool Listen(const QHostAddress& address, quint16 port, TPortFailure& failure);

  // Bytes of the client served now; none without one.
  std::size_t ReadAvailable(std::uint8_t* buffer, std::size_t count) override;
  // A reply goes only to the client whose request was read: one that has left since gets
  // nothing, and neither does one that came after it. Never waits.
  void WriteWaiting(const std::uint8_t* buffer, std::size_t count) override;
  // A listening port is never lost: a client that goes is a closing, and the next one is served.
  bool Lost() const override { return false; }
  unsigned long FarEndClosings() const override { return Closings; }
  bool TakenInTurn() const override { return true; }
  void Close() override;
  void SetArrivalHandler(std::function<void()> handler) override { Arrival = std::move(handler); }

  // Clients turned away while another was served, for the tests and the log.
  unsigned long Refused() const { return RefusedCount; }

 private:
  void TakeNewcomers();
  bool ClientStillThere(const std::weak_ptr<void>& alive);
  void ClientGone();
  void Notify();

  QTcpServer Server;
  QTcpSocket* Client = nullptr;
  unsigned long Closings = 0;
  // Closings when the last bytes were read: the asker's.
  unsigned long AskerClosings = 0;
  unsigned long RefusedCount = 0;
  std::function<void()> Arrival;
  // Outlived only by its weak copies: the server may close the line and destroy it from inside
  // the news it is given (a change of port waiting for a write that the leaving client ended),
  // and a loop that told the news must not go on with a line that is no more.
  const std::shared_ptr<void> Life = std::make_shared<char>();
};

}  // namespace vorlane
