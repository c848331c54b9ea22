// The serial ports this machine has, as a user looking for the board's line would list them:
// the stable names of USB adapters (/dev/serial/by-id), the adapters themselves (ttyUSB,
// ttyACM) and the built-in ports (ttyS) whose hardware is really there. For a message that
// names a port that is not there: the ones that are.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vorlane {

// Whether a built-in port's hardware answers; by default the driver is asked (Linux), which a
// test replaces.
using TPortAnswers = std::function<bool(const std::string& path)>;
bool BuiltInPortAnswers(const std::string& path);

// The ports under `devices` (normally /dev), by-id names first, each group in name order.
std::vector<std::string> SerialPortsPresent(const std::string& devices = "/dev",
                                            const TPortAnswers& answers = BuiltInPortAnswers);

}  // namespace vorlane
