/*
 * Checks the exact wording of the note on an image's size, its absence for sizes that need none,
 * and the digit grouping the note's numbers use.
 */
#include "image_size_note.h"

#include <gtest/gtest.h>

namespace vorlane {
namespace {

TEST(ImageSizeNote, SaysWhatOfAnImageTheBoardCannotHave) {
  constexpr std::int64_t Track = 4384;
  struct Case {
    std::int64_t size;
    const char* said;  // null: nothing to say
  };
  // One byte past 4,096 tracks breaks both rules, being no whole number of tracks either, yet only
  // the track limit is reported.
  const Case cases[] = {
      {0, nullptr},
      {Track, nullptr},
      {Track * 77, nullptr},
      {Track * 4096, nullptr},
      {-1, nullptr},  // the system could not tell
      {1000,
       "1,000 bytes is not a whole number of 4,384-byte tracks: the last part of a track is not "
       "served"},
      {Track * 35 + 1,
       "153,441 bytes is not a whole number of 4,384-byte tracks: the last part of a track is "
       "not served"},
      {Track * 4096 + 1,
       "17,956,865 bytes is more than 4,096 tracks of 4,384 bytes: only the first 4,096 tracks "
       "can be reached"},
      {Track * 5000,
       "21,920,000 bytes is more than 4,096 tracks of 4,384 bytes: only the first 4,096 tracks "
       "can be reached"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::optional<std::string> note = ImageSizeNote(c.size);
    if (c.said) {
      ASSERT_TRUE(note.has_value());
      EXPECT_EQ(*note, c.said);
    } else {
      // The streamed *note is evaluated only if the expectation fails, which is when the note has
      // a value.
      EXPECT_FALSE(note.has_value()) << *note;
    }
  }
}

TEST(GroupedDigits, PutsACommaBetweenThousands) {
  EXPECT_EQ(GroupedDigits(0), "0");
  EXPECT_EQ(GroupedDigits(999), "999");
  EXPECT_EQ(GroupedDigits(1000), "1,000");
  // Needs more than 32 bits, so a narrower parameter would show here.
  EXPECT_EQ(GroupedDigits(1234567890123), "1,234,567,890,123");
}

}  // namespace
}  // namespace vorlane
