// libFuzzer target: the Telnet side of an RFC 2217 line, fed what a far end may send, in pieces
// the input chooses. Aborts when:
//   - the same bytes cut another way give other data, other answers or another set-up: the
//     state carried from one piece to the next is all there is;
//   - the data is longer than what came, or an answer is not a whole Telnet command (IAC and a
//     verb and an option, or a subnegotiation ending in IAC SE);
//   - a set-up once done or refused changes again;
//   - any bytes escaped and fed back are not given back whole, with nothing to answer;
//   - the stream's filter, fed in pieces and read in portions between them, gives other data,
//     other answers or another set-up than the codec fed the whole at once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "telnet_line.h"
#include "telnet_stream.h"

namespace {

using namespace vorlane;
using Bytes = std::vector<std::uint8_t>;

struct TOutcome {
  Bytes Data, Answers;
  TLineSetup Setup;
};

TOutcome Feed(const std::uint8_t* data, std::size_t size, std::size_t piece) {
  TTelnetLine line(403200, "far");
  TOutcome out;
  out.Answers = line.Opening();
  bool settled = false;
  TLineSetup settledAs = TLineSetup::Pending;
  for (std::size_t at = 0; at < size; at += piece) {
    const std::size_t n = std::min(piece, size - at);
    line.Take(data + at, n, out.Data, out.Answers);
    if (settled && line.Setup() != settledAs)
      std::abort();
    if (line.Setup() != TLineSetup::Pending) {
      settled = true;
      settledAs = line.Setup();
    }
  }
  out.Setup = line.Setup();
  return out;
}

// The stream's filter fed in pieces, with a read of at most `portion` bytes after each.
TOutcome ThroughStream(const std::uint8_t* data, std::size_t size, std::size_t piece,
                       std::size_t portion) {
  TTelnetStream stream(403200, "far");
  TOutcome out;
  out.Answers = stream.Opening();
  Bytes buffer(portion);
  for (std::size_t at = 0; at < size; at += piece) {
    stream.Take(data + at, std::min(piece, size - at), out.Answers);
    const std::size_t n = stream.Read(buffer.data(), portion);
    out.Data.insert(out.Data.end(), buffer.begin(), buffer.begin() + static_cast<long>(n));
  }
  while (const std::size_t n = stream.Read(buffer.data(), portion))
    out.Data.insert(out.Data.end(), buffer.begin(), buffer.begin() + static_cast<long>(n));
  out.Setup = stream.Setup();
  return out;
}

// Whether `answers` is a run of whole Telnet commands.
bool WholeCommands(const Bytes& answers) {
  for (std::size_t i = 0; i < answers.size();) {
    if (answers[i] != telnet::Iac || i + 1 >= answers.size())
      return false;
    const std::uint8_t verb = answers[i + 1];
    if (verb >= telnet::Will && verb <= telnet::Dont) {
      if (i + 2 >= answers.size())
        return false;
      i += 3;
      continue;
    }
    if (verb != telnet::Sb)
      return false;
    std::size_t j = i + 2;
    for (;; ++j) {
      if (j + 1 >= answers.size())
        return false;
      if (answers[j] == telnet::Iac) {
        if (answers[j + 1] == telnet::Se)
          break;
        if (answers[j + 1] != telnet::Iac)
          return false;
        ++j;
      }
    }
    i = j + 2;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return 0;
  const std::size_t piece = 1 + data[0] % 64;
  ++data;
  --size;
  const TOutcome whole = Feed(data, size, size == 0 ? 1 : size);
  const TOutcome cut = Feed(data, size, piece);
  const TOutcome bytewise = Feed(data, size, 1);
  if (whole.Data != cut.Data || whole.Answers != cut.Answers || whole.Setup != cut.Setup ||
      whole.Data != bytewise.Data || whole.Answers != bytewise.Answers)
    std::abort();
  if (whole.Data.size() > size || !WholeCommands(whole.Answers))
    std::abort();
  // Far below the filter's bounds before a set-up, which then play no part.
  if (size < TTelnetStream::MaxEarlyData) {
    const TOutcome streamed = ThroughStream(data, size, piece, 1 + piece * 7 % 16);
    if (streamed.Data != whole.Data || streamed.Answers != whole.Answers ||
        streamed.Setup != whole.Setup)
      std::abort();
  }
  // Any bytes, escaped, come back as they were.
  Bytes escaped;
  TTelnetLine::Escape(data, size, escaped);
  TTelnetLine line(9600, "far");
  Bytes back, answers;
  line.Take(escaped.data(), escaped.size(), back, answers);
  if (back != Bytes(data, data + size) || !answers.empty())
    std::abort();
  return 0;
}
