// Writing a whole buffer to a POSIX descriptor, shared by the board's side and the terminal
// output of the command-line programs.
#pragma once

#include <cstddef>

namespace vorlane {

// Writes every byte, riding out interrupted calls and, on a non-blocking descriptor, a full
// buffer. Gives up and returns false when the descriptor fails, or when it has taken nothing for
// `stallLimitMs` (negative: no limit).
bool WriteAll(int fd, const void* data, std::size_t count, int stallLimitMs = -1);

}  // namespace vorlane
