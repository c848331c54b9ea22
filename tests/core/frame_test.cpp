/*
 * Pins the byte layout of the ten-byte command frame and of checksummed data blocks. Encoded
 * frames are compared with bytes written out by hand, then decoded again, both intact and damaged.
 * The drive and track packing is checked in both directions.
 */
#include "frame.h"

#include <gtest/gtest.h>

#include "core_support.h"

namespace vorlane {
namespace {

using test::Bytes;

TEST(Frame, StatusReplyForDrivesZeroAndTwoHasKnownBytes) {
  TFrameBytes bytes = EncodeFrame(TFrame{CmdStatus, 0, 0x0005});
  const TFrameBytes expected{
      0x53, 0x54, 0x41, 0x54,  // "STAT"
      0x00, 0x00,              // Param1 0
      0x05, 0x00,              // Param2: drives 0 and 2
      0x41, 0x01,              // checksum 0x141
  };
  EXPECT_EQ(bytes, expected);
}

TEST(Frame, DecodeChecksRoundTripsAndRejects) {
  struct Case {
    const char* name;
    TFrameBytes bytes;
    bool valid;
  };
  TFrameBytes good = EncodeFrame(TFrame{CmdRead, 0x3005, 4384});
  TFrameBytes flipped = good;
  // Byte 5 is the high byte of Param1: 0x30 becomes 0x31, so the sum grows by one while the stored
  // checksum stays.
  flipped[5] ^= 0x01;  // a bit lost on the line
  TFrameBytes high = good;
  PutWord(&high[8], 2041);  // above the largest possible sum
  // Eight 0xFF bytes sum to 2040 = 0x07F8, stored as F8 07, so that frame is valid. Ten zeros also
  // pass, so a true result does not mean the command is a known one.
  const Case cases[] = {
      {"good", good, true},
      {"corrupted parameter", flipped, false},
      {"checksum above 2040", high, false},
      {"ten zero bytes", TFrameBytes{}, true},
      {"all 0xFF", TFrameBytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF8, 0x07}, true},
  };
  for (const Case& c : cases) {
    TFrame frame;
    EXPECT_EQ(DecodeFrame(c.bytes, frame), c.valid) << c.name;
  }
  TFrame frame;
  ASSERT_TRUE(DecodeFrame(good, frame));
  EXPECT_EQ(frame.Cmd, CmdRead);
  EXPECT_EQ(frame.Param1, 0x3005);
  EXPECT_EQ(frame.Param2, 4384);
}

TEST(Frame, DriveAndTrackWord) {
  struct Case {
    std::uint16_t param1;
    int drive;
    int track;
  };
  // The top four bits hold the drive, the low twelve the track: 0x3005 is 3 * 4096 + 5.
  for (const Case& c : {Case{0x3005, 3, 5}, Case{0xF000, 15, 0}, Case{0x1014, 1, 20},
                        Case{0x0FFF, 0, 4095}, Case{0xFFFF, 15, 4095}}) {
    EXPECT_EQ(DriveOf(c.param1), c.drive) << std::hex << c.param1;
    EXPECT_EQ(TrackOf(c.param1), c.track) << std::hex << c.param1;
    EXPECT_EQ(DriveTrack(c.drive, c.track), c.param1);
  }
}

TEST(Frame, BlockChecksumKeepsLow16Bits) {
  EXPECT_EQ(BlockChecksum(Bytes{}), 0);
  EXPECT_EQ(BlockChecksum(Bytes{1, 2, 250}), 253);
  // 4384 * 255 = 1117920 = 0x110EE0: only 0x0EE0 travels.
  EXPECT_EQ(BlockChecksum(Bytes(MaxTrackLen, 0xFF)), 0x0EE0);
  EXPECT_EQ(test::Block({}), (Bytes{0, 0}));
  // 255 + 255 = 0x01FE, appended low byte first.
  EXPECT_EQ(test::Block({0xFF, 0xFF}), (Bytes{0xFF, 0xFF, 0xFE, 0x01}));
}

}  // namespace
}  // namespace vorlane
