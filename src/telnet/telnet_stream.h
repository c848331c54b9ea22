// The one filter between a serial server's Telnet stream (RFC 2217) and the engine: the far end's
// bytes go in as the socket gave them, in any pieces; out come the board's data, kept until read,
// and the answers this side owes the far end. The far end's line is set up first; the board's
// bytes that come before that are kept for the engine, within a bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "telnet_line.h"

namespace vorlane {

class TTelnetStream {
 public:
  // What the far end may send before its line is set up: the board's bytes that came early,
  // and all it sends in all. Beyond that a far end is only talking to fill memory or to keep
  // this thread busy, and the set-up is taken as refused.
  static constexpr std::size_t MaxEarlyData = 64 * 1024;
  static constexpr std::size_t MaxSetupBytes = 4 * 1024 * 1024;

  // `who` names the far end in what is said of it ("box.local:2000").
  TTelnetStream(std::uint32_t bitsPerSecond, std::string who);

  // What this side sends the moment the connection is made.
  std::vector<std::uint8_t> Opening();
  // Takes the far end's bytes. The answers owed to it are appended to `answers` (send them as
  // they are); the board's data is kept for Read.
  void Take(const std::uint8_t* bytes, std::size_t count, std::vector<std::uint8_t>& answers);
  // The board's data taken and not yet read, at most `count` bytes of it.
  std::size_t Read(std::uint8_t* buffer, std::size_t count);
  bool HasData() const { return Taken < Data.size(); }

  // The board's bytes for the far end, escaped for the stream, appended to `out`.
  static void Escape(const std::uint8_t* bytes, std::size_t count, std::vector<std::uint8_t>& out) {
    TTelnetLine::Escape(bytes, count, out);
  }

  // Pending until the far end took the speed and the line format; Refused, for good, when it
  // refused them or sent too much before its answers.
  TLineSetup Setup() const;
  // Why the set-up was refused, in words; empty otherwise.
  const std::string& Refusal() const;

 private:
  TTelnetLine Line;
  const std::string Who;
  // Data not yet read, from Taken on.
  std::vector<std::uint8_t> Data;
  std::size_t Taken = 0;
  std::size_t SetupBytes = 0;
  std::string TooMuch;
};

}  // namespace vorlane
