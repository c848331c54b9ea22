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

  // Takes the terminal's news before any byte: a close is taken (and what the closed program
  // left unread, and its requests not yet read, thrown away) before the next program's bytes
  // are, so that every byte read belongs to the program counted by FarEndClosings().
  std::size_t ReadAvailable(std::uint8_t* buffer, std::size_t count) override;
  // A reply goes only to the program whose request was read: once a close has been taken since
  // the last bytes were read, the program that asked has gone, and the one holding the port now
  // (which may have opened it in the same breath) did not ask. Such a reply is dropped, as is
  // one to nobody at all.
  void WriteWaiting(const std::uint8_t* buffer, std::size_t count) override;
  unsigned long FarEndClosings() const override { return Terminal.Closings(); }
  bool Lost() const override { return Inner.Lost(); }
  std::string LostReason() const override { return Inner.LostReason(); }
  void Close() override { Inner.Close(); }

 private:
  // Whether the program whose bytes were read last still has the port.
  bool AskerStillThere() const;

  TPseudoTerminal& Terminal;
  TFdLink Inner;
  // The terminal's closings when the last bytes were read: the asker's.
  unsigned long AskerClosings;
};

}  // namespace vorlane
