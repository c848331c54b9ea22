// Whole transfers on a POSIX descriptor, each wait bounded: the board's side of the line, the
// server's descriptor link and the programs' terminal output all move bytes this way.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorlane {

enum class TTransferEnd {
  Done,      // every byte moved
  TimedOut,  // the limit passed first
  Woken,     // the wake descriptor became readable first
  Failed,    // the descriptor failed or its other side closed
};

struct TTransfer {
  std::size_t Count = 0;  // bytes moved before the transfer ended
  TTransferEnd End = TTransferEnd::Done;
  int Error = 0;  // errno when Failed; 0 when the other side closed
};

// Reads until `count` bytes have come, `limitMs` have passed since the call (0: take only what is
// there now; negative: no limit), `wakeFd` (if not -1) became readable, or the descriptor failed.
// Waits with poll() before each read, so a blocking descriptor never blocks longer than allowed.
TTransfer ReadFor(int fd, void* buffer, std::size_t count, int limitMs, int wakeFd = -1);

// Writes every byte, riding out interrupted calls and, on a non-blocking descriptor, a full
// buffer. Ends early when the descriptor fails, when it has taken nothing for `stallLimitMs`
// (negative: no limit), or when `wakeFd` (if not -1) becomes readable while it waits for room.
TTransfer WriteAll(int fd, const void* data, std::size_t count, int stallLimitMs = -1,
                   int wakeFd = -1);

// Reads from `offset` until `count` bytes have come or the file ends, riding out interrupted
// calls; gives how many came (fewer at the end of the file or when the read failed).
std::size_t ReadAt(int fd, void* buffer, std::size_t count, std::int64_t offset);

// The size of the file behind the descriptor; -1 when the system cannot tell.
std::int64_t FileSizeOf(int fd);

}  // namespace vorlane
