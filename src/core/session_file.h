// A recorded session as text: every byte between the board and the server, in order, with when it
// went, and the session's facts (the line, what each drive held). Made to be read by a person and
// cut down by hand for a bug report, and played back by a replay.
//
//   vorlane-recording 1
//   # notes: anything after a '#'
//   version 1.4
//   0.000 ! open serial 403200 /dev/ttyUSB0
//   0.000 ! drive 0 337568 fnv1a64:5d0c5c3e9a1b2c77 rw system.dsk
//   12.345 < 53 54 41 54 00 01 0c 00 49 01  # STAT drive 0 head on track 12
//   12.402 > 53 54 41 54 00 00 01 00 3d 01  # STAT mask 0x0001 (drives 0)
//
// TIME is milliseconds since the recording began, to the microsecond. '<' is what the board sent,
// '>' what the server wrote to it, as hex bytes, one line per read or write. '!' is a fact:
//   open KIND SPEED NAME         the server began serving a line (KIND: serial, virtual, tcp, ...)
//   lost REASON                  the line failed
//   closed                       the program at the line's far end closed it (a virtual port)
//   drive N SIZE HASH rw NAME    drive N now holds the image NAME of SIZE bytes, hashed so,
//                                for reading and writing ("ro": write-protected)
//   drive N empty                or nothing
//   dropped N                    the recorder fell behind and lost N lines here
// Lines cut out change nothing else: a replay plays what is left.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <vector>

namespace vorlane {

inline constexpr int RecordingFormat = 1;

enum class TRecordKind {
  FromBoard,  // '<'
  ToBoard,    // '>'
  Open,
  Lost,
  Closed,
  Drive,
  Dropped,
};

struct TRecordEvent {
  TRecordKind Kind = TRecordKind::FromBoard;
  double AtMs = 0;
  int Line = 0;  // in the file, for messages
  std::vector<std::uint8_t> Bytes;
  // Open: the line's kind, name and speed. Lost: the reason (Name). Drive: the image's name.
  std::string LineKind;
  std::string Name;
  int Speed = 0;
  // Drive: which, and what it holds; an empty hash for none.
  int Drive = -1;
  std::int64_t Size = 0;
  std::string Hash;
  bool ReadOnly = false;
  std::uint64_t Count = 0;  // Dropped
  // Lines of notes alone that came right before this one, without their '#'.
  std::vector<std::string> Notes;
};

struct TRecording {
  std::string Version;  // of the server that made it
  std::vector<TRecordEvent> Events;
};

// False, with "line N: what is wrong" in `reason`, for a line that is none of the above.
bool ParseRecording(std::istream& in, TRecording& recording, std::string& reason);

// The first lines of a recording, the server's version among them.
std::string RecordingHeader(const std::string& version);
// One line of bytes, with a note saying what they are when that can be told from them alone.
std::string BytesLine(double atMs, TRecordKind direction, std::span<const std::uint8_t> bytes);
// One fact's line: `text` is everything after the '!'.
std::string FactLine(double atMs, const std::string& text);
std::string DriveFact(int drive, std::int64_t size, const std::string& hash,
                      const std::string& name, bool readOnly = false);
// A note on a line of its own.
std::string NoteLine(const std::string& note);
std::string OpenFact(const std::string& kind, int speed, const std::string& name);
// A name or reason on one line: control characters and backslashes written as \xNN.
std::string OneLine(const std::string& text);

// What bytes say, as far as they can be told alone: a valid frame decoded ("STAT mask 0x0003
// (drives 0, 1)", "READ drive 1 track 20 length 4384"), or a block and whether its checksum is
// right; empty when they are neither.
std::string DescribeBytes(TRecordKind direction, std::span<const std::uint8_t> bytes);

}  // namespace vorlane
