// Network lines opened by their names (tcp-listen:, tcp:, rfc2217:), for the one way a port is
// opened by name. A line that connects to a far end is not had at once: the connection (and for
// RFC 2217 the far end's answers to the line's set-up) comes later, on the event loop, while
// the server goes on. So the first try starts the connection and says it is not open yet; the
// server tries again about once a second, as it does for a port not yet plugged in, and a later
// try hands the line over once it is ready.
#pragma once

#include <memory>
#include <string>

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
  std::string BeyondLoopbackHow;
};

struct TPendingConnection;

// Opens network lines for one drive server, and owns the one connection under way to a far end,
// which later tries take over once it is made.
class TNetworkLineOpener {
 public:
  explicit TNetworkLineOpener(TNetworkLineOptions options = {});
  ~TNetworkLineOpener();
  TNetworkLineOpener(const TNetworkLineOpener&) = delete;
  TNetworkLineOpener& operator=(const TNetworkLineOpener&) = delete;

  // The line `name` (a network line's name, see network_line_name.h) at `bitsPerSecond`, or
  // null with `failure` saying why it is not open (yet).
  std::unique_ptr<ISerialLink> Open(const std::string& name, int bitsPerSecond,
                                    TPortFailure& failure);

  // Forgets a connection under way for any other name than `name` (the operator chose another
  // port): it would keep a serial server's port for nobody.
  void DropConnectionsBut(const std::string& name);

 private:
  const TNetworkLineOptions Options;
  std::unique_ptr<TPendingConnection> Pending;
};

}  // namespace vorlane
