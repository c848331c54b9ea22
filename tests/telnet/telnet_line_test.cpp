// The Telnet side of a line on a serial server, fed as a far end feeds it: the negotiation
// ser2net opens with, the line's set-up answered, refused or answered with nonsense, data with
// IAC bytes in it, and hostile streams cut at every byte.
#include "telnet_line.h"

#include <gtest/gtest.h>

#include <random>

#include "core_support.h"

namespace vorlane {
namespace {

using namespace telnet;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t Echo = 1;

struct TFed {
  Bytes Data;
  Bytes Answers;
};

TFed Feed(TTelnetLine& line, const Bytes& bytes) {
  TFed fed;
  line.Take(bytes.data(), bytes.size(), fed.Data, fed.Answers);
  return fed;
}

// A COM-PORT-OPTION answer as a server sends it.
Bytes Answer(std::uint8_t command, const Bytes& value) {
  Bytes out{Iac, Sb, ComPortOption, static_cast<std::uint8_t>(ServerAnswer + command)};
  TTelnetLine::Escape(value.data(), value.size(), out);
  out.insert(out.end(), {Iac, Se});
  return out;
}

// What ser2net 4.3 sends the moment a client connects to a telnet(rfc2217) port.
const Bytes Ser2netOpening{
    Iac, Will, SuppressGoAhead,  // it will not send go-aheads
    Iac, Do,   SuppressGoAhead,  // nor should we
    Iac, Will, Echo,             // it offers to echo
    Iac, Dont, Echo,             // and asks us not to
    Iac, Do,   Binary,           // binary both ways
    Iac, Will, Binary,           //
    Iac, Do,   ComPortOption,    // it takes RFC 2217
};

const Bytes AllAgreed = test::Joined({Answer(SetBaudRate, {0x00, 0x03, 0x84, 0x00}),  // 230400
                                      Answer(SetDataSize, {8}), Answer(SetParity, {1}),
                                      Answer(SetStopSize, {1}), Answer(SetControl, {1})});

bool Contains(const Bytes& haystack, const Bytes& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
         haystack.end();
}

TEST(TelnetLine, SetsTheLineUpWithSer2netsOwnNegotiation) {
  TTelnetLine line(230400, "127.0.0.1:2000");
  const Bytes opening = line.Opening();
  EXPECT_TRUE(Contains(opening, {Iac, Will, ComPortOption}));
  EXPECT_TRUE(Contains(opening, {Iac, Will, Binary}));
  EXPECT_TRUE(Contains(opening, {Iac, Do, Binary}));

  const TFed fed = Feed(line, Ser2netOpening);
  EXPECT_TRUE(fed.Data.empty());
  // The echo it offers is declined; what we asked for ourselves is not acknowledged again.
  EXPECT_TRUE(Contains(fed.Answers, {Iac, Dont, Echo}));
  EXPECT_FALSE(Contains(fed.Answers, {Iac, Will, ComPortOption}));
  EXPECT_FALSE(Contains(fed.Answers, {Iac, Will, Binary}));
  // The settings follow once it agreed: 230400 bps, 8 data bits, no parity, 1 stop bit, no flow
  // control.
  EXPECT_TRUE(Contains(fed.Answers,
                       {Iac, Sb, ComPortOption, SetBaudRate, 0x00, 0x03, 0x84, 0x00, Iac, Se}));
  EXPECT_TRUE(Contains(fed.Answers, {Iac, Sb, ComPortOption, SetDataSize, 8, Iac, Se}));
  EXPECT_TRUE(Contains(fed.Answers, {Iac, Sb, ComPortOption, SetParity, 1, Iac, Se}));
  EXPECT_TRUE(Contains(fed.Answers, {Iac, Sb, ComPortOption, SetStopSize, 1, Iac, Se}));
  EXPECT_TRUE(Contains(fed.Answers, {Iac, Sb, ComPortOption, SetControl, 1, Iac, Se}));
  EXPECT_EQ(line.Setup(), TLineSetup::Pending);

  // Its modem-state news comes before the answers, and changes nothing.
  Feed(line, Answer(7, {0x00}));
  EXPECT_EQ(line.Setup(), TLineSetup::Pending);
  const TFed answered = Feed(line, AllAgreed);
  EXPECT_EQ(line.Setup(), TLineSetup::Done) << line.Refusal();
  EXPECT_TRUE(answered.Answers.empty());
}

TEST(TelnetLine, SaysWhatTheFarEndRefused) {
  struct TCase {
    const char* Name;
    Bytes Answers;
    const char* Said;
  };
  const TCase cases[] = {
      {"another speed",
       test::Joined({Answer(SetBaudRate, {0x00, 0x00, 0x25, 0x80}), Answer(SetDataSize, {8})}),
       "refused 403200 bps (it answered 9600 bps)"},
      {"a speed of 0", Answer(SetBaudRate, {0, 0, 0, 0}), "refused 403200 bps (it answered 0"},
      {"a speed in 2 bytes", Answer(SetBaudRate, {0x25, 0x80}), "in 2 bytes, not 4"},
      {"7 data bits",
       test::Joined({Answer(SetBaudRate, {0x00, 0x06, 0x27, 0x00}), Answer(SetDataSize, {7})}),
       "refused 8 data bits (it answered 7)"},
      {"even parity", Answer(SetParity, {3}), "refused no parity (it answered 3)"},
      {"2 stop bits", Answer(SetStopSize, {2}), "refused 1 stop bit (it answered 2)"},
      {"hardware flow control", Answer(SetControl, {3}), "refused no flow control"},
      {"no COM-PORT-OPTION", {Iac, Dont, ComPortOption}, "does not take RFC 2217"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTelnetLine line(403200, "box:2000");
    line.Opening();
    const bool beforeAgreeing = c.Answers.size() == 3;
    if (!beforeAgreeing)
      Feed(line, {Iac, Do, ComPortOption});
    Feed(line, c.Answers);
    EXPECT_EQ(line.Setup(), TLineSetup::Refused);
    EXPECT_NE(line.Refusal().find(c.Said), std::string::npos) << line.Refusal();
    EXPECT_NE(line.Refusal().find("box:2000"), std::string::npos) << line.Refusal();
  }
}

TEST(TelnetLine, AnswersOnlyWhatWasAskedAndNeverLoops) {
  TTelnetLine line(9600, "far");
  line.Opening();
  // Answers nobody asked for (before the option is even agreed) count for nothing.
  Feed(line, AllAgreed);
  EXPECT_EQ(line.Setup(), TLineSetup::Pending);
  // Options this line does not have are refused each time they are asked for, once each.
  TFed fed = Feed(line, {Iac, Do, 24, Iac, Will, 31, Iac, Do, Echo});
  EXPECT_EQ(fed.Answers, (Bytes{Iac, Wont, 24, Iac, Dont, 31, Iac, Wont, Echo}));
  // A DO for what is on already, a WONT for what is off: no answer, so two ends cannot keep
  // answering each other.
  Feed(line, {Iac, Do, Binary});
  fed = Feed(line, {Iac, Do, Binary, Iac, Wont, 40, Iac, Dont, 40});
  EXPECT_TRUE(fed.Answers.empty());
  // Turned off by the far end, it is said off once; asked again, it is agreed again.
  fed = Feed(line, {Iac, Dont, Binary, Iac, Dont, Binary, Iac, Do, Binary});
  EXPECT_EQ(fed.Answers, (Bytes{Iac, Wont, Binary, Iac, Will, Binary}));
  // COM-PORT-OPTION the far end would do itself is no server's part: refused.
  fed = Feed(line, {Iac, Will, ComPortOption});
  EXPECT_EQ(fed.Answers, (Bytes{Iac, Dont, ComPortOption}));
}

TEST(TelnetLine, CarriesEveryByteValueBothWays) {
  Bytes all;
  for (int b = 0; b < 256; ++b)
    all.push_back(static_cast<std::uint8_t>(b));
  all.insert(all.end(), {Iac, Iac, Iac, 0x00, Iac});
  Bytes escaped;
  TTelnetLine::Escape(all.data(), all.size(), escaped);
  EXPECT_EQ(escaped.size(), all.size() + 5);
  // Cut at every byte: an IAC at the end of one piece is the first half of the next's pair.
  for (std::size_t cut = 0; cut <= escaped.size(); ++cut) {
    TTelnetLine line(9600, "far");
    Bytes data, answers;
    line.Take(escaped.data(), cut, data, answers);
    line.Take(escaped.data() + cut, escaped.size() - cut, data, answers);
    ASSERT_EQ(data, all) << "cut at " << cut;
    EXPECT_TRUE(answers.empty());
  }
}

TEST(TelnetLine, SubnegotiationsOfAnyShapeChangeNothingButTheirOwn) {
  TTelnetLine line(403200, "far");
  line.Opening();
  Feed(line, {Iac, Do, ComPortOption});
  Bytes stream;
  // A huge one: passed over without being kept, with IAC IAC pairs inside.
  stream.insert(stream.end(), {Iac, Sb, ComPortOption, ServerAnswer + SetBaudRate});
  for (int i = 0; i < 100000; ++i)
    stream.insert(stream.end(), {0x00, Iac, Iac});
  stream.insert(stream.end(), {Iac, Se});
  // One cut off by another command: dropped, and the command still read.
  stream.insert(stream.end(), {Iac, Sb, ComPortOption, ServerAnswer + SetParity, Iac, Do, 24});
  // One with no option byte, one of another option, a lone SE.
  stream.insert(stream.end(), {Iac, Sb, Iac, Se, Iac, Sb, 24, 1, Iac, Se, Iac, Se});
  stream.insert(stream.end(), {'o', 'k'});
  const TFed fed = Feed(line, stream);
  EXPECT_EQ(fed.Data, (Bytes{'o', 'k'}));
  EXPECT_EQ(fed.Answers, (Bytes{Iac, Wont, 24}));
  EXPECT_EQ(line.Setup(), TLineSetup::Pending);
  // The real answers still set it up.
  Feed(line,
       test::Joined({Answer(SetBaudRate, {0x00, 0x06, 0x27, 0x00}), Answer(SetDataSize, {8}),
                     Answer(SetParity, {1}), Answer(SetStopSize, {1}), Answer(SetControl, {1})}));
  EXPECT_EQ(line.Setup(), TLineSetup::Done) << line.Refusal();
}

TEST(TelnetLine, AsksForItsSignatureGetsOne) {
  TTelnetLine line(9600, "far");
  const TFed fed = Feed(line, Answer(Signature, {}));
  ASSERT_GE(fed.Answers.size(), 6u);
  EXPECT_EQ((Bytes(fed.Answers.begin(), fed.Answers.begin() + 4)),
            (Bytes{Iac, Sb, ComPortOption, Signature}));
  // The far end's own signature asks nothing.
  EXPECT_TRUE(Feed(line, Answer(Signature, {'s', '2', 'n'})).Answers.empty());
}

TEST(TelnetLine, RandomStreamsInRandomPiecesStayBounded) {
  std::mt19937 random(2217);
  for (int round = 0; round < 200; ++round) {
    TTelnetLine line(403200, "far");
    line.Opening();
    Bytes stream(4096);
    // Mostly IAC and the command bytes, so that every state is reached often.
    for (std::uint8_t& b : stream) {
      const unsigned pick = random() % 8;
      b = pick < 4   ? static_cast<std::uint8_t>(240 + random() % 16)
          : pick < 5 ? ComPortOption
                     : static_cast<std::uint8_t>(random());
    }
    Bytes data, answers;
    for (std::size_t at = 0; at < stream.size();) {
      const std::size_t piece = std::min<std::size_t>(1 + random() % 17, stream.size() - at);
      line.Take(stream.data() + at, piece, data, answers);
      at += piece;
    }
    // Data never exceeds what came; answers are at most a few bytes for each command taken
    // (the settings, 44 bytes, once each time the option is agreed).
    EXPECT_LE(data.size(), stream.size());
    EXPECT_LE(answers.size(), stream.size() * 16);
  }
}

}  // namespace
}  // namespace vorlane
