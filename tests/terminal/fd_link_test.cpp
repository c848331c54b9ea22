// The link over a raw descriptor, proven on the controller side of a real pseudo-terminal with
// the test playing the board on the device side.
#include "fd_link.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "board_client.h"
#include "pseudo_terminal.h"
#include "test_support.h"

namespace vorlane {
namespace {

using test::Bytes;

class FdLinkOverPty : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string reason;
    ASSERT_TRUE(Pty.Open(reason)) << reason;
    Board = ::open(Pty.DevicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(Board, 0);
    termios tio{};
    ASSERT_EQ(::tcgetattr(Board, &tio), 0);
    ::cfmakeraw(&tio);
    ASSERT_EQ(::tcsetattr(Board, TCSANOW, &tio), 0);
  }
  void TearDown() override {
    if (Board >= 0)
      ::close(Board);
  }

  TPseudoTerminal Pty;
  int Board = -1;
};

TEST_F(FdLinkOverPty, ReadAvailableTakesWhatHasArrivedAndNeverWaits) {
  TFdLink link(Pty.Controller());
  std::uint8_t buffer[10];
  EXPECT_EQ(link.ReadAvailable(buffer, sizeof buffer), 0u) << "idle line";

  const Bytes sent{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
  ASSERT_TRUE(TBoardClient(Board).Send(sent));
  Bytes got;
  for (int tries = 0; tries < 2000 && got.size() < sent.size(); ++tries) {
    const std::size_t n = link.ReadAvailable(buffer, sizeof buffer);
    EXPECT_LE(n, sizeof buffer) << "a read never goes past its count";
    got.insert(got.end(), buffer, buffer + n);
    if (n == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(got, sent);
  EXPECT_FALSE(link.Lost());
}

TEST_F(FdLinkOverPty, WriteHandsOverABlockLargerThanTheTerminalBuffers) {
  TFdLink link(Pty.Controller());
  // Far more than a pseudo-terminal holds, so the write must wait for the board to read.
  const Bytes sent = test::Pattern(64 * 1024, 9);
  TBoardError error = TBoardError::None;
  Bytes got;
  std::thread board([&] { got = TBoardClient(Board).Receive(sent.size(), 10000, &error); });
  link.WriteWaiting(sent.data(), sent.size());
  board.join();
  EXPECT_EQ(error, TBoardError::None) << Describe(error);
  EXPECT_EQ(got, sent);
}

TEST_F(FdLinkOverPty, WriteThatNobodyReadsGivesUpInsteadOfHanging) {
  TFdLink link(Pty.Controller(), 200);
  const Bytes block = test::Pattern(64 * 1024);
  link.WriteWaiting(block.data(), block.size());  // must return, after the stall limit
  EXPECT_FALSE(link.Lost()) << "a slow reader is not a lost line";
  // The line still works once the board reads again.
  TBoardClient board(Board);
  board.Drain();
  const Bytes reply{0xAA, 0xBB};
  link.WriteWaiting(reply.data(), reply.size());
  TBoardError error = TBoardError::None;
  EXPECT_EQ(board.Receive(2, 2000, &error), reply);
}

TEST(FdLinkLost, OtherSideClosingMarksTheLinkLost) {
  struct Case {
    const char* name;
    bool pty;  // else a socket pair, whose end of file poll reports as readable
  };
  for (const Case& c : {Case{"pseudo-terminal", true}, Case{"socket", false}}) {
    SCOPED_TRACE(c.name);
    int ours = -1, theirs = -1;
    if (c.pty) {
      ours = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      ASSERT_GE(ours, 0);
      ASSERT_EQ(::grantpt(ours), 0);
      ASSERT_EQ(::unlockpt(ours), 0);
      theirs = ::open(::ptsname(ours), O_RDWR | O_NOCTTY | O_CLOEXEC);
    } else {
      int pair[2];
      ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
      ours = pair[0];
      theirs = pair[1];
    }
    ASSERT_GE(theirs, 0);
    ::close(theirs);
    TFdLink link(ours);
    std::uint8_t buffer[10];
    auto read = [&] { return link.ReadAvailable(buffer, sizeof buffer); };
    EXPECT_EQ(read(), 0u);
    EXPECT_TRUE(link.Lost());
    EXPECT_EQ(read(), 0u);
    link.WriteWaiting(buffer, sizeof buffer);  // must neither block nor crash
    ::close(ours);
  }
}

TEST(FdLinkWithoutDescriptor, ReadsNothingAndSendsNothing) {
  TFdLink link(-1);
  std::uint8_t buffer[4] = {};
  EXPECT_EQ(link.ReadAvailable(buffer, sizeof buffer), 0u);
  link.WriteWaiting(buffer, sizeof buffer);
}

}  // namespace
}  // namespace vorlane
