// The Windows COM link on a real COM device: under Wine, a port that Wine maps to a
// pseudo-terminal, with tests/windows/echo_board.py on the far side. That side sends back every
// byte it gets, stops reading on "STALL!" until the file VORLANE_TEST_RELEASE names exists, and
// hangs up on "HANGUP!"; the tests that ask for those run last, in that order. Run by
// tests/windows/wine_serial_test.sh, which sets the port up and names it in VORLANE_TEST_PORT.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "port_names.h"
#include "serial_link.h"

namespace vorlane {
namespace {

QString TestPort() {
  const char* name = std::getenv("VORLANE_TEST_PORT");
  return PortPath(QString::fromLocal8Bit(name != nullptr ? name : "COM1"));
}

std::vector<std::uint8_t> Pattern(std::size_t count, unsigned seed) {
  std::vector<std::uint8_t> bytes(count);
  for (std::size_t i = 0; i < count; ++i)
    bytes[i] = static_cast<std::uint8_t>((i * 7 + seed) % 251);
  return bytes;
}

std::vector<std::uint8_t> Text(const char* text) {
  return std::vector<std::uint8_t>(text, text + std::char_traits<char>::length(text));
}

class WindowsLink : public ::testing::Test {
 protected:
  void SetUp() override {
    QString error;
    ASSERT_TRUE(Link.Open(TestPort(), 115200, error)) << error.toStdString();
    Link.SetArrivalHandler([this] { ++Arrivals; });
  }

  // Runs the event loop, as the program's would, until `count` bytes came back or `seconds`
  // passed; the bytes are taken, `piece` at a time, when the arrival handler has said there are
  // some.
  std::vector<std::uint8_t> Receive(std::size_t count, int seconds = 10, std::size_t piece = 4096) {
    std::vector<std::uint8_t> got;
    QDeadlineTimer deadline(seconds * 1000);
    std::vector<std::uint8_t> buffer(piece);
    while (got.size() < count && !deadline.hasExpired() && !Link.Lost()) {
      const int before = Arrivals;
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
      if (Arrivals == before)
        continue;
      while (std::size_t n = Link.ReadAvailable(buffer.data(), buffer.size()))
        got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
    }
    return got;
  }

  // Takes bytes until they end with `expected`: a port opened anew may first give what was left
  // of the line before.
  bool ReceiveEndingWith(const std::vector<std::uint8_t>& expected, int seconds = 10) {
    std::vector<std::uint8_t> got;
    QDeadlineTimer deadline(seconds * 1000);
    while (!deadline.hasExpired() && !Link.Lost()) {
      const auto more = Receive(1, 1);
      got.insert(got.end(), more.begin(), more.end());
      if (got.size() >= expected.size() &&
          std::equal(expected.begin(), expected.end(),
                     got.end() - static_cast<std::ptrdiff_t>(expected.size())))
        return true;
    }
    return false;
  }

  TSerialLink Link{300};
  int Arrivals = 0;
};

TEST_F(WindowsLink, BytesComeBackThroughTheArrivalHandler) {
  const auto hello = Text("hello, board");
  Link.WriteWaiting(hello.data(), hello.size());
  EXPECT_EQ(Receive(hello.size()), hello);
  EXPECT_GT(Arrivals, 0);
  EXPECT_FALSE(Link.Lost());
}

TEST_F(WindowsLink, TracksComeBackWholeAndInOrder) {
  // Each track as the server sends one and the board reads it; together far more than one read
  // of the link takes, so reads end and start again many times under the traffic.
  for (unsigned track = 0; track < 40; ++track) {
    const auto bytes = Pattern(4384, track);
    Link.WriteWaiting(bytes.data(), bytes.size());
    const auto got = Receive(bytes.size());
    ASSERT_EQ(got.size(), bytes.size()) << "track " << track;
    ASSERT_TRUE(got == bytes) << "track " << track;
  }
}

TEST_F(WindowsLink, TracksBackToBackReadInSmallPiecesStayWholeAndInOrder) {
  // Bytes of one ended read wait in the link while the next read ends behind them.
  std::vector<std::uint8_t> sent;
  for (unsigned track = 0; track < 3; ++track) {
    const auto bytes = Pattern(4384, 100 + track);
    Link.WriteWaiting(bytes.data(), bytes.size());
    sent.insert(sent.end(), bytes.begin(), bytes.end());
  }
  const auto got = Receive(sent.size(), 10, 100);
  ASSERT_EQ(got.size(), sent.size());
  EXPECT_TRUE(got == sent);
}

TEST_F(WindowsLink, TheOwnerMayCloseAndReopenFromInsideTheNews) {
  // As the server does when the operator picks another speed while bytes arrive.
  int reopened = 0;
  Link.SetArrivalHandler([&] {
    ++Arrivals;
    if (reopened++ == 0) {
      Link.Close();
      QString error;
      EXPECT_TRUE(Link.Open(TestPort(), 115200, error)) << error.toStdString();
    }
  });
  const auto first = Text("before the reopen");
  Link.WriteWaiting(first.data(), first.size());
  QDeadlineTimer deadline(10'000);
  while (reopened == 0 && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  ASSERT_GT(reopened, 0);
  const auto next = Text("after the reopen");
  Link.WriteWaiting(next.data(), next.size());
  EXPECT_TRUE(ReceiveEndingWith(next));
  EXPECT_FALSE(Link.Lost());
}

TEST_F(WindowsLink, ClosingWithAReadPendingLetsThePortOpenAgain) {
  for (int round = 0; round < 20; ++round) {
    Link.Close();
    EXPECT_FALSE(Link.IsOpen());
    QString error;
    ASSERT_TRUE(Link.Open(TestPort(), 115200, error))
        << "round " << round << ": " << error.toStdString();
  }
  const auto ping = Text("still there");
  Link.WriteWaiting(ping.data(), ping.size());
  EXPECT_EQ(Receive(ping.size()), ping);
}

TEST_F(WindowsLink, AClosedLinkTellsOfNothingAndOpensAgainUsable) {
  const auto ping = Text("sent before the close");
  Link.WriteWaiting(ping.data(), ping.size());
  Link.Close();
  // Its echo comes while the port is closed: no news of it, nothing read.
  QDeadlineTimer quiet(1'000);
  while (!quiet.hasExpired())
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  EXPECT_EQ(Arrivals, 0);
  std::uint8_t buffer[64];
  EXPECT_EQ(Link.ReadAvailable(buffer, sizeof buffer), 0u);
  Link.WriteWaiting(ping.data(), ping.size());  // with no port nothing is sent
  // What came while it was closed is the driver's to keep or drop (Windows drops it); opened
  // again, the port carries the next exchange.
  QString error;
  ASSERT_TRUE(Link.Open(TestPort(), 115200, error)) << error.toStdString();
  const auto next = Text("after the close");
  Link.WriteWaiting(next.data(), next.size());
  EXPECT_TRUE(ReceiveEndingWith(next));
}

TEST(WindowsPorts, AnAbsentPortIsSaidPlainly) {
  TSerialLink link;
  QString error;
  EXPECT_FALSE(link.Open(PortPath(QStringLiteral("COM31")), 115200, error));
  EXPECT_EQ(error, QStringLiteral("There is no such port on this computer"));
  EXPECT_FALSE(link.IsOpen());
  EXPECT_FALSE(PortOpensNow(PortPath(QStringLiteral("COM31"))));
  EXPECT_TRUE(PortOpensNow(TestPort()));
}

// The far side stops reading until the test lets it go on: a write that cannot go out gives up
// after the stall limit (300 ms here, after the time its bytes take at the line's speed) instead
// of holding the program, and the link is not taken for lost. A write that never gave up would
// hold the test until its script's time limit.
TEST_F(WindowsLink, ZStalledWriteGivesUp) {
  const auto stall = Text("STALL!");
  Link.WriteWaiting(stall.data(), stall.size());
  ASSERT_EQ(Receive(stall.size()), stall);
  QString error;
  ASSERT_TRUE(Link.Open(TestPort(), 921600, error)) << error.toStdString();
  // Far more than the pseudo-terminals and socat hold between here and the far side.
  const auto flood = Pattern(512 * 1024, 3);
  Link.WriteWaiting(flood.data(), flood.size());
  EXPECT_FALSE(Link.Lost());
  QFile release(QString::fromLocal8Bit(std::getenv("VORLANE_TEST_RELEASE")));
  EXPECT_TRUE(release.open(QIODevice::WriteOnly)) << release.errorString().toStdString();
}

// The far side hangs up, as a pulled adapter does: the pending read fails, the link says it is
// lost and why, and tells its owner.
TEST_F(WindowsLink, ZZHangUpMarksTheLinkLost) {
  // Asked again until it is heard: the far side may still be catching up after the stall.
  const auto hangUp = Text("HANGUP!");
  QDeadlineTimer deadline(20'000);
  while (!Link.Lost() && !deadline.hasExpired()) {
    Link.WriteWaiting(hangUp.data(), hangUp.size());
    Receive(1'000'000, 1);
  }
  // The news of a loss that a write found comes from the event loop.
  QCoreApplication::processEvents();
  EXPECT_TRUE(Link.Lost());
  EXPECT_EQ(Link.LostReason(), "the device went away or hung up");
  EXPECT_GT(Arrivals, 0);
}

}  // namespace
}  // namespace vorlane

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
