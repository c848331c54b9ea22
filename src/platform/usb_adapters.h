// The USB serial adapters plugged in, as udev names them for good: one link per adapter under
// /dev/serial/by-id/, named after its maker, model and serial number, whichever socket it is in.
#pragma once

#include <string>
#include <vector>

namespace vorlane {

inline const std::string UsbAdapterFolder = "/dev/serial/by-id";

// The full paths of the adapters' links in `folder`, sorted; none when the folder is not there
// (udev removes it with the last adapter) or on a system without it.
std::vector<std::string> UsbSerialAdapters(const std::string& folder = UsbAdapterFolder);

}  // namespace vorlane
