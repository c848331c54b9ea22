#include "port_path.h"

namespace vorlane {

std::string PortDevicePath(const std::string& name) {
  if (!name.empty() && name.front() == '/')
    return name;
  return "/dev/" + name;
}

}  // namespace vorlane
