#include "port_names.h"

#include <gtest/gtest.h>

namespace vorlane {
namespace {

TEST(PortNames, NameToDevicePath) {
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
    EXPECT_EQ(PortPath(c.name), QString(c.path)) << c.name;
}

TEST(PortNames, SpeedTable) {
  struct Case {
    int index;
    const char* text;  // nullptr: not in the list
    qint32 baud;
  };
  const Case cases[] = {
      {0, "403.2K", 403200}, {1, "460.8K", 460800}, {2, "230.4K", 230400}, {3, "76.8K", 76800},
      {4, "38.4K", 38400},   {5, "19.2K", 19200},   {6, "9.6K", 9600},     {-1, nullptr, 403200},
      {7, nullptr, 403200},  {9, nullptr, 403200},
  };
  ASSERT_EQ(BaudRateTexts().size(), 7);
  for (const Case& c : cases) {
    EXPECT_EQ(BaudRateForIndex(c.index), c.baud) << c.index;
    if (c.text) {
      EXPECT_EQ(BaudRateTexts().at(c.index), QString(c.text));
    }
  }
}

}  // namespace
}  // namespace vorlane
