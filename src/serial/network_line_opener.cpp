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
    failure = {TPortProblem::Unusable, reason};
    return nullptr;
  }
  if (line->Kind == TNetworkLineKind::Listen)
    return Listen(*line, name, options, failure);
  return std::make_unique<TTcpLink>(*line, bitsPerSecond, options.SetupLimitMs);
}

}  // namespace vorlane
