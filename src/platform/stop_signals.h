// SIGINT, SIGTERM and SIGHUP as a descriptor that becomes readable, so that the event loop ends the
// server between two poll cycles instead of a signal handler cutting one short, and the images,
// the port and the settings are closed as when the operator quits.
#pragma once

#include <vector>

namespace vorlane {

// Installs the handlers and returns the read end of their pipe, or -1 (errno set) on failure.
// Call once.
int InstallStopSignals();

// Takes the pending notes off the pipe; returns each signal caught once, in the order first
// caught. A program that reloads on SIGHUP still ends on a SIGTERM that came with it.
std::vector<int> TakeSignals(int fd);

}  // namespace vorlane
