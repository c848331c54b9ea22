#include "serial_port_opener.h"

#include <QFile>

#include <algorithm>

#include "network_line_name.h"
#include "port_names.h"
#include "serial_link.h"

namespace vorlane {

std::unique_ptr<ISerialLink> OpenLine(const std::string& name, int bitsPerSecond,
                                      TNetworkLineOpener& network, TPortFailure& failure) {
  // No device is named so; a name from damaged settings must not reach the device layer, which
  // would leave a lock file with that name behind.
  if (std::any_of(name.begin(), name.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
    failure = {TPortProblem::Unusable, "The port name holds control characters"};
    return nullptr;
  }
  network.DropConnectionsBut(name);
  if (IsNetworkLineName(name))
    return network.Open(name, bitsPerSecond, failure);
  auto link = std::make_unique<TSerialLink>();
  QString reason;
  if (!link->Open(PortPath(QFile::decodeName(name.c_str())), bitsPerSecond, reason,
                  &failure.Problem)) {
    failure.Reason = reason.toStdString();
    return nullptr;
  }
  return link;
}

TPortOpener LineOpener(TNetworkLineOptions network) {
  // Shared by the copies a std::function makes of the opener: one connection under way for the
  // server that holds it.
  auto opener = std::make_shared<TNetworkLineOpener>(network);
  return [opener](const std::string& name, int bitsPerSecond, TPortFailure& failure) {
    return OpenLine(name, bitsPerSecond, *opener, failure);
  };
}

}  // namespace vorlane
