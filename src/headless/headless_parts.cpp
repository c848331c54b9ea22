#include "headless_parts.h"

#include <unistd.h>

#include "serial_port_opener.h"

namespace vorlane {

THeadlessParts SystemParts(const THeadlessOptions& options) {
  THeadlessParts parts;
  parts.Lines = LineOpener({.ListenOnAnyAddress = options.LineBindAny,
                            .BeyondLoopbackHow = "allow other addresses with --line-bind-any"});
  parts.OutputFd = STDOUT_FILENO;
  parts.IsTerminal = [](int fd) { return ::isatty(fd) == 1; };
  return parts;
}

}  // namespace vorlane
