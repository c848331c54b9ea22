// Playing a recording back: its steps (what the board sent at a time, and what the server
// answered before the board's next bytes), and the check of what a server answers now against
// what it answered then. Whoever plays the board's side (vorlane-board replay over a real line,
// the tests in-process on a manual clock) sends each step's bytes at its time, gathers what comes
// back until the next step, and asks the check.
//
// Answers are compared byte for byte, but for track data of a drive whose image the server
// played against may not hold: there a block is taken when it has the recorded length and a
// right checksum. The server holds the same image when the hash it was given for that drive is
// the one the recording names for it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "frame.h"
#include "session_file.h"

namespace vorlane {

struct TReplayStep {
  // The facts that came before the board's bytes (the line lost, a drive changed), in order.
  std::vector<TRecordEvent> Facts;
  std::vector<std::uint8_t> Board;  // may be empty: a step of facts, or of answers alone
  std::vector<std::string> Notes;   // the notes on lines of their own before the board's bytes
  double AtMs = 0;                  // of the board's bytes, or of the step's first line
  int Line = 0;                     // the same, in the file
  std::vector<std::uint8_t> Expected;
  // When the last of the expected bytes was written; AtMs when none was.
  double LastAnswerMs = 0;
};

std::vector<TReplayStep> ReplaySteps(const TRecording& recording);

class TReplayCheck {
 public:
  // `held`: the hash of what each drive of the server played against holds at the start (as
  // image_hash.h makes it), empty where it is not known.
  TReplayCheck(const TRecording& recording, std::array<std::string, DriveCount> held);

  const std::vector<TReplayStep>& Steps() const { return All; }
  // The replay changed what the server holds in `drive` itself, to the image hashed so.
  void ServerHolds(int drive, std::string hash) { Held.at(drive) = std::move(hash); }

  // Compares what came back after step `index` (asked in order, every step once) with what the
  // recording has. False, with the difference told for a person in `difference`: when, the
  // request, what was expected and what came.
  bool Check(std::size_t index, std::span<const std::uint8_t> got, std::string& difference);

  // Whether the server, after the last step checked, is in the middle of something that time
  // ends (half a frame, a block awaited, a late block's rest dropped), so that the silence before
  // the next step is part of the session and must be kept; otherwise the next step may go as
  // soon as the answers have come.
  bool Pending() const { return State != TState::Frame || Partial > 0; }

  // The recording's own hash for a drive as the last step checked left it; empty for none.
  const std::string& RecordedHash(int drive) const { return Recorded.at(drive); }

 private:
  enum class TState { Frame, Block, Discard };
  struct TLoose {
    std::size_t From, To;  // a block's bytes and checksum, within the expected answer
  };
  void ApplyFacts(const TReplayStep& step);
  void Take(const TReplayStep& step, std::vector<TLoose>& loose);
  void Unit(const std::uint8_t* frame, std::vector<TLoose>& loose, const TReplayStep& step);
  bool LateStatusAt(const TReplayStep& step);
  bool FrameAt(const TReplayStep& step, const TCommand& cmd, TFrame& frame) const;
  std::string Difference(const TReplayStep& step, std::span<const std::uint8_t> got) const;

  std::vector<TReplayStep> All;
  std::array<std::string, DriveCount> Held;
  std::array<std::string, DriveCount> Recorded;
  std::uint64_t DroppedSoFar = 0;

  // The server's receiver as the board's bytes drive it, so that each answer is known for what
  // it is.
  TState State = TState::Frame;
  std::array<std::uint8_t, FrameSize> Gathered{};
  std::size_t Partial = 0;
  std::size_t BlockLeft = 0;
  double BlockDeadline = 0;
  double LastBoardMs = -1e18;
  // Where in the expected answer of the step being checked the next answer begins.
  std::size_t At = 0;
};

}  // namespace vorlane
