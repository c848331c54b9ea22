/*
 * Answers requests on a worker thread that the constructor starts and Stop joins. The worker
 * encodes its replies once, then loops: gather a frame, decode it, send the matching bytes.
 * Stopping goes through a pipe: Stop writes a byte to one end while the worker's reads watch the
 * other.
 */
#include "null_responder.h"

#include <unistd.h>

#include <vector>

#include "fd_io.h"
#include "frame.h"

namespace vorlane {

TNullResponder::TNullResponder(int fd) : Fd(fd) {
  int ends[2];
  if (::pipe(ends) == 0) {
    WakeRead = ends[0];
    WakeWrite = ends[1];
  }
  // Started last, because Serve hands WakeRead to its reads and the pipe ends must be stored by
  // then.
  Worker = std::thread([this] { Serve(); });
}

TNullResponder::~TNullResponder() {
  Stop();
  // The worker waits on this end until Stop has joined it, so closing comes after.
  if (WakeRead >= 0)
    ::close(WakeRead);
  if (WakeWrite >= 0)
    ::close(WakeWrite);
}

void TNullResponder::Stop() {
  // The join leaves nothing joinable, so the destructor may follow an explicit Stop.
  if (!Worker.joinable())
    return;
  const unsigned char wake = 1;
  [[maybe_unused]] ssize_t ignored = ::write(WakeWrite, &wake, 1);
  Worker.join();
}

bool TNullResponder::ReadExactly(unsigned char* buffer, std::size_t count) {
  return ReadFor(Fd, buffer, count, -1, WakeRead).End == TTransferEnd::Done;
}

bool TNullResponder::Send(const unsigned char* buffer, std::size_t count) {
  return WriteAll(Fd, buffer, count).End == TTransferEnd::Done;
}

void TNullResponder::Serve() {
  // Everything it can send is made before the first request.
  const TFrameBytes statReply = EncodeFrame(TFrame{CmdStatus, 0, 0x0001});
  const TFrameBytes writAccept = EncodeFrame(TFrame{CmdWrite, wsOK, 0});
  const TFrameBytes wstaOk = EncodeFrame(TFrame{CmdWriteStatus, wsOK, 0});
  std::vector<std::uint8_t> trackBlock(MaxBlockSize);
  // The pattern wraps at a byte: index 37 gives 259, stored as 3.
  for (std::size_t i = 0; i < MaxTrackLen; ++i)
    trackBlock[i] = static_cast<std::uint8_t>(i * 7);
  PutWord(&trackBlock[MaxTrackLen], BlockChecksum(std::span(trackBlock.data(), MaxTrackLen)));
  std::vector<std::uint8_t> incoming(MaxBlockSize);

  TFrameBytes request{};
  while (ReadExactly(request.data(), request.size())) {
    TFrame frame;
    if (!DecodeFrame(request, frame))
      continue;
    const std::size_t length = frame.Param2;
    bool ok = true;
    if (frame.Cmd == CmdStatus) {
      ok = Send(statReply.data(), statReply.size());
    } else if (frame.Cmd == CmdRead && length == MaxTrackLen) {
      ok = Send(trackBlock.data(), trackBlock.size());
    } else if (frame.Cmd == CmdWrite && length <= MaxTrackLen) {
      // The block is read, checksum word included, so that the next read starts at a frame.
      ok = Send(writAccept.data(), writAccept.size()) && ReadExactly(incoming.data(), length + 2) &&
           Send(wstaOk.data(), wstaOk.size());
    }
    if (!ok)
      return;
  }
}

}  // namespace vorlane
