// The engine's link over a pseudo-terminal's controller side, for a server whose port is the
// device side (the headless server's --virtual mode): it keeps up with board programs opening and
// closing that side, so each one reads its own replies and nothing left from the one before.
#pragma once

#include "fd_link.h"
#include "link.h"
#include "pseudo_terminal.h"

namespace vorlane {

class TVirtualPortLink final : public ISerialLink {
 public:
  // The terminal must outlive the link.
  explicit TVirtualPortLink(TPseudoTerminal& terminal, int writeStallLimitMs = WriteStallLimitMs);

  // Before any request is taken, a board that closed has its unread replies dropped: they were
  // written before the next board's request, and must go before its reply does.
  std::size_t ReadAvailable(std::uint8_t* buffer, std::size_t count) override;
  // A reply to a board that has closed the port is not written at all: nobody is there to read
  // it but the next program to open it.
  void WriteWaiting(const std::uint8_t* buffer, std::size_t count) override;
  bool Lost() const override { return Inner.Lost(); }
  std::string LostReason() const override { return Inner.LostReason(); }
  void Close() override { Inner.Close(); }

 private:
  TPseudoTerminal& Terminal;
  TFdLink Inner;
};

}  // namespace vorlane
