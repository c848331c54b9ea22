// Golden sessions: recorded sessions (the *.session files beside this) played in-process against
// the server on a manual clock, each answer expected exactly as recorded. The board's side and
// the session's facts are the script; what the server answered is the expectation, recorded
// again by one command after an intended change (see README.md here).
//
// The replay holds the line and the clock: it delivers each step's bytes at its time, ticks the
// server every 10 ms in between (at 5 ms past, so no tick ties with a step authored in whole
// milliseconds), fails the line and has it back where the session says, and changes what the
// drives hold as the page would.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "clock.h"
#include "drive_server.h"
#include "line_owner.h"
#include "session_file.h"

namespace vorlane::test {

// What the replay hands the server it plays against.
struct TReplayParts {
  TClock Clock;
  // Opens the replay's line by any name; none while the session has it lost.
  TPortOpener Opener;
};

class IReplayServer {
 public:
  virtual ~IReplayServer() = default;
  // The drive is to hold the image at `path` (none: empty), as the page changes it: once a
  // track write under way has had its answer.
  virtual void Hold(int drive, const std::string& path, bool readOnly) = 0;
  // The port opened at the start, by `name` at `speed`; tried again as a lost one is.
  virtual void Open(const std::string& name, int speed) = 0;
  // The host's tick.
  virtual void Tick() = 0;
  // The end of the session: whatever closing the server does.
  virtual void Finish() = 0;
};

using TReplayServerMaker = std::function<std::unique_ptr<IReplayServer>(const TReplayParts&)>;

// Images a session names as "pattern-SEED-SIZE.dsk" are made, in `folder`, of test::Pattern(SIZE,
// SEED); the replay makes each the first time a drive is given it.
std::filesystem::path SessionImage(const std::filesystem::path& folder, const std::string& name);

struct TGoldenResult {
  bool Matched = true;
  // The first difference, for a person (see TReplayCheck::Check); empty when all matched.
  std::string Difference;
  // The session again with what the server answered now, for recording it again.
  std::string Recorded;
  int Steps = 0;
};

// Plays `recording` against the server `make` builds, with its images in `folder`.
TGoldenResult PlayGolden(const TRecording& recording, const TReplayServerMaker& make,
                         const std::filesystem::path& folder);

}  // namespace vorlane::test
