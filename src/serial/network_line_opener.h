// Network lines made by their names (tcp-listen:, tcp:, rfc2217:), for the one way a port is
// opened by name. A listening line is had at once. A line that connects to a far end is made at
// once too, Connecting: the connection (and for RFC 2217 the far end's answers to the line's
// set-up) comes later, on the event loop, while the server goes on, and the line tells its owner
// when it is Open or Lost. Nothing is kept here between two lines.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "clock.h"
#include "link.h"
#include "port_failure.h"

namespace vorlane {

struct TNetworkLineOptions {
  // A listening line on an address other than a loopback one reaches beyond this machine, and
  // the board's protocol has no password: only when the operator says so.
  bool ListenOnAnyAddress = false;
  // How long a connection and the far end's answers to the line's set-up may take.
  int SetupLimitMs = 5000;
  // How the operator of this program lets a line listen beyond loopback ("allow other addresses
  // with --line-bind-any"), said where such a line is refused; empty where the program has no
  // way (the window), so the refusal names only what can be done there.
  std::string BeyondLoopbackHow = {};
  // A listening line on a loopback address serves the programs of every user of this machine,
  // not only those of this program's user; and how the operator says so, for the refusal of
  // another user's program (empty where the program has no way).
  bool AnyLocalUser = false;
  std::string AnyLocalUserHow = {};
  // How long a listening line's client may send nothing before a newcomer takes its place.
  int IdleLimitMs = 10000;
  // Told of what a listening line turns away, one line each, rate-limited (see TListenOptions).
  std::function<void(const std::string& line)> Notice = {};
  TClock Clock = SteadyNow;
};

// The line `name` at `bitsPerSecond`, made now: a listening line listening, a connecting one
// Connecting; null, with why, for a bad name (TPortProblem::Unusable, as an address this program
// may not listen on) or a port that cannot be listened on.
std::unique_ptr<ISerialLink> MakeNetworkLine(const std::string& name, int bitsPerSecond,
                                             const TNetworkLineOptions& options,
                                             TPortFailure& failure);

}  // namespace vorlane
