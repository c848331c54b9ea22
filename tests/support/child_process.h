// Runs the programs under test as real processes: output gathered from pipes (or sent to a
// terminal the test holds), every wait bounded, and a child that is still running when the test
// ends killed. Each child has a home of its own, never the user's (see user_folders.h).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace vorlane::test {

class TChild {
 public:
  // Standard input is /dev/null. A descriptor of -1 for standard output or error means a pipe
  // read by this object; any other is handed to the child as it is. The child gets a fresh
  // temporary HOME, and no XDG folder or STATE_DIRECTORY of the user's, unless the test set its
  // own; one that would reach the user's folders fails the test and nothing is started.
  TChild(const std::string& program, const std::vector<std::string>& args, int stdoutFd = -1,
         int stderrFd = -1);
  ~TChild();
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;

  bool Started() const { return Pid > 0; }
  pid_t ProcessId() const { return Pid; }
  // The home made for the child, removed with this object; empty when the test gave its own.
  const std::string& Home() const { return FreshHome; }

  // The next line of standard output without its newline, or nothing when none came in time.
  std::optional<std::string> ReadLine(int timeoutMs);
  void Signal(int signal);
  // The exit status, or 128 + the signal that ended it; nothing (after killing it) when it did
  // not end in time.
  std::optional<int> Wait(int timeoutMs);

  // Everything read from the pipes so far.
  const std::string& Out() const { return OutText; }
  const std::string& Err() const { return ErrText; }

 private:
  // Moves whatever the pipes hold into OutText and ErrText, waiting at most `timeoutMs` for
  // something to come.
  void Pump(int timeoutMs);

  pid_t Pid = -1;
  int OutPipe = -1;
  int ErrPipe = -1;
  std::string OutText, ErrText;
  std::size_t LinesTaken = 0;  // how much of OutText ReadLine has handed out
  std::optional<int> Status;
  std::string FreshHome;
};

struct TRunResult {
  std::optional<int> Exit;  // nothing when it had to be killed
  std::string Out, Err;
};

TRunResult Run(const std::string& program, const std::vector<std::string>& args,
               int timeoutMs = 20000);

inline const std::string HeadlessProgram = VORLANE_HEADLESS_PATH;
inline const std::string BoardProgram = VORLANE_BOARD_PATH;

// vorlane-headless --virtual with the given --drive arguments, started and waited for until it
// has printed its start line.
class THeadlessServer {
 public:
  // `driveArgs` are N=PATH for --drive each; `more` are further options.
  explicit THeadlessServer(const std::vector<std::string>& driveArgs,
                           const std::vector<std::string>& more = {});
  // The pseudo-terminal the board opens; empty when the server did not start.
  const std::string& Port() const { return DevicePath; }
  const std::string& StartLine() const { return Line; }
  TChild& Process() { return Child; }

 private:
  static std::vector<std::string> Arguments(const std::vector<std::string>& driveArgs,
                                            const std::vector<std::string>& more);
  TChild Child;
  std::string Line;
  std::string DevicePath;
};

}  // namespace vorlane::test
