#include "null_responder.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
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
  Worker = std::thread([this] { Serve(); });
}

TNullResponder::~TNullResponder() {
  Stop();
  if (WakeRead >= 0)
    ::close(WakeRead);
  if (WakeWrite >= 0)
    ::close(WakeWrite);
}

void TNullResponder::Stop() {
  if (!Worker.joinable())
    return;
  const unsigned char wake = 1;
  [[maybe_unused]] ssize_t ignored = ::write(WakeWrite, &wake, 1);
  Worker.join();
}

bool TNullResponder::ReadExactly(unsigned char* buffer, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    pollfd p[2] = {{Fd, POLLIN, 0}, {WakeRead, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    if (p[1].revents)
      return false;
    const ssize_t n = ::read(Fd, buffer + done, count - done);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
      continue;
    if (n <= 0)
      return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool TNullResponder::WriteAll(const unsigned char* buffer, std::size_t count) {
  return vorlane::WriteAll(Fd, buffer, count);
}

void TNullResponder::Serve() {
  // Everything it can send is made before the first request.
  const TFrameBytes statReply = EncodeFrame(TFrame{CmdStatus, 0, 0x0001});
  const TFrameBytes writAccept = EncodeFrame(TFrame{CmdWrite, wsOK, 0});
  const TFrameBytes wstaOk = EncodeFrame(TFrame{CmdWriteStatus, wsOK, 0});
  std::vector<std::uint8_t> trackBlock(MaxBlockSize);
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
      ok = WriteAll(statReply.data(), statReply.size());
    } else if (frame.Cmd == CmdRead && length == MaxTrackLen) {
      ok = WriteAll(trackBlock.data(), trackBlock.size());
    } else if (frame.Cmd == CmdWrite && length <= MaxTrackLen) {
      ok = WriteAll(writAccept.data(), writAccept.size()) &&
           ReadExactly(incoming.data(), length + 2) && WriteAll(wstaOk.data(), wstaOk.size());
    }
    if (!ok)
      return;
  }
}

}  // namespace vorlane
