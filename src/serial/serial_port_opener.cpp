#include "serial_port_opener.h"

#include <QFile>

#include <algorithm>

#include "auto_port.h"
#include "network_line_name.h"
#include "port_names.h"
#include "serial_link.h"
#include "usb_adapters.h"

namespace vorlane {

std::unique_ptr<ISerialLink> OpenLine(const std::string& name, int bitsPerSecond,
                                      const TNetworkLineOptions& network, TPortFailure& failure) {
  // No device is named so; a name from damaged settings must not reach the device layer, which
  // would leave a lock file with that name behind.
  if (std::any_of(name.begin(), name.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
    failure = {TPortProblem::Unusable, "The port name holds control characters"};
    return nullptr;
  }
  if (IsNetworkLineName(name))
    return MakeNetworkLine(name, bitsPerSecond, network, failure);
  std::string device = name;
  if (IsAutoPort(name) && !ChooseAutoPort(UsbSerialAdapters(), device, failure))
    return nullptr;
  auto link = std::make_unique<TSerialLink>();
  QString reason;
  if (!link->Open(PortPath(QFile::decodeName(device.c_str())), bitsPerSecond, reason,
                  &failure.Problem)) {
    failure.Reason = reason.toStdString();
    return nullptr;
  }
  return link;
}

TPortOpener LineOpener(TNetworkLineOptions network) {
  return [network = std::move(network)](const std::string& name, int bitsPerSecond,
                                        TPortFailure& failure) {
    return OpenLine(name, bitsPerSecond, network, failure);
  };
}

}  // namespace vorlane
