/*
 * Cuts a recording into steps and judges a server's answers against them. Check runs a model of
 * the server's receiver (State, Partial, BlockLeft, BlockDeadline) over a step's board bytes,
 * moving At through the expected answer as replies are recognised; this finds the track blocks
 * that may differ, which Unit lists as loose. The model carries over from step to step, so
 * skipping or repeating one would put it out of place. The helpers at the top only word a
 * difference for a person.
 */
#include "session_replay.h"

#include <algorithm>
#include <cstdio>

#include "link.h"
#include "poll_cycle.h"

namespace vorlane {

namespace {

std::string Ms(double ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", ms);
  return text;
}

std::string Hex(std::span<const std::uint8_t> bytes, std::size_t most) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < bytes.size() && i < most; ++i) {
    if (i > 0)
      text += ' ';
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  if (bytes.size() > most)
    text += " ...";
  return text;
}

// Looks at the first FrameSize bytes only, so more may follow them. The capital letters are asked
// for besides DecodeFrame, and both must hold.
bool IsFrame(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < FrameSize)
    return false;
  for (std::size_t i = 0; i < 4; ++i)
    if (bytes[i] < 'A' || bytes[i] > 'Z')
      return false;
  TFrame frame;
  return DecodeFrame(bytes.first<FrameSize>(), frame);
}

// Bytes for a person: each frame they begin with decoded, then what is left (a block, noise)
// with its first bytes and its length.
std::string Said(TRecordKind direction, std::span<const std::uint8_t> bytes) {
  if (bytes.empty())
    return "nothing";
  std::string text;
  while (IsFrame(bytes)) {
    text += (text.empty() ? "" : ", then ") + DescribeBytes(direction, bytes.first<FrameSize>()) +
            " (" + Hex(bytes.first<FrameSize>(), FrameSize) + ")";
    bytes = bytes.subspan(FrameSize);
  }
  if (bytes.empty())
    return text;
  std::string rest = std::to_string(bytes.size()) + " bytes";
  if (const std::string note = DescribeBytes(direction, bytes); !note.empty())
    rest += ", " + note;
  rest += ": " + Hex(bytes, 16);
  return text.empty() ? rest : text + ", then " + rest;
}

std::string FactWords(const TRecordEvent& fact) {
  switch (fact.Kind) {
    case TRecordKind::Open:
      return "the line " + fact.Name + " opened";
    case TRecordKind::Lost:
      return "the line was lost (" + fact.Name + ")";
    case TRecordKind::Closed:
      return "the program at the far end closed the line";
    case TRecordKind::Drive:
      return "drive " + std::to_string(fact.Drive) +
             (fact.Hash.empty() ? " emptied" : " given " + fact.Name);
    case TRecordKind::Dropped:
      return std::to_string(fact.Count) + " lines lost by the recording";
    // The two kinds of bytes end here; ReplaySteps never files them under Facts.
    default:
      return {};
  }
}

}  // namespace

// A step is facts, then one board read, then the answers. Once the latest step has board bytes or
// answers it is spoken, and the next fact or board read opens a new one: open, <A, >x, >y, <B
// gives {open, A, xy} and {B}. Two reads in a row make two steps, the first expecting nothing.
std::vector<TReplayStep> ReplaySteps(const TRecording& recording) {
  std::vector<TReplayStep> steps;
  auto fresh = [&](const TRecordEvent& event) {
    steps.emplace_back();
    steps.back().AtMs = event.AtMs;
    steps.back().Line = event.Line;
    steps.back().LastAnswerMs = event.AtMs;
  };
  for (const TRecordEvent& event : recording.Events) {
    const bool open = !steps.empty();
    const bool spoken = open && (!steps.back().Board.empty() || !steps.back().Expected.empty());
    switch (event.Kind) {
      case TRecordKind::FromBoard:
        if (!open || spoken)
          fresh(event);
        // A step begun by a fact takes over the time and line of the board's bytes here, since
        // gaps and deadlines are counted from those.
        steps.back().Board = event.Bytes;
        steps.back().Notes = event.Notes;
        steps.back().AtMs = event.AtMs;
        steps.back().Line = event.Line;
        steps.back().LastAnswerMs = event.AtMs;
        break;
      case TRecordKind::ToBoard:
        if (!open)
          fresh(event);
        // Writes are joined, so how an answer was split into writes does not count.
        steps.back().Expected.insert(steps.back().Expected.end(), event.Bytes.begin(),
                                     event.Bytes.end());
        steps.back().LastAnswerMs = event.AtMs;
        break;
      default:
        if (!open || spoken)
          fresh(event);
        steps.back().Facts.push_back(event);
        break;
    }
  }
  return steps;
}

TReplayCheck::TReplayCheck(const TRecording& recording, std::array<std::string, DriveCount> held)
    : All(ReplaySteps(recording)), Held(std::move(held)) {}

void TReplayCheck::ApplyFacts(const TReplayStep& step) {
  for (const TRecordEvent& fact : step.Facts) {
    switch (fact.Kind) {
      case TRecordKind::Drive:
        // An emptied drive stores an empty hash; at() throws for a number out of range.
        Recorded.at(fact.Drive) = fact.Hash;
        break;
      case TRecordKind::Dropped:
        DroppedSoFar += fact.Count;
        break;
      default:
        // A line opened, lost or closed at its far end: the server starts afresh.
        State = TState::Frame;
        Partial = 0;
        break;
    }
  }
}

bool TReplayCheck::FrameAt(const TReplayStep& step, const TCommand& cmd, TFrame& frame) const {
  // Keeps the read below inside Expected; At itself is left for the caller to move.
  if (At + FrameSize > step.Expected.size())
    return false;
  return DecodeFrame(std::span<const std::uint8_t, FrameSize>(&step.Expected[At], FrameSize),
                     frame) &&
         frame.Cmd == cmd;
}

bool TReplayCheck::LateStatusAt(const TReplayStep& step) {
  TFrame frame;
  if (!FrameAt(step, CmdWriteStatus, frame))
    return false;
  At += FrameSize;
  // The block's rest, if it comes, is dropped until the line falls silent.
  State = TState::Discard;
  return true;
}

void TReplayCheck::Unit(const std::uint8_t* bytes, std::vector<TLoose>& loose,
                        const TReplayStep& step) {
  TFrame frame;
  if (!DecodeFrame(std::span<const std::uint8_t, FrameSize>(bytes, FrameSize), frame))
    return;
  TFrame reply;
  if (frame.Cmd == CmdStatus) {
    if (FrameAt(step, CmdStatus, reply))
      At += FrameSize;
  } else if (frame.Cmd == CmdRead) {
    const std::size_t length = frame.Param2;
    const int drive = DriveOf(frame.Param1);
    // At only moves past bytes found present, so this cannot wrap. A length of 4384 needs 4386
    // left: the block and its two checksum bytes.
    const std::size_t left = step.Expected.size() - At;
    // A refused read has no answer at all; an answered one is the block, checksum right.
    if (length <= MaxTrackLen && left >= length + 2 &&
        GetWord(&step.Expected[At + length]) ==
            BlockChecksum(std::span(&step.Expected[At], length))) {
      // An unknown held hash is tested first: were both hashes empty, they would compare equal and
      // the block would be held to the exact bytes.
      if (Held[drive].empty() || Held[drive] != Recorded[drive])
        loose.push_back({At, At + length + 2});
      At += length + 2;
    }
  } else if (frame.Cmd == CmdWrite) {
    if (FrameAt(step, CmdWrite, reply)) {
      At += FrameSize;
      // Only an accepted write is followed by a block; after another status the next byte begins a
      // frame.
      if (reply.Param1 == wsOK) {
        State = TState::Block;
        BlockLeft = frame.Param2 + 2u;
        BlockDeadline = step.AtMs + BlockLimitMs;
      }
    }
  }
}

void TReplayCheck::Take(const TReplayStep& step, std::vector<TLoose>& loose) {
  if (!step.Board.empty()) {
    const double gap = step.AtMs - LastBoardMs;
    if (State == TState::Frame && Partial > 0 && gap > PollIntervalMs)
      Partial = 0;
    // Comes before the deadline test below, which may set Discard for this same step; the other
    // way round, the same gap would end it at once and the late bytes would be read as frames.
    if (State == TState::Discard && gap > PollIntervalMs)
      State = TState::Frame;
    // The block's time ran out before these bytes came: its "WSTA" 2 went out first.
    if (State == TState::Block && step.AtMs > BlockDeadline)
      LateStatusAt(step);
  }
  // Byte by byte, because one read may end inside a frame, or hold a write's frame and the start
  // of its block.
  for (std::uint8_t byte : step.Board) {
    switch (State) {
      case TState::Frame:
        Gathered[Partial++] = byte;
        if (Partial == FrameSize) {
          Partial = 0;
          Unit(Gathered.data(), loose, step);
        }
        break;
      case TState::Block:
        // BlockLeft starts at 2 or more, so it reaches 0 without wrapping, on the last checksum
        // byte.
        if (--BlockLeft == 0) {
          State = TState::Frame;
          TFrame reply;
          if (FrameAt(step, CmdWriteStatus, reply))
            At += FrameSize;
        }
        break;
      case TState::Discard:
        break;
    }
  }
  // A block still awaited whose time ran out meanwhile: the tick's "WSTA" 2.
  if (State == TState::Block)
    LateStatusAt(step);
  // Steps without board bytes leave this alone: silence is measured between bytes the board sent.
  if (!step.Board.empty())
    LastBoardMs = step.AtMs;
}

bool TReplayCheck::Check(std::size_t index, std::span<const std::uint8_t> got,
                         std::string& difference) {
  const TReplayStep& step = All.at(index);
  ApplyFacts(step);
  // At counts within one step. Take runs before any comparison, so the receiver's state moves on
  // even when the answer differs.
  At = 0;
  std::vector<TLoose> loose;
  Take(step, loose);
  const std::vector<std::uint8_t>& expected = step.Expected;
  if (std::equal(got.begin(), got.end(), expected.begin(), expected.end()))
    return true;
  // Loose ranges are offsets into the expected answer; equal sizes make them valid in `got` too.
  if (got.size() == expected.size() && !loose.empty()) {
    bool alike = true;
    std::size_t from = 0;
    for (const TLoose& range : loose) {
      alike = alike &&
              std::equal(got.begin() + from, got.begin() + range.From, expected.begin() + from);
      // A range of 0 to 4386 gives length 4384: the checksum is read from `got` at 4384 and must
      // fit the bytes of `got` itself, while what lies outside the ranges must match exactly.
      const std::size_t length = range.To - range.From - 2;
      alike = alike &&
              GetWord(&got[range.From + length]) == BlockChecksum(got.subspan(range.From, length));
      from = range.To;
    }
    alike = alike && std::equal(got.begin() + from, got.end(), expected.begin() + from);
    if (alike)
      return true;
  }
  difference = Difference(step, got);
  return false;
}

std::string TReplayCheck::Difference(const TReplayStep& step,
                                     std::span<const std::uint8_t> got) const {
  std::string text = "the answer differs at " + Ms(step.AtMs) + " ms (line " +
                     std::to_string(step.Line) + " of the recording)";
  // An answer that came well after the request (a block's time running out) is named by when.
  if (step.LastAnswerMs > step.AtMs + PollIntervalMs)
    text += ", answered by " + Ms(step.LastAnswerMs) + " ms in the recording";
  std::string facts;
  for (const TRecordEvent& fact : step.Facts)
    facts += (facts.empty() ? "" : "; ") + FactWords(fact);
  if (!facts.empty())
    text += ", after: " + facts;
  text += step.Board.empty() ? "\n  request:  none since the step before"
                             : "\n  request:  " + Said(TRecordKind::FromBoard, step.Board);
  const std::span<const std::uint8_t> expected(step.Expected);
  text += "\n  expected: " + Said(TRecordKind::ToBoard, expected);
  text += "\n  got:      " + Said(TRecordKind::ToBoard, got);
  // Stops at the shorter end: 10 bytes expected and only the first 4 of them got give same = 4 and
  // "got nothing". When the very first byte differs the extra line is left out, as it would repeat
  // the two above.
  const auto [e, g] = std::mismatch(expected.begin(), expected.end(), got.begin(), got.end());
  const auto same = static_cast<std::size_t>(e - expected.begin());
  if (same > 0 && (e != expected.end() || g != got.end())) {
    text += "\n  the first " + std::to_string(same) + " bytes agree; from there on expected " +
            (e == expected.end() ? "nothing" : Hex(expected.subspan(same), 12)) + ", got " +
            (g == got.end() ? "nothing" : Hex(got.subspan(same), 12));
  }
  if (DroppedSoFar > 0)
    text += "\n  (the recording lost " + std::to_string(DroppedSoFar) +
            " lines before this: the server may have been in another state)";
  return text;
}

}  // namespace vorlane
