#include "board_client.h"

#include "fd_io.h"

#include <poll.h>
#include <unistd.h>

namespace vorlane {

std::string Describe(TBoardError error, const std::string& peer) {
  switch (error) {
    case TBoardError::None:
      return "ok";
    case TBoardError::NoAnswer:
      return "no answer from " + peer;
    case TBoardError::BadChecksum:
      return "bad checksum in " + peer + "'s answer";
    case TBoardError::BadReply:
      return "unexpected answer from " + peer;
    case TBoardError::LineError:
      return "the line failed";
  }
  return "unknown error";
}

bool TBoardClient::Send(std::span<const std::uint8_t> bytes) {
  // A server that takes nothing for the whole time limit is as good as no answer.
  return WriteAll(Fd, bytes.data(), bytes.size(), TimeoutMs).End == TTransferEnd::Done;
}

bool TBoardClient::SendFrame(const TCommand& cmd, std::uint16_t param1, std::uint16_t param2) {
  const TFrameBytes bytes = EncodeFrame(TFrame{cmd, param1, param2});
  return Send(bytes);
}

std::vector<std::uint8_t> TBoardClient::Receive(std::size_t count, int timeoutMs,
                                                TBoardError* error) {
  std::vector<std::uint8_t> got(count);
  const TTransfer read = ReadFor(Fd, got.data(), count, timeoutMs);
  got.resize(read.Count);
  Received += read.Count;
  if (error) {
    *error = read.End == TTransferEnd::Done       ? TBoardError::None
             : read.End == TTransferEnd::TimedOut ? TBoardError::NoAnswer
                                                  : TBoardError::LineError;
  }
  return got;
}

std::optional<TFrame> TBoardClient::ReceiveFrame(int timeoutMs, TBoardError* error) {
  TBoardError e = TBoardError::None;
  std::vector<std::uint8_t> bytes = Receive(FrameSize, timeoutMs, &e);
  if (e == TBoardError::None) {
    TFrame frame;
    // The fixed-size span is valid only because Receive reported None, which means all FrameSize
    // bytes came.
    if (DecodeFrame(std::span<const std::uint8_t, FrameSize>(bytes.data(), FrameSize), frame)) {
      if (error)
        *error = TBoardError::None;
      return frame;
    }
    e = TBoardError::BadChecksum;
  }
  if (error)
    *error = e;
  return std::nullopt;
}

void TBoardClient::Drain() {
  std::uint8_t scratch[256];
  for (;;) {
    pollfd p{Fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0)
      return;
    const ssize_t n = ::read(Fd, scratch, sizeof scratch);
    if (n <= 0)
      return;
    Received += static_cast<std::uint64_t>(n);
  }
}

std::optional<TFrame> TBoardClient::ExpectReply(const TCommand& cmd, TBoardError* error) {
  auto frame = ReceiveFrame(TimeoutMs, error);
  // Unlike in ReceiveFrame, `error` must not be null here.
  if (frame && frame->Cmd != cmd) {
    *error = TBoardError::BadReply;
    return std::nullopt;
  }
  return frame;
}

TStatResult TBoardClient::Stat(int drive, bool headLoaded, int track) {
  TStatResult result;
  // The drive goes in the low byte and the head flag in bit 8: drive 2 with the head loaded gives
  // 0x0102, without it 0x0002.
  const auto param1 = static_cast<std::uint16_t>((drive & 0xFF) | (headLoaded ? 0x0100 : 0));
  if (!SendFrame(CmdStatus, param1, static_cast<std::uint16_t>(track)))
    result.Error = TBoardError::LineError;
  else if (auto reply = ExpectReply(CmdStatus, &result.Error))
    result.Mask = reply->Param2;
  return result;
}

TReadResult TBoardClient::Read(int drive, int track, std::uint16_t length) {
  TReadResult result;
  if (!SendFrame(CmdRead, DriveTrack(drive, track), length)) {
    result.Error = TBoardError::LineError;
    return result;
  }
  // Two bytes more than the data, for the checksum word that follows it; they are cut off again
  // once checked.
  std::vector<std::uint8_t> block = Receive(length + 2u, TimeoutMs, &result.Error);
  if (result.Error != TBoardError::None)
    return result;
  if (GetWord(&block[length]) != BlockChecksum(std::span(block.data(), length))) {
    result.Error = TBoardError::BadChecksum;
    return result;
  }
  block.resize(length);
  result.Data = std::move(block);
  return result;
}

TWriteResult TBoardClient::Write(int drive, int track, std::span<const std::uint8_t> data) {
  TWriteResult result;
  const auto length = static_cast<std::uint16_t>(data.size());
  if (!SendFrame(CmdWrite, DriveTrack(drive, track), length)) {
    result.Error = TBoardError::LineError;
    return result;
  }
  auto accept = ExpectReply(CmdWrite, &result.Error);
  if (!accept)
    return result;
  result.WritStatus = accept->Param1;
  // A refusal is a completed exchange: Error stays None, WritStatus tells why, and the data block
  // is not sent.
  if (result.WritStatus != wsOK)
    return result;

  std::vector<std::uint8_t> block(data.begin(), data.end());
  // Data and checksum go out in one Send; the checksum is taken over the data alone.
  block.resize(data.size() + 2);
  PutWord(&block[data.size()], BlockChecksum(data));
  if (!Send(block)) {
    result.Error = TBoardError::LineError;
    return result;
  }
  // The server may wait up to 5 s for a block that was lost, so allow for that and more.
  auto status = ReceiveFrame(TimeoutMs + 6000, &result.Error);
  if (!status)
    return result;
  if (status->Cmd != CmdWriteStatus) {
    result.Error = TBoardError::BadReply;
    return result;
  }
  result.WstaStatus = status->Param1;
  return result;
}

}  // namespace vorlane
