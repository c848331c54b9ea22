#include "answer_times.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vorlane {

namespace {

int BucketOf(std::chrono::nanoseconds took) {
  const double us = took.count() / 1000.0;
  if (us <= 1)
    return 0;
  const int index =
      static_cast<int>(std::floor(std::log2(us) * TLatencyHistogram::BucketsPerOctave));
  return std::clamp(index, 0, TLatencyHistogram::BucketCount - 1);
}

std::string Figure(double ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f ms", ms);
  return text;
}

std::string Said(const TAnswerFigures& f) {
  return std::to_string(f.Count) + " answer" + (f.Count == 1 ? "" : "s") + ", median " +
         Figure(f.MedianMs) + ", 99% within " + Figure(f.P99Ms) + ", worst " + Figure(f.WorstMs);
}

}  // namespace

const char* AnswerWord(TAnswerKind kind) {
  switch (kind) {
    case TAnswerKind::Stat:
      return "STAT";
    case TAnswerKind::Read:
      return "READ";
    case TAnswerKind::Write:
      return "WRIT";
    case TAnswerKind::WriteStatus:
      return "WSTA";
  }
  return "?";
}

void TLatencyHistogram::Add(std::chrono::nanoseconds took) {
  took = std::max(took, std::chrono::nanoseconds{0});
  ++Counts[static_cast<std::size_t>(BucketOf(took))];
  ++Total;
  Worst = std::max(Worst, took);
  Best = std::min(Best, took);
}

void TLatencyHistogram::Add(const TLatencyHistogram& other) {
  for (int i = 0; i < BucketCount; ++i)
    Counts[static_cast<std::size_t>(i)] += other.Counts[static_cast<std::size_t>(i)];
  Total += other.Total;
  Worst = std::max(Worst, other.Worst);
  Best = std::min(Best, other.Best);
}

void TLatencyHistogram::AddToBucket(int index, std::uint64_t count) {
  if (index < 0 || index >= BucketCount || count == 0)
    return;
  Counts[static_cast<std::size_t>(index)] += count;
  Total += count;
  const auto top = std::chrono::nanoseconds(static_cast<std::int64_t>(BucketTopMs(index) * 1e6));
  const auto bottom =
      index == 0
          ? std::chrono::nanoseconds{0}
          : std::chrono::nanoseconds(static_cast<std::int64_t>(BucketTopMs(index - 1) * 1e6));
  Worst = std::max(Worst, top);
  Best = std::min(Best, bottom);
}

TLatencyHistogram TLatencyHistogram::Since(const TLatencyHistogram& earlier) const {
  TLatencyHistogram between;
  for (int i = 0; i < BucketCount; ++i) {
    const std::uint64_t now = Counts[static_cast<std::size_t>(i)];
    const std::uint64_t then = earlier.Counts[static_cast<std::size_t>(i)];
    between.AddToBucket(i, now > then ? now - then : 0);
  }
  return between;
}

void TLatencyHistogram::Clear() {
  *this = TLatencyHistogram{};
}

double TLatencyHistogram::BucketTopMs(int index) {
  return std::exp2(static_cast<double>(index + 1) / BucketsPerOctave) / 1000.0;
}

double TLatencyHistogram::PercentileMs(double p) const {
  if (Total == 0)
    return 0;
  const auto rank = std::max<std::uint64_t>(
      1, static_cast<std::uint64_t>(std::ceil(p / 100.0 * static_cast<double>(Total))));
  std::uint64_t seen = 0;
  for (int i = 0; i < BucketCount; ++i) {
    seen += Counts[static_cast<std::size_t>(i)];
    if (seen >= rank) {
      // The geometric middle of the bucket; the first bucket holds all below a microsecond.
      const double middle =
          i == 0 ? 0.0005 : std::exp2((static_cast<double>(i) + 0.5) / BucketsPerOctave) / 1000.0;
      return std::clamp(middle, Best.count() / 1e6, WorstMs());
    }
  }
  return WorstMs();
}

std::int64_t TAnswerTimes::SliceNow() const {
  return std::chrono::duration_cast<std::chrono::seconds>(Clock().time_since_epoch()).count() /
         SliceLength.count();
}

void TAnswerTimes::Note(TAnswerKind kind, std::chrono::nanoseconds took) {
  const auto k = static_cast<std::size_t>(kind);
  Start[k].Add(took);
  const std::int64_t now = SliceNow();
  TSlice& slice = Minute[static_cast<std::size_t>(((now % Slices) + Slices) % Slices)];
  if (slice.Number != now) {
    slice = TSlice{};
    slice.Number = now;
  }
  slice.Kinds[k].Add(took);
}

TLatencyHistogram TAnswerTimes::LastMinute(TAnswerKind kind) const {
  const std::int64_t now = SliceNow();
  TLatencyHistogram sum;
  for (const TSlice& slice : Minute)
    if (slice.Number > now - Slices && slice.Number <= now)
      sum.Add(slice.Kinds[static_cast<std::size_t>(kind)]);
  return sum;
}

TAnswerFigures TAnswerTimes::Figures(const TLatencyHistogram& h) {
  return {h.Count(), h.PercentileMs(50), h.PercentileMs(99), h.WorstMs()};
}

std::vector<std::string> AnswerTimesLines(const TAnswerTimes& times) {
  std::vector<std::string> lines;
  for (int k = 0; k < AnswerKindCount; ++k) {
    const auto kind = static_cast<TAnswerKind>(k);
    const TAnswerFigures all = TAnswerTimes::Figures(times.SinceStart(kind));
    if (all.Count == 0)
      continue;
    const TAnswerFigures minute = TAnswerTimes::Figures(times.LastMinute(kind));
    lines.push_back(std::string(AnswerWord(kind)) + ": " + Said(all) +
                    "; last minute: " + (minute.Count == 0 ? "none" : Said(minute)));
  }
  return lines;
}

}  // namespace vorlane
