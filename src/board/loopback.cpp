#include "loopback.h"

#include <algorithm>

#include "line_speeds.h"

namespace vorlane {

namespace {

// How many bytes must agree for the two sides to be taken as in step again, and how far a
// difference may reach before it is counted as changed bytes one by one.
constexpr std::size_t StepBytes = 8;
constexpr std::size_t ReachBytes = 64;

bool InStep(std::span<const std::uint8_t> sent, std::size_t i, std::span<const std::uint8_t> back,
            std::size_t j) {
  if (i >= sent.size() || j >= back.size())
    return false;
  const std::size_t n = std::min({StepBytes, sent.size() - i, back.size() - j});
  return std::equal(sent.begin() + i, sent.begin() + i + n, back.begin() + j);
}

}  // namespace

TEchoCount CompareEcho(std::span<const std::uint8_t> sent, std::span<const std::uint8_t> back) {
  TEchoCount count;
  count.Sent = sent.size();
  count.Back = back.size();
  std::size_t i = 0, j = 0;
  while (i < sent.size() && j < back.size()) {
    if (sent[i] == back[j]) {
      ++i;
      ++j;
      continue;
    }
    bool found = false;
    for (std::size_t k = 1; k <= ReachBytes && !found; ++k) {
      if (InStep(sent, i + k, back, j + k)) {
        count.Changed += k;
        i += k;
        j += k;
        found = true;
      } else if (InStep(sent, i + k, back, j)) {
        count.Lost += k;
        i += k;
        found = true;
      } else if (InStep(sent, i, back, j + k)) {
        count.Extra += k;
        j += k;
        found = true;
      }
    }
    if (!found) {
      ++count.Changed;
      ++i;
      ++j;
    }
  }
  count.Lost += sent.size() - i;
  count.Extra += back.size() - j;
  return count;
}

std::vector<std::vector<std::uint8_t>> LoopbackPatterns(unsigned bitsPerSecond) {
  // A tenth of a second of the line at ten bits per byte.
  const std::size_t size = std::max<std::size_t>(256, bitsPerSecond / 100);
  std::vector<std::vector<std::uint8_t>> patterns(5, std::vector<std::uint8_t>(size));
  std::uint32_t seed = bitsPerSecond;
  for (std::size_t at = 0; at < size; ++at) {
    patterns[0][at] = static_cast<std::uint8_t>(at);
    patterns[1][at] = at % 2 ? 0xAA : 0x55;
    patterns[2][at] = 0x00;
    patterns[3][at] = 0xFF;
    seed = seed * 1664525u + 1013904223u;
    patterns[4][at] = static_cast<std::uint8_t>(seed >> 24);
  }
  return patterns;
}

}  // namespace vorlane
