// The one way a front end opens a serial port by its name for the drive server: the name
// checked, the device path found, the link set up at the speed.
#pragma once

#include <memory>
#include <string>

#include "link.h"
#include "port_failure.h"

namespace vorlane {

// The port `name` at `bitsPerSecond`, or null with `failure` saying why (not found, in use,
// no permission, or another reason in the system's words).
std::unique_ptr<ISerialLink> OpenSerialPort(const std::string& name, int bitsPerSecond,
                                            TPortFailure& failure);

}  // namespace vorlane
