// The headless server's virtual port (--virtual): a pseudo-terminal whose device side board
// programs open in turn (an emulator restarting, one vorlane-board command after another), served
// through its controller side.
//
// Who has the port is known from the terminal itself: the server keeps no descriptor of the
// device side open, so the controller side reads as hung up exactly when no program has it open,
// however the opens and closes of programs fall. The notes of opens, closes and writes (inotify)
// only wake the server and tell the order things happened in; they are not counted, because two
// identical notes that come together are merged into one.
//
// One program at a time: once the server has seen a program in, the device's mode is taken to
// 0000, so that other programs of this user are refused ("Permission denied") until the holder
// has closed and the server has cleaned up after it; root is let in regardless, as by a serial
// port's exclusive mode. (The terminal's exclusive mode would need a descriptor of the device
// side kept open, which hides the hang-up; its lock refuses root too, but every refused open
// then makes each later read and write of the program holding the port fail with EIO.)
//
// Each program gets its own replies and the server reads only its requests: what a program that
// closed left unread, both ways, is thrown away before anybody else may open the port. A program
// can open, write and close before the server has looked even once, and the next one open at
// once after it; the terminal then keeps both programs' bytes in one queue with no mark between
// them, and they are told apart as described at TakeNews.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pseudo_terminal.h"

namespace vorlane {

class TVirtualPort {
 public:
  TVirtualPort() = default;
  ~TVirtualPort();
  TVirtualPort(const TVirtualPort&) = delete;
  TVirtualPort& operator=(const TVirtualPort&) = delete;

  // Makes the pseudo-terminal (raw, the device side this user's alone) and starts watching it,
  // before its path is told to anybody. Where the system cannot tell who has the device open
  // (no inotify), the port is served as a plain pair: held by somebody at all times. On failure
  // returns false and `reason` says why.
  bool Open(std::string& reason);
  void Close();

  const std::string& DevicePath() const { return Pair.DevicePath(); }
  // The controller side, which replies are written to.
  int Controller() const { return Pair.Controller(); }
  // What an event loop watches: readable when there may be news of the device side or bytes
  // from it. Read() takes both, so it never stays readable for long.
  int Readiness() const { return Watched ? ReadyFd : Pair.Controller(); }
  // Readable when a program opened, wrote to or closed the device side, for a write that waits
  // for room to notice that its reader went away; -1 where the system cannot tell.
  int News() const { return NewsFd; }

  // Takes the news of the device side and acts on them: a program seen in has the port to
  // itself; one seen gone (the terminal hung up) is cleaned up after, and counted in Closings().
  //
  // A program may open, write and close before the server has looked even once, and the next
  // open at once after it; the terminal then reads as held throughout, and the bytes waiting are
  // the old program's followed, maybe, by the new one's, with no mark between them. The notes
  // tell the order: all of the old program's bytes were queued before its close was noted, the
  // new one's only after its open was, and the note of a write comes after its bytes. So what is
  // read once the close has been seen holds all of the old program's bytes and maybe the new
  // one's first request, and what comes later is the new one's. A board program sends one
  // request and waits for its answer, so its first request is one frame: if a later byte comes,
  // everything before it was the old program's; if instead the note of the new program's write
  // comes first, its request is the frame at the end of what was read.
  //
  // A close noted while the terminal still reads as held is a doubt until the next note: an open
  // (the next program's, noted a moment after it took the terminal) makes it a change of holder;
  // a write with no open before it means one of two programs that came in together has gone and
  // the other, which wrote, is served on.
  void TakeNews();

  // Never waits: bytes from the program that holds the port now, at most `count`. Takes the
  // news first, so that bytes are read only once the close of any program before has been taken.
  std::size_t Read(std::uint8_t* buffer, std::size_t count);

  // Whether a program has the device side open, as of the news taken last.
  bool Held() const { return !Watched || Holding; }
  // How many times the program that had the port has gone, as the news taken tell. Bytes that
  // Read gives come from the program that holds it when this count is what it is on Read's
  // return.
  unsigned long Closings() const { return ClosingCount; }
  // How many of those changes of holder came without a hang-up seen between the two programs.
  unsigned long UnseenChanges() const { return UnseenCount; }
  // Writes to the controller side without waiting: how many bytes it took; when none, `error`
  // is errno (EAGAIN: no room) or 0.
  std::size_t Write(const std::uint8_t* bytes, std::size_t count, int& error);
  // Whether the holder can take more bytes now without a write having to wait.
  bool HasRoom() const;

  // Set when the controller side failed in a way that no program's coming or going explains.
  bool Failed() const { return !FailureReason.empty(); }
  const std::string& Failure() const { return FailureReason; }

  // Closing the controller side hangs the device side up and throws away what its reader has
  // not taken yet, which would swallow the last reply of a board that is still reading. Waits
  // while the board keeps taking bytes, and gives up once it has taken none for `stallMs`: a
  // board that has gone away must not hold up the exit for long.
  void WaitForDeviceToDrain(int stallMs);

 public:
  enum class TNote { Opened, Wrote, Closed, Lost };

 private:
  // The notes waiting, in the order they came.
  std::vector<TNote> TakeNotes();
  void Note(const std::vector<TNote>& notes);
  // Acts on the notes in the inbox, in order.
  void FollowNotes();
  // Waits a moment for a doubt to be settled by the next note, and settles it when none comes.
  void SettleDoubt();
  // Reads what the controller side holds, and with the notes taken after it tells whose it is.
  void Gather();
  bool HungUp() const;
  void Refuse(bool refuse);
  void WatchController(bool watch);
  // The holder has gone and nobody has the port: what it left is thrown away, then it is free.
  void CleanUp();
  // A new program has the port, and the last one's bytes may wait before its own.
  void NewHolder();
  void Forget();
  // Throws away what was written to the device side and not read there.
  void FlushDevice();
  int OpenDevice() const;
  std::size_t ReadController(std::uint8_t* buffer, std::size_t count);
  void ReadAllInto(std::vector<std::uint8_t>& bytes);

  TPseudoTerminal Pair;
  bool Watched = false;
  int NewsFd = -1;
  int ReadyFd = -1;
  bool Holding = false;
  bool Refusing = false;
  bool Watching = false;
  unsigned long ClosingCount = 0;
  unsigned long UnseenCount = 0;
  // Replies have been written since the device side was last flushed.
  bool Written = false;
  // Notes taken and not yet acted on.
  std::vector<TNote> Inbox;
  // Whose bytes are being read. Known: the holder's, once the notes taken after a read show no
  // close. Doubt: a close was seen while the terminal is held, not yet known to be the holder's.
  // NewPending: another program has the port, and what waited is still to be read; New: it has
  // been read (Doubtful) and is not yet known to hold the new program's request.
  enum class TEra { Known, Doubt, NewPending, New };
  TEra Era = TEra::Known;
  // The new program's write has been noted.
  bool NewcomerWrote = false;
  std::vector<std::uint8_t> Doubtful;
  // The holder's bytes taken from the controller side and not yet handed out.
  std::vector<std::uint8_t> Ready;
  std::size_t ReadyAt = 0;
  std::string FailureReason;
};

}  // namespace vorlane
