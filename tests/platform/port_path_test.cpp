/*
 * Tables of port names check how a name becomes a device path and, outside Windows, whether that
 * name can be trusted to mean the same device later. A bare name is put under /dev, and an
 * absolute path passes unchanged.
 */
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

#ifndef _WIN32
TEST(PortPath, OnlyNamesThatKeepTheirDeviceAreOpenedAgain) {
  struct Case {
    const char* name;
    bool stays;
  };
  // Pseudo-terminal numbers are handed out anew, so pts/12 and ttys004 do not stay; ttysomething
  // has no number after ttys and does.
  const Case cases[] = {
      {"ttyUSB0", true},
      {"/dev/ttyS0", true},
      {"/dev/serial/by-id/usb-FTDI_FT232R-if00-port0", true},
      {"/dev/pts/3", false},
      {"pts/12", false},
      {"/dev/ttys004", false},
      {"/dev/ttysomething", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PortNameStaysWithDevice(c.name), c.stays) << c.name;
}
#endif

}  // namespace
}  // namespace vorlane
