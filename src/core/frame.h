// The 10-byte frame and the data block that travel between the board and the server.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vorlane {

inline constexpr std::size_t FrameSize = 10;
// Longest track the server reads or writes; longer requests are refused.
inline constexpr std::uint16_t MaxTrackLen = 4384;
// A track's bytes plus the two block checksum bytes.
inline constexpr std::size_t MaxBlockSize = MaxTrackLen + 2;
inline constexpr int DriveCount = 16;

using TFrameBytes = std::array<std::uint8_t, FrameSize>;
using TCommand = std::array<char, 4>;

inline constexpr TCommand CmdRead{'R', 'E', 'A', 'D'};
inline constexpr TCommand CmdWrite{'W', 'R', 'I', 'T'};
inline constexpr TCommand CmdWriteStatus{'W', 'S', 'T', 'A'};
inline constexpr TCommand CmdStatus{'S', 'T', 'A', 'T'};

// Write status, carried in Param1 of the "WRIT" and "WSTA" replies.
enum TWriteStatus : std::uint16_t {
  wsOK = 0,          // "WRIT": send the block now; "WSTA": track written in full
  wsRefused = 1,     // "WRIT": no image, length too large, drive write-protected or server
                     // closing; no block may follow
  wsBadBlock = 2,    // "WSTA": block late, short or with a wrong checksum; image untouched
  wsShortWrite = 3,  // "WSTA": the image file took fewer bytes than the track length
};

struct TFrame {
  TCommand Cmd{};
  std::uint16_t Param1 = 0;
  std::uint16_t Param2 = 0;
};

// Plain sum of bytes 0 to 7; at most 2040, so it never wraps.
std::uint16_t FrameChecksum(std::span<const std::uint8_t, FrameSize> bytes);

// Sum of the data bytes modulo 65536; 0 for no bytes.
std::uint16_t BlockChecksum(std::span<const std::uint8_t> data);

TFrameBytes EncodeFrame(const TFrame& frame);

// False when the checksum word does not match bytes 0 to 7.
bool DecodeFrame(std::span<const std::uint8_t, FrameSize> bytes, TFrame& frame);

// Drive and track packed into Param1 of "READ" and "WRIT": drive in bits 15-12, track in 11-0.
inline constexpr int DriveOf(std::uint16_t param1) {
  return param1 >> 12;
}
inline constexpr int TrackOf(std::uint16_t param1) {
  return param1 & 0x0FFF;
}
inline constexpr std::uint16_t DriveTrack(int drive, int track) {
  return static_cast<std::uint16_t>(((drive & 0xF) << 12) | (track & 0x0FFF));
}

inline void PutWord(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value & 0xFF);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}
inline std::uint16_t GetWord(const std::uint8_t* at) {
  return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}

}  // namespace vorlane
