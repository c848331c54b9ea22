// vorlane-board loopback: with the adapter's transmit and receive joined (a wire between them, a
// loopback plug), patterns go out at each speed and what comes back is compared byte for byte,
// so that a bad cable or adapter can be told from a server that does not answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "board_commands.h"

namespace vorlane {

// What came back of the bytes sent, against what went out.
struct TEchoCount {
  std::size_t Sent = 0;
  std::size_t Back = 0;
  std::size_t Lost = 0;     // sent and never seen again
  std::size_t Changed = 0;  // came back, but as another value
  std::size_t Extra = 0;    // came back without having been sent (noise)
  bool Clean() const { return Lost == 0 && Changed == 0 && Extra == 0 && Back == Sent; }
};

// Lines up `back` with `sent` as a loop returns them: in order, with bytes perhaps dropped,
// changed or added on the way. After a difference the two are taken as in step again at the
// nearest place where the next bytes agree, trying a change, then a loss, then noise, each of
// the fewest bytes first.
TEchoCount CompareEcho(std::span<const std::uint8_t> sent, std::span<const std::uint8_t> back);

// The patterns sent at one speed: counting, alternating bits, all zeros, all ones and
// pseudo-random bytes, each about a tenth of a second of the line at that speed (256 bytes at
// least), so that the slow speeds take no longer than the fast ones.
std::vector<std::vector<std::uint8_t>> LoopbackPatterns(unsigned bitsPerSecond);

struct TLoopbackOptions {
  // The speeds to try, in order; empty for every speed of the list.
  std::vector<unsigned> Speeds;
  // Ten-byte probes timed per speed for the round trip.
  int Probes = 20;
};

// Runs the check on the session's line (its descriptor `fd`) and prints a row per speed; the
// exit status is ExitOk only when every byte came back as it was sent at every speed.
int RunLoopback(TBoardSession& session, int fd, const TLoopbackOptions& options);

}  // namespace vorlane
