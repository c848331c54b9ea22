#include "usb_adapters.h"

namespace vorlane {

// Windows names its ports COM1 to COM32, with no folder of stable names to look in.
std::vector<std::string> UsbSerialAdapters(const std::string&) {
  return {};
}

}  // namespace vorlane
