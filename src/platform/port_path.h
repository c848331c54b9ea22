// The device a serial port name stands for.
#pragma once

#include <string>

namespace vorlane {

// Windows: "\\.\" and the name (COM10 and above open only that way). Elsewhere: "/dev/" and the
// name, except that an absolute path (a pseudo-terminal, /dev/serial/by-id/...) opens as it
// stands.
std::string PortDevicePath(const std::string& name);

// Whether the name will still mean the same device after that device went away and something
// came back under the name: true for a real port's name and for a link made for one device (a
// /dev/serial/by-id/... name, a link that socat makes); false for a pseudo-terminal's own name
// (/dev/pts/N), whose number the system gives to the next terminal made, which may be a user's
// shell. Such a name is opened only when the operator names it, never again by itself.
bool PortNameStaysWithDevice(const std::string& name);

}  // namespace vorlane
