// A line that connects to a serial server, on its own, as its owner sees it: made at once and
// Connecting, Open by itself once the far end accepts (and, with RFC 2217, has taken the line's
// settings), told through the arrival handler; Lost with why when the connection is refused,
// ends, or is not made in time. The far ends are the test's own, on loopback.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "far_end.h"
#include "frame.h"
#include "network_line_opener.h"
#include "test_support.h"

namespace vorlane {
namespace {

using test::Bytes;
using test::TFarEnd;
using test::TurnUntil;

// The owner's side: what the line's state was each time it told.
struct TOwner {
  std::unique_ptr<ISerialLink> Line;
  std::vector<TLineState> Told;
  explicit TOwner(std::unique_ptr<ISerialLink> line) : Line(std::move(line)) {
    if (Line)
      Line->SetArrivalHandler([this] { Told.push_back(Line->State()); });
  }
  bool ToldOf(TLineState state) const {
    return std::find(Told.begin(), Told.end(), state) != Told.end();
  }
};

// What a line gives to reads until `count` bytes have come.
Bytes ReadSome(ISerialLink& line, std::size_t count) {
  Bytes got;
  TurnUntil([&] {
    std::uint8_t buffer[64];
    const std::size_t n = line.ReadAvailable(buffer, sizeof buffer);
    got.insert(got.end(), buffer, buffer + n);
    return got.size() >= count;
  });
  return got;
}

std::unique_ptr<ISerialLink> Made(const std::string& name, int setupLimitMs = 5000) {
  TPortFailure failure;
  std::unique_ptr<ISerialLink> line =
      MakeNetworkLine(name, 460800, {.SetupLimitMs = setupLimitMs}, failure);
  EXPECT_NE(line, nullptr) << failure.Reason;
  return line;
}

TEST(TcpLink, IsConnectingAtOnceAndOpenByItselfOnceTheFarEndIsThere) {
  struct TCase {
    const char* Kind;
    // What the far end says first: nothing for a raw stream; for RFC 2217 its answers, with a
    // request of the board's that came before its last answer.
    bool Telnet;
  };
  for (const TCase c : {TCase{"tcp", false}, TCase{"rfc2217", true}}) {
    SCOPED_TRACE(c.Kind);
    TFarEnd far;
    const std::string where = "127.0.0.1:" + std::to_string(far.Port());
    TOwner owner(Made(std::string(c.Kind) + ":" + where));
    ASSERT_NE(owner.Line, nullptr);
    EXPECT_EQ(owner.Line->State(), TLineState::Connecting);
    EXPECT_EQ(owner.Line->Failure().Reason, "connecting to " + where);
    EXPECT_FALSE(owner.Line->Lost());
    // Half a frame may wait on it longer than a tick: a network may hold its second half back.
    EXPECT_GT(owner.Line->PartialFrameLimitMs(), 0);

    ASSERT_NE(far.Connection(), nullptr);
    const Bytes stat = test::FrameBytes("STAT", 0, 0);
    if (c.Telnet) {
      // Not open before the far end has taken every setting: the line is being set up.
      EXPECT_TRUE(TurnUntil([&] { return !far.TakeAll().empty(); }));
      EXPECT_EQ(owner.Line->State(), TLineState::Connecting);
      EXPECT_EQ(owner.Line->Failure().Reason, "setting up the line of " + where);
      const Bytes agreed = test::Agreed(460800);
      far.Send(Bytes(agreed.begin(), agreed.end() - 7));
      far.Send(stat);
      EXPECT_FALSE(TurnUntil([&] { return owner.Line->State() != TLineState::Connecting; }, 100));
      far.Send(Bytes(agreed.end() - 7, agreed.end()));
    }
    // Open without anyone asking again, and told.
    ASSERT_TRUE(TurnUntil([&] { return owner.Line->State() == TLineState::Open; }));
    EXPECT_TRUE(owner.ToldOf(TLineState::Open));
    EXPECT_EQ(owner.Line->Failure(), TPortFailure{});
    if (!c.Telnet)
      far.Send(stat);
    // The board's bytes, those that came with the set-up too, are the owner's to read.
    EXPECT_EQ(ReadSome(*owner.Line, stat.size()), stat);
    // What the line said while it was set up is the far end's business; the reply follows it.
    far.TakeAll();
    const Bytes reply = test::FrameBytes("STAT", 0, 0x0001);
    owner.Line->WriteWaiting(reply.data(), reply.size());
    EXPECT_EQ(far.Take(reply.size()), reply);
  }
}

TEST(TcpLink, AConnectionThatFailsEndsOrTakesTooLongIsLostWithWhy) {
  // A listening socket whose queue is full takes no more connections: the system drops their
  // first packet, and the connection is never made.
  const int full = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(full, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(full, 0), 0);
  ASSERT_EQ(::getsockname(full, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int fullPort = ntohs(address.sin_port);
  TBoardPort first;
  std::string reason;
  ASSERT_TRUE(first.Connect("127.0.0.1", static_cast<unsigned short>(fullPort), 2000, reason))
      << reason;

  struct TCase {
    const char* What;
    std::string Name;
    // What the test's far end does once connected.
    std::function<void(TFarEnd&)> Far;
    std::string Said;
  };
  TFarEnd closing, silent, refusing;
  const std::string nobody = "127.0.0.1:" + std::to_string(test::FreeLoopbackPort());
  const std::string fullWhere = "127.0.0.1:" + std::to_string(fullPort);
  const auto at = [](TFarEnd& far) { return "127.0.0.1:" + std::to_string(far.Port()); };
  const TCase cases[] = {
      {"nothing listens",
       "tcp:" + nobody,
       {},
       "the far end " + nobody + " refused the connection (nothing listens there)"},
      {"never accepted",
       "rfc2217:" + fullWhere,
       {},
       "no connection to " + fullWhere + " within 300 ms"},
      {"closed at once", "tcp:" + at(closing),
       [](TFarEnd& far) {
         far.Connection();
         far.Hangup();
       },
       "the far end " + at(closing) + " closed the connection"},
      {"no answers", "rfc2217:" + at(silent), [](TFarEnd& far) { far.Connection(); },
       "no RFC 2217 answer from " + at(silent) +
           " within 300 ms (a raw TCP stream is tcp:" + at(silent) + ")"},
      {"another speed", "rfc2217:" + at(refusing),
       [](TFarEnd& far) { far.Send(test::Agreed(9600)); },
       "the far end " + at(refusing) + " refused 460800 bps (it answered 9600 bps)"},
  };
  std::map<std::string, TFarEnd*> fars{
      {"closed at once", &closing}, {"no answers", &silent}, {"another speed", &refusing}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TOwner owner(Made(c.Name, 300));
    ASSERT_NE(owner.Line, nullptr);
    if (c.Far)
      c.Far(*fars[c.What]);
    ASSERT_TRUE(TurnUntil([&] { return owner.Line->State() == TLineState::Lost; }));
    EXPECT_TRUE(owner.ToldOf(TLineState::Lost));
    // A raw stream is Open the moment it is connected; the others never were.
    EXPECT_EQ(owner.ToldOf(TLineState::Open), c.Name.rfind("tcp:", 0) == 0 && c.Far != nullptr);
    EXPECT_TRUE(owner.Line->Lost());
    EXPECT_EQ(owner.Line->Failure().Reason, c.Said);
    EXPECT_EQ(owner.Line->LostReason(), c.Said);
    // Nothing is read from a lost line, and nothing written to it.
    std::uint8_t byte;
    EXPECT_EQ(owner.Line->ReadAvailable(&byte, 1), 0u);
  }
  ::close(full);
}

}  // namespace
}  // namespace vorlane
