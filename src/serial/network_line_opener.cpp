#include "network_line_opener.h"

#include <QHostAddress>

#include "network_line_name.h"
#include "tcp_link.h"
#include "tcp_listen_link.h"

namespace vorlane {

namespace {

std::unique_ptr<ISerialLink> Listen(const TNetworkLine& line, const std::string& name,
                                    const TNetworkLineOptions& options, TPortFailure& failure) {
  QHostAddress address;
  if (line.Host == "localhost")
    address = QHostAddress(QHostAddress::LocalHost);
  else if (!address.setAddress(QString::fromStdString(line.Host))) {
    failure = {TPortProblem::Other, "'" + name + "' listens on '" + line.Host +
                                        "', which is no address: give one, as tcp-listen:"
                                        "127.0.0.1:" +
                                        std::to_string(line.Port)};
    return nullptr;
  }
  if (!address.isLoopback() && !options.ListenOnAnyAddress) {
    failure = {TPortProblem::Other,
               "'" + name + "' would let any machine that reaches " + line.Host +
                   " be the board, and the board's protocol has no password: listen on "
                   "127.0.0.1 (tcp-listen:127.0.0.1:" +
                   std::to_string(line.Port) + ")" +
                   (options.BeyondLoopbackHow.empty() ? "" : ", or " + options.BeyondLoopbackHow)};
    return nullptr;
  }
  auto link = std::make_unique<TTcpListenLink>(
      name, TListenOptions{options.IdleLimitMs, options.AnyLocalUser, options.AnyLocalUserHow,
                           options.Notice, options.Clock});
  if (!link->Listen(address, line.Port, failure))
    return nullptr;
  return link;
}

}  // namespace

std::unique_ptr<ISerialLink> MakeNetworkLine(const std::string& name, int bitsPerSecond,
                                             const TNetworkLineOptions& options,
                                             TPortFailure& failure) {
  std::string reason;
  const std::optional<TNetworkLine> line = ParseNetworkLine(name, reason);
  if (!line) {
    failure = {TPortProblem::Other, reason};
    return nullptr;
  }
  if (line->Kind == TNetworkLineKind::Listen)
    return Listen(*line, name, options, failure);
  return std::make_unique<TTcpLink>(*line, bitsPerSecond, options.SetupLimitMs);
}

TNetworkLineOpener::TNetworkLineOpener(TNetworkLineOptions options) : Options(std::move(options)) {}

TNetworkLineOpener::~TNetworkLineOpener() = default;

void TNetworkLineOpener::DropConnectionsBut(const std::string& name) {
  if (Pending && PendingName != name) {
    Pending.reset();
    Last = {};
  }
}

std::unique_ptr<ISerialLink> TNetworkLineOpener::Open(const std::string& name, int bitsPerSecond,
                                                      TPortFailure& failure) {
  if (!NetworkLineConnects(name))
    return MakeNetworkLine(name, bitsPerSecond, Options, failure);
  if (Pending && (PendingName != name || PendingSpeed != bitsPerSecond)) {
    Pending.reset();
    Last = {};
  }
  auto start = [&] {
    std::unique_ptr<ISerialLink> made = MakeNetworkLine(name, bitsPerSecond, Options, failure);
    Pending.reset(static_cast<TTcpLink*>(made.release()));
    PendingName = name;
    PendingSpeed = bitsPerSecond;
  };
  if (!Pending)
    start();
  switch (Pending->State()) {
    case TLineState::Open:
      Last = {};
      return std::move(Pending);
    case TLineState::Lost:
      Last = Pending->Failure();
      failure = Last;
      // The next connection starts now, so that a far end back by the next try is had then.
      start();
      return nullptr;
    case TLineState::Connecting:
      break;
  }
  failure = Last.Reason.empty() ? Pending->Failure() : Last;
  return nullptr;
}

}  // namespace vorlane
