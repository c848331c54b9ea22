// A write that meets a file-size limit must come back short, so that the board hears of it as a
// short write, instead of the signal ending the server with an image half-written.
#pragma once

namespace vorlane {

// Programs and tests call this once at start. Does nothing where there is no such signal.
void IgnoreFileSizeSignal();

}  // namespace vorlane
