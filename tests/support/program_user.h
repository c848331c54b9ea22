// Board programs as a user whom a port's mode can refuse. Root passes any mode, so where the tests
// run as root the programs run as nobody, in a child process; otherwise as this user. The port's
// device is given to that user first, as a server of this user's would have it.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

namespace vorlane::test {

// The user board programs run as in these tests.
uid_t ProgramUser();

// Makes the device at `path` the program user's (when that is another user). False with errno
// when it cannot.
bool GiveToProgramUser(const std::string& path);

// Opens `path` for reading and writing as the program user, as an emulator does (no draining,
// one try). The descriptor is this process's to use and close; -1 with errno when the open was
// refused.
int OpenAsProgramUser(const std::string& path);

// A board program's run as the program user: forked when made, before the test starts threads
// of its own, it waits for the port and then runs `program` on it in the child; what the program
// returns is handed back to the test.
class TProgramRun {
 public:
  explicit TProgramRun(std::function<std::string(const std::string& port)> program);
  ~TProgramRun();
  TProgramRun(const TProgramRun&) = delete;
  TProgramRun& operator=(const TProgramRun&) = delete;

  // Lets the program run on `port`.
  bool Start(const std::string& port);
  // What the program returned; nothing when it did not end within `timeoutMs` (it is then
  // killed) or failed to run.
  std::optional<std::string> Result(int timeoutMs);

 private:
  pid_t Child = -1;
  int ToChild = -1;
  int FromChild = -1;
};

}  // namespace vorlane::test
