#include "port_path.h"

#include <gtest/gtest.h>

namespace vorlane {
namespace {

TEST(PortPath, NameToDevicePath) {
  struct Case {
    const char* name;
    const char* path;
  };
  const Case cases[] = {
      {"ttyUSB0", "/dev/ttyUSB0"},
      {"ttyS0", "/dev/ttyS0"},
      {"COM3", "/dev/COM3"},  // a Windows name has no meaning here but must not escape /dev
      {"/dev/pts/3", "/dev/pts/3"},
      {"/dev/serial/by-id/usb-FTDI_FT232R-if00-port0",
       "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0"},
      {"/tmp/vmodem", "/tmp/vmodem"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PortDevicePath(c.name), c.path) << c.name;
}

}  // namespace
}  // namespace vorlane
