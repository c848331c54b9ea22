// The filter a serial server's whole Telnet stream passes through: the board's bytes that come
// with or before the line's set-up kept for the engine and read in any portions, and a far end
// that talks without end before its answers refused within the bounds.
#include "telnet_stream.h"

#include <gtest/gtest.h>

#include "core_support.h"

namespace vorlane {
namespace {

using namespace telnet;
using Bytes = std::vector<std::uint8_t>;

Bytes Answer(std::uint8_t command, const Bytes& value) {
  Bytes out{Iac, Sb, ComPortOption, static_cast<std::uint8_t>(ServerAnswer + command)};
  TTelnetLine::Escape(value.data(), value.size(), out);
  out.insert(out.end(), {Iac, Se});
  return out;
}

// A far end that takes 9600 bps and the line format.
const Bytes Agreed =
    test::Joined({Bytes{Iac, Do, ComPortOption}, Answer(SetBaudRate, {0x00, 0x00, 0x25, 0x80}),
                  Answer(SetDataSize, {8}), Answer(SetParity, {1}), Answer(SetStopSize, {1}),
                  Answer(SetControl, {1})});

Bytes ReadAll(TTelnetStream& stream, std::size_t portion) {
  Bytes all;
  std::vector<std::uint8_t> buffer(portion);
  while (const std::size_t n = stream.Read(buffer.data(), buffer.size()))
    all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
  return all;
}

TEST(TelnetStream, KeepsTheBoardsEarlyBytesAndGivesThemInAnyPortions) {
  // The board's request came before the far end's last answer (7 bytes), in the middle of the
  // set-up, with an IAC byte in it; and again after it.
  const Bytes request{'S', 'T', 'A', 'T', 0xFF, 0x00, 0x00, 0x00, 0x53, 0x01};
  Bytes escaped;
  TTelnetStream::Escape(request.data(), request.size(), escaped);
  const std::size_t cut = Agreed.size() - 7;
  const Bytes stream = test::Joined(
      {Bytes(Agreed.begin(), Agreed.begin() + static_cast<std::ptrdiff_t>(cut)), escaped,
       Bytes(Agreed.begin() + static_cast<std::ptrdiff_t>(cut), Agreed.end()), escaped});
  for (const std::size_t portion : {1u, 3u, 512u}) {
    SCOPED_TRACE(portion);
    TTelnetStream line(9600, "box:2000");
    line.Opening();
    Bytes answers;
    // Fed a byte at a time, as a slow network hands it over.
    for (std::size_t i = 0; i < stream.size(); ++i) {
      line.Take(&stream[i], 1, answers);
      if (i + 1 < Agreed.size() + escaped.size())
        EXPECT_EQ(line.Setup(), TLineSetup::Pending) << i;
    }
    EXPECT_EQ(line.Setup(), TLineSetup::Done) << line.Refusal();
    EXPECT_TRUE(line.HasData());
    EXPECT_EQ(ReadAll(line, portion), test::Joined({request, request}));
    EXPECT_FALSE(line.HasData());
  }
}

TEST(TelnetStream, AFarEndThatTalksWithoutEndBeforeItsAnswersIsRefused) {
  struct TCase {
    const char* What;
    Bytes Piece;
    const char* Said;
  };
  Bytes nops;
  for (int i = 0; i < 2048; ++i)
    nops.insert(nops.end(), {Iac, 241});
  const TCase cases[] = {
      {"data", Bytes(4096, 0x41), "sent more than 65536 bytes before its line was set up"},
      {"commands", nops, "sent more than 4194304 bytes before its line was set up"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TTelnetStream line(9600, "box:2000");
    line.Opening();
    Bytes answers;
    std::size_t fed = 0;
    while (line.Setup() == TLineSetup::Pending && fed < 8 * 1024 * 1024) {
      line.Take(c.Piece.data(), c.Piece.size(), answers);
      fed += c.Piece.size();
    }
    EXPECT_EQ(line.Setup(), TLineSetup::Refused);
    EXPECT_EQ(line.Refusal(), std::string("the far end box:2000 ") + c.Said);
    // Its answers, had they come now, change nothing.
    line.Take(Agreed.data(), Agreed.size(), answers);
    EXPECT_EQ(line.Setup(), TLineSetup::Refused);
  }
  // Once set up, the board's bytes are the engine's to bound: nothing is refused for them.
  TTelnetStream line(9600, "box:2000");
  line.Opening();
  Bytes answers;
  line.Take(Agreed.data(), Agreed.size(), answers);
  const Bytes lots(TTelnetStream::MaxEarlyData * 2, 0x41);
  line.Take(lots.data(), lots.size(), answers);
  EXPECT_EQ(line.Setup(), TLineSetup::Done);
  EXPECT_EQ(ReadAll(line, 4096).size(), lots.size());
}

}  // namespace
}  // namespace vorlane
