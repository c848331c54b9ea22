// What vorlane-board does once its line is open: one exchange, or a whole image track by track.
// Each command prints its result to `Out`, a complaint to `Err`, and returns the exit status.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "board_client.h"

namespace vorlane {

// Exit statuses: 0 done, 1 the server failed an exchange or refused, 2 bad command line.
inline constexpr int ExitOk = 0;
inline constexpr int ExitFailed = 1;
inline constexpr int ExitUsage = 2;

struct TBoardSession {
  TBoardClient& Client;
  int TimeoutMs;
  std::ostream& Out;
  std::ostream& Err;
  int ProgressFd;  // where a progress bar goes, if it is a terminal
  // The line's speed at this end, for the advice when nothing answers; 0 when not known.
  unsigned Speed = 0;
};

// What to check when a STAT gets no answer at all: the commonest failures of a new line.
std::string NoAnswerAdvice(unsigned speed);
// What to say of a port that is not there: the serial ports that are.
std::string PortsPresentAdvice(const std::vector<std::string>& ports);

// The one-line complaint for a failed exchange, e.g. "no answer from the server within 2000 ms".
std::string ExchangeFailure(TBoardError error, int timeoutMs);
// "ok", "refused", "bad block" or "short write", with what each means.
std::string WriteStatusText(std::uint16_t status);
// "0x0021 (drives 0, 5)"
std::string MaskText(std::uint16_t mask);

struct TSelection {
  int Drive;
  int Track;
};

// Without `selection` the poll names no drive (255), so a server's lamps all go dark; with it,
// the poll says that drive is selected with its head loaded on that track.
int RunStat(TBoardSession& session, std::optional<TSelection> selection);
// With an empty `file` the track is printed as hex, 16 bytes a line.
int RunRead(TBoardSession& session, int drive, int track, std::uint16_t length,
            const std::string& file);
// Sends the first `length` bytes of `file`.
int RunWrite(TBoardSession& session, int drive, int track, std::uint16_t length,
             const std::string& file);
// Tracks 0 to tracks - 1 into `file`, created or emptied first.
int RunDump(TBoardSession& session, int drive, const std::string& file, int tracks,
            std::uint16_t length);
// The whole of `file`, whose size must be a whole number of tracks.
int RunRestore(TBoardSession& session, int drive, const std::string& file, std::uint16_t length);

}  // namespace vorlane
