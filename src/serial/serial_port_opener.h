// The one way a front end opens a line by its name for the drive server: a serial port (the
// name checked, the device path found, the link set up at the speed) or a network line
// (tcp-listen:, tcp:, rfc2217:), told apart by the name alone.
#pragma once

#include <memory>
#include <string>

#include "line_owner.h"
#include "link.h"
#include "network_line_opener.h"
#include "port_failure.h"

namespace vorlane {

// The line `name` at `bitsPerSecond`, or null with `failure` saying why (not found, in use,
// no permission, a name no line can be had by, or another reason in the system's words). A
// network line that connects is had at once, Connecting, and tells when it is Open (see
// network_line_opener.h).
std::unique_ptr<ISerialLink> OpenLine(const std::string& name, int bitsPerSecond,
                                      const TNetworkLineOptions& network, TPortFailure& failure);

// The source of lines for one drive server's owner of the line, with these network options (by
// default listening on loopback addresses only, for this user's programs).
TPortOpener LineOpener(TNetworkLineOptions network = {});

}  // namespace vorlane
