/*
 * Collects port paths by scanning folders for name prefixes and joins the groups in a fixed order,
 * keeping a ttyS name only when `answers` accepts it.
 */
#include "port_list.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/serial.h>
#endif

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace vorlane {

namespace {

namespace fs = std::filesystem;

std::vector<std::string> Entries(const fs::path& folder, const std::string& prefix) {
  std::vector<std::string> found;
  std::error_code error;
  // The error_code forms make a missing or unreadable folder an empty list instead of an
  // exception; an error midway keeps the names found so far.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(prefix))
      found.push_back(it->path().string());
  }
  // Directory order is unspecified. This is plain text order, so ttyUSB10 comes before ttyUSB2.
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace

bool BuiltInPortAnswers(const std::string& path) {
#ifdef __linux__
  // Every machine has ttyS0 to ttyS31 as names; only those with a UART behind them have a type.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return false;
  serial_struct info{};
  // A driver that refuses the request counts as no port, the same as one that reports no type.
  const bool there = ::ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN;
  ::close(fd);
  return there;
#else
  return ::access(path.c_str(), F_OK) == 0;
#endif
}

std::vector<std::string> SerialPortsPresent(const std::string& devices,
                                            const TPortAnswers& answers) {
  const fs::path root(devices);
  // The empty prefix takes every name in the folder.
  std::vector<std::string> ports = Entries(root / "serial" / "by-id", "");
  for (const char* prefix : {"ttyUSB", "ttyACM"})
    for (std::string& path : Entries(root, prefix))
      ports.push_back(std::move(path));
  for (std::string& path : Entries(root, "ttyS"))
    if (answers(path))
      ports.push_back(std::move(path));
  return ports;
}

}  // namespace vorlane
