// The headless server's standard output. Whoever reads it (a pager, tee, the journal) may stop
// reading for a while; the server must go on answering the board meanwhile, so nothing here ever
// waits for the reader while serving. It runs on the server's one thread: what the reader cannot
// take yet is held, and handed over as the reader takes more (OnWritable, from the event loop).
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <string>

namespace vorlane {

class TLogOutput {
 public:
  // Writes to `fd`, which it does not own, holding at most `capacity` bytes not yet taken.
  explicit TLogOutput(int fd, std::size_t capacity = 256 * 1024);
  // Writes what is still held, waiting at most ExitLimitMs for a reader that takes nothing.
  ~TLogOutput();
  TLogOutput(const TLogOutput&) = delete;
  TLogOutput& operator=(const TLogOutput&) = delete;

  // Hands `text` over whole, or holds it, or drops it whole when the reader has fallen that far
  // behind; a line then says how many were dropped, where they would have been. Never waits
  // while serving.
  void Write(std::string text);
  // Serving is over: from now on Write waits for the reader (ExitLimitMs at most in all) rather
  // than drop a line, so the last words (what each drive did) reach a reader that is only slow.
  void Finish();

  // The descriptor to watch for room while something is held, or -1 when writes never wait (a
  // regular file). The event loop calls OnWritable when it has room; `wanted` is told whether
  // watching is needed now.
  int WatchFd() const { return Mode == TMode::Direct ? -1 : Fd; }
  void SetWatchRequest(std::function<void(bool wanted)> wanted) { Wanted = std::move(wanted); }
  void OnWritable();

  // How long the end of the program waits for a reader that takes nothing.
  static constexpr int ExitLimitMs = 2000;

 private:
  enum class TMode {
    Direct,       // a regular file: a write never waits for a reader
    NonBlocking,  // a descriptor of our own on the pipe or terminal, in non-blocking mode
    Socket,       // the journal's stream socket: sends that do not wait
  };
  static std::string DroppedNote(std::size_t dropped);
  void Hold(std::string text);
  // Hands over what is held, as much as the reader takes now.
  void Pump();
  // Waits (poll) until everything held is taken or the exit limit passes.
  void DrainUntilGiveUp();

  const int Given;
  int Fd = -1;
  bool OwnFd = false;
  TMode Mode = TMode::Direct;
  const std::size_t Capacity;
  std::deque<std::string> Queue;
  std::size_t Sent = 0;  // of Queue.front()
  std::size_t Held = 0;
  std::size_t Dropped = 0;
  bool Finishing = false;
  bool Broken = false;
  std::chrono::steady_clock::time_point GiveUp{};
  std::function<void(bool)> Wanted;
};

}  // namespace vorlane
