// The whole program but its message loop: the window as it starts, with its saved port a
// pseudo-terminal on whose other side the test plays the board.
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>
#include <thread>

#include "gauge.h"
#include "lamp.h"
#include "settings_store.h"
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

namespace vorlane::test {
namespace {

using PendingWrite = WindowTest;

TEST_F(PendingWrite, WindowKeepsAnsweringWhileABlockTricklesIn) {
  TMainForm& form = OpenWithBoard();
  const auto image = Images.File("slow.dsk", Pattern(3 * MaxTrackLen, 1));
  Load(0, image);
  AsBoard([&] { test::AnnounceWrite(*Board, 0, 1); });
  ASSERT_TRUE(form.Server().WritePending());

  // The block comes in small pieces; between them the window must go on with its other work:
  // events posted to it are handled, and it repaints.
  const Bytes track = Pattern(MaxTrackLen, 5);
  const Bytes block = test::Block(track);
  auto sender = std::async(std::launch::async, [&] {
    for (std::size_t at = 0; at < block.size(); at += 500) {
      Board->Send(std::span(block.data() + at, std::min<std::size_t>(500, block.size() - at)));
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    TBoardError error = TBoardError::None;
    return Board->ReceiveFrame(5000, &error);
  });
  int handledWhilePending = 0;
  while (sender.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    bool handled = false;
    QTimer::singleShot(0, &form, [&] { handled = true; });
    form.repaint();  // paints now, inside this thread's turn of the loop
    WaitFor([&] { return handled; }, std::chrono::seconds(5));
    if (handled && form.Server().WritePending())
      ++handledWhilePending;
  }
  const std::optional<TFrame> status = sender.get();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->Cmd, CmdWriteStatus);
  EXPECT_EQ(status->Param1, wsOK);
  EXPECT_GE(handledWhilePending, 5) << "the window sat still while the block came";
  const Bytes after = ReadFile(image);
  EXPECT_TRUE(std::equal(track.begin(), track.end(), after.begin() + MaxTrackLen));
}

TEST_F(PendingWrite, UnloadOfThatDriveWaitsForTheWriteStatus) {
  TMainForm& form = OpenWithBoard();
  const Bytes contents = Pattern(3 * MaxTrackLen, 2);
  const auto image = Images.File("busy.dsk", contents);
  Load(2, image);
  AsBoard([&] { test::AnnounceWrite(*Board, 2, 2); });

  Unload(2);
  // The image stays in until the board has its answer.
  EXPECT_TRUE(form.DriveTable().IsMounted(2));
  EXPECT_EQ(DescriptorsOpenOn(image), 1);
  EXPECT_FALSE(Find<QPushButton>("btnUnload", 2)->isEnabled());
  EXPECT_FALSE(Find<QPushButton>("btnLoad", 2)->isEnabled());

  const Bytes track = Pattern(MaxTrackLen, 8);
  const std::optional<TFrame> status = AsBoard([&] {
    Board->Send(test::Block(track));
    return Board->ReceiveFrame(5000, nullptr);
  });
  ASSERT_TRUE(status);
  EXPECT_EQ(status->Param1, wsOK);
  ASSERT_TRUE(WaitFor([&] { return !form.DriveTable().IsMounted(2); }));
  EXPECT_EQ(DescriptorsOpenOn(image), 0);
  EXPECT_TRUE(Find<QLineEdit>("txtFile", 2)->text().isEmpty());
  EXPECT_TRUE(Find<QPushButton>("btnLoad", 2)->isEnabled());
  Bytes expected = contents;
  std::copy(track.begin(), track.end(), expected.begin() + 2 * MaxTrackLen);
  EXPECT_EQ(ReadFile(image), expected) << "the whole new track";
}

TEST_F(PendingWrite, CloseWaitsForTheWriteStatusThenRunsAsUsual) {
  TMainForm& form = OpenWithBoard();
  const Bytes contents = Pattern(3 * MaxTrackLen, 4);
  const auto image = Images.File("closing.dsk", contents);
  Load(0, image);
  AsBoard([&] { test::AnnounceWrite(*Board, 0, 0); });
  bool closed = false;
  QObject::connect(&form, &TMainForm::Closed, [&] { closed = true; });

  form.close();
  EXPECT_FALSE(closed);
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(DescriptorsOpenOn(image), 1);

  const Bytes track = Pattern(MaxTrackLen, 6);
  const std::optional<TFrame> status = AsBoard([&] {
    Board->Send(test::Block(track));
    return Board->ReceiveFrame(5000, nullptr);
  });
  ASSERT_TRUE(status);
  EXPECT_EQ(status->Cmd, CmdWriteStatus);
  EXPECT_EQ(status->Param1, wsOK);
  ASSERT_TRUE(WaitFor([&] { return closed; }));
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(DescriptorsOpenOn(image), 0);
  Bytes expected = contents;
  std::copy(track.begin(), track.end(), expected.begin());
  EXPECT_EQ(ReadFile(image), expected);
  EXPECT_EQ(LoadSettings().ComName, Q(PortLink()));
}

TEST_F(PendingWrite, ImageDeletedWhileLoadedRefusesWritesAndSaysSoOnce) {
  OpenWithBoard();
  const auto image = Images.File("doomed.dsk", Pattern(2 * MaxTrackLen, 3));
  Load(3, image);
  std::filesystem::remove(image);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const TWriteResult write = AsBoard([&] { return Board->Write(3, 1, Pattern(MaxTrackLen, 4)); });
    EXPECT_EQ(write.Error, TBoardError::None) << Describe(write.Error);
    EXPECT_EQ(write.WstaStatus, wsShortWrite);
  }
  ASSERT_TRUE(WaitFor([&] { return !Dialogs.Messages.empty(); }));
  Settle();
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  EXPECT_EQ(Dialogs.Messages[0].Icon, QMessageBox::Warning);
  EXPECT_NE(Dialogs.Messages[0].Text.indexOf(Q(image)), -1)
      << Dialogs.Messages[0].Text.toStdString();
  EXPECT_NE(Dialogs.Messages[0].Text.indexOf("Disk 3"), -1);
}

// A track write the image did not take in full (here a file-size limit that lands inside the
// image, inside track 1) gets status 3 and leaves the track as it was; the window says so once in
// a box and in its foot until the drive is unloaded.
TEST_F(PendingWrite, AFailedTrackWriteIsSaidOnceInABoxAndInTheFootUntilUnload) {
  OpenWithBoard();
  const Bytes contents = Pattern(4 * MaxTrackLen, 5);
  const auto image = Images.File("limited.dsk", contents);
  Load(2, image);
  EXPECT_FALSE(StatusText().contains("track write failed")) << StatusText().toStdString();
  for (int attempt = 0; attempt < 2; ++attempt) {
    TWriteResult write;
    {
      TFileSizeLimit limit(8192);
      write = AsBoard([&] { return Board->Write(2, 1, Pattern(MaxTrackLen, 6)); });
    }
    EXPECT_EQ(write.Error, TBoardError::None) << Describe(write.Error);
    EXPECT_EQ(write.WstaStatus, wsShortWrite);
  }
  EXPECT_EQ(ReadFile(image), contents) << "the failed writes changed the image";
  ASSERT_TRUE(WaitFor([&] { return !Dialogs.Messages.empty(); }));
  Settle();
  ASSERT_EQ(Dialogs.Messages.size(), 1u) << "one box for the drive, however many writes fail";
  EXPECT_EQ(Dialogs.Messages[0].Icon, QMessageBox::Warning);
  EXPECT_TRUE(Dialogs.Messages[0].Text.contains("Disk 2"))
      << Dialogs.Messages[0].Text.toStdString();
  EXPECT_TRUE(Dialogs.Messages[0].Text.contains("status 3"));
  EXPECT_TRUE(Dialogs.Messages[0].Detail.startsWith(QString::fromUtf8(std::strerror(EFBIG))))
      << Dialogs.Messages[0].Detail.toStdString();
  const QString note = QStringLiteral("Disk 2: a track write failed (%1); the board got status 3.")
                           .arg(QString::fromUtf8(std::strerror(EFBIG)));
  EXPECT_TRUE(StatusText().contains(note)) << StatusText().toStdString();
  // A write that goes in does not take the news back: the board lost a track before it.
  EXPECT_EQ(AsBoard([&] { return Board->Write(2, 0, Pattern(MaxTrackLen, 7)); }).WstaStatus, wsOK);
  EXPECT_TRUE(StatusText().contains(note)) << StatusText().toStdString();
  Unload(2);
  EXPECT_FALSE(StatusText().contains("track write failed")) << StatusText().toStdString();
  // Loaded again, a failure is news again, in a box of its own.
  Load(2, image);
  {
    TFileSizeLimit limit(8192);
    EXPECT_EQ(AsBoard([&] { return Board->Write(2, 1, Pattern(MaxTrackLen, 6)); }).WstaStatus,
              wsShortWrite);
  }
  ASSERT_TRUE(WaitFor([&] { return Dialogs.Messages.size() == 2; }));
  EXPECT_TRUE(StatusText().contains(note)) << StatusText().toStdString();
}

}  // namespace
}  // namespace vorlane::test
