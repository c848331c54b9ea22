// vorlane-board replay: plays the board's side of a recorded session against a server and
// reports the first answer that differs from the recorded one, or that every answer matched.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "board_commands.h"

namespace vorlane {

struct TReplayOptions {
  std::string File;
  // As fast as the answers come, keeping only the silences the server's state depends on (half
  // a frame waiting, a block awaited or its late rest); otherwise at the recorded pace.
  bool Fast = false;
  // What the server holds, so that those drives' track data is compared byte for byte: the
  // drive, and a copy of its image as the recording began.
  std::vector<std::pair<int, std::string>> Images;
};

int RunReplay(TBoardSession& session, const TReplayOptions& options);

}  // namespace vorlane
