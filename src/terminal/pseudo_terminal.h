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

  // Creates the pair in raw mode. On failure returns false and `error` says why.
  bool Open(std::string* error = nullptr);
  void Close();

  // The controller side's descriptor: what the board end reads and writes.
  int Controller() const { return ControllerFd; }
  // The device path a server opens, e.g. /dev/pts/3.
  const std::string& DevicePath() const { return Path; }

  // A descriptor that becomes readable when a program closes the device side (Linux's inotify),
  // for an event loop to watch; -1 where the system cannot tell. Made on first call.
  int DeviceClosings();
  // Takes the notes off DeviceClosings() and throws away what was written for the device side
  // and not read: replies to a board that has gone must not greet the next program to open it
  // (an emulator restarting) ahead of its own.
  void DropUnreadReplies();

 private:
  int ControllerFd = -1;
  // Held open so the pair survives the server closing and reopening its side.
  int DeviceFd = -1;
  int ClosingsFd = -1;
  std::string Path;
};

}  // namespace vorlane
