/*
 * Plays a recorded session against a server on an in-memory line and a clock moved by hand.
 * PlayGolden walks the steps in order, ticking the server up to each one, then applies the step's
 * facts and puts the board's bytes on the line. What the server writes goes to one list shared by
 * all the lines, and is cut into steps as the next step begins. Each step's share is compared with
 * the recording until the first difference, while the text for recording again is built to the
 * end.
 */
#include "golden_replay.h"

#include <cmath>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "core_support.h"
#include "image_hash.h"
#include "session_replay.h"

namespace vorlane::test {

namespace {

namespace fs = std::filesystem;

// The replay's clock, to the microsecond.
class TReplayClock {
 public:
  TClock Clock() {
    // The function handed out reads this object, so the clock has to stay in place for as long as
    // the server may ask the time.
    return [this] { return Now; };
  }
  double Ms() const {
    return std::chrono::duration<double, std::milli>(Now.time_since_epoch()).count();
  }
  void Set(double ms) {
    // Rounded, not cut off: 12.3456 ms becomes 12346 microseconds.
    Now = TTimePoint(std::chrono::microseconds(static_cast<long long>(std::llround(ms * 1000))));
  }

 private:
  TTimePoint Now{};
};

// One line the server is given; the replay keeps it (the server holds a TLine end of it), so
// what went over it outlives the server's hold on it.
struct TLine {
  Bytes Incoming;
  bool Failed = false;
  std::string Reason;
  unsigned long Closings = 0;
  std::function<void()> Arrival;
};

struct TWrite {
  double AtMs;
  Bytes Data;
};

class TLineEnd final : public ISerialLink {
 public:
  TLineEnd(TLine& line, std::vector<TWrite>& writes, TReplayClock& clock)
      : Line(line), Writes(writes), Clock(clock) {}
  std::size_t ReadAvailable(std::uint8_t* buffer, std::size_t count) override {
    if (Line.Failed || Closed)
      return 0;
    const std::size_t n = std::min(count, Line.Incoming.size());
    std::copy_n(Line.Incoming.begin(), n, buffer);
    Line.Incoming.erase(Line.Incoming.begin(), Line.Incoming.begin() + static_cast<long>(n));
    return n;
  }
  // Stamped with the replay's time; what is written to a failed or closed line is dropped, so it
  // never counts as an answer.
  void WriteWaiting(const std::uint8_t* buffer, std::size_t count) override {
    if (!Line.Failed && !Closed)
      Writes.push_back({Clock.Ms(), Bytes(buffer, buffer + count)});
  }
  bool Lost() const override { return Line.Failed; }
  std::string LostReason() const override { return Line.Reason; }
  unsigned long FarEndClosings() const override { return Line.Closings; }
  void Close() override {
    Closed = true;
    // The handler goes with the end, since the line lives on and the replay would otherwise call
    // into a server that has let go of it.
    Line.Arrival = nullptr;
  }
  void SetArrivalHandler(std::function<void()> handler) override {
    if (!Closed)
      Line.Arrival = std::move(handler);
  }

 private:
  TLine& Line;
  std::vector<TWrite>& Writes;
  TReplayClock& Clock;
  bool Closed = false;
};

// The hash comes in apart from the fact, so that a drive's line carries the image as it is now.
std::string FactText(const TRecordEvent& fact, const std::string& hash) {
  switch (fact.Kind) {
    case TRecordKind::Open:
      return OpenFact(fact.LineKind, fact.Speed, fact.Name);
    case TRecordKind::Lost:
      return "lost " + OneLine(fact.Name);
    case TRecordKind::Closed:
      return "closed";
    case TRecordKind::Drive:
      return DriveFact(fact.Drive, fact.Size, hash, fact.Name, fact.ReadOnly);
    case TRecordKind::Dropped:
      return "dropped " + std::to_string(fact.Count);
    default:
      return {};
  }
}

void Notes(std::string& out, const std::vector<std::string>& notes) {
  for (const std::string& note : notes)
    out += NoteLine(note);
}

}  // namespace

fs::path SessionImage(const fs::path& folder, const std::string& name) {
  const fs::path path = folder / name;
  // An image already there is used as it stands, so a drive given it again finds what has been
  // written to it since.
  if (fs::exists(path))
    return path;
  static const std::regex pattern("pattern-([0-9]+)-([0-9]+)\\.dsk");
  std::smatch found;
  if (!std::regex_match(name, found, pattern)) {
    ADD_FAILURE() << "a golden session names its images pattern-SEED-SIZE.dsk, not " << name;
    return path;
  }
  // pattern-7-4928.dsk gives seed 7 and size 4928; the seed is kept to 8 bits.
  const auto seed = static_cast<std::uint8_t>(std::stoi(found[1]));
  const auto size = static_cast<std::size_t>(std::stoull(found[2]));
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(Pattern(size, seed).data()),
             static_cast<std::streamsize>(size));
  return path;
}

TGoldenResult PlayGolden(const TRecording& recording, const TReplayServerMaker& make,
                         const fs::path& folder) {
  TGoldenResult result;
  TReplayClock clock;
  // Held by pointer, so a line keeps its address as the vector grows; the server's ends refer to
  // it.
  std::vector<std::unique_ptr<TLine>> lines;
  std::vector<TWrite> writes;
  bool available = false;
  TReplayParts parts;
  parts.Clock = clock.Clock();
  parts.Opener = [&](const std::string&, int,
                     TPortFailure& failure) -> std::unique_ptr<ISerialLink> {
    if (!available) {
      failure = {TPortProblem::NotFound, "the session has no line now"};
      return nullptr;
    }
    lines.push_back(std::make_unique<TLine>());
    return std::make_unique<TLineEnd>(*lines.back(), writes, clock);
  };
  // Made after the lines, writes and clock, so that it is destroyed before them.
  std::unique_ptr<IReplayServer> server = make(parts);
  TReplayCheck check(recording, {});
  const std::vector<TReplayStep>& steps = check.Steps();
  result.Steps = static_cast<int>(steps.size());
  result.Recorded = "vorlane-recording " + std::to_string(RecordingFormat) + "\nversion " +
                    recording.Version + "\n";

  bool opened = false;
  double nextTick = 5;
  auto advanceTo = [&](double ms) {
    // With ticks 10 ms apart, going from 0 to 27 ticks at 5, 15 and 25 and then leaves the clock
    // at 27; a time already passed changes nothing.
    while (nextTick <= ms) {
      clock.Set(nextTick);
      server->Tick();
      nextTick += PollIntervalMs;
    }
    if (ms > clock.Ms())
      clock.Set(ms);
  };
  auto current = [&]() -> TLine* { return lines.empty() ? nullptr : lines.back().get(); };
  std::size_t mark = 0;
  // Takes the writes since the last call as the answer of step `index`. After a mismatch no more
  // steps are checked, so the first difference is the one reported, but the writes are still
  // recorded.
  auto finishStep = [&](std::size_t index) {
    Bytes got;
    for (std::size_t w = mark; w < writes.size(); ++w) {
      got.insert(got.end(), writes[w].Data.begin(), writes[w].Data.end());
      result.Recorded += BytesLine(writes[w].AtMs, TRecordKind::ToBoard, writes[w].Data);
    }
    mark = writes.size();
    std::string difference;
    if (result.Matched && !check.Check(index, got, difference)) {
      result.Matched = false;
      result.Difference = difference;
    }
  };

  for (std::size_t i = 0; i < steps.size(); ++i) {
    const TReplayStep& step = steps[i];
    const double begins = step.Facts.empty() ? step.AtMs : step.Facts.front().AtMs;
    // Ticks up to this moment can still answer the step before, so that one is closed only after
    // them and before this step's facts act.
    advanceTo(begins);
    if (i > 0)
      finishStep(i - 1);
    for (const TRecordEvent& fact : step.Facts) {
      advanceTo(fact.AtMs);
      std::string hash = fact.Hash;
      switch (fact.Kind) {
        case TRecordKind::Drive: {
          std::string path;
          if (!fact.Hash.empty()) {
            path = SessionImage(folder, fact.Name).string();
            std::int64_t size = 0;
            std::string reason;
            hash = FileHash(path, size, reason);
            // The session's own hash is the image the answers were recorded from.
            if (hash != fact.Hash && result.Matched) {
              result.Matched = false;
              result.Difference = "line " + std::to_string(fact.Line) + ": " + fact.Name + " is " +
                                  hash + " here, but the session was recorded with " + fact.Hash +
                                  "; record the sessions again if that was meant";
            }
          }
          check.ServerHolds(fact.Drive, hash);
          server->Hold(fact.Drive, path, fact.ReadOnly);
          break;
        }
        case TRecordKind::Open:
          available = true;
          // Only the first opening is asked for; after a loss the server has to come back for the
          // line by its own retry, through the opener.
          if (!opened) {
            opened = true;
            server->Open(fact.Name, fact.Speed);
          }
          break;
        case TRecordKind::Lost:
          available = false;
          if (TLine* line = current(); line && !line->Failed) {
            // Marked failed before the handler runs, so the server finds the line lost when it
            // looks.
            line->Failed = true;
            line->Reason = fact.Name;
            if (line->Arrival)
              line->Arrival();
          }
          break;
        case TRecordKind::Closed:
          if (TLine* line = current())
            ++line->Closings;
          break;
        default:
          break;
      }
      Notes(result.Recorded, fact.Notes);
      result.Recorded += FactLine(fact.AtMs, FactText(fact, hash));
    }
    advanceTo(step.AtMs);
    if (!step.Board.empty()) {
      Notes(result.Recorded, step.Notes);
      result.Recorded += BytesLine(step.AtMs, TRecordKind::FromBoard, step.Board);
      // Bytes sent while there is no working line are recorded but reach nobody.
      if (TLine* line = current(); line && !line->Failed) {
        line->Incoming.insert(line->Incoming.end(), step.Board.begin(), step.Board.end());
        if (line->Arrival)
          line->Arrival();
      }
    }
  }
  if (!steps.empty()) {
    // Time enough after the last step for a block's limit and a line's return to pass.
    advanceTo(std::max(steps.back().AtMs, steps.back().LastAnswerMs) + BlockLimitMs + 1000);
    finishStep(steps.size() - 1);
  }
  // After the last step is closed: what the server writes as it finishes is neither compared nor
  // recorded.
  server->Finish();
  return result;
}

}  // namespace vorlane::test
