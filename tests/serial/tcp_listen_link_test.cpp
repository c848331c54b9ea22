// The listening line with clients that misbehave: one that connects and then says nothing for
// ever, one that asks and never reads its answers, one that leaves while its answer is on its
// way. Each newcomer turned away is told, at most once in a while; the next client is always
// served its own answers. Clients are real sockets on loopback; the server's clock moves only
// when the test says.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "board_thread.h"
#include "frame.h"
#include "line_speeds.h"
#include "network_line_opener.h"
#include "serial_port_opener.h"
#include "server_host.h"
#include "test_support.h"

namespace vorlane {
namespace {

using test::AsBoard;
using test::Bytes;
using test::TurnUntil;

constexpr int Tracks = 20;

std::string Where(int port) {
  return "127.0.0.1:" + std::to_string(port);
}

// This end's port of a connected socket.
int LocalPort(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// A board program connected to the listening line.
struct TClient {
  TBoardPort Port;
  std::unique_ptr<TBoardClient> Board;
  explicit TClient(int port, int timeoutMs = 2000) {
    std::string reason;
    EXPECT_TRUE(Port.Connect("127.0.0.1", static_cast<unsigned short>(port), 2000, reason))
        << reason;
    Board = std::make_unique<TBoardClient>(Port.Fd(), timeoutMs);
  }
  std::string Shown() { return Where(LocalPort(Port.Fd())); }
  std::optional<std::uint16_t> Stat() {
    return AsBoard([&] { return test::MaskOf(Board->Stat(0, false, 0)); });
  }
  // Whether the server has closed the connection: what a read finds within a moment.
  bool Closed() {
    return AsBoard([&] {
      TBoardError error = TBoardError::None;
      Board->Receive(1, 500, &error);
      return Port.PeerClosed();
    });
  }
};

class MisbehavingClients : public ::testing::Test {
 protected:
  void SetUp() override {
    Timing.Clock = Time.Clock();
    Image = test::Pattern(Tracks * MaxTrackLen, 4);
    Path = Dir.File("image.dsk", Image);
    Host = std::make_unique<TServerHost>(
        Display, News, Timing,
        LineOpener({.Notice = [this](const std::string& line) { Notices.push_back(line); },
                    .Clock = Time.Clock()}));
    test::MountFile(Host->Server(), 0, Path);
    Port = test::FreeLoopbackPort();
    Name = "tcp-listen:" + Where(Port);
    std::string reason;
    ASSERT_TRUE(Host->Line().Open({Name, DefaultLineSpeed, false}, reason)) << reason;
    // A line just served is listened to once it has been quiet for a tick.
    ASSERT_TRUE(TurnUntil([&] { return !Host->Server().NeedsTick(); }));
  }
  void TearDown() override { Host.reset(); }
  Bytes Track(int track) const {
    return Bytes(Image.begin() + track * MaxTrackLen, Image.begin() + (track + 1) * MaxTrackLen);
  }

  test::TManualClock Time;
  TServerTiming Timing;
  test::TTempDir Dir;
  Bytes Image;
  std::filesystem::path Path;
  test::TRecordingDisplay Display;
  test::TRecordingEvents News;
  std::vector<std::string> Notices;
  std::unique_ptr<TServerHost> Host;
  int Port = 0;
  std::string Name;
};

TEST_F(MisbehavingClients, OneThatSaysNothingGivesWayAndEachTurningAwayIsTold) {
  TClient holder(Port);
  ASSERT_EQ(holder.Stat(), 0x0001);
  const std::string held = holder.Shown();

  // While the one served was heard from lately, a newcomer is turned away, and told of.
  Time.Advance(5000);
  TClient early(Port, 300);
  EXPECT_EQ(early.Stat(), std::nullopt);
  EXPECT_TRUE(early.Closed());
  ASSERT_EQ(Notices.size(), 1u);
  EXPECT_EQ(Notices[0], Name + " turned " + early.Shown() +
                            " away: one client is served at a time, and " + held +
                            " holds the line");
  // Once in a while, not once per newcomer: a program trying again and again fills no log.
  Time.Advance(1000);
  TClient again(Port, 300);
  EXPECT_EQ(again.Stat(), std::nullopt);
  EXPECT_EQ(Notices.size(), 1u);

  // Silent for longer than the limit: it gives way to the next, which is served.
  Time.Advance(5000);
  TClient next(Port);
  EXPECT_EQ(next.Stat(), 0x0001);
  const auto read = AsBoard([&] { return next.Board->Read(0, 7, MaxTrackLen); });
  EXPECT_EQ(read.Error, TBoardError::None);
  EXPECT_EQ(read.Data, Track(7));
  EXPECT_TRUE(holder.Closed());
  ASSERT_EQ(Notices.size(), 2u);
  EXPECT_EQ(Notices[1],
            Name + ": " + held + " sent nothing for 11 s and gives way to " + next.Shown());

  // The next turned away after a while is told, with how many were not.
  Time.Advance(1000);
  TClient third(Port, 300);
  EXPECT_EQ(third.Stat(), std::nullopt);
  EXPECT_EQ(Notices.size(), 2u);
  Time.Advance(4000);
  TClient fourth(Port, 300);
  EXPECT_EQ(fourth.Stat(), std::nullopt);
  ASSERT_EQ(Notices.size(), 3u);
  EXPECT_EQ(Notices[2], Name + " turned " + fourth.Shown() +
                            " away: one client is served at a time, and " + next.Shown() +
                            " holds the line (and 2 more like it since)");
  EXPECT_EQ(next.Stat(), 0x0001) << "the one served is served on";
  EXPECT_TRUE(News.Said.empty()) << "clients coming and going are no news of the port";
}

TEST_F(MisbehavingClients, OneThatNeverReadsIsDroppedAndTheNextGetsItsOwnAnswers) {
  // Asks for a track again and again and reads none of it, with the smallest receive buffer
  // the system gives: its answers pile up at the server.
  const int hog = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int small = 4096;
  ::setsockopt(hog, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(Port));
  ASSERT_EQ(::connect(hog, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const Bytes read = test::FrameBytes("READ", DriveTrack(0, 3), MaxTrackLen);
  // Bounded: 40000 requests are about 175 MB of answers, far past any buffer on the way. The
  // system may take all of them before the server has read any: then the server's reset, once
  // it comes, ends the wait.
  const bool dropped = AsBoard([&] {
    timeval limit{5, 0};
    ::setsockopt(hog, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    const auto ask = [&] {
      return ::send(hog, read.data(), read.size(), MSG_NOSIGNAL) ==
             static_cast<ssize_t>(read.size());
    };
    for (int count = 0; count < 40000; ++count)
      if (!ask())
        return true;
    pollfd reset{hog, 0, 0};
    return ::poll(&reset, 1, 10000) == 1 && (reset.revents & (POLLERR | POLLHUP)) != 0;
  });
  EXPECT_TRUE(dropped) << "the client that reads nothing was never dropped";
  ::close(hog);

  // The next one gets answers to its own requests, none of the other's.
  TClient next(Port);
  EXPECT_EQ(next.Stat(), 0x0001);
  const auto answer = AsBoard([&] { return next.Board->Read(0, 11, MaxTrackLen); });
  EXPECT_EQ(answer.Error, TBoardError::None);
  EXPECT_EQ(answer.Data, Track(11));
  EXPECT_EQ(next.Stat(), 0x0001);
}

TEST(ListeningLineReplies, AReplyGoesOnlyToTheClientWhoseRequestWasRead) {
  // The owner's side played by the test: it reads a request, and answers it late, when the
  // client that asked has gone and the next is served.
  const int port = test::FreeLoopbackPort();
  TPortFailure failure;
  std::unique_ptr<ISerialLink> line =
      MakeNetworkLine("tcp-listen:" + Where(port), DefaultLineSpeed, {}, failure);
  ASSERT_NE(line, nullptr) << failure.Reason;
  int told = 0;
  line->SetArrivalHandler([&] { ++told; });
  const auto take = [&](std::size_t count) {
    Bytes got;
    TurnUntil([&] {
      std::uint8_t buffer[64];
      const std::size_t n = line->ReadAvailable(buffer, sizeof buffer);
      got.insert(got.end(), buffer, buffer + n);
      return got.size() >= count;
    });
    return got;
  };

  auto asker = std::make_unique<TClient>(port);
  const Bytes question = test::FrameBytes("STAT", 0, 1);
  ASSERT_TRUE(asker->Board->Send(question));
  EXPECT_EQ(take(question.size()), question);
  asker.reset();
  ASSERT_TRUE(TurnUntil([&] { return line->FarEndClosings() == 1; }));
  const int toldBefore = told;
  TClient next(port, 300);
  // Served: the line tells of it, with nothing read from it yet.
  ASSERT_TRUE(TurnUntil([&] { return told > toldBefore; }));

  const Bytes late = test::FrameBytes("STAT", 0, 0x00FF);
  line->WriteWaiting(late.data(), late.size());
  const Bytes own = test::FrameBytes("STAT", 0, 2);
  ASSERT_TRUE(next.Board->Send(own));
  EXPECT_EQ(take(own.size()), own);
  const Bytes answer = test::FrameBytes("STAT", 0, 0x0001);
  line->WriteWaiting(answer.data(), answer.size());
  TBoardError error = TBoardError::None;
  const Bytes got = AsBoard([&] { return next.Board->Receive(2 * answer.size(), 300, &error); });
  EXPECT_EQ(got, answer) << "the late reply reached the next client";
}

}  // namespace
}  // namespace vorlane
