#include "port_access.h"

namespace vorlane {

// Windows refuses a COM port that another program holds as "access denied"; any user may open a
// free one.
std::string PortPermissionProblem(const std::string&) {
  return "The port is in use by another program";
}

bool UserMayOpen(const std::string&) {
  return true;
}

}  // namespace vorlane
