/*
 * Converts frames to and from their ten wire bytes and computes the sums that guard frames and
 * data blocks.
 */
#include "frame.h"

#include <algorithm>

namespace vorlane {

std::uint16_t FrameChecksum(std::span<const std::uint8_t, FrameSize> bytes) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < 8; ++i)
    sum += bytes[i];
  return static_cast<std::uint16_t>(sum);
}

std::uint16_t BlockChecksum(std::span<const std::uint8_t> data) {
  unsigned sum = 0;
  for (std::uint8_t b : data)
    sum += b;
  return static_cast<std::uint16_t>(sum & 0xFFFF);
}

TFrameBytes EncodeFrame(const TFrame& frame) {
  TFrameBytes bytes{};
  std::copy(frame.Cmd.begin(), frame.Cmd.end(), bytes.begin());
  PutWord(&bytes[4], frame.Param1);
  PutWord(&bytes[6], frame.Param2);
  // Must come last, as it sums the bytes filled in above. "READ" with both parameters zero sums to
  // 284, stored as 0x1C, 0x01.
  PutWord(&bytes[8], FrameChecksum(bytes));
  return bytes;
}

bool DecodeFrame(std::span<const std::uint8_t, FrameSize> bytes, TFrame& frame) {
  // Checked before anything is copied, so a mismatch leaves the caller's frame unchanged.
  if (GetWord(&bytes[8]) != FrameChecksum(bytes))
    return false;
  std::copy(bytes.begin(), bytes.begin() + 4, frame.Cmd.begin());
  frame.Param1 = GetWord(&bytes[4]);
  frame.Param2 = GetWord(&bytes[6]);
  return true;
}

}  // namespace vorlane
