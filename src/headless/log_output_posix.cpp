/*
 * Hands log lines to a pipe, terminal or socket without waiting, keeping in a queue what the
 * reader cannot take yet; a regular file is written straight through. Write pumps the queue before
 * and after adding a line, and OnWritable pumps it again when the event loop sees room. Once
 * Finish has set the deadline, the same queue is drained by waiting in poll instead.
 */
#include "log_output.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "fd_io.h"

namespace vorlane {

TLogOutput::TLogOutput(int fd, std::size_t capacity) : Given(fd), Fd(fd), Capacity(capacity) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISREG(st.st_mode))
    return;
  if (S_ISSOCK(st.st_mode)) {
    Mode = TMode::Socket;
    return;
  }
  // A pipe or a terminal: a description of our own, so that non-blocking mode does not reach
  // the shell that shares the terminal's (it would find its input failing once we are gone).
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const int own = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (own >= 0) {
    Fd = own;
    OwnFd = true;
    Mode = TMode::NonBlocking;
  }
}

TLogOutput::~TLogOutput() {
  // Finish goes first because it sets GiveUp; with the deadline still at its zero value the drain
  // would give up after one pump.
  Finish();
  DrainUntilGiveUp();
  if (OwnFd)
    ::close(Fd);
}

std::string TLogOutput::DroppedNote(std::size_t dropped) {
  return "vorlane-headless: " + std::to_string(dropped) + " line" + (dropped == 1 ? "" : "s") +
         " of output dropped: nothing read them for a while\n";
}

void TLogOutput::Hold(std::string text) {
  Held += text.size();
  Queue.push_back(std::move(text));
}

void TLogOutput::Write(std::string text) {
  if (Mode == TMode::Direct) {
    WriteAll(Fd, text.data(), text.size());
    return;
  }
  if (Finishing) {
    Hold(std::move(text));
    DrainUntilGiveUp();
    return;
  }
  Pump();
  // Held counts the front line whole until its last byte is taken. With 262144 bytes of capacity
  // and 262000 held, a line of 200 would make 262200 and is dropped.
  if (Held + text.size() > Capacity) {
    ++Dropped;
    return;
  }
  if (Dropped > 0) {
    Hold(DroppedNote(Dropped));
    Dropped = 0;
  }
  Hold(std::move(text));
  Pump();
}

void TLogOutput::Finish() {
  if (Finishing)
    return;
  Finishing = true;
  // Set once: the early return above keeps the destructor's second call from granting the reader
  // another two seconds.
  GiveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(ExitLimitMs);
  if (Dropped > 0 && Mode != TMode::Direct) {
    Hold(DroppedNote(Dropped));
    Dropped = 0;
  }
}

void TLogOutput::OnWritable() {
  Pump();
}

void TLogOutput::Pump() {
  while (!Queue.empty() && !Broken) {
    const std::string& text = Queue.front();
    const ssize_t n = Mode == TMode::Socket ? ::send(Fd, text.data() + Sent, text.size() - Sent,
                                                     MSG_DONTWAIT | MSG_NOSIGNAL)
                                            : ::write(Fd, text.data() + Sent, text.size() - Sent);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      break;
    if (n <= 0) {
      // The reader has gone for good (EPIPE): what is held would go nowhere, as it would have.
      Broken = true;
      Queue.clear();
      Held = 0;
      Sent = 0;
      break;
    }
    // A write may take part of a line: of 100 bytes with 60 taken, the next round starts at byte
    // 60 and offers 40.
    Sent += static_cast<std::size_t>(n);
    if (Sent == text.size()) {
      Held -= text.size();
      Queue.pop_front();
      Sent = 0;
    }
  }
  if (Wanted)
    Wanted(!Queue.empty());
}

void TLogOutput::DrainUntilGiveUp() {
  Pump();
  while (!Queue.empty() && !Broken) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          GiveUp - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0)
      return;
    // The time left is worked out afresh each round, so neither a signal nor a slow reader
    // stretches the deadline.
    pollfd p{Fd, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR)
      return;
    Pump();
  }
}

}  // namespace vorlane
