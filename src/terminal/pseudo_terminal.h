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

  // Creates the pair in raw mode, with the device side for this user alone (mode 0600) and, on
  // Linux, watched for programs opening and closing it (see TakeDeviceNews) from before anybody
  // can know its path. On failure returns false and `reason` says why.
  bool Open(std::string& reason);
  void Close();

  // The controller side's descriptor: what the board end reads and writes.
  int Controller() const { return ControllerFd; }
  // The device path a server opens, e.g. /dev/pts/3.
  const std::string& DevicePath() const { return Path; }

  // A descriptor that becomes readable when a program opens or closes the device side (Linux's
  // inotify), for an event loop to watch; -1 where the system cannot tell.
  int DeviceNews() const { return NewsFd; }
  // Takes the notes off DeviceNews(). The first program to open the device side has it to
  // itself (other openers, root too, are refused as from a port in use) until it closes it and
  // the close has been taken here; what was written for it and not read, and what it sent and
  // was not yet taken, is then thrown away before anybody else may open it, so the next program
  // (an emulator restarting) gets its own replies and nothing older.
  void TakeDeviceNews();
  // Whether a program has the device side open, as far as the notes taken tell; true where the
  // system cannot tell. A reply written while nobody holds it would greet the next opener.
  bool DeviceHeld() const { return NewsFd < 0 || Holders > 0; }
  // How many times a last holder has closed the device side, as the notes taken tell.
  unsigned long Closings() const { return ClosingCount; }

  // Closing the controller side hangs the device side up and throws away what its reader has
  // not taken yet, which would swallow the last reply of a board that is still reading. Waits
  // while the board keeps taking bytes, and gives up once it has taken none for `stallMs`: a
  // board that has gone away must not hold up the exit for long.
  void WaitForDeviceToDrain(int stallMs) const;

 private:
  void Exclusive(bool alone);

  int ControllerFd = -1;
  // Held open so the pair survives the board closing and reopening its side, and so the server
  // can throw away what the board left unread.
  int DeviceFd = -1;
  int NewsFd = -1;
  int Holders = 0;
  unsigned long ClosingCount = 0;
  std::string Path;
};

}  // namespace vorlane
