// The board's side of the protocol over a file descriptor: for the board simulator, for checking
// a cable or a server, and for tests. Every wait has a limit.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "frame.h"

namespace vorlane {

enum class TBoardError {
  None,
  NoAnswer,     // nothing, or not all of it, came within the time limit
  BadChecksum,  // a reply frame or data block arrived with a wrong checksum
  BadReply,     // a valid frame, but not the reply the exchange expects
  LineError,    // the descriptor failed (device gone)
};

std::string Describe(TBoardError error, const std::string& peer = "the server");

struct TStatResult {
  TBoardError Error = TBoardError::None;
  std::uint16_t Mask = 0;  // drives with media, bit i for drive i
};

struct TReadResult {
  TBoardError Error = TBoardError::None;
  std::vector<std::uint8_t> Data;
};

struct TWriteResult {
  TBoardError Error = TBoardError::None;
  std::uint16_t WritStatus = 0;  // from the "WRIT" reply
  std::uint16_t WstaStatus = 0;  // from the "WSTA" reply; only when WritStatus is wsOK
};

class TBoardClient {
 public:
  // Does not own the descriptor.
  explicit TBoardClient(int fd, int timeoutMs = 2000) : Fd(fd), TimeoutMs(timeoutMs) {}

  void SetTimeout(int timeoutMs) { TimeoutMs = timeoutMs; }
  int Timeout() const { return TimeoutMs; }

  // Status poll; gives the mask of drives with media.
  TStatResult Stat(int drive, bool headLoaded, int track);
  // A refused read is silence, so it comes back as NoAnswer after the time limit.
  TReadResult Read(int drive, int track, std::uint16_t length);
  TWriteResult Write(int drive, int track, std::span<const std::uint8_t> data);

  // The pieces of an exchange, for tests that need to take one apart.
  bool Send(std::span<const std::uint8_t> bytes);
  bool SendFrame(const TCommand& cmd, std::uint16_t param1, std::uint16_t param2);
  // Gathers exactly `count` bytes or gives up after `timeoutMs`; returns what came.
  std::vector<std::uint8_t> Receive(std::size_t count, int timeoutMs, TBoardError* error);
  std::optional<TFrame> ReceiveFrame(int timeoutMs, TBoardError* error);
  // Throws away whatever is waiting on the line.
  void Drain();

  // Every byte that came from the server so far, thrown away or not: none at all after a failed
  // exchange means the server never answered on this line.
  std::uint64_t BytesReceived() const { return Received; }

 private:
  std::optional<TFrame> ExpectReply(const TCommand& cmd, TBoardError* error);

  int Fd;
  int TimeoutMs;
  std::uint64_t Received = 0;
};

}  // namespace vorlane
