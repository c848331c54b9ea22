/*
 * Checks that PortPath puts /dev/ before a bare name and returns a full path unchanged, umlauts
 * included.
 */
#include "port_names.h"

#include <gtest/gtest.h>

namespace vorlane {
namespace {

TEST(PortNames, DevicePathKeepsNamesThatAreNotAscii) {
  EXPECT_EQ(PortPath(QStringLiteral("ttyUSB0")), QStringLiteral("/dev/ttyUSB0"));
  const QString path = QStringLiteral("/dev/serial/by-id/usb-Gerät_ß-if00");
  EXPECT_EQ(PortPath(path), path);
}

}  // namespace
}  // namespace vorlane
