// The virtual port as board programs use it: one after the other on the device side of a real
// pseudo-terminal, each closing whenever it likes, the next opening at once, sometimes before the
// server has seen either. Each must get its own replies and nothing left from the one before,
// find its own frames read from their start, and have the port to itself; a program that reads
// nothing holds the server up once, not once per reply.
#include "virtual_port_link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "board_client.h"
#include "drive_server.h"
#include "line_owner.h"
#include "program_user.h"
#include "test_support.h"
#include "virtual_port.h"

namespace vorlane {
namespace {

using test::Bytes;

// Board programs here try again at once when refused, so that each opens the moment the server
// lets it: the tightest race with the server's taking of the close before.
const TPortWait Eager{3000, 1, {}};

// Reads from the link until `count` bytes came; what came when the bound ran out otherwise.
Bytes ReadFromLink(ISerialLink& link, std::size_t count) {
  Bytes got(count);
  std::size_t have = 0;
  for (int tries = 0; tries < 2000 && have < count; ++tries) {
    const std::size_t n = link.ReadAvailable(got.data() + have, count - have);
    have += n;
    if (n == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  got.resize(have);
  return got;
}

int OpenDevice(const std::string& path) {
  return ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
}

// The device's permission bits, waited for (within a bound) until they are `mode`: what the
// server does on seeing a program in (0) or gone (0600).
bool ModeBecomes(const std::string& path, mode_t mode) {
  for (int i = 0; i < 2000; ++i) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 0777) == mode)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// The reply for a program that has closed must not reach the next one, however the terminal's
// news fall: here the close, and the next program's open, are both taken before that reply is
// ready.
TEST(VirtualPortLink, ReplyForAProgramThatClosedNeverReachesTheNext) {
  TVirtualPort port;
  std::string reason;
  ASSERT_TRUE(port.Open(reason)) << reason;
  TVirtualPortLink link(port);
  const Bytes read = test::FrameBytes("READ", DriveTrack(0, 1), 64);
  const Bytes stat = test::FrameBytes("STAT", 0x00FF, 0);

  const int first = test::OpenAsEmulator(port.DevicePath(), Eager);
  ASSERT_GE(first, 0) << std::strerror(errno);
  ASSERT_TRUE(TBoardClient(first).Send(read));
  ASSERT_EQ(ReadFromLink(link, read.size()), read);
  EXPECT_EQ(link.FarEndClosings(), 0u);
  ::close(first);  // without waiting for the track
  port.TakeNews();
  const int second = test::OpenAsEmulator(port.DevicePath(), Eager);
  ASSERT_GE(second, 0) << std::strerror(errno);
  port.TakeNews();

  const Bytes track = test::Block(test::Pattern(64, 3));
  link.WriteWaiting(track.data(), track.size());  // the first program's, late

  TBoardClient board(second, 2000);
  ASSERT_TRUE(board.Send(stat));
  ASSERT_EQ(ReadFromLink(link, stat.size()), stat) << "the second program's request, whole";
  EXPECT_EQ(link.FarEndClosings(), 1u) << "told to the engine, which starts its frame afresh";
  const Bytes answer = test::FrameBytes("STAT", 0, 0x0001);
  link.WriteWaiting(answer.data(), answer.size());
  TBoardError error = TBoardError::None;
  EXPECT_EQ(board.Receive(answer.size(), 2000, &error), answer) << "its own reply first";
  EXPECT_TRUE(board.Receive(1, 100, &error).empty()) << "and nothing after it";
  ::close(second);
}

// A program opens the port, writes and closes, and the next opens at once, all before the server
// has looked: the terminal holds both programs' bytes in one queue. The server finds the new
// program's request whole, and nothing of the old one's, whether the new one wrote before the
// server looked or only after.
TEST(VirtualPortLink, NewProgramsRequestIsToldFromWhatTheOneBeforeLeftUnread) {
  struct Case {
    const char* name;
    Bytes leftover;         // what the old program wrote and the server never took
    bool writesBeforeLook;  // the new program's request is there when the server first looks
  };
  const Bytes read = test::FrameBytes("READ", DriveTrack(0, 1), MaxTrackLen);
  const Bytes write = test::FrameBytes("WRIT", DriveTrack(0, 2), MaxTrackLen);
  Bytes halfBlock = write;
  const Bytes block = test::Pattern(MaxTrackLen / 2, 5);
  halfBlock.insert(halfBlock.end(), block.begin(), block.end());
  const Bytes halfFrame(read.begin(), read.begin() + 5);
  const std::vector<Case> cases = {
      {"a READ left, the request there first", read, true},
      {"a READ left, the request after", read, false},
      {"half a frame left, the request there first", halfFrame, true},
      {"half a frame left, the request after", halfFrame, false},
      {"half a block left, the request there first", halfBlock, true},
      {"nothing left, the request there first", {}, true},
      {"nothing left, the request after", {}, false},
  };
  const Bytes stat = test::FrameBytes("STAT", 0x0100, 7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TVirtualPort port;
    std::string reason;
    ASSERT_TRUE(port.Open(reason)) << reason;
    TVirtualPortLink link(port);

    const int old = OpenDevice(port.DevicePath());
    ASSERT_GE(old, 0) << std::strerror(errno);
    if (!c.leftover.empty())
      ASSERT_TRUE(TBoardClient(old).Send(c.leftover));
    ::close(old);
    const int next = OpenDevice(port.DevicePath());
    ASSERT_GE(next, 0) << std::strerror(errno);
    TBoardClient board(next, 2000);
    if (c.writesBeforeLook) {
      ASSERT_TRUE(board.Send(stat));
    } else {
      std::uint8_t byte = 0;
      EXPECT_EQ(link.ReadAvailable(&byte, 1), 0u) << "nothing is the new program's yet";
      ASSERT_TRUE(board.Send(stat));
    }
    EXPECT_EQ(ReadFromLink(link, stat.size()), stat);
    std::uint8_t more[64];
    EXPECT_EQ(link.ReadAvailable(more, sizeof more), 0u) << "and nothing else";
    EXPECT_EQ(link.FarEndClosings(), 1u);
    EXPECT_EQ(port.UnseenChanges(), 1u);

    const Bytes answer = test::FrameBytes("STAT", 0, 0x0001);
    link.WriteWaiting(answer.data(), answer.size());
    TBoardError error = TBoardError::None;
    EXPECT_EQ(board.Receive(answer.size(), 2000, &error), answer) << Describe(error);
    ::close(next);
  }
}

// The server as the headless one runs it, on a thread of its own: it waits on the port's
// readiness (news and bytes), reads when it comes and ticks every PollIntervalMs.
class TServerThread {
 public:
  TServerThread(const std::string& image, int blockLimitMs)
      : Server(Display, Events, TimingWith(blockLimitMs)), Owner(Server, Events, nullptr) {
    std::string reason;
    Ready = Port.Open(reason) && ::pipe(Stop) == 0 && test::MountFile(Server, 0, image) >= 0;
    if (!Ready)
      return;
    Owner.Use(std::make_unique<TVirtualPortLink>(Port), Port.DevicePath());
    Thread = std::thread([this] { Serve(); });
  }
  ~TServerThread() {
    if (Thread.joinable()) {
      const char stop = 1;
      [[maybe_unused]] ssize_t ignored = ::write(Stop[1], &stop, 1);
      Thread.join();
    }
    for (int fd : Stop)
      if (fd >= 0)
        ::close(fd);
  }

  bool Started() const { return Ready; }
  const std::string& Path() const { return Port.DevicePath(); }
  // How many bytes the server has not read yet.
  int Unread() const {
    int unread = 0;
    return ::ioctl(Port.Controller(), FIONREAD, &unread) == 0 ? unread : -1;
  }

 private:
  static TServerTiming TimingWith(int blockLimitMs) {
    TServerTiming timing;
    timing.BlockLimitMs = blockLimitMs;
    return timing;
  }
  void Serve() {
    using Clock = std::chrono::steady_clock;
    auto nextTick = Clock::now();
    for (;;) {
      const auto wait =
          std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - Clock::now()).count();
      pollfd watched[] = {{Stop[0], POLLIN, 0}, {Port.Readiness(), POLLIN, 0}};
      ::poll(watched, 2, wait > 0 ? static_cast<int>(wait) : 0);
      if (watched[0].revents != 0)
        return;
      if (watched[1].revents & POLLIN)
        Server.OnLineEvent();
      if (Clock::now() >= nextTick) {
        Server.Tick();
        nextTick = Clock::now() + std::chrono::milliseconds(PollIntervalMs);
      }
    }
  }

  test::TRecordingDisplay Display;
  test::TRecordingEvents Events;
  TVirtualPort Port;
  TDriveServer Server;
  TLineOwner Owner;
  int Stop[2] = {-1, -1};
  bool Ready = false;
  std::thread Thread;
};

// Two programs open the port within a millisecond of each other, before the server can refuse
// the second: however many got in, once the other has gone again the one that stays has the line
// and every request of its is answered.
TEST(VirtualPortSessions, TwoOpensWithinAMillisecondLeaveOneHolderAndItIsAnswered) {
  test::TTempDir dir;
  const auto path = dir.File("two.dsk", test::Pattern(2 * MaxTrackLen, 4));
  for (const bool firstStays : {false, true}) {
    SCOPED_TRACE(firstStays ? "the first stays" : "the second stays");
    TServerThread server(path.string(), 300);
    ASSERT_TRUE(server.Started());
    const int first = OpenDevice(server.Path());
    ASSERT_GE(first, 0) << std::strerror(errno);
    const int second = OpenDevice(server.Path());
    int stays = first;
    if (second >= 0) {
      // Both got in: one of them goes.
      stays = firstStays ? first : second;
      ::close(firstStays ? second : first);
    }
    TBoardClient board(stays, 2000);
    int answered = 0;
    for (int poll = 0; poll < 15; ++poll)
      if (test::MaskOf(board.Stat(0, false, poll)) == 0x0001)
        ++answered;
    EXPECT_EQ(answered, 15) << "status polls answered out of 15";
    ::close(stays);
  }
}

// While one program has the port, a second is refused, and trying costs the holder nothing: its
// line goes on as before. Once it has closed, the next one gets in.
TEST(VirtualPortSessions, ASecondProgramIsRefusedWhileOneHasThePortAndTheHolderKeepsItsLine) {
  test::TTempDir dir;
  const auto path = dir.File("one.dsk", test::Pattern(2 * MaxTrackLen, 4));
  TServerThread server(path.string(), 300);
  ASSERT_TRUE(server.Started());
  ASSERT_TRUE(test::GiveToProgramUser(server.Path())) << std::strerror(errno);

  const int holder = test::OpenAsProgramUser(server.Path());
  ASSERT_GE(holder, 0) << std::strerror(errno);
  TBoardClient board(holder, 2000);
  EXPECT_EQ(test::MaskOf(board.Stat(0, false, 1)), 0x0001);
  ASSERT_TRUE(ModeBecomes(server.Path(), 0)) << "the server refuses others on seeing it";
  for (int attempt = 0; attempt < 5; ++attempt) {
    EXPECT_LT(test::OpenAsProgramUser(server.Path()), 0) << "a second program got in";
    EXPECT_EQ(errno, EACCES);
  }
  EXPECT_EQ(test::MaskOf(board.Stat(0, false, 2)), 0x0001) << "the holder's line still works";
  ::close(holder);

  ASSERT_TRUE(ModeBecomes(server.Path(), 0600)) << "free again";
  const int next = test::OpenAsProgramUser(server.Path());
  ASSERT_GE(next, 0) << std::strerror(errno);
  EXPECT_EQ(test::MaskOf(TBoardClient(next, 2000).Stat(0, false, 3)), 0x0001);
  ::close(next);
}

// What a program leaves behind when it closes.
enum class TLeftover {
  UnreadTrack,  // a "READ" whose track it never reads
  HalfFrame,    // the first half of a frame, taken by the server
  HalfBlock,    // an accepted "WRIT" with half its block sent, taken by the server
};

// Waits, within a bound, until the server has read everything sent to it.
void WaitUntilTaken(const TServerThread& server) {
  int quiet = 0;
  for (int i = 0; i < 2000 && quiet < 2; ++i) {
    quiet = server.Unread() == 0 ? quiet + 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// As an emulator of the program user opens the port: tried again at once while it is refused.
int OpenAsProgramUserWaiting(const std::string& path) {
  for (int attempt = 0; attempt < 3000; ++attempt) {
    const int fd = test::OpenAsProgramUser(path);
    if (fd >= 0 || (errno != EACCES && !IsHeldRefusal(errno, path)))
      return fd;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return -1;
}

// Board programs one after the other, as fast as they can, each asking for the status and then
// closing with something left behind: every one gets its own answer, none somebody else's bytes.
// They open the port as a user its mode refuses while another program has it (not root, which
// passes any mode and so can meet a reply left for the program before).
TEST(VirtualPortSessions, EachProgramGetsItsOwnReplyWhateverTheOneBeforeLeftBehind) {
  test::TTempDir dir;
  const Bytes image = test::Pattern(4 * MaxTrackLen, 21);
  const auto path = dir.File("sessions.dsk", image);
  // A short block limit, so that a block left half sent is given up within a program's wait.
  TServerThread server(path.string(), 300);
  ASSERT_TRUE(server.Started());
  ASSERT_TRUE(test::GiveToProgramUser(server.Path())) << std::strerror(errno);

  constexpr int Programs = 300;
  const TLeftover leftovers[] = {TLeftover::UnreadTrack, TLeftover::HalfFrame,
                                 TLeftover::HalfBlock};
  int lost = 0, stale = 0;
  // Stops once a few have failed, so that a broken build does not wait out every lost reply.
  for (int program = 0; program < Programs && lost + stale < 5; ++program) {
    const TLeftover leftover = leftovers[program % 3];
    SCOPED_TRACE(program);
    const int fd = OpenAsProgramUserWaiting(server.Path());
    ASSERT_GE(fd, 0) << std::strerror(errno);
    TBoardClient board(fd, 1000);
    const TStatResult stat = board.Stat(0, false, static_cast<std::uint16_t>(program));
    if (stat.Error == TBoardError::NoAnswer)
      ++lost;
    else if (stat.Error != TBoardError::None || stat.Mask != 0x0001)
      ++stale;
    switch (leftover) {
      case TLeftover::UnreadTrack:
        ASSERT_TRUE(board.SendFrame(CmdRead, DriveTrack(0, 1), MaxTrackLen));
        break;
      case TLeftover::HalfFrame: {
        const Bytes frame = test::FrameBytes("STAT", 0, 0);
        ASSERT_TRUE(board.Send(Bytes(frame.begin(), frame.begin() + 5)));
        WaitUntilTaken(server);
        break;
      }
      case TLeftover::HalfBlock: {
        ASSERT_TRUE(board.SendFrame(CmdWrite, DriveTrack(0, 2), MaxTrackLen));
        TBoardError error = TBoardError::None;
        const std::optional<TFrame> accept = board.ReceiveFrame(1000, &error);
        if (!accept || accept->Cmd != CmdWrite || accept->Param1 != wsOK) {
          ++stale;
          break;
        }
        ASSERT_TRUE(board.Send(test::Pattern(MaxTrackLen / 2, 9)));
        WaitUntilTaken(server);
        break;
      }
    }
    ::close(fd);
  }
  EXPECT_EQ(lost, 0) << "status polls that got no answer";
  EXPECT_EQ(stale, 0) << "status polls answered with another program's bytes";
  EXPECT_EQ(test::ReadFile(path), image) << "no half block was written";
}

// Pairs of board programs: the first opens the port, asks for a track and closes at once without
// reading it; the next opens the port the moment it may and asks for the status as its first
// request. Every status poll is answered, with the status. The programs run as a user the port's
// mode refuses while another program has it (not root, which passes any mode), one after the
// other as fast as they can, in a process of their own.
TEST(VirtualPortSessions, AProgramRightAfterOneThatAbandonedItsRequestIsAnswered) {
  test::TProgramRun programs([](const std::string& port) {
    int lost = 0, stale = 0;
    for (int pair = 0; pair < 50; ++pair) {
      const int reader = test::OpenAsEmulator(port, Eager);
      if (reader < 0)
        return std::string("cannot open: ") + std::strerror(errno);
      TBoardClient(reader).SendFrame(CmdRead, DriveTrack(0, 1), MaxTrackLen);
      ::close(reader);
      const int asker = test::OpenAsEmulator(port, Eager);
      if (asker < 0)
        return std::string("cannot open: ") + std::strerror(errno);
      const TStatResult stat =
          TBoardClient(asker, 1000).Stat(0, false, static_cast<std::uint16_t>(pair));
      ::close(asker);
      if (stat.Error == TBoardError::NoAnswer)
        ++lost;
      else if (stat.Error != TBoardError::None || stat.Mask != 0x0001)
        ++stale;
    }
    return std::to_string(lost) + " lost, " + std::to_string(stale) + " stale";
  });
  test::TTempDir dir;
  const auto path = dir.File("pairs.dsk", test::Pattern(2 * MaxTrackLen, 8));
  TServerThread server(path.string(), 300);
  ASSERT_TRUE(server.Started());
  ASSERT_TRUE(test::GiveToProgramUser(server.Path())) << std::strerror(errno);
  ASSERT_TRUE(programs.Start(server.Path()));
  EXPECT_EQ(programs.Result(60000), std::optional<std::string>("0 lost, 0 stale"));
}

// A board program that asks for twenty tracks and reads none of them: the first replies fill the
// terminal, one waits out the stall limit, and the rest are dropped at once, each counted, until
// the program reads again. Then its requests are answered as before. One that closes instead ends
// the dropping too, and the next program is answered.
TEST(VirtualPortLink, ProgramThatReadsNothingCostsOneStallNotOnePerReply) {
  test::TTempDir dir;
  const auto path = dir.File("stall.dsk", test::Pattern(2 * MaxTrackLen, 6));
  for (const bool readsAgain : {true, false}) {
    SCOPED_TRACE(readsAgain ? "it reads again" : "it closes");
    TVirtualPort port;
    std::string reason;
    ASSERT_TRUE(port.Open(reason)) << reason;
    ASSERT_TRUE(test::GiveToProgramUser(port.DevicePath())) << std::strerror(errno);
    test::TRecordingDisplay display;
    test::TRecordingEvents events;
    TDriveServer server(display, events);
    TLineOwner owner(server, events, nullptr);
    ASSERT_GE(test::MountFile(server, 0, path.string()), 0);
    auto owned = std::make_unique<TVirtualPortLink>(port, 200);
    TVirtualPortLink& link = *owned;
    std::vector<std::string> news;
    link.SetStallNews([&](const std::string& line) { news.push_back(line); });
    owner.Use(std::move(owned), port.DevicePath());

    const int holder = OpenDevice(port.DevicePath());
    ASSERT_GE(holder, 0) << std::strerror(errno);
    TBoardClient board(holder, 2000);
    constexpr int Requests = 20;
    Bytes requests;
    for (int i = 0; i < Requests; ++i) {
      const Bytes read = test::FrameBytes("READ", DriveTrack(0, 1), MaxTrackLen);
      requests.insert(requests.end(), read.begin(), read.end());
    }
    ASSERT_TRUE(board.Send(requests));
    for (int i = 0; i < 200 && link.Stalls() + link.DroppedReplies() == 0; ++i) {
      server.OnLineEvent();
      if (link.Stalls() + link.DroppedReplies() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(link.Stalls(), 1u);
    const unsigned long dropped = link.DroppedReplies();
    ASSERT_EQ(news.size(), 1u);
    EXPECT_EQ(news[0], "the program on " + port.DevicePath() +
                           " has taken nothing of a reply for 200 ms; its replies are dropped "
                           "until it reads or closes the port");

    const std::string count =
        std::to_string(dropped) + (dropped == 1 ? " reply" : " replies") + " to it were dropped";
    int asker = holder;
    if (readsAgain) {
      TBoardError error = TBoardError::None;
      const Bytes taken = board.Receive(Requests * (MaxTrackLen + 2), 300, &error);
      const std::size_t whole = taken.size() / (MaxTrackLen + 2);
      EXPECT_EQ(whole + 1 + dropped, static_cast<unsigned long>(Requests))
          << "every reply sent whole, cut short once, or dropped";
    } else {
      ::close(holder);
      server.OnLineEvent();  // the server takes the close, and lets the next program in
      asker = test::OpenAsProgramUser(port.DevicePath());
      ASSERT_GE(asker, 0) << std::strerror(errno);
    }
    ASSERT_TRUE(TBoardClient(asker).SendFrame(CmdStatus, 0, 9));
    TBoardError error = TBoardError::None;
    std::optional<TFrame> answer;
    for (int i = 0; i < 200 && !answer; ++i) {
      server.OnLineEvent();
      answer = TBoardClient(asker).ReceiveFrame(10, &error);
    }
    ASSERT_TRUE(answer) << Describe(error);
    EXPECT_EQ(answer->Cmd, CmdStatus);
    EXPECT_EQ(answer->Param2, 0x0001);
    EXPECT_EQ(link.Stalls(), 1u) << "no second stall";
    EXPECT_EQ(link.DroppedReplies(), dropped) << "nothing more dropped";
    ASSERT_EQ(news.size(), 2u);
    EXPECT_EQ(news[1], "the program on " + port.DevicePath() +
                           (readsAgain ? " reads again; " : " has closed the port; ") + count);
    ::close(asker);
  }
}

}  // namespace
}  // namespace vorlane
