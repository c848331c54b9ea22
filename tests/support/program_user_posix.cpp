/*
 * Runs a single open, or a whole function, as an unprivileged user when the process is root, and
 * as the current user otherwise. The identity is dropped only in a forked child, so the calling
 * process keeps its own. An opened descriptor comes back over a socket pair, while a longer run
 * gets its port name through one pipe and returns its text through another. Such a run is
 * constructed, then started, then asked for its result; the destructor kills and reaps a child not
 * yet reaped.
 */
#include "program_user.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace vorlane::test {

namespace {

constexpr uid_t Nobody = 65534;

// In a child: becomes the program user, with no groups. False when it cannot.
bool BecomeProgramUser() {
  if (::geteuid() != 0)
    return true;
  // Groups and gid go first, since changing the uid takes away the privilege those calls need.
  // Setting the saved ids too leaves no way back to root.
  return ::setgroups(0, nullptr) == 0 && ::setresgid(Nobody, Nobody, Nobody) == 0 &&
         ::setresuid(Nobody, Nobody, Nobody) == 0;
}

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    // A write may take only part of the text, so each round goes on from the first byte not yet
    // written.
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

uid_t ProgramUser() {
  return ::geteuid() == 0 ? Nobody : ::geteuid();
}

bool GiveToProgramUser(const std::string& path) {
  if (::geteuid() != 0)
    return true;
  return ::chown(path.c_str(), Nobody, Nobody) == 0;
}

int OpenAsProgramUser(const std::string& path) {
  if (::geteuid() != 0)
    return ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
    return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    // Only system calls here: the test may have threads, whose locks the child does not own.
    int result = EPERM;
    int fd = -1;
    if (BecomeProgramUser()) {
      fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
      result = fd >= 0 ? 0 : errno;
    }
    char control[CMSG_SPACE(sizeof(int))] = {};
    iovec part{&result, sizeof result};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    if (fd >= 0) {
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      cmsghdr* header = CMSG_FIRSTHDR(&message);
      header->cmsg_level = SOL_SOCKET;
      header->cmsg_type = SCM_RIGHTS;
      header->cmsg_len = CMSG_LEN(sizeof(int));
      std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    }
    ::sendmsg(ends[1], &message, 0);
    ::_exit(0);
  }
  ::close(ends[1]);
  int result = EPERM;
  int fd = -1;
  if (child > 0) {
    char control[CMSG_SPACE(sizeof(int))] = {};
    iovec part{&result, sizeof result};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // The kernel gives the passed descriptor a new number in this process; the child's own number
    // means nothing here.
    if (::recvmsg(ends[0], &message, MSG_CMSG_CLOEXEC) == sizeof result && result == 0)
      for (cmsghdr* header = CMSG_FIRSTHDR(&message); header;
           header = CMSG_NXTHDR(&message, header))
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS)
          std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
    ::waitpid(child, nullptr, 0);
  }
  ::close(ends[0]);
  // Set last, since waitpid and close may change errno. A child refused with EACCES sends 13, and
  // the caller sees 13; a failed fork leaves EPERM.
  if (fd < 0)
    errno = result != 0 ? result : EPERM;
  return fd;
}

TProgramRun::TProgramRun(std::function<std::string(const std::string& port)> program) {
  int toChild[2], fromChild[2];
  if (::pipe2(toChild, O_CLOEXEC) != 0)
    return;
  if (::pipe2(fromChild, O_CLOEXEC) != 0) {
    ::close(toChild[0]);
    ::close(toChild[1]);
    return;
  }
  Child = ::fork();
  if (Child == 0) {
    ::close(toChild[1]);
    ::close(fromChild[0]);
    std::string port;
    char c;
    // Blocks until Start writes; the newline ends the name, so "/dev/pts/5\n" gives "/dev/pts/5".
    while (::read(toChild[0], &c, 1) == 1 && c != '\n')
      port += c;
    if (port.empty() || !BecomeProgramUser())
      ::_exit(1);
    WriteAll(fromChild[1], program(port));
    ::_exit(0);
  }
  ::close(toChild[0]);
  ::close(fromChild[1]);
  ToChild = toChild[1];
  FromChild = fromChild[0];
  if (Child < 0) {
    ::close(ToChild);
    ::close(FromChild);
    // Keeps the destructor from closing the same numbers a second time.
    ToChild = FromChild = -1;
  }
}

TProgramRun::~TProgramRun() {
  if (Child > 0) {
    ::kill(Child, SIGKILL);
    ::waitpid(Child, nullptr, 0);
  }
  for (int fd : {ToChild, FromChild})
    if (fd >= 0)
      ::close(fd);
}

bool TProgramRun::Start(const std::string& port) {
  return Child > 0 && WriteAll(ToChild, port + "\n");
}

std::optional<std::string> TProgramRun::Result(int timeoutMs) {
  if (Child <= 0)
    return std::nullopt;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string text;
  for (;;) {
    // Worked out anew each round, so output in pieces cannot stretch the limit: of 1000 ms, a
    // piece after 300 leaves 700.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{FromChild, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0)
      return std::nullopt;  // the destructor kills it
    char buffer[256];
    const ssize_t n = ::read(FromChild, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    // End of file can come only because the constructor closed the parent's copy of the write end.
    if (n <= 0)
      break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  int status = 0;
  ::waitpid(Child, &status, 0);
  // The pid is reaped and may be reused, so the destructor must not signal it; a second call
  // returns nothing.
  Child = -1;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return std::nullopt;
  return text;
}

}  // namespace vorlane::test
