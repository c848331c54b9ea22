// The ports a user is shown when the one named is not there, from a made-up /dev.
#include "port_list.h"

#include <gtest/gtest.h>

#include "core_support.h"

namespace vorlane {
namespace {

TEST(PortList, NamesByIdAdaptersAndTheBuiltInPortsThatAnswer) {
  test::TTempDir dev;
  std::filesystem::create_directories(dev.Path() / "serial" / "by-id");
  for (const char* name : {"ttyUSB1", "ttyUSB0", "ttyACM0", "ttyS0", "ttyS1", "ttyS2", "tty0",
                           "null", "serial/by-id/usb-FTDI_FT232R_A10K-if00-port0"})
    dev.File(name, {});
  const auto answers = [&](const std::string& path) { return path == dev.Path() / "ttyS1"; };
  const std::string root = dev.Path().string();
  EXPECT_EQ(SerialPortsPresent(root, answers),
            (std::vector<std::string>{root + "/serial/by-id/usb-FTDI_FT232R_A10K-if00-port0",
                                      root + "/ttyUSB0", root + "/ttyUSB1", root + "/ttyACM0",
                                      root + "/ttyS1"}));
  // A machine with none: nothing, and no failure for the folders that are not there.
  test::TTempDir bare;
  EXPECT_TRUE(SerialPortsPresent(bare.Path().string(), answers).empty());
}

}  // namespace
}  // namespace vorlane
