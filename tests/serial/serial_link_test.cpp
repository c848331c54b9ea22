// The real engine, the real link and real image files, with the test playing the board on the
// controller side of a pseudo-terminal.
#include "serial_link.h"

#include <QCoreApplication>
#include <QThread>

#include <thread>

#include <gtest/gtest.h>

#include "board_client.h"
#include "board_thread.h"
#include "line_speeds.h"
#include "poll_cycle.h"
#include "pseudo_terminal.h"
#include "test_support.h"

namespace vorlane {
namespace {

using test::Bytes;
using test::FrameBytes;
using test::MaskOf;

class LinkOverPty : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string reason;
    ASSERT_TRUE(Pty.Open(reason)) << reason;
    QString error;
    ASSERT_TRUE(Link.Open(QString::fromStdString(Pty.DevicePath()), 403200, error))
        << error.toStdString();
  }

  // Plays the board on its own thread while this thread runs the event loop, which hands the
  // engine every arrival, and ticks now and then, until the board is done.
  template <typename Board>
  void Serve(TPollCycle& cycle, Board board) {
    Link.SetArrivalHandler([&] { cycle.OnBytesArrived(); });
    test::AsBoard(
        std::move(board), [&] { cycle.PollPort(); }, PollIntervalMs);
    Link.SetArrivalHandler({});
  }

  TPseudoTerminal Pty;
  TSerialLink Link;
  test::TTempDir Dir;
  TDriveTable Drives;
  test::TRecordingDisplay Display;
};

TEST_F(LinkOverPty, ServesStatusFullTrackReadAndWriteInPieces) {
  const Bytes image = test::Pattern(40 * MaxTrackLen, 11);
  auto path = Dir.File("image.dsk", image);
  test::MountFile(Drives, 1, path);
  TPollCycle cycle(Drives, Display);
  cycle.SetLink(&Link);
  TBoardClient board(Pty.Controller(), 3000);

  std::optional<std::uint16_t> mask;
  TReadResult read;
  const Bytes track = test::Pattern(MaxTrackLen, 77);
  TBoardError writError = TBoardError::None, wstaError = TBoardError::None;
  std::optional<TFrame> writ, wsta;
  Serve(cycle, [&] {
    mask = MaskOf(board.Stat(1, true, 20));
    read = board.Read(1, 20, MaxTrackLen);
    // A write whose block arrives in pieces, with pauses longer than a tick between them: the
    // server must gather it as a block, not drop it as a broken frame.
    board.SendFrame(CmdWrite, DriveTrack(1, 7), MaxTrackLen);
    writ = board.ReceiveFrame(3000, &writError);
    const Bytes block = test::Block(track);
    for (std::size_t at = 0; at < block.size(); at += 1000) {
      const std::size_t n = std::min<std::size_t>(1000, block.size() - at);
      board.Send(std::span(block.data() + at, n));
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    wsta = board.ReceiveFrame(8000, &wstaError);
  });

  ASSERT_TRUE(mask.has_value());
  EXPECT_EQ(*mask, 0x0002);
  ASSERT_EQ(read.Error, TBoardError::None) << Describe(read.Error);
  const auto start = image.begin() + 20 * MaxTrackLen;
  EXPECT_EQ(read.Data, Bytes(start, start + MaxTrackLen));
  ASSERT_TRUE(writ) << Describe(writError);
  EXPECT_EQ(writ->Cmd, CmdWrite);
  EXPECT_EQ(writ->Param1, wsOK);
  ASSERT_TRUE(wsta) << Describe(wstaError);
  EXPECT_EQ(wsta->Cmd, CmdWriteStatus);
  EXPECT_EQ(wsta->Param1, wsOK);
  Bytes expected = image;
  std::copy(track.begin(), track.end(), expected.begin() + 7 * MaxTrackLen);
  EXPECT_EQ(test::ReadFile(path), expected) << "exactly track 7 changed";
}

TEST_F(LinkOverPty, ReadAvailableNeverWaitsAndFetchesWhatTheSystemHolds) {
  std::uint8_t buffer[10];
  EXPECT_EQ(Link.ReadAvailable(buffer, sizeof buffer), 0u) << "idle line";

  // No event loop runs here, so these bytes sit in the terminal driver until a read asks.
  const Bytes sent{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  TBoardClient(Pty.Controller()).Send(sent);
  Bytes got;
  for (int tries = 0; tries < 2000 && got.size() < sent.size(); ++tries) {
    std::size_t n = Link.ReadAvailable(buffer, sizeof buffer);
    got.insert(got.end(), buffer, buffer + n);
    if (n == 0)
      QThread::msleep(1);
  }
  EXPECT_EQ(got, sent);
}

TEST(LinkWithAShortStallLimit, WriteThatNobodyTakesGivesUpAndLeavesTheLineClean) {
  TPseudoTerminal Pty;
  std::string reason;
  ASSERT_TRUE(Pty.Open(reason)) << reason;
  TSerialLink Link(200);
  QString why;
  ASSERT_TRUE(Link.Open(QString::fromStdString(Pty.DevicePath()), DefaultLineSpeed, why))
      << why.toStdString();
  // Far more than a pseudo-terminal holds, and nobody reads the other side.
  const Bytes flood = test::Pattern(64 * 1024);
  Link.WriteWaiting(flood.data(), flood.size());  // must come back after the stall limit
  EXPECT_FALSE(Link.Lost()) << "a silent board is not a vanished port";

  TBoardClient board(Pty.Controller());
  board.Drain();
  // The unsent rest of the flood was dropped: the next reply arrives alone and in one piece.
  const Bytes reply = FrameBytes("STAT", 0, 0);
  Link.WriteWaiting(reply.data(), reply.size());
  TBoardError error = TBoardError::None;
  EXPECT_EQ(board.Receive(reply.size(), 2000, &error), reply) << Describe(error);
  board.Drain();
  EXPECT_EQ(board.Receive(1, 100, &error), Bytes{}) << "stale bytes followed the reply";
}

TEST(LinkWithoutPort, ReadsNothingAndSendsNothing) {
  TSerialLink link;
  std::uint8_t buffer[4] = {};
  EXPECT_EQ(link.ReadAvailable(buffer, sizeof buffer), 0u);
  link.WriteWaiting(buffer, sizeof buffer);  // must neither crash nor block
  EXPECT_FALSE(link.IsOpen());
}

TEST(LinkWithoutPort, DeviceThatVanishesIsNoticedAndTold) {
  TPseudoTerminal pty;
  std::string reason;
  ASSERT_TRUE(pty.Open(reason)) << reason;
  TSerialLink link;
  QString why;
  ASSERT_TRUE(link.Open(QString::fromStdString(pty.DevicePath()), DefaultLineSpeed, why))
      << why.toStdString();
  int told = 0;
  link.SetArrivalHandler([&] { ++told; });
  pty.Close();  // the other end is gone, as when an adapter is pulled out
  // Nobody reads: the event loop alone must find out and say so.
  for (int i = 0; i < 500 && !link.Lost(); ++i)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_TRUE(link.Lost());
  EXPECT_GE(told, 1);
  std::uint8_t buffer[10];
  EXPECT_EQ(link.ReadAvailable(buffer, sizeof buffer), 0u);
}

TEST(LinkWithoutPort, ArrivalIsToldByTheEventLoop) {
  TPseudoTerminal pty;
  std::string reason;
  ASSERT_TRUE(pty.Open(reason)) << reason;
  TSerialLink link;
  QString why;
  ASSERT_TRUE(link.Open(QString::fromStdString(pty.DevicePath()), DefaultLineSpeed, why))
      << why.toStdString();
  Bytes got;
  link.SetArrivalHandler([&] {
    std::uint8_t buffer[64];
    const std::size_t n = link.ReadAvailable(buffer, sizeof buffer);
    got.insert(got.end(), buffer, buffer + n);
  });
  const Bytes sent = FrameBytes("STAT", 0, 0);
  TBoardClient(pty.Controller()).Send(sent);
  for (int i = 0; i < 500 && got.size() < sent.size(); ++i)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(got, sent);
}

}  // namespace
}  // namespace vorlane
