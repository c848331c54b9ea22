#include "tcp_link.h"

#include "line_socket.h"

namespace vorlane {

namespace {

std::string Seconds(int ms) {
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

}  // namespace

void SetLineSocketOptions(QTcpSocket& socket) {
  socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
  socket.setReadBufferSize(NetworkReadBuffer);
  // A system that refuses a probe's time serves the line all the same, with its own times.
  std::string refused;
  KeepLineAlive(socket.socketDescriptor(), refused);
}

std::string FarEndShown(const std::string& host, unsigned short port) {
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string ConnectionTrouble(const QTcpSocket& socket, const std::string& who) {
  switch (socket.error()) {
    case QAbstractSocket::RemoteHostClosedError:
      return "the far end " + who + " closed the connection";
    case QAbstractSocket::ConnectionRefusedError:
      return "the far end " + who + " refused the connection (nothing listens there)";
    case QAbstractSocket::HostNotFoundError:
      return "there is no host " + who;
    case QAbstractSocket::SocketTimeoutError:
      // The system's probes of a silent connection went unanswered: the far end's machine lost
      // its power or its network, and could not say so.
      return "the far end " + who + " stopped answering (the connection timed out)";
    default:
      return "the connection to " + who + " failed: " + socket.errorString().toStdString();
  }
}

TTcpLink::TTcpLink(const TNetworkLine& line, int bitsPerSecond, int setupLimitMs)
    : Who(FarEndShown(line.Host, line.Port)),
      SetupLimitMs(setupLimitMs),
      WithTelnet(line.Kind == TNetworkLineKind::Rfc2217),
      Socket(std::make_unique<QTcpSocket>()) {
  // The far end's bytes wait in the socket until the engine takes them, at most this much.
  Socket->setReadBufferSize(NetworkReadBuffer);
  if (WithTelnet)
    Telnet = std::make_unique<TTelnetStream>(static_cast<std::uint32_t>(bitsPerSecond), Who);
  QObject::connect(
      Socket.get(), &QTcpSocket::connected, [this] { Connected(); });
  QObject::connect(
      Socket.get(), &QTcpSocket::readyRead, [this] { Arrived(); });
  QObject::connect(
      Socket.get(), &QTcpSocket::disconnected,
      [this] { NoteLost(ConnectionTrouble(*Socket, Who)); });
  QObject::connect(Socket.get(), &QTcpSocket::errorOccurred, [this](QAbstractSocket::SocketError) {
    NoteLost(ConnectionTrouble(*Socket, Who));
  });
  SetupTimer = new QTimer(Socket.get());
  SetupTimer->setSingleShot(true);
  QObject::connect(SetupTimer, &QTimer::timeout, [this] { SetupOver(); });
  SetupTimer->start(SetupLimitMs);
  Socket->connectToHost(QString::fromStdString(line.Host), line.Port);
}

TTcpLink::~TTcpLink() {
  Close();
}

TPortFailure TTcpLink::Failure() const {
  switch (Now) {
    case TLineState::Connecting:
      return {TPortProblem::Other,
              Reached ? "setting up the line of " + Who : "connecting to " + Who};
    case TLineState::Lost:
      return {TPortProblem::Other, Reason};
    case TLineState::Open:
      break;
  }
  return {};
}

void TTcpLink::Notify() {
  if (Arrival)
    Arrival();
}

void TTcpLink::Connected() {
  Reached = true;
  SetLineSocketOptions(*Socket);
  if (!Telnet) {
    BecomeOpen();
    return;
  }
  Send(Telnet->Opening());
}

void TTcpLink::SetupOver() {
  if (Now != TLineState::Connecting)
    return;
  NoteLost(!Reached ? "no connection to " + Who + " within " + Seconds(SetupLimitMs)
           : Telnet ? "no RFC 2217 answer from " + Who + " within " + Seconds(SetupLimitMs) +
                          " (a raw TCP stream is tcp:" + Who + ")"
                    : "no connection to " + Who + " within " + Seconds(SetupLimitMs));
}

void TTcpLink::Arrived() {
  if (Now == TLineState::Open) {
    Notify();
    return;
  }
  if (Now != TLineState::Connecting || !Telnet)
    return;
  Pump(4096);
  if (Now != TLineState::Connecting)
    return;
  if (Telnet->Setup() == TLineSetup::Refused)
    NoteLost(Telnet->Refusal());
  else if (Telnet->Setup() == TLineSetup::Done)
    // The board's bytes that came with the far end's answers are read at the news.
    BecomeOpen();
}

void TTcpLink::Pump(std::size_t piece) {
  // Pieces of the stream of at most `piece` bytes, so that what is kept for the next read stays
  // small, until one carries data: a piece of Telnet commands alone must not end the reading
  // while more of the stream waits. A far end that sends nothing but commands without end is
  // read again at its next arrival, not for ever now. While the line is set up everything that
  // came is taken: the set-up's own bounds hold that far end back.
  std::vector<std::uint8_t> raw(piece);
  std::vector<std::uint8_t> answers;
  for (qint64 looked = 0;
       Socket && Now != TLineState::Lost && Socket->bytesAvailable() > 0 &&
       (Now == TLineState::Connecting || (!Telnet->HasData() && looked < NetworkReadBuffer));) {
    const qint64 n = Socket->read(reinterpret_cast<char*>(raw.data()), static_cast<qint64>(piece));
    if (n <= 0)
      break;
    looked += n;
    answers.clear();
    Telnet->Take(raw.data(), static_cast<std::size_t>(n), answers);
    if (!answers.empty())
      Send(answers);
  }
}

void TTcpLink::BecomeOpen() {
  Now = TLineState::Open;
  SetupTimer->stop();
  Notify();
}

void TTcpLink::NoteLost(const std::string& why) {
  if (Now == TLineState::Lost || !Socket)
    return;
  Now = TLineState::Lost;
  Reason = why;
  SetupTimer->stop();
  // Nothing more comes of the connection; the system lets go of it now.
  Socket->disconnect();
  Socket->abort();
  Notify();
}

void TTcpLink::Close() {
  if (!Socket)
    return;
  SetupTimer->stop();
  SetupTimer->disconnect();
  Socket->disconnect();
  Socket->abort();
  // Inside one of its own signals the socket must live on until that has returned.
  Socket.release()->deleteLater();
}

std::size_t TTcpLink::ReadAvailable(std::uint8_t* buffer, std::size_t count) {
  if (!Socket || Now != TLineState::Open || count == 0)
    return 0;
  if (!Telnet) {
    const qint64 n = Socket->read(reinterpret_cast<char*>(buffer), static_cast<qint64>(count));
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }
  Pump(count);
  return Now == TLineState::Open ? Telnet->Read(buffer, count) : 0;
}

void TTcpLink::WriteWaiting(const std::uint8_t* buffer, std::size_t count) {
  if (!Socket || Now != TLineState::Open || count == 0)
    return;
  if (!Telnet) {
    Send(std::vector<std::uint8_t>(buffer, buffer + count));
    return;
  }
  std::vector<std::uint8_t> escaped;
  TTelnetStream::Escape(buffer, count, escaped);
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
