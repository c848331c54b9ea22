// A link on a POSIX descriptor (a pseudo-terminal, an inherited line), told of arrivals through
// Qt's event loop, so that the engine answers the moment bytes come instead of on a tick.
#pragma once

#include <QSocketNotifier>
#include <functional>
#include <memory>

#include "link.h"

namespace vorlane {

class TWatchedFdLink final : public ISerialLink {
 public:
  TWatchedFdLink(std::unique_ptr<ISerialLink> inner, int fd);
  std::size_t ReadAvailable(std::uint8_t* buffer, std::size_t count) override {
    return Inner->ReadAvailable(buffer, count);
  }
  void WriteWaiting(const std::uint8_t* buffer, std::size_t count) override {
    Inner->WriteWaiting(buffer, count);
  }
  unsigned long FarEndClosings() const override { return Inner->FarEndClosings(); }
  bool TakenInTurn() const override { return Inner->TakenInTurn(); }
  bool Lost() const override { return Inner->Lost(); }
  std::string LostReason() const override { return Inner->LostReason(); }
  void Close() override {
    Notifier.setEnabled(false);
    Inner->Close();
  }
  void SetArrivalHandler(std::function<void()> handler) override { Arrival = std::move(handler); }

 private:
  std::unique_ptr<ISerialLink> Inner;
  QSocketNotifier Notifier;
  std::function<void()> Arrival;
};

}  // namespace vorlane
