// How fast the server answers, measured by the server itself: for each kind of answer, the time
// from the last byte of its request being read to the answer having been written, kept as a
// small histogram since the start and over the last minute. What the board sees beyond these
// figures is the line's: the bytes' time on the wire, the adapter and its driver.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "clock.h"

namespace vorlane {

enum class TAnswerKind { Stat, Read, Write, WriteStatus };
inline constexpr int AnswerKindCount = 4;
// "STAT", "READ", "WRIT" (the reply to the announcement), "WSTA" (from the block's last byte).
const char* AnswerWord(TAnswerKind kind);

// Durations in buckets an eighth of an octave wide (9% apart) from 1 microsecond to over two
// minutes: a figure read from it is within 5% of the true one.
class TLatencyHistogram {
 public:
  static constexpr int BucketsPerOctave = 8;
  static constexpr int BucketCount = 27 * BucketsPerOctave;

  void Add(std::chrono::nanoseconds took);
  void Add(const TLatencyHistogram& other);
  // Counts put in a bucket as they were read back (from the web side's /api/answers); the worst
  // and the best are then known only as far as the bucket tells.
  void AddToBucket(int index, std::uint64_t count);
  // What this holds beyond `earlier`, a histogram of the same times taken before: the times of
  // what happened in between, bucket by bucket.
  TLatencyHistogram Since(const TLatencyHistogram& earlier) const;
  void Clear();

  std::uint64_t Count() const { return Total; }
  // Nearest-rank percentile (0 < p <= 100), as the middle of its bucket, never below the best
  // nor above the worst; 0 when empty.
  double PercentileMs(double p) const;
  double WorstMs() const { return Worst.count() / 1e6; }
  std::uint64_t Bucket(int index) const { return Counts[static_cast<std::size_t>(index)]; }
  // The bucket's upper bound.
  static double BucketTopMs(int index);

 private:
  std::array<std::uint64_t, BucketCount> Counts{};
  std::uint64_t Total = 0;
  std::chrono::nanoseconds Worst{0};
  std::chrono::nanoseconds Best = std::chrono::nanoseconds::max();
};

struct TAnswerFigures {
  std::uint64_t Count = 0;
  double MedianMs = 0, P99Ms = 0, WorstMs = 0;
};

class TAnswerTimes {
 public:
  explicit TAnswerTimes(TClock clock = SteadyNow) : Clock(std::move(clock)) {}

  void Note(TAnswerKind kind, std::chrono::nanoseconds took);

  const TLatencyHistogram& SinceStart(TAnswerKind kind) const {
    return Start[static_cast<std::size_t>(kind)];
  }
  // The last 55 to 60 seconds: the minute is kept in twelve slices of five seconds.
  TLatencyHistogram LastMinute(TAnswerKind kind) const;

  static TAnswerFigures Figures(const TLatencyHistogram& histogram);

 private:
  static constexpr int Slices = 12;
  static constexpr std::chrono::seconds SliceLength{5};
  std::int64_t SliceNow() const;

  TClock Clock;
  std::array<TLatencyHistogram, AnswerKindCount> Start;
  struct TSlice {
    std::int64_t Number = -1;
    std::array<TLatencyHistogram, AnswerKindCount> Kinds;
  };
  std::array<TSlice, Slices> Minute;
};

// A line per kind answered at all, for a log or a tooltip: "STAT: 1200 answers, median 0.021 ms,
// 99% within 0.050 ms, worst 1.200 ms; last minute: ...".
std::vector<std::string> AnswerTimesLines(const TAnswerTimes& times);

}  // namespace vorlane
