#include "network_line_opener.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>

#include "network_line_name.h"
#include "tcp_link.h"
#include "tcp_listen_link.h"
#include "telnet_line.h"

namespace vorlane {

namespace {

// What the far end may send before its line is set up: the board's bytes that came early, kept
// for the engine, and all it sends in all; beyond that a far end is only talking to fill memory
// or to keep this thread busy.
constexpr std::size_t MaxEarlyData = 64 * 1024;
constexpr qint64 MaxSetupBytes = 4 * 1024 * 1024;

std::string Who(const TNetworkLine& line) {
  const bool v6 = line.Host.find(':') != std::string::npos;
  return (v6 ? "[" + line.Host + "]" : line.Host) + ":" + std::to_string(line.Port);
}

// One connection on its way to becoming a line: connected, and for RFC 2217 the far end's line
// set up, before it is handed over.
class TConnectAttempt final : public QObject {
 public:
  enum class TState { Connecting, Ready, Failed };

  TConnectAttempt(const TNetworkLine& line, int bitsPerSecond)
      : QObject(QCoreApplication::instance()),
        Name(Who(line)),
        Socket(std::make_unique<QTcpSocket>()) {
    Started.start();
    // A raw stream's bytes wait in the socket until the link is taken, at most this much.
    Socket->setReadBufferSize(NetworkReadBuffer);
    if (line.Kind == TNetworkLineKind::Rfc2217)
      Telnet = std::make_unique<TTelnetLine>(static_cast<std::uint32_t>(bitsPerSecond), Name);
    connect(
        Socket.get(), &QTcpSocket::connected, this, [this] { Connected(); });
    connect(
        Socket.get(), &QTcpSocket::readyRead, this, [this] { Read(); });
    connect(
        Socket.get(), &QTcpSocket::errorOccurred, this,
        [this](QAbstractSocket::SocketError) { Fail(ConnectionTrouble(*Socket, Name)); });
    connect(Socket.get(), &QTcpSocket::disconnected, this,
            [this] { Fail(ConnectionTrouble(*Socket, Name)); });
    // Made on the event loop: a look that would not wait (waitForConnected(0)) gives the
    // connection up instead, so the line is had at a later try.
    Socket->connectToHost(QString::fromStdString(line.Host), line.Port);
  }

  ~TConnectAttempt() override {
    // The socket goes after this object's own members, and tells of its end as it goes: by
    // then nobody is left here to hear it.
    if (Socket)
      Socket->disconnect(this);
  }

  TState State() const { return Now; }
  const std::string& Reason() const { return Why; }
  const std::string& Far() const { return Name; }
  qint64 Age() const { return Started.elapsed(); }

  void Fail(const std::string& why) {
    if (Now != TState::Connecting)
      return;
    Now = TState::Failed;
    Why = why;
    Socket->disconnect(this);
    Socket->abort();
  }

  std::unique_ptr<ISerialLink> Take() {
    Socket->disconnect(this);
    return std::make_unique<TTcpLink>(std::move(Socket), std::move(Telnet), std::move(Early), Name);
  }

 private:
  void Connected() {
    SetLowDelay(*Socket);
    if (!Telnet) {
      Now = TState::Ready;
      return;
    }
    const std::vector<std::uint8_t> opening = Telnet->Opening();
    Socket->write(reinterpret_cast<const char*>(opening.data()),
                  static_cast<qint64>(opening.size()));
    Socket->flush();
  }

  void Read() {
    // A raw stream is ready once connected; what comes stays in the socket for the link.
    if (!Telnet || Now != TState::Connecting)
      return;
    std::vector<std::uint8_t> raw(4096);
    while (Now == TState::Connecting && Socket->bytesAvailable() > 0) {
      const qint64 n = Socket->read(reinterpret_cast<char*>(raw.data()), 4096);
      if (n <= 0)
        break;
      SetupBytes += n;
      std::vector<std::uint8_t> answers;
      Telnet->Take(raw.data(), static_cast<std::size_t>(n), Early, answers);
      if (!answers.empty()) {
        Socket->write(reinterpret_cast<const char*>(answers.data()),
                      static_cast<qint64>(answers.size()));
        Socket->flush();
      }
      if (Socket->bytesToWrite() > MaxNetworkBacklog)
        Fail("the far end " + Name + " takes nothing of what is sent to it");
      else if (Early.size() > MaxEarlyData || SetupBytes > MaxSetupBytes)
        Fail("the far end " + Name + " sent more than " +
             std::to_string(Early.size() > MaxEarlyData ? MaxEarlyData : MaxSetupBytes) +
             " bytes before its line was set up");
      else if (Telnet->Setup() == TLineSetup::Refused)
        Fail(Telnet->Refusal());
      else if (Telnet->Setup() == TLineSetup::Done)
        Now = TState::Ready;
    }
  }

  const std::string Name;
  std::unique_ptr<QTcpSocket> Socket;
  std::unique_ptr<TTelnetLine> Telnet;
  std::vector<std::uint8_t> Early;
  QElapsedTimer Started;
  qint64 SetupBytes = 0;
  TState Now = TState::Connecting;
  std::string Why;
};

}  // namespace

// The opener's one connection under way, on the server's thread. The attempt is a child of the
// application, so it goes with it at the latest, should the opener outlive it.
struct TPendingConnection {
  QPointer<TConnectAttempt> Attempt;
  std::string Name;
  int Speed = 0;
  // Why the last try did not make a line, said again while the next one is under way.
  TPortFailure Last;
};

namespace {

using TPending = TPendingConnection;

void Forget(TPending& pending) {
  if (pending.Attempt)
    pending.Attempt->deleteLater();
  pending.Attempt = nullptr;
}

void Start(TPending& pending, const TNetworkLine& line, const std::string& name,
           int bitsPerSecond) {
  pending.Attempt = new TConnectAttempt(line, bitsPerSecond);
  pending.Name = name;
  pending.Speed = bitsPerSecond;
}

std::string Seconds(int ms) {
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

std::unique_ptr<ISerialLink> Listen(const TNetworkLine& line, const std::string& name,
                                    const TNetworkLineOptions& options, TPortFailure& failure) {
  QHostAddress address;
  if (line.Host == "localhost")
    address = QHostAddress(QHostAddress::LocalHost);
  else if (!address.setAddress(QString::fromStdString(line.Host))) {
    failure = {TPortProblem::Unusable, "'" + name + "' listens on '" + line.Host +
                                           "', which is no address: give one, as tcp-listen:"
                                           "127.0.0.1:" +
                                           std::to_string(line.Port)};
    return nullptr;
  }
  if (!address.isLoopback() && !options.ListenOnAnyAddress) {
    failure = {TPortProblem::Unusable,
               "'" + name + "' would let any machine that reaches " + line.Host +
                   " be the board, and the board's protocol has no password: listen on "
                   "127.0.0.1 (tcp-listen:127.0.0.1:" +
                   std::to_string(line.Port) + ")" +
                   (options.BeyondLoopbackHow.empty() ? "" : ", or " + options.BeyondLoopbackHow)};
    return nullptr;
  }
  auto link = std::make_unique<TTcpListenLink>();
  if (!link->Listen(address, line.Port, failure))
    return nullptr;
  return link;
}

}  // namespace

TNetworkLineOpener::TNetworkLineOpener(TNetworkLineOptions options)
    : Options(options), Pending(std::make_unique<TPendingConnection>()) {}

TNetworkLineOpener::~TNetworkLineOpener() {
  Forget(*Pending);
}

void TNetworkLineOpener::DropConnectionsBut(const std::string& name) {
  TPending& pending = *Pending;
  if (pending.Attempt && pending.Name != name) {
    Forget(pending);
    pending.Last = {};
  }
}

std::unique_ptr<ISerialLink> TNetworkLineOpener::Open(const std::string& name, int bitsPerSecond,
                                                      TPortFailure& failure) {
  const TNetworkLineOptions& options = Options;
  std::string reason;
  const std::optional<TNetworkLine> line = ParseNetworkLine(name, reason);
  if (!line) {
    failure = {TPortProblem::Unusable, reason};
    return nullptr;
  }
  if (line->Kind == TNetworkLineKind::Listen)
    return Listen(*line, name, options, failure);

  TPending& pending = *Pending;
  if (pending.Attempt && (pending.Name != name || pending.Speed != bitsPerSecond)) {
    Forget(pending);
    pending.Last = {};
  }
  if (!pending.Attempt)
    Start(pending, *line, name, bitsPerSecond);
  TConnectAttempt& attempt = *pending.Attempt;
  if (attempt.State() == TConnectAttempt::TState::Connecting &&
      attempt.Age() >= options.SetupLimitMs)
    attempt.Fail(
        line->Kind == TNetworkLineKind::Rfc2217
            ? "no RFC 2217 answer from " + attempt.Far() + " within " +
                  Seconds(options.SetupLimitMs) + " (a raw TCP stream is tcp:" + attempt.Far() + ")"
            : "no connection to " + attempt.Far() + " within " + Seconds(options.SetupLimitMs));
  switch (attempt.State()) {
    case TConnectAttempt::TState::Ready: {
      std::unique_ptr<ISerialLink> link = attempt.Take();
      Forget(pending);
      pending.Last = {};
      return link;
    }
    case TConnectAttempt::TState::Failed:
      pending.Last = {TPortProblem::Other, attempt.Reason()};
      failure = pending.Last;
      // The next connection starts now, so that a far end back by the next try is had then.
      Forget(pending);
      Start(pending, *line, name, bitsPerSecond);
      return nullptr;
    case TConnectAttempt::TState::Connecting:
      break;
  }
  failure = pending.Last.Reason.empty()
                ? TPortFailure{TPortProblem::Other, "connecting to " + attempt.Far()}
                : pending.Last;
  return nullptr;
}

}  // namespace vorlane
