// What vorlane-headless tells of its work, one line each, on standard output: news of the port
// and the images always; on a log (output not a terminal) also the images mounted, refused and
// failed exchanges and, at exit, what each drive did; with --trace every exchange. On a terminal
// the lines scroll above the live lines.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "clock.h"
#include "drive_lines.h"
#include "drive_mounts.h"
#include "drive_server.h"
#include "exchange.h"
#include "log_output.h"

namespace vorlane {

class THeadlessLog final : public IServerEvents {
 public:
  // `mounts` says what each drive holds; the port is named as the owner of the line names it.
  // Every line goes out with its control characters escaped, whatever names it holds. `clock`
  // times the runs of refusals.
  THeadlessLog(TLogOutput& out, const TDriveMounts& mounts, bool trace, TClock clock = SteadyNow);

  // On a terminal, lines go above these live lines instead of being written straight out; a log
  // then keeps only news, and a trace goes on.
  void SetLive(TLiveLines* live) { Live = live; }
  // Called once the port is lost and will not be opened again: nothing is left to serve.
  void SetPortGone(std::function<void()> gone) { PortGone = std::move(gone); }
  // The port is a pseudo-terminal of the server's own (--virtual), which no name brings back.
  void SetVirtual(bool isVirtual) { Virtual = isVirtual; }
  // The start line has gone out: from now on each change of why the port does not open is
  // news. Before, the start line says it.
  void SetStarted() { Started = true; }
  // Whether output is a log (a file, a pipe, the journal) rather than a terminal.
  bool WritesToLog() const { return Live == nullptr; }
  // The drives whose written tracks the system failed to store at some time since the start,
  // in the order it happened: the board was told they are written, and they may be lost.
  const std::vector<int>& NotOnDisk() const { return FlushesFailed; }

  void PortLost(const std::string& name, const std::string& reason, bool reopening) override;
  void PortBack(const std::string& name) override;
  void PortWaiting(const std::string& name, const TPortFailure& failure) override;
  // Said by whoever chose the port: the start's error, the reload's line.
  void PortFailed(const std::string&, const TPortFailure&) override {}
  void ImageGone(int drive) override;
  void FlushFailed(int drive, const std::string& reason) override;

  // A refusal goes to a log at once the first time of its kind (the same command, drive and
  // reason) in RefusalWindowMs; the others of that kind meanwhile are counted and said in one
  // line once the time is over ("... and 7,930,000 more refusals like it in the last 10 s"), so
  // that a client varying its requests cannot fill the disk. A trace says every exchange.
  void Exchange(const TExchange& exchange);
  void Say(const std::string& line);
  // Ends a run of repeated lines, saying how often it repeated, and says the refusals counted.
  void Flush();
  // Says the counts of refusals whose ten seconds are over, so that a burst that stops is
  // counted when its time is over, not only when the next refusal comes (hours later, or never).
  void SayDue() { SayCounted(Clock(), false); }
  // In how many milliseconds SayDue has a count to say; -1 when none is counted, so that a
  // server at rest keeps no timer.
  int DueInMs() const;
  static constexpr int RefusalWindowMs = 10000;

 private:
  void Timed(const std::string& text);
  // Ends a run of the same line, saying how often it repeated.
  void EndRepeats();
  // Says the counts of the kinds of refusal whose time is over at `now` (all of them when
  // `all`), each of which is then said at once again.
  void SayCounted(TTimePoint now, bool all);

  TLogOutput& Out;
  const TDriveMounts& Mounts;
  // The drive's image as shown, or "(none)".
  std::string Shown(int drive) const;
  bool Trace;
  TLiveLines* Live = nullptr;
  std::function<void()> PortGone;
  bool Virtual = false;
  bool Started = false;
  // A board that asks for the same missing track again and again makes the same line each time;
  // a log keeps the first and then how many more there were.
  std::string Last;
  int Repeats = 0;
  std::vector<int> FlushesFailed;
  TClock Clock;
  // Per kind of refusal (command word, drive, reason): when it was last said, and how many of
  // that kind have come since without being said.
  using TKind = std::tuple<std::string, int, int>;
  struct TRun {
    TTimePoint Said;
    std::uint64_t More = 0;
  };
  std::map<TKind, TRun> Runs;
};

}  // namespace vorlane
