/*
 * Turns one finished exchange with the board into a single line of text. The command word comes
 * first, then the drive and track, and last the answer or why there was none. Which parts appear
 * depends on the command and the outcome, so each early return ends the line for one kind of
 * exchange. Nothing is kept between calls.
 */
#include "exchange_text.h"

#include <cstdio>

#include "link.h"

namespace vorlane {

namespace {

// The command word as sent; bytes that are no printable letter are shown in hex, as noise often is.
std::string Word(const TCommand& cmd) {
  // One unprintable byte turns the whole word to hex, so the two forms never mix in one word.
  std::string text;
  bool printable = true;
  for (char c : cmd)
    printable = printable && c >= 0x20 && c < 0x7F;
  if (printable)
    return std::string(cmd.begin(), cmd.end());
  char hex[16];
  // The casts keep a byte such as 0x80 at two digits; where char is signed it would otherwise
  // widen to FFFFFF80.
  std::snprintf(hex, sizeof hex, "%02X %02X %02X %02X", static_cast<unsigned char>(cmd[0]),
                static_cast<unsigned char>(cmd[1]), static_cast<unsigned char>(cmd[2]),
                static_cast<unsigned char>(cmd[3]));
  return hex;
}

std::string Why(TOutcome outcome) {
  switch (outcome) {
    case TOutcome::Answered:
      return "";
    case TOutcome::EmptyDrive:
      return "empty drive";
    case TOutcome::LengthTooLong:
      return "length above 4384";
    case TOutcome::PastTheEnd:
      return "track past the end of the image";
    case TOutcome::WriteProtected:
      return "write-protected";
    case TOutcome::Stopping:
      return "the server is stopping";
    case TOutcome::BadBlock:
      return "bad block checksum";
    case TOutcome::LateBlock:
      return "block not complete within " + std::to_string(BlockLimitMs) + " ms";
    case TOutcome::ShortWrite:
      return "short write";
    case TOutcome::ImageGone:
      return "image file deleted or replaced";
    case TOutcome::NotOnDevice:
      return "not stored on the device";
    case TOutcome::LineChanged:
      return "the port closed before the block came";
    case TOutcome::BadChecksum:
      return "bad checksum";
    case TOutcome::UnknownCommand:
      return "unknown command";
  }
  // Reached only by a value that is none of the named outcomes.
  return "?";
}

}  // namespace

std::string DescribeExchange(const TExchange& e) {
  const std::string word = Word(e.Cmd);
  // For these two outcomes the line stops at the word and leaves out drive, track and length.
  if (e.Outcome == TOutcome::BadChecksum || e.Outcome == TOutcome::UnknownCommand)
    return "'" + word + "': no answer (" + Why(e.Outcome) + ")";
  std::string text = word + " drive " + std::to_string(e.Drive);
  if (e.Cmd == CmdStatus) {
    char mask[8];
    std::snprintf(mask, sizeof mask, "0x%04X", e.Answer);
    return text + (e.HeadLoaded ? " head loaded" : " head unloaded") + " track " +
           std::to_string(e.Track) + ": mask " + mask;
  }
  text += " track " + std::to_string(e.Track) + " length " + std::to_string(e.Length) + ": ";
  // The detail follows the reason after a colon, inside the same brackets; an answered exchange
  // gets no brackets at all.
  const std::string why =
      e.Outcome == TOutcome::Answered
          ? ""
          : " (" + (e.Detail.empty() ? Why(e.Outcome) : Why(e.Outcome) + ": " + e.Detail) + ")";
  if (e.Cmd == CmdRead)
    return text + (e.Outcome == TOutcome::Answered ? "block sent" : "no answer" + why);
  if (e.Outcome == TOutcome::LineChanged)
    return text + "no WSTA" + why;
  // These four outcomes are reported as the reply to WRIT itself, the others as the WSTA that
  // follows the block.
  const bool refused = e.Outcome == TOutcome::EmptyDrive || e.Outcome == TOutcome::LengthTooLong ||
                       e.Outcome == TOutcome::WriteProtected || e.Outcome == TOutcome::Stopping;
  return text + (refused ? "WRIT " : "WSTA ") + std::to_string(e.Answer) + why;
}

}  // namespace vorlane
