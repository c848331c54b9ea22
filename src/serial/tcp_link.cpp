#include "tcp_link.h"

namespace vorlane {

void SetLowDelay(QTcpSocket& socket) {
  socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
  socket.setReadBufferSize(NetworkReadBuffer);
}

std::string ConnectionTrouble(const QTcpSocket& socket, const std::string& who) {
  switch (socket.error()) {
    case QAbstractSocket::RemoteHostClosedError:
      return "the far end " + who + " closed the connection";
    case QAbstractSocket::ConnectionRefusedError:
      return "the far end " + who + " refused the connection (nothing listens there)";
    case QAbstractSocket::HostNotFoundError:
      return "there is no host " + who;
    default:
      return "the connection to " + who + " failed: " + socket.errorString().toStdString();
  }
}

TTcpLink::TTcpLink(std::unique_ptr<QTcpSocket> socket, std::unique_ptr<TTelnetLine> telnet,
                   std::vector<std::uint8_t> early, std::string who)
    : Socket(std::move(socket)),
      Telnet(std::move(telnet)),
      Data(std::move(early)),
      Who(std::move(who)) {
  Socket->setParent(nullptr);
  Socket->disconnect();
  QObject::connect(
      Socket.get(), &QTcpSocket::readyRead, [this] { Notify(); });
  QObject::connect(
      Socket.get(), &QTcpSocket::disconnected,
      [this] { NoteLost(ConnectionTrouble(*Socket, Who)); });
  QObject::connect(Socket.get(), &QTcpSocket::errorOccurred, [this](QAbstractSocket::SocketError) {
    NoteLost(ConnectionTrouble(*Socket, Who));
  });
  // The far end may have closed before the link was made.
  if (Socket->state() != QAbstractSocket::ConnectedState) {
    IsLost = true;
    Reason = ConnectionTrouble(*Socket, Who);
  }
}

TTcpLink::~TTcpLink() {
  Close();
}

void TTcpLink::Notify() {
  if (Arrival)
    Arrival();
}

void TTcpLink::NoteLost(const std::string& why) {
  if (IsLost || !Socket)
    return;
  IsLost = true;
  Reason = why;
  Notify();
}

void TTcpLink::Close() {
  if (!Socket)
    return;
  Socket->disconnect();
  Socket->abort();
  // Inside one of its own signals the socket must live on until that has returned.
  Socket.release()->deleteLater();
}

std::size_t TTcpLink::ReadAvailable(std::uint8_t* buffer, std::size_t count) {
  if (!Socket || IsLost || count == 0)
    return 0;
  // Pieces of the stream of at most `count` bytes, so what is kept for the next read stays
  // small, until one carries data: a piece of Telnet commands alone must not end the reading
  // while more of the stream waits. A far end that sends nothing but commands without end is
  // read again at its next arrival, not for ever now.
  for (qint64 looked = 0; Telnet && Taken >= Data.size() && Socket->bytesAvailable() > 0 &&
                          looked < NetworkReadBuffer;) {
    Data.clear();
    Taken = 0;
    std::vector<std::uint8_t> raw(count);
    const qint64 n = Socket->read(reinterpret_cast<char*>(raw.data()), static_cast<qint64>(count));
    if (n <= 0)
      break;
    looked += n;
    std::vector<std::uint8_t> answers;
    Telnet->Take(raw.data(), static_cast<std::size_t>(n), Data, answers);
    if (!answers.empty())
      Send(answers);
    if (IsLost)
      return 0;
  }
  if (Taken < Data.size()) {
    const std::size_t n = std::min(count, Data.size() - Taken);
    std::copy_n(Data.begin() + static_cast<std::ptrdiff_t>(Taken), n, buffer);
    Taken += n;
    return n;
  }
  if (Telnet)
    return 0;
  const qint64 n = Socket->read(reinterpret_cast<char*>(buffer), static_cast<qint64>(count));
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

void TTcpLink::WriteWaiting(const std::uint8_t* buffer, std::size_t count) {
  if (!Socket || IsLost || count == 0)
    return;
  if (!Telnet) {
    Send(std::vector<std::uint8_t>(buffer, buffer + count));
    return;
  }
  std::vector<std::uint8_t> escaped;
  TTelnetLine::Escape(buffer, count, escaped);
  Send(escaped);
}

void TTcpLink::Send(const std::vector<std::uint8_t>& bytes) {
  if (Socket->bytesToWrite() > MaxNetworkBacklog) {
    NoteLost("the far end " + Who + " takes nothing of what is sent to it");
    return;
  }
  Socket->write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
  // Handed to the system now, in one piece, rather than at the next turn of the event loop.
  Socket->flush();
}

}  // namespace vorlane
