// Recording a session: a layer over the line that hands every byte read from the board and every
// byte written to it, with its time, to a recording (session_file.h), beside the session's facts
// that its front end tells: the line opened, what each drive holds. The line under it is served
// exactly as it would be without it; the recording's file is written by a thread of its own
// (TRecordWriter), so a slow disk costs lines of the recording, never an answer to the board.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "clock.h"
#include "drive_mounts.h"
#include "line_owner.h"
#include "link.h"
#include "record_writer.h"
#include "session_file.h"

namespace vorlane {

class TDriveTable;

class TSessionRecorder {
 public:
  explicit TSessionRecorder(TClock clock = SteadyNow, std::size_t capacity = 4 * 1024 * 1024);

  // Creates `path` and writes the recording's first lines; false, with why, when it cannot.
  bool Start(const std::string& path, const std::string& version, std::string& reason);
  // Writes what is held and closes the file.
  void Finish();
  bool Recording() const { return Started; }

  // The line `link` goes under a layer that records it; the server serves what comes back. The
  // fact of its opening is written at once: `kind` as the front end names it ("serial",
  // "virtual", "tcp", ...).
  std::unique_ptr<ISerialLink> Wrap(std::unique_ptr<ISerialLink> link, const std::string& kind,
                                    const std::string& name, int speed);
  // An opener whose every line is wrapped so; `kindOf` names a line's kind from its name.
  TPortOpener Opener(TPortOpener inner, std::function<std::string(const std::string&)> kindOf);
  // What drive `drive` holds now (the table's image, hashed), under the name shown for it.
  void Drive(const TDriveTable& table, int drive, const std::string& name);
  // What each drive of `mounts` holds now, and each change from now on. The recorder must
  // outlive `mounts`.
  void Follow(TDriveMounts& mounts, const TDriveTable& table);

  // What the layer records.
  void Bytes(TRecordKind direction, const std::uint8_t* bytes, std::size_t count);
  void Fact(const std::string& text);

  std::uint64_t Dropped() const { return Writer.Dropped(); }
  std::string Failure() const { return Writer.Failure(); }
  const std::string& Path() const { return File; }
  // For tests: waits until every line so far is in the file.
  void Drain() { Writer.Drain(); }

 private:
  double NowMs() const;

  TClock Clock;
  TTimePoint Begin{};
  TRecordWriter Writer;
  std::string File;
  bool Started = false;
};

}  // namespace vorlane
