// Why a serial port that is there could not be had: held by another program, not this user's
// to open, or not a serial port at all.
#pragma once

#include <string>

namespace vorlane {

// For a port whose open was refused for lack of permission: "The port is in use by another
// program" when this user may open the device, else "Permission denied" and what to do. Joining
// the device's group helps only when that group may read and write it, and joining root is
// never the answer; otherwise it says who owns the device and that a udev rule can give it to
// the group dialout.
std::string PortPermissionProblem(const std::string& devicePath);

// Whether this user may read and write the device, so that a refused open means another program
// holds it.
bool UserMayOpen(const std::string& devicePath);

#ifndef _WIN32
// The same advice for a device's owner, group and mode, as stat gives them.
std::string PortPermissionAdvice(const std::string& owner, const std::string& group, unsigned mode);

// False for a path that is there but is no terminal device (a plain file, /dev/null), which no
// serial line can be; true otherwise, also when it cannot be looked at.
bool IsTerminalDevice(const std::string& devicePath);
#endif

}  // namespace vorlane
