// A serial server's TCP port, played by a test on this machine's loopback: it accepts the
// server's connection and then sends and takes what a serial server passes on from and to the
// board; and its Telnet words for an RFC 2217 line.
#pragma once

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>

#include "board_thread.h"
#include "core_support.h"
#include "telnet_line.h"

namespace vorlane::test {

class TFarEnd {
 public:
  explicit TFarEnd(quint16 port = 0) { Listen(port); }
  bool Listen(quint16 port) {
    const bool ok = Server.listen(QHostAddress::LocalHost, port);
    Number = Server.serverPort();
    return ok;
  }
  void StopListening() { Server.close(); }
  quint16 Port() const { return Number; }
  // The server's connection, once made.
  QTcpSocket* Connection(int limitMs = 5000) {
    if (!Socket) {
      TurnUntil([&] { return Server.hasPendingConnections(); }, limitMs);
      Socket = Server.nextPendingConnection();
    }
    return Socket;
  }
  void Send(const Bytes& bytes) {
    Connection()->write(reinterpret_cast<const char*>(bytes.data()),
                        static_cast<qint64>(bytes.size()));
    Connection()->flush();
  }
  // What came from the server, once at least `count` bytes have.
  Bytes Take(std::size_t count, int limitMs = 5000) {
    TurnUntil(
        [&] {
          const QByteArray more = Connection()->readAll();
          Got.insert(Got.end(), more.begin(), more.end());
          return Got.size() >= count;
        },
        limitMs);
    Bytes taken(Got.begin(),
                Got.begin() + static_cast<std::ptrdiff_t>(std::min(count, Got.size())));
    Got.erase(Got.begin(), Got.begin() + static_cast<std::ptrdiff_t>(taken.size()));
    return taken;
  }
  // Everything from the server until it has been quiet for a moment.
  Bytes TakeAll(int quietMs = 100) {
    Bytes all;
    for (;;) {
      Bytes more = Take(1, quietMs);
      if (more.empty())
        return all;
      all.insert(all.end(), more.begin(), more.end());
      const QByteArray rest = Connection()->readAll();
      all.insert(all.end(), rest.begin(), rest.end());
    }
  }
  void Hangup() {
    if (Socket)
      Socket->close();
    Socket = nullptr;
  }
  // Its end gone at once, with nothing said to the server (the reset goes nowhere on a network
  // that is down).
  void Vanish() {
    if (Socket)
      Socket->abort();
    Socket = nullptr;
  }

 private:
  QTcpServer Server;
  QTcpSocket* Socket = nullptr;
  quint16 Number = 0;
  Bytes Got;
};

// A COM-PORT-OPTION answer as a serial server sends it.
inline Bytes AnswerOf(std::uint8_t command, const Bytes& value) {
  using namespace telnet;
  Bytes out{Iac, Sb, ComPortOption, static_cast<std::uint8_t>(ServerAnswer + command)};
  TTelnetLine::Escape(value.data(), value.size(), out);
  out.insert(out.end(), {Iac, Se});
  return out;
}

// A serial server's first words and its answers to a line's settings at `speed`.
inline Bytes Agreed(std::uint32_t speed) {
  using namespace telnet;
  Bytes out{Iac, Do, ComPortOption, Iac, Do, Binary, Iac, Will, Binary};
  for (const Bytes& part :
       {AnswerOf(SetBaudRate,
                 {static_cast<std::uint8_t>(speed >> 24), static_cast<std::uint8_t>(speed >> 16),
                  static_cast<std::uint8_t>(speed >> 8), static_cast<std::uint8_t>(speed)}),
        AnswerOf(SetDataSize, {8}), AnswerOf(SetParity, {1}), AnswerOf(SetStopSize, {1}),
        AnswerOf(SetControl, {1})})
    out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The data of a Telnet stream as the far end reads it.
inline Bytes Unescaped(const Bytes& stream) {
  TTelnetLine line(0, "far");
  Bytes data, answers;
  line.Take(stream.data(), stream.size(), data, answers);
  return data;
}

}  // namespace vorlane::test
