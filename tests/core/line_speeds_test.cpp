/*
 * One table of cases drives the index lookup, the list entries and the membership check, and the
 * joined text then pins the whole order.
 */
#include "line_speeds.h"

#include <gtest/gtest.h>

namespace vorlane {
namespace {

TEST(LineSpeeds, ListOrderAndTheDefaultForAnyOtherIndex) {
  struct Case {
    int index;
    const char* text;  // nullptr: not in the list
    int bitsPerSecond;
  };
  const Case cases[] = {
      {0, "403.2K", 403200}, {1, "460.8K", 460800}, {2, "230.4K", 230400}, {3, "76.8K", 76800},
      {4, "38.4K", 38400},   {5, "19.2K", 19200},   {6, "9.6K", 9600},     {-1, nullptr, 403200},
      {7, nullptr, 403200},  {9, nullptr, 403200},
  };
  ASSERT_EQ(LineSpeeds.size(), 7u);
  for (const Case& c : cases) {
    EXPECT_EQ(LineSpeedForIndex(c.index), c.bitsPerSecond) << c.index;
    // Rows -1, 7 and 9 must skip this, as they index outside the seven entries.
    if (c.text) {
      EXPECT_EQ(LineSpeeds.at(c.index).Text, c.text);
      EXPECT_TRUE(IsLineSpeed(c.bitsPerSecond));
    }
  }
  // A common serial rate is still rejected when the list lacks it.
  EXPECT_FALSE(IsLineSpeed(115200));
  EXPECT_EQ(LineSpeedList(), "403200, 460800, 230400, 76800, 38400, 19200, 9600");
}

}  // namespace
}  // namespace vorlane
