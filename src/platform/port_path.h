// The device a serial port name stands for.
#pragma once

#include <string>

namespace vorlane {

// Windows: "\\.\" and the name (COM10 and above open only that way). Elsewhere: "/dev/" and the
// name, except that an absolute path (a pseudo-terminal, /dev/serial/by-id/...) opens as it
// stands.
std::string PortDevicePath(const std::string& name);

}  // namespace vorlane
