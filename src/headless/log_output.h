// The headless server's standard output, written by a thread of its own. Whoever reads it (a
// pager, tee, the journal) may stop reading for a while; the server must go on answering the
// board meanwhile, so nothing here ever waits for the reader.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vorlane {

class TLogOutput {
 public:
  // Writes to `fd`, which it does not own, holding at most `capacity` bytes not yet taken.
  explicit TLogOutput(int fd, std::size_t capacity = 256 * 1024);
  // Writes what is still held, waiting at most ExitLimitMs for a reader that takes nothing.
  ~TLogOutput();
  TLogOutput(const TLogOutput&) = delete;
  TLogOutput& operator=(const TLogOutput&) = delete;

  // Queues `text` whole, or drops it whole when the reader has fallen that far behind; a line
  // then says how many were dropped, where they would have been. Never waits.
  void Write(std::string text);
  // Waits until everything queued so far has been written, or `limitMs` have passed.
  bool Drain(int limitMs);
  // Serving is over: from now on Write waits for room (ExitLimitMs at most in all) rather than
  // drop a line, so the last words (what each drive did) reach a reader that is only slow.
  void Finish();

  // How long the end of the program waits for a reader that takes nothing.
  static constexpr int ExitLimitMs = 2000;

 private:
  static std::string DroppedNote(std::size_t dropped);
  // Shared with the writing thread, which may outlive this object when a reader that takes
  // nothing keeps it in its write at exit.
  struct TState {
    int Fd = -1;
    std::size_t Capacity = 0;
    std::mutex Lock;
    std::condition_variable Changed;
    std::deque<std::string> Queue;
    std::size_t Held = 0;
    std::size_t Dropped = 0;
    bool Writing = false;
    bool Stopping = false;
    bool Finishing = false;
    std::chrono::steady_clock::time_point GiveUp{};
  };
  static void Run(const std::shared_ptr<TState>& state);

  std::shared_ptr<TState> State;
  std::thread Writer;
};

}  // namespace vorlane
