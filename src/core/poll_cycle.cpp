#include "poll_cycle.h"

#include <algorithm>
#include <span>
#include <string>

namespace vorlane {

TPollCycle::TPollCycle(TDriveTable& table, IActivityDisplay& display, int blockLimitMs,
                       TClock clock)
    : Table(table), Display(display), BlockLimit(blockLimitMs), Clock(std::move(clock)) {}

void TPollCycle::SetLink(ISerialLink* link, TLineStart start) {
  StartAfresh();
  Line = link;
  Closings = Line ? Line->FarEndClosings() : 0;
  ByteSinceTick = false;
  if (Line && start == TLineStart::MayHoldRest) {
    State = TState::Discard;
    DiscardBegunSinceTick = true;
  }
}

void TPollCycle::StartAfresh() {
  if (State == TState::Block)
    Refused(Pending.Exchange, TOutcome::LineChanged);
  State = TState::Frame;
  RxCount = 0;
  DiscardBegunSinceTick = false;
}

void TPollCycle::Report(const TExchange& exchange) {
  if (Exchanged)
    Exchanged(exchange);
}

void TPollCycle::Refused(TExchange exchange, TOutcome outcome) {
  exchange.Outcome = outcome;
  if (exchange.Drive >= 0 && exchange.Drive < DriveCount && Table.IsMounted(exchange.Drive))
    ++DriveCounters[exchange.Drive].Errors;
  Report(exchange);
}

bool TPollCycle::NeedsTick() const {
  return State != TState::Frame || RxCount > 0;
}

void TPollCycle::OnBytesArrived() {
  std::uint8_t chunk[512];
  while (Line) {
    // A block is judged by when its bytes come: what arrives after the limit is too late, even
    // if nobody looked in between.
    if (State == TState::Block && Clock() > Pending.Deadline)
      EndLateBlock();
    const std::size_t n = Line->ReadAvailable(chunk, sizeof chunk);
    // Looked at once the read is done, before any of its bytes is taken: a close learned since
    // the last read (by the read itself too) means these bytes are the next program's.
    FollowFarEnd();
    if (n == 0)
      return;
    ByteSinceTick = true;
    LastByteAt = Clock();
    Take(chunk, n);
  }
}

void TPollCycle::PollPort() {
  OnBytesArrived();
  if (State == TState::Block) {
    if (Clock() >= Pending.Deadline)
      EndLateBlock();
  } else if (!ByteSinceTick && !DiscardBegunSinceTick && !PartialFrameMayWait()) {
    // A silent tick: a partial frame is thrown away, and a discard is over. A tick that itself
    // began the discard, or follows its beginning, does not count: the board's rest may be just
    // behind a late block's "WSTA" 2, or still on its way over a line just served, and only a
    // whole tick of silence after that shows that none of it is still coming.
    RxCount = 0;
    State = TState::Frame;
  }
  ByteSinceTick = false;
  DiscardBegunSinceTick = false;
}

bool TPollCycle::PartialFrameMayWait() const {
  // The discard after a change of line keeps to one tick even there: the rest of a cut block
  // comes in one burst, what the far end held while the line was away.
  const int limit = Line ? Line->PartialFrameLimitMs() : 0;
  return State == TState::Frame && RxCount > 0 && limit > 0 &&
         Clock() - LastByteAt < std::chrono::milliseconds(limit);
}

void TPollCycle::FollowFarEnd() {
  // The program that sent what is gathered has closed the line: its half frame or block is for
  // nobody, and glued to the next program's bytes it would cost that program its first request
  // (or, inside a block, every request until the block limit). Unlike a change of line, this
  // throws nothing away that comes after: the line tells which program each byte is from, so
  // none of the closed program's rest can follow, and the next program's first request, which
  // may come at once, must be answered.
  const unsigned long closings = Line->FarEndClosings();
  if (closings != Closings) {
    StartAfresh();
    Closings = closings;
  }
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
  if (!DecodeFrame(RxFrame, frame)) {
    TExchange dropped;
    std::copy_n(RxFrame.begin(), dropped.Cmd.size(), dropped.Cmd.begin());
    dropped.Outcome = TOutcome::BadChecksum;
    Report(dropped);
    return;
  }
  if (frame.Cmd == CmdRead) {
    HandleRead(frame);
  } else if (frame.Cmd == CmdWrite) {
    HandleWrite(frame);
  } else if (frame.Cmd == CmdStatus) {
    HandleStatus(frame);
  } else {
    TExchange dropped;
    dropped.Cmd = frame.Cmd;
    dropped.Outcome = TOutcome::UnknownCommand;
    Report(dropped);
  }
}

void TPollCycle::HandleRead(const TFrame& frame) {
  TExchange exchange{frame.Cmd, DriveOf(frame.Param1), TrackOf(frame.Param1), frame.Param2};
  const int drive = exchange.Drive;
  const std::size_t length = exchange.Length;
  if (!Table.IsMounted(drive))
    return Refused(exchange, TOutcome::EmptyDrive);
  if (length > MaxTrackLen)
    return Refused(exchange, TOutcome::LengthTooLong);
  Display.UpdateIndicators(drive, 255, exchange.Track);
  // A track beyond the end of the image is refused by silence; the board times out.
  if (Table.ReadTrack(drive, exchange.Track, length, TrackBuffer.data()) < length)
    return Refused(exchange, TOutcome::PastTheEnd);
  PutWord(&TrackBuffer[length], BlockChecksum(std::span(TrackBuffer.data(), length)));
  Line->WriteWaiting(TrackBuffer.data(), length + 2);
  ++DriveCounters[drive].Reads;
  Report(exchange);
}

void TPollCycle::HandleWrite(const TFrame& frame) {
  TExchange exchange{frame.Cmd, DriveOf(frame.Param1), TrackOf(frame.Param1), frame.Param2};
  const int drive = exchange.Drive;
  const std::size_t length = exchange.Length;
  const TOutcome refusal = !Table.IsMounted(drive)         ? TOutcome::EmptyDrive
                           : length > MaxTrackLen          ? TOutcome::LengthTooLong
                           : Table.IsWriteProtected(drive) ? TOutcome::WriteProtected
                           : RefuseWrites                  ? TOutcome::Stopping
                                                           : TOutcome::Answered;
  if (refusal != TOutcome::Answered) {
    SendReply(CmdWrite, wsRefused, 0);
    exchange.Answer = wsRefused;
    return Refused(exchange, refusal);
  }
  // From here on every byte belongs to the block, a command frame among them, until "WSTA".
  State = TState::Block;
  Pending = TPendingWrite{exchange, drive, exchange.Track, length, 0, {}};
  SendReply(CmdWrite, wsOK, 0);
  // Counted from the reply having gone out: the board starts sending when it sees it.
  Pending.Deadline = Clock() + std::chrono::milliseconds(BlockLimit);
}

void TPollCycle::FinishBlock() {
  const TPendingWrite write = Pending;
  TOutcome outcome = TOutcome::BadBlock;
  std::string detail;
  if (GetWord(&TrackBuffer[write.Length]) ==
      BlockChecksum(std::span(TrackBuffer.data(), write.Length))) {
    const std::size_t written =
        Table.WriteTrack(write.Drive, write.Track, write.Length, TrackBuffer.data(), detail);
    outcome = written == write.Length ? TOutcome::Answered : TOutcome::ShortWrite;
    if (outcome == TOutcome::Answered && SyncEachWrite && !Table.Flush(write.Drive, detail))
      outcome = TOutcome::NotOnDevice;
    if (outcome != TOutcome::Answered && Table.ImageGone(write.Drive)) {
      outcome = TOutcome::ImageGone;
      detail.clear();
      if (ImageGone)
        ImageGone(write.Drive);
    }
  }
  const std::uint16_t status = outcome == TOutcome::Answered   ? wsOK
                               : outcome == TOutcome::BadBlock ? wsBadBlock
                                                               : wsShortWrite;
  // "WSTA" goes out before the receiver takes another frame.
  SendReply(CmdWriteStatus, status, 0);
  State = TState::Frame;
  RxCount = 0;
  TExchange exchange = write.Exchange;
  exchange.Answer = status;
  exchange.Detail = std::move(detail);
  if (outcome == TOutcome::Answered) {
    ++DriveCounters[write.Drive].Writes;
    Report(exchange);
  } else {
    Refused(exchange, outcome);
  }
}

void TPollCycle::EndLateBlock() {
  SendReply(CmdWriteStatus, wsBadBlock, 0);
  // The block's late rest could hold ten bytes that pass for a frame; none of it is a command.
  State = TState::Discard;
  DiscardBegunSinceTick = true;
  TExchange exchange = Pending.Exchange;
  exchange.Answer = wsBadBlock;
  Refused(exchange, TOutcome::LateBlock);
}

void TPollCycle::HandleStatus(const TFrame& frame) {
  TExchange exchange;
  exchange.Cmd = frame.Cmd;
  exchange.Drive = frame.Param1 & 0x00FF;
  exchange.HeadLoaded = (frame.Param1 & 0xFF00) != 0;
  exchange.Track = frame.Param2;
  Display.UpdateIndicators(exchange.Drive, frame.Param1 & 0xFF00, frame.Param2);
  exchange.Answer = Table.MountedMask();
  SendReply(CmdStatus, 0, exchange.Answer);
  Report(exchange);
}

void TPollCycle::ResetCounters(int drive) {
  TDriveCounters& counts = DriveCounters.at(drive);
  Retired.Reads += counts.Reads;
  Retired.Writes += counts.Writes;
  Retired.Errors += counts.Errors;
  counts = {};
}

TDriveCounters TPollCycle::Totals() const {
  TDriveCounters totals = Retired;
  for (const TDriveCounters& counts : DriveCounters) {
    totals.Reads += counts.Reads;
    totals.Writes += counts.Writes;
    totals.Errors += counts.Errors;
  }
  return totals;
}

void TPollCycle::SendReply(const TCommand& cmd, std::uint16_t param1, std::uint16_t param2) {
  const TFrameBytes reply = EncodeFrame(TFrame{cmd, param1, param2});
  Line->WriteWaiting(reply.data(), reply.size());
}

}  // namespace vorlane
