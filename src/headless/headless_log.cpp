/*
 * Turns port and image news and the exchanges with the board into lines, which leave through Say.
 * Under a trace each exchange is said as it comes; on a log only refusals are, folded in two ways:
 * a run of the very same line (Last, Repeats), and others of one kind within the window (Runs). A
 * count from Runs first ends the run of repeats, so that each count stands below the line it
 * belongs to. Counts wait here until a later refusal, SayDue or Flush brings them out, so the
 * owner must call SayDue when DueInMs says and Flush at the end.
 */
#include "headless_log.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <optional>

#include "exchange_text.h"
#include "printable.h"

namespace vorlane {

namespace {

// 7930000 as "7,930,000", which a reader takes in at a glance.
std::string Grouped(std::uint64_t count) {
  std::string digits = std::to_string(count);
  // Works from the right, so a comma put in does not shift the places still to come: 7930000 has 7
  // digits, gets one at 4 (7930,000), then at 1. Stopping at 0 keeps 930 from becoming ",930".
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
    digits.insert(static_cast<std::size_t>(at), ",");
  return digits;
}

std::string Now() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(ms));
  return text;
}

}  // namespace

THeadlessLog::THeadlessLog(TLogOutput& out, const TDriveMounts& mounts, bool trace, TClock clock)
    : Out(out), Mounts(mounts), Trace(trace), Clock(std::move(clock)) {}

std::string THeadlessLog::Shown(int drive) const {
  const std::optional<TMountedImage>& held = Mounts.Holding(drive);
  return held ? held->Shown : "(none)";
}

void THeadlessLog::PortLost(const std::string& name, const std::string& reason, bool reopening) {
  const std::string why = reason.empty() ? "" : " (" + reason + ")";
  if (reopening) {
    Say("vorlane-headless: lost the port " + name + why + "; opening it again once a second");
    return;
  }
  Say("vorlane-headless: lost the port " + name + why +
      (Virtual ? "; a virtual port cannot be had back, so the server ends"
               : "; its name may next belong to another program's terminal, so it is not opened "
                 "again and the server ends"));
  // Comes after the line is out, so the log holds the reason before the callback acts. Calling an
  // empty std::function would throw, hence the test.
  if (PortGone)
    PortGone();
}

void THeadlessLog::PortBack(const std::string& name) {
  Say("vorlane-headless: the port " + name + " is back");
}

void THeadlessLog::PortWaiting(const std::string& name, const TPortFailure& failure) {
  // Said when why it does not open changes: a lost adapter back but held by another program
  // needs the operator, one still away does not.
  if (Started && failure.Problem != TPortProblem::NotFound)
    Say("vorlane-headless: the port " + name + " does not open yet (" + failure.Reason +
        "); still trying once a second");
}

void THeadlessLog::ImageGone(int drive) {
  Say("vorlane-headless: drive " + std::to_string(drive) + ": the image " + Shown(drive) +
      " was deleted or replaced while mounted; its track writes are refused (status 3). To serve "
      "the file now at that path, start vorlane-headless again (systemctl restart "
      "vorlane-headless for the service)");
}

void THeadlessLog::FlushFailed(int drive, const std::string& reason) {
  // A drive is listed once, at its first failure, though every failure is said.
  if (std::find(FlushesFailed.begin(), FlushesFailed.end(), drive) == FlushesFailed.end())
    FlushesFailed.push_back(drive);
  Say("vorlane-headless: drive " + std::to_string(drive) + ": the tracks written to " +
      Shown(drive) + " may not be on the disk: " + reason);
}

void THeadlessLog::Exchange(const TExchange& exchange) {
  if (Trace) {
    Timed(DescribeExchange(exchange));
    return;
  }
  // An exchange that is no refusal stops here too, so it does not break a run of repeats.
  if (!WritesToLog() || !IsRefusal(exchange.Outcome))
    return;
  const TTimePoint now = Clock();
  // Runs that are over go first, or this refusal would be added to a count whose time has passed.
  SayCounted(now, false);
  const std::string text = DescribeExchange(exchange);
  // A kind said within the window is only counted, but for a run of the very same line, which
  // is folded as ever.
  const TKind kind{std::string(exchange.Cmd.begin(), exchange.Cmd.end()), exchange.Drive,
                   static_cast<int>(exchange.Outcome)};
  if (const auto run = Runs.find(kind); run != Runs.end()) {
    // Once others of the kind are counted, the same line is counted with them, so no refusal is in
    // both counts. With track 5 said, a second 5 makes Repeats 1, a 6 makes More 1 and a third 5
    // makes More 2.
    if (text == Last && run->second.More == 0)
      ++Repeats;
    else
      ++run->second.More;
    return;
  }
  Runs.emplace(kind, TRun{now, 0});
  Timed(text);
}

void THeadlessLog::SayCounted(TTimePoint now, bool all) {
  const auto window = std::chrono::milliseconds(RefusalWindowMs);
  for (auto run = Runs.begin(); run != Runs.end();) {
    if (!all && now - run->second.Said < window) {
      ++run;
      continue;
    }
    if (const std::uint64_t more = run->second.More; more > 0) {
      // After the run of the same line it may interrupt, and no "the same" may follow it.
      EndRepeats();
      Last.clear();
      const auto& [word, drive, outcome] = run->first;
      Say(Now() + " \u2026 and " + Grouped(more) + " more refusal" + (more == 1 ? "" : "s") +
          " like it in the last " + std::to_string(RefusalWindowMs / 1000) + " s (" + word +
          " drive " + std::to_string(drive) + ")");
    }
    run = Runs.erase(run);
  }
}

int THeadlessLog::DueInMs() const {
  std::optional<TTimePoint> first;
  for (const auto& [kind, run] : Runs)
    if (run.More > 0 && (!first || run.Said < *first))
      first = run.Said;
  if (!first)
    return -1;
  // With the oldest counted kind said at 2 s, 3000 ms are left at 9 s. Past the end the result is
  // held at 0, since a negative one would read as nothing to say.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      *first + std::chrono::milliseconds(RefusalWindowMs) - Clock());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

void THeadlessLog::Timed(const std::string& text) {
  // Last outlives the window, so one line repeated for an hour stays a single run, its count said
  // when the run ends.
  if (!Trace && text == Last) {
    ++Repeats;
    return;
  }
  EndRepeats();
  Last = text;
  Say(Now() + " " + text);
}

void THeadlessLog::Flush() {
  SayCounted(Clock(), true);
  EndRepeats();
}

void THeadlessLog::EndRepeats() {
  if (Repeats > 0) {
    const int repeats = Repeats;
    // Zeroed so that a second call, as Flush may make after SayCounted, says nothing.
    Repeats = 0;
    Say(Now() + " (the same " + std::to_string(repeats) + " more time" + (repeats == 1 ? "" : "s") +
        ")");
  }
}

void THeadlessLog::Say(const std::string& line) {
  if (Live) {
    Live->Say(Printable(line));
    return;
  }
  // The newline is added after the escaping, which would otherwise take it for a control
  // character.
  Out.Write(Printable(line) + "\n");
}

}  // namespace vorlane
