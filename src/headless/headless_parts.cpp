/*
 * Ties the output to the process's standard output and a real terminal check.
 */
#include "headless_parts.h"

#include <unistd.h>

namespace vorlane {

THeadlessParts SystemParts() {
  THeadlessParts parts;
  parts.OutputFd = STDOUT_FILENO;
  parts.IsTerminal = [](int fd) { return ::isatty(fd) == 1; };
  return parts;
}

}  // namespace vorlane
