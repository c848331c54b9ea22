// The layer TSessionRecorder puts over a line: passes every call through and records the bytes
// both ways, and the line's loss and its far end's closings once each.
#pragma once

#include <memory>

#include "link.h"
#include "session_recorder.h"

namespace vorlane {

class TRecordingLink final : public ISerialLink {
 public:
  TRecordingLink(std::unique_ptr<ISerialLink> inner, TSessionRecorder& recorder);

  std::size_t ReadAvailable(std::uint8_t* buffer, std::size_t count) override;
  void WriteWaiting(const std::uint8_t* buffer, std::size_t count) override;
  bool Lost() const override;
  std::string LostReason() const override { return Inner->LostReason(); }
  TLineState State() const override;
  TPortFailure Failure() const override { return Inner->Failure(); }
  int PartialFrameLimitMs() const override { return Inner->PartialFrameLimitMs(); }
  unsigned long FarEndClosings() const override;
  bool TakenInTurn() const override { return Inner->TakenInTurn(); }
  void Close() override { Inner->Close(); }
  void SetArrivalHandler(std::function<void()> handler) override {
    Inner->SetArrivalHandler(std::move(handler));
  }

 private:
  // Notes a loss or a far end's closing the first time the line shows it.
  void Follow() const;

  std::unique_ptr<ISerialLink> Inner;
  TSessionRecorder& Recorder;
  mutable bool LossNoted = false;
  mutable unsigned long Closings = 0;
};

}  // namespace vorlane
