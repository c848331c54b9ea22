/*
 * Writes and reads the text form of a recorded session, one event to a line. RecordingHeader,
 * BytesLine, FactLine and NoteLine make the lines, with OpenFact and DriveFact supplying the text
 * of two facts; ParseRecording reads them back, handing what follows the time to ParseBytes or
 * ParseFact. The two sides must change together: the order of the words, the '#' that begins a
 * note and the escapes of OneLine are relied on by both. DescribeBytes adds notes for human
 * readers, which the parser does not interpret.
 */
#include "session_file.h"

#include <cstdio>
#include <istream>
#include <sstream>

#include "frame.h"

namespace vorlane {

namespace {

// First word of a recording: RecordingHeader writes it and ParseRecording demands it before
// anything else but blank lines and notes.
const char* const Magic = "vorlane-recording";

std::string Hex4(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", value);
  return text;
}

// Bit n stands for drive n: 0x0005 gives "0x0005 (drives 0, 2)", and 0 gives "0x0000 (no drives)".
std::string MaskWords(std::uint16_t mask) {
  std::string drives;
  for (int drive = 0; drive < DriveCount; ++drive)
    if (mask & (1u << drive))
      drives += (drives.empty() ? "" : ", ") + std::to_string(drive);
  return Hex4(mask) + (drives.empty() ? " (no drives)" : " (drives " + drives + ")");
}

// Reads four bytes without checking the length, so the caller must know that there are that many.
bool Capitals(std::span<const std::uint8_t> bytes) {
  for (std::size_t i = 0; i < 4; ++i)
    if (bytes[i] < 'A' || bytes[i] > 'Z')
      return false;
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// Text of blanks alone must return early; past that test a last non-blank character is sure to
// exist.
std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos)
    return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Undoes OneLine.
std::string Unescaped(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a whole escape is undone: "\x23" becomes 2 * 16 + 3 = 35, which is '#'. A backslash
    // without an x and two hex digits after it is kept as it stands.
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
        HexDigit(text[i + 2]) >= 0 && HexDigit(text[i + 3]) >= 0) {
      out += static_cast<char>(HexDigit(text[i + 2]) * 16 + HexDigit(text[i + 3]));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Reads what follows the '!'. The first word picks the kind, which decides what else must be
// there; on false, `why` holds the reason, to which ParseRecording adds the line number.
bool ParseFact(std::istringstream& words, TRecordEvent& event, std::string& why) {
  std::string word;
  words >> word;
  // Takes the remainder of the line, so a name may hold spaces and has to come last. Trimming goes
  // before unescaping, so that a tab or carriage return escaped at either end of a name survives.
  auto rest = [&] {
    std::string text;
    std::getline(words, text);
    return Unescaped(Trimmed(text));
  };
  if (word == "open") {
    event.Kind = TRecordKind::Open;
    if (!(words >> event.LineKind >> event.Speed)) {
      why = "'open' needs KIND SPEED NAME";
      return false;
    }
    event.Name = rest();
    return true;
  }
  if (word == "lost") {
    event.Kind = TRecordKind::Lost;
    event.Name = rest();
    return true;
  }
  if (word == "closed") {
    event.Kind = TRecordKind::Closed;
    return true;
  }
  if (word == "dropped") {
    event.Kind = TRecordKind::Dropped;
    if (!(words >> event.Count)) {
      why = "'dropped' needs a count";
      return false;
    }
    return true;
  }
  if (word == "drive") {
    event.Kind = TRecordKind::Drive;
    std::string what;
    if (!(words >> event.Drive) || event.Drive < 0 || event.Drive >= DriveCount ||
        !(words >> what)) {
      why = "'drive' needs a drive 0 to 15, then SIZE HASH NAME or 'empty'";
      return false;
    }
    // An empty drive has no further words; DriveFact writes this form when it is given no hash.
    if (what == "empty")
      return true;
    // std::stoll throws both for a word that is no number and for one too large, and either is
    // reported as a bad line.
    try {
      event.Size = std::stoll(what);
    } catch (...) {
      why = "'drive' needs SIZE HASH NAME or 'empty', not '" + what + "'";
      return false;
    }
    std::string access;
    if (!(words >> event.Hash >> access) || (access != "rw" && access != "ro")) {
      why = "'drive' needs the image's hash after its size, then rw or ro";
      return false;
    }
    event.ReadOnly = access == "ro";
    event.Name = rest();
    return true;
  }
  why = "unknown fact '" + word + "'";
  return false;
}

// Each byte must stand alone as exactly two digits, in either case: "4f" is 4 * 16 + 15 = 79,
// while "4" or "4f0a" fails the line.
bool ParseBytes(std::istringstream& words, TRecordEvent& event, std::string& why) {
  for (std::string pair; words >> pair;) {
    if (pair.size() != 2 || HexDigit(pair[0]) < 0 || HexDigit(pair[1]) < 0) {
      why = "'" + pair + "' is not a byte in hex (two digits)";
      return false;
    }
    event.Bytes.push_back(static_cast<std::uint8_t>(HexDigit(pair[0]) * 16 + HexDigit(pair[1])));
  }
  if (event.Bytes.empty()) {
    why = "no bytes";
    return false;
  }
  return true;
}

}  // namespace

// Escapes what would break a line apart when read: control characters such as a newline, the '#'
// at which ParseRecording cuts, and the backslash itself, so that Unescaped gives back the same
// text. "a#b" becomes "a\x23b".
std::string OneLine(const std::string& text) {
  std::string out;
  // Unsigned, so that bytes from 0x80 up, as in UTF-8 names, are not negative and taken for
  // control characters.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F || c == '\\' || c == '#') {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Stops at the first bad line with its number in `reason`; `recording` then still holds the events
// read before it, so use it only after true.
bool ParseRecording(std::istream& in, TRecording& recording, std::string& reason) {
  recording = TRecording{};
  bool sawMagic = false;
  int number = 0;
  // Notes on lines of their own wait here for the next event, which takes them along.
  std::vector<std::string> notes;
  for (std::string line; std::getline(in, line);) {
    ++number;
    const std::size_t hash = line.find('#');
    const std::string text = Trimmed(line.substr(0, hash));
    if (text.empty()) {
      if (hash != std::string::npos && sawMagic) {
        std::string note = line.substr(hash + 1);
        if (!note.empty() && note.back() == '\r')
          note.pop_back();
        // Drops the one space that NoteLine puts after the '#'; any further indentation belongs to
        // the note.
        notes.push_back(note.substr(note.empty() || note[0] != ' ' ? 0 : 1));
      }
      continue;
    }
    auto fail = [&](const std::string& why) {
      reason = "line " + std::to_string(number) + ": " + why;
      return false;
    };
    std::istringstream words(text);
    std::string first;
    words >> first;
    if (!sawMagic) {
      int format = 0;
      if (first != Magic || !(words >> format))
        return fail("not a session recording (it begins with '" + std::string(Magic) + " 1')");
      if (format != RecordingFormat)
        return fail("a recording of format " + std::to_string(format) + "; this program reads " +
                    std::to_string(RecordingFormat));
      sawMagic = true;
      continue;
    }
    if (first == "version") {
      std::getline(words, recording.Version);
      recording.Version = Trimmed(recording.Version);
      continue;
    }
    TRecordEvent event;
    event.Line = number;
    try {
      std::size_t used = 0;
      event.AtMs = std::stod(first, &used);
      // std::stod stops quietly at the first character it cannot use, so "12.5x" would pass as
      // 12.5 without this. The throw lands in the handler below, which gives the same message for
      // both cases.
      if (used != first.size())
        throw std::invalid_argument(first);
    } catch (...) {
      return fail("'" + first + "' is not a time in milliseconds");
    }
    // Equal times are allowed, as several events may fall at the same moment; only a step back is
    // refused.
    if (!recording.Events.empty() && event.AtMs < recording.Events.back().AtMs)
      return fail("its time is before the line above's");
    std::string direction;
    words >> direction;
    std::string why;
    if (direction == "<" || direction == ">") {
      event.Kind = direction == "<" ? TRecordKind::FromBoard : TRecordKind::ToBoard;
      if (!ParseBytes(words, event, why))
        return fail(why);
    } else if (direction == "!") {
      if (!ParseFact(words, event, why))
        return fail(why);
    } else {
      return fail("after the time comes '<', '>' or '!', not '" + direction + "'");
    }
    event.Notes = std::move(notes);
    // A vector that was moved from holds nothing certain, so it is cleared before it gathers the
    // next event's notes.
    notes.clear();
    recording.Events.push_back(std::move(event));
  }
  if (!sawMagic) {
    reason = "not a session recording: it is empty";
    return false;
  }
  return true;
}

std::string RecordingHeader(const std::string& version) {
  return std::string(Magic) + " " + std::to_string(RecordingFormat) +
         "\n"
         "# What went between the board and the server, in order. TIME in ms since the start;\n"
         "# '<' from the board, '>' to it, as hex bytes; '!' a fact of the session (open, lost,\n"
         "# closed, drive, dropped). After a '#' a note. Lines may be cut out; a replay plays\n"
         "# what is left.\n"
         "version " +
         OneLine(version) + "\n";
}

// Bytes 0x41 0x0a from the board at 12.5 ms give "12.500 < 41 0a". A direction other than
// FromBoard is written as '>'.
std::string BytesLine(double atMs, TRecordKind direction, std::span<const std::uint8_t> bytes) {
  std::string line;
  // Room for the time and direction, three characters a byte, and a note; the string still grows
  // if a note is longer.
  line.reserve(16 + bytes.size() * 3 + 48);
  char time[32];
  std::snprintf(time, sizeof time, "%.3f ", atMs);
  line += time;
  line += direction == TRecordKind::FromBoard ? '<' : '>';
  static const char digits[] = "0123456789abcdef";
  for (std::uint8_t b : bytes) {
    line += ' ';
    line += digits[b >> 4];
    line += digits[b & 15];
  }
  if (const std::string note = DescribeBytes(direction, bytes); !note.empty())
    line += "  # " + note;
  line += '\n';
  return line;
}

// The text goes in as it is, so any free text within it must have been through OneLine already, as
// OpenFact and DriveFact see to for names.
std::string FactLine(double atMs, const std::string& text) {
  char time[32];
  std::snprintf(time, sizeof time, "%.3f ! ", atMs);
  return time + text + "\n";
}

std::string DriveFact(int drive, std::int64_t size, const std::string& hash,
                      const std::string& name, bool readOnly) {
  if (hash.empty())
    return "drive " + std::to_string(drive) + " empty";
  return "drive " + std::to_string(drive) + " " + std::to_string(size) + " " + hash +
         (readOnly ? " ro " : " rw ") + OneLine(name);
}

// The note is not escaped: it must hold no newline, or what follows would be read as a line of its
// own.
std::string NoteLine(const std::string& note) {
  return "# " + note + "\n";
}

// `kind` must be a single word, since ParseFact reads it up to the next blank; only the name may
// hold spaces.
std::string OpenFact(const std::string& kind, int speed, const std::string& name) {
  return "open " + kind + " " + std::to_string(speed) + " " + OneLine(name);
}

// Judges by length and the first four bytes alone, without following the exchange. Returns an
// empty string where it has nothing to say, and BytesLine then leaves the note out.
std::string DescribeBytes(TRecordKind direction, std::span<const std::uint8_t> bytes) {
  const bool fromBoard = direction == TRecordKind::FromBoard;
  if (bytes.size() == FrameSize && Capitals(bytes)) {
    TFrame frame;
    if (!DecodeFrame(bytes.first<FrameSize>(), frame))
      return "a frame with a bad checksum";
    const std::string word(frame.Cmd.begin(), frame.Cmd.end());
    // The low byte of Param1 is the drive and a high byte other than zero means the head is on:
    // 0x0102 reads as drive 2, head on.
    if (fromBoard && frame.Cmd == CmdStatus)
      return "STAT drive " + std::to_string(frame.Param1 & 0xFF) + " head " +
             ((frame.Param1 & 0xFF00) ? "on" : "off") + " track " + std::to_string(frame.Param2);
    if (fromBoard && (frame.Cmd == CmdRead || frame.Cmd == CmdWrite))
      return word + " drive " + std::to_string(DriveOf(frame.Param1)) + " track " +
             std::to_string(TrackOf(frame.Param1)) + " length " + std::to_string(frame.Param2);
    if (!fromBoard && frame.Cmd == CmdStatus)
      return "STAT mask " + MaskWords(frame.Param2);
    if (!fromBoard && (frame.Cmd == CmdWrite || frame.Cmd == CmdWriteStatus))
      return word + " status " + std::to_string(frame.Param1);
    return "frame '" + word + "'";
  }
  // Anything else sent to the board is taken as a block whose last two bytes are its checksum: 514
  // bytes are described as a block of 512.
  if (!fromBoard && bytes.size() >= 2) {
    const std::size_t length = bytes.size() - 2;
    const bool right = GetWord(&bytes[length]) == BlockChecksum(bytes.first(length));
    return "block of " + std::to_string(length) + " bytes, checksum " + (right ? "right" : "WRONG");
  }
  return {};
}

}  // namespace vorlane
