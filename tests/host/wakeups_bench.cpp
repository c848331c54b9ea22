// Not a test: how often vorlane-headless and the window wake up, at rest and while they wait for
// a port, counted as the voluntary context switches of all their threads (/proc/PID/task/*/
// status) over a few seconds, and printed per second. Figures, never judged.
//
//   wakeups_bench [SECONDS] [--headless PATH] [--window PATH]    (default 10 s each; the
//   programs of this build unless given, so that another build's can be measured alike)
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "pseudo_terminal.h"
#include "test_support.h"

namespace {

using namespace vorlane;
namespace fs = std::filesystem;

// Voluntary context switches of every thread of `pid` so far, and of its main thread.
struct TSwitches {
  long long All = 0;
  long long Main = 0;
};

long long VoluntarySwitches(const fs::path& status) {
  std::ifstream in(status);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
      return std::atoll(line.c_str() + line.find(':') + 1);
  return 0;
}

// Whether `pid` still runs: not gone, and not a child that ended and waits to be reaped.
bool Running(pid_t pid) {
  std::ifstream in(fs::path("/proc") / std::to_string(pid) / "status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("State:", 0) == 0)
      return line.find("zombie") == std::string::npos && line.find("dead") == std::string::npos;
  return false;
}

std::optional<TSwitches> SwitchesOf(pid_t pid) {
  const fs::path tasks = fs::path("/proc") / std::to_string(pid) / "task";
  std::error_code error;
  if (!Running(pid) || !fs::is_directory(tasks, error))
    return std::nullopt;
  TSwitches switches;
  for (const auto& task : fs::directory_iterator(tasks, error)) {
    const long long n = VoluntarySwitches(task.path() / "status");
    switches.All += n;
    if (task.path().filename() == std::to_string(pid))
      switches.Main = n;
  }
  return switches;
}

// Runs `program`, lets it settle, then counts its wake-ups for `seconds`; prints one line.
void Measure(const char* what, const std::string& program, const std::vector<std::string>& args,
             int seconds) {
  test::TChild child(program, args);
  if (!child.Started()) {
    std::printf("%-58s did not start\n", what);
    return;
  }
  // Its start (the port opened or awaited, the first ticks of a line just served) is not rest.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const std::optional<TSwitches> before = SwitchesOf(child.ProcessId());
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const std::optional<TSwitches> after = SwitchesOf(child.ProcessId());
  if (!before || !after) {
    child.Wait(2000);
    std::printf("%-58s exits at start: %s\n", what,
                child.Err().substr(0, child.Err().find('\n')).c_str());
    return;
  }
  std::printf("%-58s %7.1f /s  (main thread %.1f /s)\n", what,
              static_cast<double>(after->All - before->All) / seconds,
              static_cast<double>(after->Main - before->Main) / seconds);
  child.Signal(SIGTERM);
  child.Wait(5000);
}

// The window's settings, as a previous run left them: the saved port and speed.
void SaveWindowSettings(const fs::path& config, const std::string& port) {
  fs::create_directories(config / "Kestrova");
  std::ofstream(config / "Kestrova" / "Vorlane_Server.conf")
      << "[Vorlane_Server]\nComName=" << port << "\nBaudIndex=1\nFormTop=200\nFormLeft=200\n";
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 10;
  std::string headless = test::HeadlessProgram;
  std::string window = VORLANE_WINDOW_PATH;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--headless" && i + 1 < argc)
      headless = argv[++i];
    else if (arg == "--window" && i + 1 < argc)
      window = argv[++i];
    else
      seconds = std::max(1, std::atoi(argv[i]));
  }
  test::TTempDir dir;
  TPseudoTerminal pty;
  std::string reason;
  if (!pty.Open(reason)) {
    std::fprintf(stderr, "wakeups_bench: cannot make a pseudo-terminal: %s\n", reason.c_str());
    return 1;
  }
  // The port by a stable name, as an adapter's by-id link: the window opens no saved
  // pseudo-terminal number.
  const fs::path port = dir.Path() / "usb-FTDI-port0";
  fs::create_symlink(pty.DevicePath(), port);
  const fs::path missing = dir.Path() / "usb-FTDI-missing";
  const std::string farEnd = "tcp:127.0.0.1:" + std::to_string(test::FreeLoopbackPort());
  const std::string image = dir.File("a.dsk", test::Bytes(4384 * 2, 0)).string();

  std::printf("voluntary context switches per second over %d s\n", seconds);
  Measure("vorlane-headless --virtual, at rest", headless, {"--virtual", "--drive", "0=" + image},
          seconds);
  Measure("vorlane-headless --port (a pseudo-terminal), at rest", headless,
          {"--port", port.string(), "--drive", "0=" + image}, seconds);
  Measure("vorlane-headless waiting for an adapter not plugged in", headless,
          {"--port", missing.string(), "--drive", "0=" + image}, seconds);
  Measure("vorlane-headless waiting for a serial server that is down", headless,
          {"--port", farEnd, "--drive", "0=" + image}, seconds);

  // The window reads its settings from the folder given here, offscreen.
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const fs::path config = dir.Path() / "config";
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  SaveWindowSettings(config, port.string());
  Measure("window, its saved port open, at rest", window, {}, seconds);
  SaveWindowSettings(config, missing.string());
  Measure("window waiting for its saved port (not found)", window, {}, seconds);
  return 0;
}
