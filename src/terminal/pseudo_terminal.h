// A pseudo-terminal pair: the server opens the device path like a serial port, and whoever
// holds the controller side plays the board. For emulators, demonstrations and tests.
#pragma once

#include <string>

namespace vorlane {

class TPseudoTerminal {
 public:
  TPseudoTerminal() = default;
  ~TPseudoTerminal();
  TPseudoTerminal(const TPseudoTerminal&) = delete;
  TPseudoTerminal& operator=(const TPseudoTerminal&) = delete;

  // Creates the pair in raw mode, with the device side for this user alone (mode 0600). On
  // failure returns false and `reason` says why.
  bool Open(std::string& reason);
  void Close();

  // The controller side's descriptor: what the board end reads and writes.
  int Controller() const { return ControllerFd; }
  // The device path a server opens, e.g. /dev/pts/3.
  const std::string& DevicePath() const { return Path; }

  // The pair holds its device side open, so that it survives whoever opens the device closing
  // it again, and the controller side never reads as hung up. Letting go of it makes the
  // controller side tell instead whether any program has the device open: it then reads as hung
  // up (POLLHUP, reads failing with EIO once empty) whenever none has.
  void LetGoOfDevice();

 private:
  int ControllerFd = -1;
  int DeviceFd = -1;
  std::string Path;
};

}  // namespace vorlane
