// Time as an input: the engine asks this instead of the system, so that tests move time by hand.
#pragma once

#include <chrono>
#include <functional>

namespace vorlane {

using TTimePoint = std::chrono::steady_clock::time_point;
using TClock = std::function<TTimePoint()>;

inline TTimePoint SteadyNow() {
  return std::chrono::steady_clock::now();
}

}  // namespace vorlane
