#include "poll_cycle.h"

#include <algorithm>
#include <span>

namespace vorlane {

TPollCycle::TPollCycle(TDriveTable& drives, IActivityDisplay& display, int blockLimitMs,
                       TClock clock)
    : Drives(drives), Display(display), BlockLimit(blockLimitMs), Clock(std::move(clock)) {}

void TPollCycle::SetLink(ISerialLink* link) {
  if (State == TState::Block)
    ++DriveCounters[Pending.Drive].Errors;
  Line = link;
  State = TState::Frame;
  RxCount = 0;
  ByteSinceTick = false;
}

void TPollCycle::ResetReceiver() {
  if (State == TState::Frame)
    RxCount = 0;
}

bool TPollCycle::NeedsTick() const {
  return State != TState::Frame || RxCount > 0;
}

void TPollCycle::ReadArrived() {
  std::uint8_t chunk[512];
  while (Line) {
    // A block is judged by when its bytes come: what arrives after the limit is too late, even
    // if nobody looked in between.
    if (State == TState::Block && Clock() > Pending.Deadline)
      EndLateBlock();
    const std::size_t n = Line->ReadAvailable(chunk, sizeof chunk);
    if (n == 0)
      return;
    ByteSinceTick = true;
    Take(chunk, n);
  }
}

void TPollCycle::PollPort() {
  ReadArrived();
  if (State == TState::Block) {
    if (Clock() >= Pending.Deadline)
      EndLateBlock();
  } else if (!ByteSinceTick) {
    // A silent tick: a partial frame is thrown away, and a late block's rest is over.
    RxCount = 0;
    State = TState::Frame;
  }
  ByteSinceTick = false;
}

void TPollCycle::Take(const std::uint8_t* bytes, std::size_t count) {
  std::size_t at = 0;
  while (at < count) {
    switch (State) {
      case TState::Frame: {
        const std::size_t take =
            std::min(FrameSize - static_cast<std::size_t>(RxCount), count - at);
        std::copy_n(bytes + at, take, RxFrame.begin() + RxCount);
        RxCount += static_cast<int>(take);
        at += take;
        if (RxCount == static_cast<int>(FrameSize)) {
          RxCount = 0;
          Dispatch();
        }
        break;
      }
      case TState::Block: {
        const std::size_t wanted = Pending.Length + 2;
        const std::size_t take = std::min(wanted - Pending.Got, count - at);
        std::copy_n(bytes + at, take, TrackBuffer.begin() + Pending.Got);
        Pending.Got += take;
        at += take;
        if (Pending.Got == wanted)
          FinishBlock();
        break;
      }
      case TState::Discard:
        return;
    }
  }
}

void TPollCycle::Dispatch() {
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
  Line->Write(TrackBuffer.data(), length + 2);
  ++DriveCounters[drive].Reads;
}

void TPollCycle::HandleWrite(const TFrame& frame) {
  const int drive = DriveOf(frame.Param1);
  const std::size_t length = frame.Param2;
  if (!Drives.IsMounted(drive) || length > MaxTrackLen) {
    if (Drives.IsMounted(drive))
      ++DriveCounters[drive].Errors;
    SendReply(CmdWrite, wsRefused, 0);
    return;
  }
  // From here on every byte belongs to the block, a command frame among them, until "WSTA".
  State = TState::Block;
  Pending = TPendingWrite{drive, TrackOf(frame.Param1), length, 0, {}};
  SendReply(CmdWrite, wsOK, 0);
  // Counted from the reply having gone out: the board starts sending when it sees it.
  Pending.Deadline = Clock() + std::chrono::milliseconds(BlockLimit);
}

void TPollCycle::FinishBlock() {
  const TPendingWrite write = Pending;
  std::uint16_t status = wsBadBlock;
  if (GetWord(&TrackBuffer[write.Length]) ==
      BlockChecksum(std::span(TrackBuffer.data(), write.Length))) {
    const std::size_t written =
        Drives.WriteTrack(write.Drive, write.Track, write.Length, TrackBuffer.data());
    status = written == write.Length ? wsOK : wsShortWrite;
    if (status == wsOK && SyncEachWrite && !Drives.Flush(write.Drive))
      status = wsShortWrite;
    if (status != wsOK && ImageGone && Drives.ImageGone(write.Drive))
      ImageGone(write.Drive);
  }
  if (status == wsOK) {
    ++DriveCounters[write.Drive].Writes;
  } else {
    ++DriveCounters[write.Drive].Errors;
  }
  // "WSTA" goes out before the receiver takes another frame.
  SendReply(CmdWriteStatus, status, 0);
  State = TState::Frame;
  RxCount = 0;
}

void TPollCycle::EndLateBlock() {
  ++DriveCounters[Pending.Drive].Errors;
  SendReply(CmdWriteStatus, wsBadBlock, 0);
  // The block's late rest could hold ten bytes that pass for a frame; none of it is a command.
  State = TState::Discard;
}

void TPollCycle::HandleStatus(const TFrame& frame) {
  const int drive = frame.Param1 & 0x00FF;
  const int head = frame.Param1 & 0xFF00;
  Display.UpdateIndicators(drive, head, frame.Param2);
  SendReply(CmdStatus, 0, Drives.MountedMask());
}

void TPollCycle::SendReply(const TCommand& cmd, std::uint16_t param1, std::uint16_t param2) {
  const TFrameBytes reply = EncodeFrame(TFrame{cmd, param1, param2});
  Line->Write(reply.data(), reply.size());
}

}  // namespace vorlane
