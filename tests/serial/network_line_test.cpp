// The network lines on real sockets of this machine: the listening line with boards connecting
// as an emulator does, and the lines that connect to a serial server, raw and with RFC 2217,
// whose far end the test plays, well and badly. The server's clock moves only when the test
// says; the few real waits are for bytes on loopback.
#include <sys/socket.h>
#include <unistd.h>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include "board_client.h"
#include "board_port.h"
#include "board_thread.h"
#include "far_end.h"
#include "frame.h"
#include "line_speeds.h"
#include "serial_port_opener.h"
#include "server_host.h"
#include "telnet_line.h"
#include "test_support.h"

namespace vorlane {
namespace {

using test::Agreed;
using test::AnswerOf;
using test::AsBoard;
using test::Bytes;
using test::TFarEnd;
using test::TurnUntil;
using test::Unescaped;
using namespace telnet;

constexpr int TrackLength = 64;
constexpr int Tracks = 77;

std::string Listening(quint16 port) {
  return "tcp-listen:127.0.0.1:" + std::to_string(port);
}

// The board's end of a listening line, as vorlane-board --port tcp:... has it.
struct TBoardOverTcp {
  TBoardPort Port;
  std::unique_ptr<TBoardClient> Client;
  bool Connect(quint16 port, int timeoutMs = 2000) {
    std::string reason;
    if (!Port.Connect("127.0.0.1", port, 2000, reason)) {
      ADD_FAILURE() << reason;
      return false;
    }
    Client = std::make_unique<TBoardClient>(Port.Fd(), timeoutMs);
    return true;
  }
  // Whether the server has closed this connection: end of stream within `ms`.
  bool ClosedByServer(int ms) {
    TBoardError error = TBoardError::None;
    Client->Receive(1, ms, &error);
    return error == TBoardError::LineError || error == TBoardError::NoAnswer ? PeerGone() : false;
  }

 private:
  bool PeerGone() {
    char byte;
    return ::recv(Port.Fd(), &byte, 1, MSG_DONTWAIT) == 0;
  }
};

class ListeningLine : public ::testing::Test {
 protected:
  void SetUp() override {
    Image = test::Pattern(Tracks * TrackLength, 7);
    Path = Dir.File("image.dsk", Image);
    test::MountFile(Host.Server(), 0, Path);
    PortNumber = static_cast<quint16>(test::FreeLoopbackPort());
    std::string reason;
    ASSERT_TRUE(Host.Line().Open({Listening(PortNumber), DefaultLineSpeed, false}, reason))
        << reason;
    Quiet();
  }
  // A line just served is listened to once it has been quiet for a tick.
  void Quiet() {
    ASSERT_TRUE(TurnUntil([&] { return !Host.Server().NeedsTick(); }));
  }
  Bytes Track(int track) const {
    return Bytes(Image.begin() + track * TrackLength, Image.begin() + (track + 1) * TrackLength);
  }

  test::TTempDir Dir;
  Bytes Image;
  std::filesystem::path Path;
  test::TRecordingDisplay Display;
  test::TRecordingEvents News;
  TServerHost Host{Display, News};
  quint16 PortNumber = 0;
};

TEST_F(ListeningLine, ServesOneClientAtATimeAndTheNextOnceItHasGone) {
  TBoardOverTcp first, second, third;
  ASSERT_TRUE(first.Connect(PortNumber));
  EXPECT_EQ(AsBoard([&] { return test::MaskOf(first.Client->Stat(0, false, 0)); }), 0x0001);

  // A second board while the first is served is turned away: its connection is closed and its
  // request never answered, and the first goes on as before.
  ASSERT_TRUE(second.Connect(PortNumber, 300));
  EXPECT_EQ(AsBoard([&] { return test::MaskOf(second.Client->Stat(0, false, 0)); }), std::nullopt);
  EXPECT_TRUE(AsBoard([&] { return second.ClosedByServer(100); }));
  const auto read = AsBoard([&] { return first.Client->Read(0, 5, TrackLength); });
  EXPECT_EQ(read.Error, TBoardError::None);
  EXPECT_EQ(read.Data, Track(5));

  // Once the first has gone, the next is served.
  first.Port.Close();
  ASSERT_TRUE(third.Connect(PortNumber));
  EXPECT_EQ(AsBoard([&] { return test::MaskOf(third.Client->Stat(0, false, 0)); }), 0x0001);
  EXPECT_TRUE(News.Said.empty()) << "a client coming or going is no news of the port";
}

TEST_F(ListeningLine, AClientThatVanishesLeavesNothingForTheNext) {
  struct TCase {
    const char* What;
    Bytes Sent;
  };
  const TCase cases[] = {
      {"half a frame", Bytes{0x53, 0x54, 0x41, 0x54, 0x00}},  // "STAT", half of Param1
      {"a read it never takes", test::FrameBytes("READ", DriveTrack(0, 9), TrackLength)},
      {"a write announced, half its block",
       [] {
         Bytes b = test::FrameBytes("WRIT", DriveTrack(0, 3), TrackLength);
         b.insert(b.end(), TrackLength / 2, 0xAA);
         return b;
       }()},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    {
      TBoardOverTcp gone;
      ASSERT_TRUE(gone.Connect(PortNumber));
      AsBoard([&] { return gone.Client->Send(c.Sent); });
      // Gone before anything could be answered, or while it was.
    }
    TBoardOverTcp next;
    ASSERT_TRUE(next.Connect(PortNumber));
    // Its first reply is the answer to its own request, nothing before it, nothing glued.
    const auto read = AsBoard([&] { return next.Client->Read(0, 12, TrackLength); });
    EXPECT_EQ(read.Error, TBoardError::None);
    EXPECT_EQ(read.Data, Track(12));
    EXPECT_EQ(AsBoard([&] { return test::MaskOf(next.Client->Stat(0, false, 0)); }), 0x0001);
  }
  EXPECT_EQ(test::ReadFile(Path), Image) << "a half-sent write changed the image";
}

TEST_F(ListeningLine, AThousandSessionsEachGetTheirOwnRepliesAndNoOneElses) {
  // Each connects, polls, reads the track of its own number and closes at once, the next right
  // behind it: a reply lost, late (another's) or glued to another shows as a wrong one.
  const int failures = AsBoard([&] {
    int wrong = 0;
    for (int session = 0; session < 1000; ++session) {
      TBoardOverTcp board;
      if (!board.Connect(PortNumber)) {
        ++wrong;
        continue;
      }
      const int track = session % Tracks;
      const auto mask = test::MaskOf(board.Client->Stat(0, true, track));
      const auto read = board.Client->Read(0, track, TrackLength);
      if (mask != 0x0001 || read.Error != TBoardError::None || read.Data != Track(track))
        ++wrong;
    }
    return wrong;
  });
  EXPECT_EQ(failures, 0);
}

TEST_F(ListeningLine, APortChangeThatWaitedForAWriteIsMadeAsTheWriterGoesAndTheNextComes) {
  // A board half way through a track write: the change of port (as a reloaded configuration
  // asks) waits for it to end.
  TBoardOverTcp writer;
  ASSERT_TRUE(writer.Connect(PortNumber));
  Bytes sent = test::FrameBytes("WRIT", DriveTrack(0, 3), TrackLength);
  sent.insert(sent.end(), TrackLength / 2, 0xAA);
  ASSERT_EQ(::send(writer.Port.Fd(), sent.data(), sent.size(), 0),
            static_cast<ssize_t>(sent.size()));
  Bytes reply;
  ASSERT_TRUE(TurnUntil([&] {
    std::uint8_t byte;
    while (::recv(writer.Port.Fd(), &byte, 1, MSG_DONTWAIT) == 1)
      reply.push_back(byte);
    return reply.size() >= 10;
  }));
  EXPECT_EQ(reply, test::FrameBytes("WRIT", 0, 0));
  const quint16 other = static_cast<quint16>(test::FreeLoopbackPort());
  bool moved = false;
  std::string reason;
  Host.Server().WhenIdle([&] {
    moved = Host.Line().Open({Listening(other), DefaultLineSpeed, false}, reason);
  });
  EXPECT_FALSE(moved);

  // It goes, and the next board connects before the server has heard of its going: the port
  // is changed from inside the listening line's own news of them.
  writer.Port.Close();
  TBoardPort next;
  ASSERT_TRUE(next.Connect("127.0.0.1", PortNumber, 2000, reason)) << reason;
  ASSERT_TRUE(TurnUntil([&] { return moved; })) << reason;
  Quiet();

  TBoardOverTcp board;
  ASSERT_TRUE(board.Connect(other));
  EXPECT_EQ(AsBoard([&] { return test::MaskOf(board.Client->Stat(0, false, 0)); }), 0x0001);
  EXPECT_EQ(test::ReadFile(Path), Image) << "half a block was written";
}

TEST(ListeningLineAddress, APortAnotherProgramListensOnIsSaidWithTheAddressAsItIsWritten) {
  struct TCase {
    QHostAddress Address;
    std::string Written;
  };
  const TCase cases[] = {
      {QHostAddress(QHostAddress::LocalHost), "127.0.0.1"},
      {QHostAddress(QHostAddress::LocalHostIPv6), "[::1]"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Written);
    QTcpServer other;
    ASSERT_TRUE(other.listen(c.Address, 0)) << other.errorString().toStdString();
    const std::string where = c.Written + ":" + std::to_string(other.serverPort());
    TPortOpener open = LineOpener();
    TPortFailure failure;
    EXPECT_EQ(open("tcp-listen:" + where, DefaultLineSpeed, failure), nullptr);
    EXPECT_EQ(failure.Problem, TPortProblem::InUse);
    EXPECT_EQ(failure.Reason, "another program listens on " + where + " already");
  }
}

class ConnectingLine : public ::testing::Test {
 protected:
  void SetUp() override {
    Timing.Clock = Time.Clock();
    Host = std::make_unique<TServerHost>(Display, News, Timing, LineOpener({.SetupLimitMs = 300}));
    Image = test::Pattern(Tracks * TrackLength, 3);
    Path = Dir.File("image.dsk", Image);
    test::MountFile(Host->Server(), 0, Path);
  }
  void TearDown() override { Host.reset(); }
  // As the servers choose a serial server: waited for. True when open at once.
  bool OpenPortOrWait(const std::string& name, int speed) {
    std::string reason;
    EXPECT_TRUE(Host->Line().Open({name, speed, true}, reason)) << reason;
    return PortOpen();
  }
  bool PortOpen() const { return Host->Line().View().State == TPortState::Open; }
  // A line just served is listened to once it has been quiet for a tick.
  void Quiet() {
    ASSERT_TRUE(TurnUntil([&] { return !Host->Server().NeedsTick(); }));
  }
  // One retry's worth of the server's time, and the event loop turned.
  void Second() {
    Time.Advance(1000);
    Host->Tick();
    QCoreApplication::processEvents();
  }
  bool Said(const std::string& line) const {
    return std::find(News.Said.begin(), News.Said.end(), line) != News.Said.end();
  }
  std::string Last() const { return News.Said.empty() ? std::string() : News.Said.back(); }

  test::TManualClock Time;
  TServerTiming Timing;
  test::TTempDir Dir;
  Bytes Image;
  std::filesystem::path Path;
  test::TRecordingDisplay Display;
  test::TRecordingEvents News;
  std::unique_ptr<TServerHost> Host;
};

TEST_F(ConnectingLine, RawStreamIsServedTheMomentTheFarEndAcceptsAndAgainAfterALoss) {
  TFarEnd far;
  const std::string name = "tcp:127.0.0.1:" + std::to_string(far.Port());
  const std::string where = "127.0.0.1:" + std::to_string(far.Port());
  EXPECT_FALSE(OpenPortOrWait(name, DefaultLineSpeed));
  EXPECT_EQ(Host->Line().View().State, TPortState::Connecting);
  EXPECT_EQ(Host->Line().View().Failure.Reason, "connecting to " + where);
  // Served as the connection is made: the server's clock stands still, and nothing is tried
  // again.
  ASSERT_NE(far.Connection(), nullptr);
  ASSERT_TRUE(TurnUntil([&] { return PortOpen(); }));
  EXPECT_EQ(Last(), "back " + name);
  Quiet();
  far.Send(test::FrameBytes("STAT", 0, 0));
  EXPECT_EQ(far.Take(10), test::FrameBytes("STAT", 0, 0x0001));

  // The serial server goes: the line is lost, and tried once a second; while nothing listens
  // the reason is said once, not once a second.
  far.Hangup();
  far.StopListening();
  ASSERT_TRUE(TurnUntil([&] { return !PortOpen(); }));
  EXPECT_EQ(Last(), "lost " + name);
  for (int i = 0; i < 4; ++i)
    Second();
  EXPECT_TRUE(Said("waiting " + name + ": the far end 127.0.0.1:" + std::to_string(far.Port()) +
                   " refused the connection (nothing listens there)"));
  const std::size_t said = News.Said.size();
  for (int i = 0; i < 3; ++i)
    Second();
  EXPECT_EQ(News.Said.size(), said);

  // Back: the next retry connects, and the line is served the moment the far end accepts.
  ASSERT_TRUE(far.Listen(far.Port()));
  Second();
  ASSERT_NE(far.Connection(), nullptr);
  ASSERT_TRUE(TurnUntil([&] { return PortOpen(); })) << testing::PrintToString(News.Said);
  EXPECT_EQ(Last(), "back " + name);
  Quiet();
  far.Send(test::FrameBytes("READ", DriveTrack(0, 2), TrackLength));
  Bytes reply = far.Take(TrackLength + 2);
  reply.resize(TrackLength);
  EXPECT_EQ(reply, Bytes(Image.begin() + 2 * TrackLength, Image.begin() + 3 * TrackLength));
}

TEST_F(ConnectingLine, Rfc2217SetsTheFarEndsLineAndCarriesIacBytesBothWays) {
  TFarEnd far;
  const std::string name = "rfc2217:127.0.0.1:" + std::to_string(far.Port());
  OpenPortOrWait(name, 460800);
  // What it asks before anything else: its options and, once agreed, the line's settings.
  const Bytes opening = far.TakeAll();
  const Bytes will{Iac, Will, ComPortOption};
  EXPECT_NE(std::search(opening.begin(), opening.end(), will.begin(), will.end()), opening.end());
  far.Send(Agreed(460800));
  const Bytes settings = far.TakeAll();
  const Bytes speed{Iac, Sb, ComPortOption, SetBaudRate, 0x00, 0x07, 0x08, 0x00, Iac, Se};
  EXPECT_NE(std::search(settings.begin(), settings.end(), speed.begin(), speed.end()),
            settings.end());
  // Served once its line is set up, with no retry.
  ASSERT_TRUE(TurnUntil([&] { return PortOpen(); })) << Last();
  Quiet();

  // A track of 0xFF bytes written and read back: doubled on the wire each way, whole on disk.
  const Bytes ones(TrackLength, 0xFF);
  Bytes block = ones;
  const std::uint16_t sum = BlockChecksum(ones);
  block.push_back(static_cast<std::uint8_t>(sum));
  block.push_back(static_cast<std::uint8_t>(sum >> 8));
  far.Send(test::FrameBytes("WRIT", DriveTrack(0, 4), TrackLength));
  EXPECT_EQ(Unescaped(far.Take(10)), test::FrameBytes("WRIT", 0, 0));
  Bytes escapedBlock;
  TTelnetLine::Escape(block.data(), block.size(), escapedBlock);
  // In two pieces, cut between the two bytes of an IAC pair.
  far.Send(Bytes(escapedBlock.begin(), escapedBlock.begin() + 7));
  QCoreApplication::processEvents();
  far.Send(Bytes(escapedBlock.begin() + 7, escapedBlock.end()));
  EXPECT_EQ(Unescaped(far.Take(10)), test::FrameBytes("WSTA", 0, 0));
  const Bytes onDisk = test::ReadFile(Path);
  EXPECT_EQ(Bytes(onDisk.begin() + 4 * TrackLength, onDisk.begin() + 5 * TrackLength), ones);

  far.Send(test::FrameBytes("READ", DriveTrack(0, 4), TrackLength));
  const Bytes wire = far.Take(2 * TrackLength + 2);
  EXPECT_EQ(wire.size(), 2 * TrackLength + 2u) << "every 0xFF doubled";
  const Bytes data = Unescaped(wire);
  EXPECT_EQ(Bytes(data.begin(), data.begin() + TrackLength), ones);
}

TEST_F(ConnectingLine, FarEndsThatRefuseOrMisbehaveAreSaidAndNeverHangTheServer) {
  struct TCase {
    const char* What;
    Bytes Sent;
    const char* Said;
  };
  const Bytes hugeSub = [] {
    Bytes b{Iac, Sb, ComPortOption, ServerAnswer + SetBaudRate};
    b.insert(b.end(), 1 << 20, 0x11);
    b.insert(b.end(), {Iac, Se});
    return b;
  }();
  const TCase cases[] = {
      {"another speed", Agreed(9600), "refused 403200 bps (it answered 9600 bps)"},
      {"no RFC 2217", {Iac, Dont, ComPortOption, Iac, Wont, Binary}, "does not take RFC 2217"},
      {"silence", {}, "no RFC 2217 answer from"},
      {"only news of its own, for ever", AnswerOf(7, {0x30}), "no RFC 2217 answer from"},
      {"data instead of answers", Bytes(200000, 0x41), "sent more than 65536 bytes"},
      {"commands without end",
       [] {
         Bytes nops;
         for (int i = 0; i < 5 * 1024 * 1024 / 2; ++i)
           nops.insert(nops.end(), {Iac, 241});  // IAC NOP
         return nops;
       }(),
       "sent more than 4194304 bytes"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    News.Said.clear();
    TFarEnd far;
    const std::string name = "rfc2217:127.0.0.1:" + std::to_string(far.Port());
    OpenPortOrWait(name, 403200);
    ASSERT_NE(far.Connection(), nullptr);
    far.Send(c.Sent);
    // A huge subnegotiation on top: passed over without being kept.
    far.Send(hugeSub);
    // Said once the far end's words are judged, or the set-up's 300 ms are over.
    EXPECT_TRUE(TurnUntil([&] { return Last().find(c.Said) != std::string::npos; })) << Last();
    EXPECT_FALSE(PortOpen());
    Host->Line().Close();
  }
}

}  // namespace
}  // namespace vorlane
