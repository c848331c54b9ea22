#include "poll_cycle.h"

#include <span>

namespace vorlane {

TPollCycle::TPollCycle(ISerialLink& link, TDriveTable& drives, IActivityDisplay& display)
    : Link(&link), Drives(drives), Display(display) {}

void TPollCycle::PollPort() {
  std::size_t n = Link->Read(RxFrame.data() + RxCount, FrameSize - RxCount);
  if (n == 0) {
    // Drop a partial frame after a silent poll, so that a lost byte cannot shift every later
    // frame: the board sends each frame in one burst, well inside one poll interval.
    RxCount = 0;
    return;
  }
  RxCount += static_cast<int>(n);
  if (RxCount < static_cast<int>(FrameSize))
    return;
  RxCount = 0;

  TFrame frame;
  if (!DecodeFrame(RxFrame, frame))
    return;
  if (frame.Cmd == CmdRead) {
    HandleRead(frame);
  } else if (frame.Cmd == CmdWrite) {
    HandleWrite(frame);
  } else if (frame.Cmd == CmdStatus) {
    HandleStatus(frame);
  }
}

void TPollCycle::HandleRead(const TFrame& frame) {
  const int drive = DriveOf(frame.Param1);
  if (!Drives.IsMounted(drive))
    return;
  const int track = TrackOf(frame.Param1);
  const std::size_t length = frame.Param2;
  if (length > MaxTrackLen) {
    ++DriveCounters[drive].Errors;
    return;
  }
  Display.UpdateIndicators(drive, 255, track);
  // A track beyond the end of the image is refused by silence; the board times out.
  if (Drives.ReadTrack(drive, track, length, TrackBuffer.data()) < length) {
    ++DriveCounters[drive].Errors;
    return;
  }
  PutWord(&TrackBuffer[length], BlockChecksum(std::span(TrackBuffer.data(), length)));
  Link->Write(TrackBuffer.data(), length + 2);
  ++DriveCounters[drive].Reads;
}

void TPollCycle::HandleWrite(const TFrame& frame) {
  const int drive = DriveOf(frame.Param1);
  const int track = TrackOf(frame.Param1);
  const std::size_t length = frame.Param2;
  if (!Drives.IsMounted(drive) || length > MaxTrackLen) {
    if (Drives.IsMounted(drive))
      ++DriveCounters[drive].Errors;
    SendReply(CmdWrite, wsRefused, 0);
    return;
  }

  // Switch before replying: the board starts sending the block as soon as it sees the reply,
  // and the whole block is gathered by one waiting read rather than by the poll receiver.
  Link->SetMode(TLinkMode::WriteData);
  SendReply(CmdWrite, wsOK, 0);
  const std::size_t got = Link->Read(TrackBuffer.data(), length + 2);

  std::uint16_t status = wsBadBlock;
  if (got == length + 2 &&
      GetWord(&TrackBuffer[length]) == BlockChecksum(std::span(TrackBuffer.data(), length))) {
    const std::size_t written = Drives.WriteTrack(drive, track, length, TrackBuffer.data());
    status = written == length ? wsOK : wsShortWrite;
  }
  if (status == wsOK) {
    ++DriveCounters[drive].Writes;
  } else {
    ++DriveCounters[drive].Errors;
  }
  SendReply(CmdWriteStatus, status, 0);
  Link->SetMode(TLinkMode::Poll);
}

void TPollCycle::HandleStatus(const TFrame& frame) {
  const int drive = frame.Param1 & 0x00FF;
  const int head = frame.Param1 & 0xFF00;
  Display.UpdateIndicators(drive, head, frame.Param2);
  SendReply(CmdStatus, 0, Drives.MountedMask());
}

void TPollCycle::SendReply(const TCommand& cmd, std::uint16_t param1, std::uint16_t param2) {
  const TFrameBytes reply = EncodeFrame(TFrame{cmd, param1, param2});
  Link->Write(reply.data(), reply.size());
}

}  // namespace vorlane
