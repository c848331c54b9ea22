// Why a serial port that is there could not be had: held by another program, or not this
// user's to open.
#pragma once

#include <string>

namespace vorlane {

// For a port whose open was refused for lack of permission: "The port is in use by another
// program" when this user may open the device, else "Permission denied" with the group that may
// and how to join it.
std::string PortPermissionProblem(const std::string& devicePath);

}  // namespace vorlane
