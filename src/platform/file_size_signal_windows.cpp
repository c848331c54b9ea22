#include "file_size_signal.h"

namespace vorlane {

// Windows reports a write past a size limit as a failed write; there is no signal to ignore.
void IgnoreFileSizeSignal() {}

}  // namespace vorlane
