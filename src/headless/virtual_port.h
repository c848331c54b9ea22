// What the headless server needs of its pseudo-terminal beyond the link.
#pragma once

#include <string>

namespace vorlane {

// Closing a pseudo-terminal's controller side hangs the device side up and throws away what its
// reader has not taken yet, which would swallow the last reply of a board that is still reading.
// Waits while the board keeps taking bytes, and gives up once it has taken none for
// `stallMs`: a board that has gone away must not hold up the exit for long.
void WaitForBoardToTakeReplies(const std::string& devicePath, int stallMs);

}  // namespace vorlane
