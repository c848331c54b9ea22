/*
 * Ignores SIGXFSZ for the whole process, so such a write fails with EFBIG.
 */
#include "file_size_signal.h"

#include <signal.h>

namespace vorlane {

void IgnoreFileSizeSignal() {
  ::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace vorlane
