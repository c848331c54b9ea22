// The whole program but its message loop: the window as it starts, with its saved port a
// pseudo-terminal on whose other side the test plays the board.
#include <QLineEdit>

#include <algorithm>
#include <numeric>

#include "gauge.h"
#include "lamp.h"
#include "window_fixture.h"

namespace vorlane::test {
namespace {

using EndToEnd = WindowTest;

TEST_F(EndToEnd, BoardReadsAndWritesTracksOfAnImageLoadedIntoDrive1) {
  TMainForm& form = OpenWithBoard();
  const Bytes contents = Pattern(250000, 3);
  const auto image = Images.File("drive1.dsk", contents);
  Load(1, image);
  ASSERT_TRUE(form.DriveTable().IsMounted(1));

  // Drive 1, track 20, a full 4384-byte track.
  const Bytes read{
      0x52, 0x45, 0x41, 0x44,  // "READ"
      0x14, 0x10,              // Param1 0x1014: drive 1 in the top four bits, track 20
      0x20, 0x11,              // Param2 4384: the track length
      0x71, 0x01,              // checksum: 0x171, the sum of the eight bytes before it
  };
  const Bytes block = AsBoard([&] {
    EXPECT_TRUE(Board->Send(read));
    return Board->Receive(4386, 10000, nullptr);
  });
  ASSERT_EQ(block.size(), 4386u);
  const auto track = contents.begin() + 20 * 4384;
  EXPECT_TRUE(std::equal(track, track + 4384, block.begin()));
  const unsigned sum = std::accumulate(track, track + 4384, 0u) & 0xFFFF;
  EXPECT_EQ(block[4384], sum & 0xFF);  // block checksum, low byte first
  EXPECT_EQ(block[4385], sum >> 8);

  // A "READ" counts as head loaded: both of drive 1's lamps are lit, no other.
  std::vector<QColor> lamps(8, TLamp::Off());
  lamps[1] = lamps[5] = TLamp::On();
  EXPECT_EQ(Lamps(), lamps);
  EXPECT_EQ(Find<QLineEdit>("txtTrack", 1)->text(), "20");
  EXPECT_EQ(Find<TGauge>("trkGraph", 1)->Value(), 20);
  EXPECT_EQ(Find<TGauge>("trkGraph", 1)->Maximum(), 76);

  // A track written by the board lands in the image file.
  const Bytes written = Pattern(4384, 99);
  const TWriteResult write = AsBoard([&] { return Board->Write(1, 7, written); });
  EXPECT_EQ(write.Error, TBoardError::None) << Describe(write.Error);
  EXPECT_EQ(write.WritStatus, wsOK);
  EXPECT_EQ(write.WstaStatus, wsOK);
  const Bytes after = ReadFile(image);
  ASSERT_EQ(after.size(), contents.size());
  EXPECT_TRUE(std::equal(written.begin(), written.end(), after.begin() + 7 * 4384));
  EXPECT_TRUE(std::equal(after.begin(), after.begin() + 7 * 4384, contents.begin()));

  // The status poll reports drive 1 as the only one with media, and moves the lamps to drive 0,
  // which has none, so all go grey.
  EXPECT_EQ(BoardStat(0, true, 3), 0x0002u);
  EXPECT_EQ(Lamps(), std::vector<QColor>(8, TLamp::Off()));
  EXPECT_EQ(Find<QLineEdit>("txtTrack", 1)->text(), "20");
  EXPECT_TRUE(Dialogs.Messages.empty());
}

}  // namespace
}  // namespace vorlane::test
