#include "port_names.h"

#include <gtest/gtest.h>

#include "line_speeds.h"

namespace vorlane {
namespace {

TEST(PortNames, SpeedListShowsEverySpeedInOrder) {
  const QStringList texts = BaudRateTexts();
  ASSERT_EQ(texts.size(), static_cast<qsizetype>(LineSpeeds.size()));
  EXPECT_EQ(texts.first(), "403.2K");
  EXPECT_EQ(texts.last(), "9.6K");
}

TEST(PortNames, DevicePathKeepsNamesThatAreNotAscii) {
  EXPECT_EQ(PortPath(QStringLiteral("ttyUSB0")), QStringLiteral("/dev/ttyUSB0"));
  const QString path = QStringLiteral("/dev/serial/by-id/usb-Gerät_ß-if00");
  EXPECT_EQ(PortPath(path), path);
}

}  // namespace
}  // namespace vorlane
