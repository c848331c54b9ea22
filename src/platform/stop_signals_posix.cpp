#include "stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <initializer_list>

namespace vorlane {

namespace {

int WriteEnd = -1;

void NoteSignal(int signal) {
  // Only async-signal-safe work here: one byte naming the signal, and errno as it was.
  const int saved = errno;
  const unsigned char note = static_cast<unsigned char>(signal);
  [[maybe_unused]] ssize_t ignored = ::write(WriteEnd, &note, 1);
  errno = saved;
}

}  // namespace

int InstallStopSignals() {
  int ends[2];
  // Non-blocking on both ends: a full pipe must not stall the handler, and it already holds a
  // note that will end the loop.
  if (::pipe(ends) != 0)
    return -1;
  for (int end : ends)
    if (::fcntl(end, F_SETFD, FD_CLOEXEC) != 0 ||
        ::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK) != 0)
      return -1;
  WriteEnd = ends[1];
  struct sigaction action {};
  action.sa_handler = NoteSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  // SIGHUP (the terminal closed, or a reload asked for) comes through the same pipe: a program
  // with a reload of its own reloads, the others end as on SIGTERM, with their images closed.
  for (int signal : {SIGINT, SIGTERM, SIGHUP})
    if (::sigaction(signal, &action, nullptr) != 0)
      return -1;
  return ends[0];
}

std::vector<int> TakeSignals(int fd) {
  std::vector<int> caught;
  unsigned char note[16];
  for (;;) {
    const ssize_t n = ::read(fd, note, sizeof note);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return caught;
    for (ssize_t i = 0; i < n; ++i)
      if (std::find(caught.begin(), caught.end(), note[i]) == caught.end())
        caught.push_back(note[i]);
  }
}

}  // namespace vorlane
