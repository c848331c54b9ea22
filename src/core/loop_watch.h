// The loop watch: any piece of work that holds the server's one thread longer than a threshold
// (the line's news, the tick, an HTTP read, a state-file save with its fsyncs, a reload) is told
// of once, with its name and how long it took, and counted; so a slow SD card or a slow disk
// shows up as a figure, not as a board that timed out. Work is timed only where it is wrapped in
// a scope, and costs two reads of the clock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "clock.h"

namespace vorlane {

inline constexpr int DefaultLoopThresholdMs = 50;

class TLoopWatch {
 public:
  explicit TLoopWatch(TClock clock = SteadyNow, int thresholdMs = DefaultLoopThresholdMs)
      : Clock(std::move(clock)), ThresholdMs(thresholdMs) {}

  // Told of each piece of work that took longer than the threshold; `more` is how many of that
  // name were not told of since the last that was, as the same work slow again and again is
  // told once per RepeatMs.
  using TReport = std::function<void(const std::string& name, double ms, std::uint64_t more)>;
  void SetReport(TReport report) { Report = std::move(report); }

  // Times the work from here to the scope's end.
  class TScope {
   public:
    TScope(TLoopWatch* watch, const char* name)
        : Watch(watch), Name(name), Began(watch ? watch->Clock() : TTimePoint{}) {}
    ~TScope() {
      if (Watch)
        Watch->Done(Name, Watch->Clock() - Began);
    }
    TScope(const TScope&) = delete;
    TScope& operator=(const TScope&) = delete;

   private:
    TLoopWatch* Watch;
    const char* Name;
    TTimePoint Began;
  };

  struct TSlow {
    std::uint64_t Count = 0;
    double WorstMs = 0;
    double LastMs = 0;
  };
  // Slow work by name, since the start.
  const std::map<std::string, TSlow>& Slow() const { return Seen; }
  int Threshold() const { return ThresholdMs; }

  static constexpr int RepeatMs = 10000;

 private:
  void Done(const char* name, TTimePoint::duration took);

  TClock Clock;
  int ThresholdMs;
  TReport Report;
  std::map<std::string, TSlow> Seen;
  struct TTold {
    bool Ever = false;
    TTimePoint At{};
    std::uint64_t Untold = 0;
  };
  std::map<std::string, TTold> Told;
};

// A scope on `watch`, which may be none (nothing is then timed).
inline TLoopWatch::TScope Watched(TLoopWatch* watch, const char* name) {
  return TLoopWatch::TScope(watch, name);
}

}  // namespace vorlane
