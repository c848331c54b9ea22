#include "recording_link.h"

namespace vorlane {

TRecordingLink::TRecordingLink(std::unique_ptr<ISerialLink> inner, TSessionRecorder& recorder)
    : Inner(std::move(inner)), Recorder(recorder), Closings(Inner->FarEndClosings()) {}

void TRecordingLink::Follow() const {
  if (!LossNoted && Inner->Lost()) {
    LossNoted = true;
    const std::string reason = Inner->LostReason();
    Recorder.Fact("lost " + OneLine(reason.empty() ? "the port failed" : reason));
  }
  const unsigned long closings = Inner->FarEndClosings();
  if (closings != Closings) {
    Closings = closings;
    Recorder.Fact("closed");
  }
}

std::size_t TRecordingLink::ReadAvailable(std::uint8_t* buffer, std::size_t count) {
  const std::size_t n = Inner->ReadAvailable(buffer, count);
  // The close of the program before is noted ahead of the bytes of the next.
  Follow();
  if (n > 0)
    Recorder.Bytes(TRecordKind::FromBoard, buffer, n);
  return n;
}

void TRecordingLink::WriteWaiting(const std::uint8_t* buffer, std::size_t count) {
  Inner->WriteWaiting(buffer, count);
  // Timed once it has gone: the answer as the board could have it.
  Recorder.Bytes(TRecordKind::ToBoard, buffer, count);
  Follow();
}

bool TRecordingLink::Lost() const {
  Follow();
  return Inner->Lost();
}

TLineState TRecordingLink::State() const {
  Follow();
  return Inner->State();
}

unsigned long TRecordingLink::FarEndClosings() const {
  Follow();
  return Inner->FarEndClosings();
}

}  // namespace vorlane
