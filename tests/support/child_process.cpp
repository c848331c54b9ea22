/*
 * Starts a program with posix_spawn, collects its output and reaps it, with a headless server
 * started on top of that. Everything runs on the caller's thread: no reader runs in the
 * background, so OutText and ErrText grow only while ReadLine or Wait calls Pump. Status and Pid
 * together record the child's state: a positive Pid with no Status is a child not yet reaped, and
 * signals go out in that state alone. THeadlessServer blocks in its constructor on the first line
 * of output and cuts the device path out of it.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "user_folders.h"

namespace vorlane::test {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at zero because poll takes a negative timeout as "wait for ever". Part of a millisecond
// is cut off, so 0.9 ms left already counts as none.
int MsLeft(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

TChild::TChild(const std::string& program, const std::vector<std::string>& args, int stdoutFd,
               int stderrFd) {
  // A home of the child's own unless the test gave it one: nothing it keeps for its user is
  // read from the real user's folders, or left there.
  const TEnvironment current = ProcessEnvironment();
  // A HOME equal to the one the run began with counts as not chosen by the test, even if the test
  // set it to that same value.
  if (LeftAsInherited("HOME", InheritedEnvironment(), current)) {
    std::string pattern = (std::filesystem::temp_directory_path() / "vorlane-home-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      ADD_FAILURE() << "cannot make a home for " << program;
      return;
    }
    FreshHome = pattern;
  }
  const TEnvironment environment = ChildEnvironment(InheritedEnvironment(), current, FreshHome);
  // Checked on the finished environment and before the spawn, so a refused child leaves Pid at -1
  // and Started() false.
  if (const std::optional<std::string> problem = UserFolderProblem(
          environment, InheritedEnvironment(), std::filesystem::temp_directory_path())) {
    ADD_FAILURE() << program << " not started: " << *problem;
    return;
  }
  std::vector<std::string> entries;
  for (const auto& [name, value] : environment)
    entries.push_back(name + "=" + value);
  std::vector<char*> envp;
  // Pointers are taken in a second pass, once entries has stopped growing: a reallocation in
  // between would leave them dangling. The spawn wants the list ended by a null pointer.
  for (std::string& entry : entries)
    envp.push_back(entry.data());
  envp.push_back(nullptr);

  int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
  if ((stdoutFd < 0 && ::pipe(outPipe) != 0) || (stderrFd < 0 && ::pipe(errPipe) != 0))
    return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, stdoutFd >= 0 ? stdoutFd : outPipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, stderrFd >= 0 ? stderrFd : errPipe[1], STDERR_FILENO);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& arg : args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // The spawn reports failure by its return value and may leave Pid undefined, so it is set back
  // to -1, which every other method reads as "no child".
  if (::posix_spawn(&Pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
    Pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  // The child has its own copies by now. While this process kept a write end open, reading the
  // pipe would not come to an end of file. Descriptors the caller passed in are not in this list
  // and stay the caller's to close.
  for (int end : {outPipe[1], errPipe[1]})
    if (end >= 0)
      ::close(end);
  OutPipe = outPipe[0];
  ErrPipe = errPipe[0];
  // Pump reads until nothing is left, which on a blocking pipe would hang as soon as it was empty.
  for (int end : {OutPipe, ErrPipe})
    if (end >= 0)
      ::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK);
}

TChild::~TChild() {
  // Once Status is set the child has been reaped and its number may belong to another process, so
  // it must not be signalled.
  if (Pid > 0 && !Status) {
    ::kill(Pid, SIGKILL);
    ::waitpid(Pid, nullptr, 0);
  }
  for (int end : {OutPipe, ErrPipe})
    if (end >= 0)
      ::close(end);
  // Comes after the child has been killed and reaped, so that it is not still writing there while
  // the folder is removed.
  if (!FreshHome.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(FreshHome, ignored);
  }
}

void TChild::Pump(int timeoutMs) {
  // poll skips negative descriptors, so a stream without a pipe needs no case of its own; with
  // neither pipe this is simply a sleep of timeoutMs.
  pollfd p[2] = {{OutPipe, POLLIN, 0}, {ErrPipe, POLLIN, 0}};
  if (::poll(p, 2, timeoutMs) <= 0)
    return;
  std::string* into[2] = {&OutText, &ErrText};
  for (int i = 0; i < 2; ++i) {
    // Any event counts, not just POLLIN: a hang-up is reported when the child closes its end, and
    // what it wrote before that is still to be read.
    if (p[i].fd < 0 || p[i].revents == 0)
      continue;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(p[i].fd, buffer, sizeof buffer)) > 0)
      into[i]->append(buffer, static_cast<std::size_t>(n));
  }
}

std::optional<std::string> TChild::ReadLine(int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // LinesTaken is an offset into OutText, which keeps everything for Out(). With "ab\ncd\n" the
    // first call finds the newline at 2, returns "ab" and moves to 3; the next returns "cd" and
    // moves to 6. Text without a newline yet stays for a later call.
    const std::size_t end = OutText.find('\n', LinesTaken);
    if (end != std::string::npos) {
      std::string line = OutText.substr(LinesTaken, end - LinesTaken);
      LinesTaken = end + 1;
      return line;
    }
    const int left = MsLeft(deadline);
    // Nothing more can come from a child that was never started, or was killed.
    if (left == 0 || Status || Pid <= 0)
      return std::nullopt;
    // Short slices, so that a child that has ended is noticed even with no pipe to watch.
    Pump(std::min(left, 20));
    int status = 0;
    if (Pid > 0 && OutPipe < 0 && ::waitpid(Pid, &status, WNOHANG) == Pid)
      Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
}

void TChild::Signal(int signal) {
  if (Pid > 0 && !Status)
    ::kill(Pid, signal);
}

std::optional<int> TChild::Wait(int timeoutMs) {
  if (Pid <= 0)
    return std::nullopt;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // The child is looked at before the deadline, so a timeout of 0 still collects one that has
  // ended. A later call finds Status set and returns the same result at once.
  while (!Status) {
    int status = 0;
    const pid_t done = ::waitpid(Pid, &status, WNOHANG);
    if (done == Pid) {
      // The shell's convention: an exit with 3 gives 3, an end by SIGKILL (9) gives 137.
      Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (MsLeft(deadline) == 0) {
      ::kill(Pid, SIGKILL);
      ::waitpid(Pid, nullptr, 0);
      // Already reaped, so the destructor and Signal must leave this number alone.
      Pid = -1;
      return std::nullopt;
    }
    // Also the pause between two looks. Emptying the pipes here keeps a child that writes much
    // from blocking on a full one and so not ending.
    Pump(10);
  }
  // What the child wrote just before it ended.
  Pump(0);
  return Status;
}

TRunResult Run(const std::string& program, const std::vector<std::string>& args, int timeoutMs) {
  TChild child(program, args);
  TRunResult result;
  // Must come before the texts are copied, since waiting is what reads them.
  result.Exit = child.Wait(timeoutMs);
  result.Out = child.Out();
  result.Err = child.Err();
  return result;
}

std::vector<std::string> THeadlessServer::Arguments(const std::vector<std::string>& driveArgs,
                                                    const std::vector<std::string>& more) {
  std::vector<std::string> args{"--virtual"};
  args.insert(args.end(), more.begin(), more.end());
  for (const std::string& drive : driveArgs) {
    args.push_back("--drive");
    args.push_back(drive);
  }
  return args;
}

THeadlessServer::THeadlessServer(const std::vector<std::string>& driveArgs,
                                 const std::vector<std::string>& more)
    : Child(HeadlessProgram, Arguments(driveArgs, more)) {
  const std::optional<std::string> line = Child.ReadLine(10000);
  if (!line)
    return;
  Line = *line;
  const std::string lead = "serving ";
  const std::size_t at = Line.find(lead);
  if (at == std::string::npos)
    return;
  const std::size_t start = at + lead.size();
  // With no space after the path, find gives npos and substr stops at the end of the line, so the
  // path may also be the last word.
  DevicePath = Line.substr(start, Line.find(' ', start) - start);
}

}  // namespace vorlane::test
