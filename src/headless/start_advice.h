// What vorlane-headless adds to a start-up message so that it says what to do next: how to make
// a missing image, how to serve one without write permission, and warnings for a start that
// serves but will not do what the operator likely wants.
#pragma once

#include <string>

namespace vorlane {

// The size of a blank 77-track image at 4384 bytes a track, the board's usual disk.
inline constexpr long long BlankImageBytes = 77LL * 4384;

// For an image that could not be mounted in `drive`: a hint that starts with "; ", or "" when
// there is nothing better to say than the system's reason. A missing file gets the command
// that makes a blank one; a file without write permission, when not already write-protected,
// gets --write-protect.
std::string MountFailureHint(int drive, const std::string& path, bool writeProtected);

// The warning for an image of 0 bytes: served, but every read of it goes unanswered.
std::string EmptyImageWarning(int drive, const std::string& path);

// The warning for a start with no --drive at all.
std::string NoDrivesWarning();

// `text` as one word of a shell command line, quoted only when it needs to be.
std::string ShellWord(const std::string& text);

}  // namespace vorlane
