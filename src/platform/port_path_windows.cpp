#include "port_path.h"

namespace vorlane {

std::string PortDevicePath(const std::string& name) {
  const std::string prefix = "\\\\.\\";
  if (name.rfind(prefix, 0) == 0)
    return name;
  return prefix + name;
}

bool PortNameStaysWithDevice(const std::string&) {
  // COM names belong to their ports.
  return true;
}

}  // namespace vorlane
