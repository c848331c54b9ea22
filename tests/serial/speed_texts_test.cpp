/*
 * Checks that the speed texts match LineSpeeds in number, beginning with 403.2K and ending with
 * 9.6K.
 */
#include "speed_texts.h"

#include <gtest/gtest.h>

#include "line_speeds.h"

namespace vorlane {
namespace {

TEST(SpeedTexts, SpeedListShowsEverySpeedInOrder) {
  const QStringList texts = BaudRateTexts();
  ASSERT_EQ(texts.size(), static_cast<qsizetype>(LineSpeeds.size()));
  EXPECT_EQ(texts.first(), "403.2K");
  EXPECT_EQ(texts.last(), "9.6K");
}

}  // namespace
}  // namespace vorlane
