// The engine's link over one TCP connection this program made to a serial server: a raw stream
// (ser2net in raw mode), or Telnet with RFC 2217 (ser2net in telnet mode), whose line was set up
// before the link was handed over. Lost when the connection ends; the server then connects
// again, as it opens a lost port again.
#pragma once

#include <QTcpSocket>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "link.h"
#include "telnet_line.h"

namespace vorlane {

// What the far end may leave unsent to it before the connection is taken as dead. One reply is
// at most a track and its sum, and the board asks again only once it has its answer, so only a
// far end that takes nothing at all comes near this.
inline constexpr qint64 MaxNetworkBacklog = 256 * 1024;

// What is kept of the far end's bytes not yet read: beyond it the system's buffer and TCP's own
// flow control hold the far end back, so that a far end sending without end fills no memory.
inline constexpr qint64 NetworkReadBuffer = 64 * 1024;

// Turns Nagle's algorithm off, so that a reply leaves the moment it is written instead of
// waiting for the far end's acknowledgement of the last one; and bounds what is kept unread.
void SetLowDelay(QTcpSocket& socket);

class TTcpLink final : public ISerialLink {
 public:
  // Takes a connected socket. With `telnet` (its set-up done), data both ways goes through it;
  // `early` holds data that came while the line was being set up, read first.
  TTcpLink(std::unique_ptr<QTcpSocket> socket, std::unique_ptr<TTelnetLine> telnet,
           std::vector<std::uint8_t> early, std::string who);
  ~TTcpLink() override;

  std::size_t ReadAvailable(std::uint8_t* buffer, std::size_t count) override;
  // Never waits: the reply goes out in one write, and what the system cannot take at once
  // leaves as the far end takes it.
  void WriteWaiting(const std::uint8_t* buffer, std::size_t count) override;
  bool Lost() const override { return IsLost; }
  std::string LostReason() const override { return Reason; }
  void Close() override;
  void SetArrivalHandler(std::function<void()> handler) override { Arrival = std::move(handler); }

 private:
  void Notify();
  void NoteLost(const std::string& why);
  void Send(const std::vector<std::uint8_t>& bytes);

  std::unique_ptr<QTcpSocket> Socket;
  std::unique_ptr<TTelnetLine> Telnet;
  // Data taken from the far end's Telnet stream and not yet read, from Taken on.
  std::vector<std::uint8_t> Data;
  std::size_t Taken = 0;
  const std::string Who;
  bool IsLost = false;
  std::string Reason;
  std::function<void()> Arrival;
};

// The system's words for why a connection failed or ended, with the far end named.
std::string ConnectionTrouble(const QTcpSocket& socket, const std::string& who);

}  // namespace vorlane
