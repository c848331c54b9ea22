// What vorlane-headless is made of beyond its options, as the window takes TServerParts: main()
// hands in the system's own, a test its own (a manual clock, scripted lines, a file for the
// output), and the same server runs on either.
#pragma once

#include <functional>

#include "clock.h"
#include "device_sync.h"
#include "headless_options.h"
#include "line_owner.h"

namespace vorlane {

struct THeadlessParts {
  // The server's clock: the block limit, the retries and the flushes go by it, and so do the
  // loop watch, the answer times and a recording.
  TClock Clock = SteadyNow;
  // Where the lines of --port (and of a reload's port) come from; none: the system's serial
  // ports and network lines, as the options allow them.
  TPortOpener Lines;
  // Where everything the server says goes; not owned.
  int OutputFd = 1;
  // Whether that is a terminal, which gets the live lines instead of a log.
  std::function<bool(int fd)> IsTerminal;
  // What puts written tracks, and the state file, on the device.
  TDeviceSync Sync = SystemSync;
};

// The system's: the steady clock, its serial ports and network lines, standard output and
// whether it is a terminal, the system's own sync.
THeadlessParts SystemParts();

}  // namespace vorlane
