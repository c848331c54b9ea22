// The engine's link over one TCP connection this program makes to a serial server: a raw stream
// (ser2net in raw mode), or Telnet with RFC 2217 (ser2net in telnet mode), whose far end's line
// the link sets up itself. It is Connecting from its making until the far end is reached and, for
// RFC 2217, has taken the line's settings; Open then, and told through the arrival handler; Lost,
// with why, when the connection is refused, fails, ends, or is not made within the set-up limit.
// To connect again its owner makes another.
#pragma once

#include <QTcpSocket>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "link.h"
#include "network_line_name.h"
#include "telnet_stream.h"

namespace vorlane {

// What the far end may leave unsent to it before the connection is taken as dead. One reply is
// at most a track and its sum, and the board asks again only once it has its answer, so only a
// far end that takes nothing at all comes near this.
inline constexpr qint64 MaxNetworkBacklog = 256 * 1024;

// What is kept of the far end's bytes not yet read: beyond it the system's buffer and TCP's own
// flow control hold the far end back, so that a far end sending without end fills no memory.
inline constexpr qint64 NetworkReadBuffer = 64 * 1024;

// Turns Nagle's algorithm off, so that a reply leaves the moment it is written instead of
// waiting for the far end's acknowledgement of the last one; bounds what is kept unread; and
// has the system probe a silent connection (see line_socket.h), so that a far end that vanished
// without closing is noticed.
void SetLineSocketOptions(QTcpSocket& socket);

// "box.local:2000", "[::1]:2000": the far end as the line's name writes it.
std::string FarEndShown(const std::string& host, unsigned short port);

class TTcpLink final : public ISerialLink {
 public:
  // Starts connecting to `line` (tcp: or rfc2217:) at once, on the event loop; a connection and
  // a set-up not done within `setupLimitMs` make the line Lost.
  TTcpLink(const TNetworkLine& line, int bitsPerSecond, int setupLimitMs);
  ~TTcpLink() override;

  std::size_t ReadAvailable(std::uint8_t* buffer, std::size_t count) override;
  // Never waits: the reply goes out in one write, and what the system cannot take at once
  // leaves as the far end takes it.
  void WriteWaiting(const std::uint8_t* buffer, std::size_t count) override;
  bool Lost() const override { return Now == TLineState::Lost; }
  std::string LostReason() const override { return Reason; }
  TLineState State() const override { return Now; }
  TPortFailure Failure() const override;
  int PartialFrameLimitMs() const override { return NetworkPartialFrameLimitMs; }
  void Close() override;
  void SetArrivalHandler(std::function<void()> handler) override { Arrival = std::move(handler); }

 private:
  void Connected();
  void Arrived();
  void SetupOver();
  // Takes the far end's Telnet stream in pieces of at most `piece` bytes and answers it.
  void Pump(std::size_t piece);
  void BecomeOpen();
  void NoteLost(const std::string& why);
  void Send(const std::vector<std::uint8_t>& bytes);
  void Notify();

  const std::string Who;
  const int SetupLimitMs;
  const bool WithTelnet;
  std::unique_ptr<QTcpSocket> Socket;
  // The socket's child, so that it goes with the socket, later, when the line is closed from
  // inside the timer's own news.
  QTimer* SetupTimer = nullptr;
  std::unique_ptr<TTelnetStream> Telnet;
  bool Reached = false;
  TLineState Now = TLineState::Connecting;
  std::string Reason;
  std::function<void()> Arrival;
};

// The system's words for why a connection failed or ended, with the far end named.
std::string ConnectionTrouble(const QTcpSocket& socket, const std::string& who);

}  // namespace vorlane
