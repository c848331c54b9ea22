// The headless server's stand-in for the window's lamps: what the board last did with each
// drive, shown as one line per mounted drive on a terminal.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "drive_mounts.h"
#include "drive_server.h"
#include "log_output.h"

namespace vorlane {

// One line per mounted drive: the board's last track and head state for it, a mark on the drive
// whose lamps are lit (as the window lights them), the counts so far, and "write-protected" and
// "sync" where they hold, so that a look at the terminal tells how each drive is served.
std::vector<std::string> DriveLines(const TDriveServer& server, const TDriveMounts& mounts,
                                    bool sync = false);

// Redraws a block of lines in place on a terminal: each redraw moves the cursor back to the
// block's first line and overwrites it. Every line ends in a newline, so the cursor always rests
// below the block and a shell prompt after exit does not overwrite it. Lines are cut to the
// terminal's width, since a line that wrapped would throw the count of lines to move back off.
class TLiveLines {
 public:
  // Draws through `out`; `fd` is the terminal, asked for its width.
  TLiveLines(int fd, TLogOutput& out) : Fd(fd), Out(out) {}
  // Draws only when the lines differ from the last ones drawn.
  void Show(const std::vector<std::string>& lines);
  // Prints one line of news where the block stands and draws the block again below it, so news
  // scrolls up like any terminal output while the block stays at the bottom.
  void Say(const std::string& news);

 private:
  void Draw(const std::vector<std::string>& lines, const std::string& news);

  int Fd;
  TLogOutput& Out;
  std::vector<std::string> Drawn;
  bool Started = false;
};

}  // namespace vorlane
