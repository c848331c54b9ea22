#include "log_output.h"

#include <chrono>

#include "fd_io.h"

namespace vorlane {

TLogOutput::TLogOutput(int fd, std::size_t capacity) : State(std::make_shared<TState>()) {
  State->Fd = fd;
  State->Capacity = capacity;
  Writer = std::thread([state = State] { Run(state); });
}

TLogOutput::~TLogOutput() {
  Finish();
  const bool drained = Drain(ExitLimitMs);
  {
    std::lock_guard<std::mutex> hold(State->Lock);
    State->Stopping = true;
  }
  State->Changed.notify_all();
  // A reader stuck for good keeps the writer in its write; it ends with the program.
  if (drained)
    Writer.join();
  else
    Writer.detach();
}

std::string TLogOutput::DroppedNote(std::size_t dropped) {
  return "vorlane-headless: " + std::to_string(dropped) + " line" + (dropped == 1 ? "" : "s") +
         " of output dropped: nothing read them for a while\n";
}

void TLogOutput::Write(std::string text) {
  TState& s = *State;
  {
    std::unique_lock<std::mutex> hold(s.Lock);
    if (s.Finishing)
      s.Changed.wait_until(hold, s.GiveUp, [&] { return s.Held + text.size() <= s.Capacity; });
    if (s.Held + text.size() > s.Capacity) {
      ++s.Dropped;
      return;
    }
    if (s.Dropped > 0) {
      std::string note = DroppedNote(s.Dropped);
      s.Dropped = 0;
      s.Held += note.size();
      s.Queue.push_back(std::move(note));
    }
    s.Held += text.size();
    s.Queue.push_back(std::move(text));
  }
  s.Changed.notify_all();
}

void TLogOutput::Finish() {
  TState& s = *State;
  {
    std::lock_guard<std::mutex> hold(s.Lock);
    s.Finishing = true;
    s.GiveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(ExitLimitMs);
    // Said now, over the limit if need be: whatever follows may have to wait its turn.
    if (s.Dropped > 0) {
      std::string note = DroppedNote(s.Dropped);
      s.Dropped = 0;
      s.Held += note.size();
      s.Queue.push_back(std::move(note));
    }
  }
  s.Changed.notify_all();
}

bool TLogOutput::Drain(int limitMs) {
  TState& s = *State;
  std::unique_lock<std::mutex> hold(s.Lock);
  return s.Changed.wait_for(hold, std::chrono::milliseconds(limitMs),
                            [&s] { return s.Queue.empty() && !s.Writing; });
}

void TLogOutput::Run(const std::shared_ptr<TState>& state) {
  TState& s = *state;
  std::unique_lock<std::mutex> hold(s.Lock);
  for (;;) {
    s.Changed.wait(hold, [&s] { return s.Stopping || !s.Queue.empty(); });
    if (s.Queue.empty())
      return;
    std::string text = std::move(s.Queue.front());
    s.Queue.pop_front();
    s.Writing = true;
    hold.unlock();
    // Waiting here is this thread's whole job; a reader that has gone for good (EPIPE) makes
    // the rest go nowhere, as it would have.
    WriteAll(s.Fd, text.data(), text.size());
    hold.lock();
    s.Held -= text.size();
    s.Writing = false;
    s.Changed.notify_all();
  }
}

}  // namespace vorlane
