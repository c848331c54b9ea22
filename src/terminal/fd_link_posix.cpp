/*
 * Passes reads and writes on a borrowed descriptor to ReadFor and WriteAll, and turns a failed
 * transfer into a lasting lost state in which later calls do nothing.
 */
#include "fd_link.h"

#include <fcntl.h>

#include <cstring>

#include "fd_io.h"

namespace vorlane {

TFdLink::TFdLink(int fd, int writeStallLimitMs) : Fd(fd), StallLimitMs(writeStallLimitMs) {
  if (Fd < 0)
    return;
  const int flags = ::fcntl(Fd, F_GETFL);
  if (flags < 0 || ::fcntl(Fd, F_SETFL, flags | O_NONBLOCK) != 0)
    DescriptorLost = true;
}

std::size_t TFdLink::ReadAvailable(std::uint8_t* buffer, std::size_t count) {
  if (!Usable() || count == 0)
    return 0;
  const TTransfer read = ReadFor(Fd, buffer, count, 0);
  if (read.End == TTransferEnd::Failed)
    NoteFailure(read.Error);
  return read.Count;
}

void TFdLink::WriteWaiting(const std::uint8_t* buffer, std::size_t count) {
  if (!Usable())
    return;
  std::size_t done = 0;
  for (;;) {
    const TTransfer write = WriteAll(Fd, buffer + done, count - done, StallLimitMs, WakeFd);
    done += write.Count;
    if (write.End == TTransferEnd::Failed)
      NoteFailure(write.Error);
    // Only a wake-up that goOn answers with yes goes round again, resuming after the `done` bytes;
    // a finished, stalled or failed write returns here.
    if (write.End != TTransferEnd::Woken || !GoOn || !GoOn())
      return;
  }
}

void TFdLink::NoteFailure(int error) {
  DescriptorLost = true;
  Reason = error != 0 ? std::strerror(error) : "the other side closed the line";
}

}  // namespace vorlane
