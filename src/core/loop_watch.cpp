#include "loop_watch.h"

#include <algorithm>

namespace vorlane {

void TLoopWatch::Done(const char* name, TTimePoint::duration took) {
  const double ms = std::chrono::duration<double, std::milli>(took).count();
  if (ms <= ThresholdMs)
    return;
  TSlow& slow = Seen[name];
  ++slow.Count;
  slow.LastMs = ms;
  slow.WorstMs = std::max(slow.WorstMs, ms);
  // A disk that is slow for a while makes every tick slow: the log gets one line per name
  // every RepeatMs, with how many it left out.
  const TTimePoint now = Clock();
  TTold& told = Told[name];
  if (told.Ever && now - told.At < std::chrono::milliseconds(RepeatMs)) {
    ++told.Untold;
    return;
  }
  const std::uint64_t more = told.Untold;
  told = {true, now, 0};
  if (Report)
    Report(name, ms, more);
}

}  // namespace vorlane
