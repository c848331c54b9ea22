/*
 * Times STAT, READ and WRIT exchanges on an open line and prints them beside two yardsticks: the
 * same exchanges with a null responder on a pseudo-terminal, and the computed time of the bytes on
 * a real line. RunBench calls MeasureExchanges for the server first and for the floor second, each
 * filling its own TBenchFigures in milliseconds. The order inside is fixed, because the first read
 * pass supplies the bytes that the later writes put back. TimeRow and RateRow then reduce the
 * samples to percentiles or rates for PrintRow, so a failed measurement ends the bench before any
 * table appears.
 */
#include "bench.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <thread>

#include "board_port.h"
#include "null_responder.h"
#include "pseudo_terminal.h"

namespace vorlane {

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock does not jump when the system time is set, so a sample cannot come out negative
// or stretched by that.
double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Bytes on the line per exchange, both ways: the request frame, then the reply.
constexpr double StatBytes = FrameSize + FrameSize;
// A READ is answered by the block itself, so no reply frame is counted.
constexpr double ReadBytes = FrameSize + MaxBlockSize;
// In order: the WRIT request, its reply, the track's block, and the WSTA that closes the exchange.
constexpr double WriteBytes = FrameSize + FrameSize + MaxBlockSize + FrameSize;
// Start bit, eight data bits, stop bit.
constexpr double BitsPerByte = 10;

// For example, 4384 bytes at 460800 bit/s are 43840 bits, which take about 95.1 ms.
double WireMs(double bytes, double bitsPerSecond) {
  return bytes * BitsPerByte * 1000.0 / bitsPerSecond;
}

// Right-aligns in ten columns, the width the table headers use. A longer number is not cut to ten
// but pushes the rest of its row to the right.
std::string Cell(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%10.*f", decimals, value);
  return text;
}

// One line of the main table. The figures are milliseconds when TimeRow made it and tracks per
// second when RateRow did; Decimals (3 or 1) follows from that.
struct TRow {
  const char* Name;
  double ServerMedian, ServerP99, FloorMedian, FloorP99;
  double Ratio;  // how many times the floor's median the server's is
  double Wire460800, Wire403200;
  int Decimals;
};

void PrintRow(std::ostream& out, const TRow& row) {
  char name[40];
  std::snprintf(name, sizeof name, "%-30s", row.Name);
  char ratio[32];
  std::snprintf(ratio, sizeof ratio, "%10.1fx", row.Ratio);
  out << name << Cell(row.ServerMedian, row.Decimals) << Cell(row.ServerP99, row.Decimals)
      << Cell(row.FloorMedian, row.Decimals) << Cell(row.FloorP99, row.Decimals) << ratio
      << Cell(row.Wire460800, row.Decimals) << Cell(row.Wire403200, row.Decimals) << '\n';
}

// The ratio is server over floor, so a server median of 2 ms beside a floor of 0.5 ms prints 4.0x.
// A floor median of zero gives 0 instead of a division by zero.
TRow TimeRow(const char* name, const std::vector<double>& server, const std::vector<double>& floor,
             double bytes) {
  const double serverMedian = Percentile(server, 50), floorMedian = Percentile(floor, 50);
  return TRow{name,
              serverMedian,
              Percentile(server, 99),
              floorMedian,
              Percentile(floor, 99),
              floorMedian > 0 ? serverMedian / floorMedian : 0,
              WireMs(bytes, 460800),
              WireMs(bytes, 403200),
              3};
}

// Rates from pass times: the 99th percentile of a rate is its slow end, the 99th percentile of
// the pass times.
TRow RateRow(const char* name, const std::vector<double>& serverPasses,
             const std::vector<double>& floorPasses, double bytesPerTrack) {
  // A pass of 7700 ms over 77 tracks is 10 tracks per second. The ratio below is floor over
  // server, the reverse of TimeRow's, so that in both kinds of row a larger number means a slower
  // server.
  auto rate = [](double passMs) { return passMs > 0 ? BenchTracks * 1000.0 / passMs : 0; };
  const double serverMedian = rate(Percentile(serverPasses, 50));
  const double floorMedian = rate(Percentile(floorPasses, 50));
  return TRow{name,
              serverMedian,
              rate(Percentile(serverPasses, 99)),
              floorMedian,
              rate(Percentile(floorPasses, 99)),
              serverMedian > 0 ? floorMedian / serverMedian : 0,
              1000.0 / WireMs(bytesPerTrack, 460800),
              1000.0 / WireMs(bytesPerTrack, 403200),
              1};
}

// The result is false in every case, so a caller can fill the reason and leave in one return
// statement.
bool Failed(const char* what, int track, TBoardError error, const std::string& peer,
            std::string& reason) {
  reason = std::string(what) + " of track " + std::to_string(track) + ": " + Describe(error, peer);
  return false;
}

// The server's own times beside the round trips: what is left is the line's (the bytes on
// the wire, the adapter, the driver, this program).
void PrintServerOwn(std::ostream& out, const TBenchFigures& f, unsigned bitsPerSecond) {
  // ServerOwn is indexed by the numeric value of TAnswerKind, the same way MeasureExchanges fills
  // it.
  const TLatencyHistogram& stat = f.ServerOwn[static_cast<std::size_t>(TAnswerKind::Stat)];
  const TLatencyHistogram& read = f.ServerOwn[static_cast<std::size_t>(TAnswerKind::Read)];
  const TLatencyHistogram& writ = f.ServerOwn[static_cast<std::size_t>(TAnswerKind::Write)];
  const TLatencyHistogram& wsta = f.ServerOwn[static_cast<std::size_t>(TAnswerKind::WriteStatus)];
  out << "\nThe server's own times for the same exchanges, from each request's last byte read to "
         "its answer written (a WRIT is its reply and its WSTA); the rest of the round trip is "
         "the line's and this program's.\n";
  char line[256];
  std::snprintf(line, sizeof line, "%-30s%10s%10s%10s%10s%10s%10s%10s\n", "", "trip", "trip",
                "server", "server", "rest", "wire", "wire");
  out << line;
  const std::string here = std::to_string(bitsPerSecond);
  std::snprintf(line, sizeof line, "%-30s%10s%10s%10s%10s%10s%10s%10s\n", "", "median", "p99",
                "median", "p99", "median", "460800", here.c_str());
  out << line;
  auto row = [&](const char* name, const std::vector<double>& trips, double serverMedian,
                 double serverP99, double bytes) {
    // The "rest" column is the difference of two medians: a trip of 100 ms with 2 ms in the server
    // leaves 98 ms for the line and this program.
    const double median = Percentile(trips, 50);
    std::snprintf(line, sizeof line, "%-30s%10.3f%10.3f%10.3f%10.3f%10.3f%10.3f%10.3f\n", name,
                  median, Percentile(trips, 99), serverMedian, serverP99, median - serverMedian,
                  WireMs(bytes, 460800), WireMs(bytes, bitsPerSecond));
    out << line;
  };
  row("STAT (ms)", f.Stat, stat.PercentileMs(50), stat.PercentileMs(99), StatBytes);
  row("READ 4384 (ms)", f.Read, read.PercentileMs(50), read.PercentileMs(99), ReadBytes);
  // One timed client write spans both answers, so the server's two times are added to be
  // comparable with it. These are sums of percentiles, not percentiles of the individual sums.
  row("WRIT 4384 (ms)", f.Write, writ.PercentileMs(50) + wsta.PercentileMs(50),
      writ.PercentileMs(99) + wsta.PercentileMs(99), WriteBytes);
  out << "Counted by the server: " << stat.Count() << " STAT, " << read.Count() << " READ, "
      << writ.Count() << " WRIT, " << wsta.Count() << " WSTA.\n";
}

}  // namespace

double Percentile(std::vector<double> samples, double p) {
  if (samples.empty())
    return 0;
  std::sort(samples.begin(), samples.end());
  // With 200 samples the 99th percentile has rank 198, which is index 197. With few samples it is
  // simply the slowest: for 5 noise bursts, 4.95 rounds up to rank 5. The clamp keeps the index
  // inside the vector even if p lies outside its range.
  const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * samples.size()));
  return samples[std::clamp<std::size_t>(rank, 1, samples.size()) - 1];
}

// Statuses, reads, write-backs, whole passes and noise follow each other on one client. On failure
// the figures gathered so far stay in `figures`, so they mean something only when the result is
// true.
bool MeasureExchanges(TBoardClient& client, const TBenchOptions& options, TBenchFigures& figures,
                      std::string& reason, const std::string& peer, const TAnswerFetch& fetch) {
  figures = TBenchFigures{};
  // The server's times since its start, taken before and after each kind's timed exchanges:
  // the difference is theirs alone.
  TAnswerHistograms mark{};
  // Stores the growth since the last mark for the given kinds, then moves the mark for all kinds.
  // If the server had counted 500 STAT at the mark and 700 now, the 200 between are kept. Without
  // a fetch it does nothing and succeeds, which is how the floor is measured.
  auto take = [&](std::initializer_list<TAnswerKind> kinds) {
    if (!fetch)
      return true;
    TAnswerHistograms now{};
    if (!fetch(now, reason)) {
      reason = "the server's own answer times: " + reason;
      return false;
    }
    for (TAnswerKind kind : kinds) {
      const auto k = static_cast<std::size_t>(kind);
      figures.ServerOwn[k] = now[k].Since(mark[k]);
    }
    mark = now;
    return true;
  };
  // Drive 0xFF selects none. This untimed poll shows that something answers, and its mask tells
  // which drives hold an image.
  const TStatResult first = client.Stat(0xFF, false, 0);
  if (first.Error != TBoardError::None) {
    reason = "STAT: " + Describe(first.Error, peer);
    return false;
  }
  // Bit n stands for drive n, so drive 2 is looked for under 0x0004.
  if ((first.Mask & (1u << options.Drive)) == 0) {
    reason = "drive " + std::to_string(options.Drive) + " has no image";
    return false;
  }

  // The first pass is also the warm-up, and keeps each track's bytes for writing them back.
  std::vector<std::vector<std::uint8_t>> image(BenchTracks);
  // This pass has to be complete before the first write, because `image` is the only source of the
  // bytes written back. A drive that is too small fails here, while its contents are still
  // untouched.
  for (int track = 0; track < BenchTracks; ++track) {
    TReadResult result = client.Read(options.Drive, track, MaxTrackLen);
    if (result.Error != TBoardError::None) {
      reason = "drive " + std::to_string(options.Drive) + " must hold " +
               std::to_string(BenchTracks) + " tracks of " + std::to_string(MaxTrackLen) +
               " bytes; READ of track " + std::to_string(track) + ": " +
               Describe(result.Error, peer);
      return false;
    }
    image[track] = std::move(result.Data);
  }

  // With no kinds named this only sets the mark, which leaves the first poll and the warm-up reads
  // out of the server's figures.
  if (!take({}))
    return false;
  for (int i = 0; i < options.Samples; ++i) {
    const auto start = Clock::now();
    if (const TStatResult stat = client.Stat(0xFF, false, 0); stat.Error != TBoardError::None) {
      reason = "STAT: " + Describe(stat.Error, peer);
      return false;
    }
    figures.Stat.push_back(MsSince(start));
  }
  if (!take({TAnswerKind::Stat}))
    return false;
  for (int i = 0; i < options.Samples; ++i) {
    // The samples walk the image and wrap round: 200 of them cover tracks 0 to 76 twice and then 0
    // to 45.
    const int track = i % BenchTracks;
    const auto start = Clock::now();
    const TReadResult result = client.Read(options.Drive, track, MaxTrackLen);
    if (result.Error != TBoardError::None)
      return Failed("READ", track, result.Error, peer, reason);
    figures.Read.push_back(MsSince(start));
  }
  if (!take({TAnswerKind::Read}))
    return false;
  // Writes a track with the bytes the first pass read from it, so repeating it does not change the
  // image. `times` is null in the whole-image passes, where the pass is timed and not the single
  // track.
  auto writeBack = [&](int track, std::vector<double>* times) {
    const auto start = Clock::now();
    const TWriteResult result = client.Write(options.Drive, track, image[track]);
    if (result.Error != TBoardError::None)
      return Failed("WRIT", track, result.Error, peer, reason);
    // An exchange can complete and still carry a refusal. If the WRIT's own status is bad it is
    // the one reported, otherwise the WSTA's.
    if (result.WritStatus != wsOK || result.WstaStatus != wsOK) {
      reason = "WRIT of track " + std::to_string(track) + ": status " +
               std::to_string(result.WritStatus != wsOK ? result.WritStatus : result.WstaStatus);
      return false;
    }
    if (times)
      times->push_back(MsSince(start));
    return true;
  };
  for (int i = 0; i < options.Samples; ++i)
    if (!writeBack(i % BenchTracks, &figures.Write))
      return false;
  if (!take({TAnswerKind::Write, TAnswerKind::WriteStatus}))
    return false;
  // Set only once all the kinds have been taken, since PrintServerOwn reads every one of them.
  figures.ServerOwnKnown = static_cast<bool>(fetch);

  for (int pass = 0; pass < options.Passes; ++pass) {
    auto start = Clock::now();
    for (int track = 0; track < BenchTracks; ++track) {
      const TReadResult result = client.Read(options.Drive, track, MaxTrackLen);
      if (result.Error != TBoardError::None)
        return Failed("READ", track, result.Error, peer, reason);
    }
    // The read pass is recorded before the clock restarts, so reading and writing back do not run
    // into each other's time.
    figures.ReadPass.push_back(MsSince(start));
    start = Clock::now();
    for (int track = 0; track < BenchTracks; ++track)
      if (!writeBack(track, nullptr))
        return false;
    figures.WritePass.push_back(MsSince(start));
  }

  // Noise on the line (a cable plugged in live, a board resetting): how soon is the server
  // listening again? Polls go out every few milliseconds until one is answered.
  std::vector<std::uint8_t> noise(NoiseBytes);
  // The fixed seed gives the server and the floor the same noise, in this run and the next.
  std::uint32_t seed = 2026;
  for (std::uint8_t& b : noise) {
    // A linear congruential generator in which unsigned overflow is the modulo. The top byte is
    // taken because the low bits of such a generator repeat after very short periods.
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(seed >> 24);
  }
  const int timeoutMs = client.Timeout();
  for (int burst = 0; burst < NoiseBursts; ++burst) {
    if (!client.Send(noise)) {
      reason = "noise burst: " + Describe(TBoardError::LineError, peer);
      return false;
    }
    const auto end = Clock::now();
    // The recovery time can be told no finer than the polls are spaced, so each one waits just 5
    // ms. The caller's timeout is put back on both ways out of the loop.
    client.SetTimeout(5);
    while (client.Stat(0xFF, false, 0).Error != TBoardError::None) {
      // Looked at only after a failed poll. It bounds the loop at about a minute for a server that
      // does not recover.
      if (MsSince(end) > 60000) {
        client.SetTimeout(timeoutMs);
        reason = "STAT after noise: " + Describe(TBoardError::NoAnswer, peer);
        return false;
      }
    }
    figures.AfterNoise.push_back(MsSince(end));
    client.SetTimeout(timeoutMs);
    // Late answers to the polls that timed out must not pass for the next exchange's.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    client.Drain();
  }
  return true;
}

// The server is measured first, so the pseudo-terminal and the responder are made only if that
// succeeded.
int RunBench(TBoardSession& session, unsigned bitsPerSecond, const TBenchOptions& options) {
  TBenchFigures server, floor;
  std::string error;
  TAnswerFetch fetch;
  if (!options.Web.empty())
    fetch = [&](TAnswerHistograms& times, std::string& reason) {
      return FetchAnswerTimes(options.Web, session.TimeoutMs, times, reason);
    };
  if (!MeasureExchanges(session.Client, options, server, error, "the server", fetch)) {
    session.Err << "vorlane-board: bench against the server: " << error << '\n';
    return ExitFailed;
  }

  TPseudoTerminal pty;
  if (!pty.Open(error)) {
    session.Err << "vorlane-board: bench: cannot make a pseudo-terminal: " << error << '\n';
    return ExitFailed;
  }
  // The responder has to be at the controller end before the floor's first STAT, which would
  // otherwise go unanswered.
  TNullResponder responder(pty.Controller());
  TBoardPort floorPort;
  if (!floorPort.Open(pty.DevicePath(), bitsPerSecond, error)) {
    session.Err << "vorlane-board: bench: " << error << '\n';
    return ExitFailed;
  }
  TBoardClient floorClient(floorPort.Fd(), session.TimeoutMs);
  TBenchOptions floorOptions = options;
  floorOptions.Drive = 0;  // the null responder reports drive 0 alone
  // No fetch is passed, as the web side belongs to the server; floor.ServerOwnKnown therefore
  // stays false.
  if (!MeasureExchanges(floorClient, floorOptions, floor, error, "the null responder")) {
    session.Err << "vorlane-board: bench against the null responder: " << error << '\n';
    return ExitFailed;
  }
  responder.Stop();

  std::ostream& out = session.Out;
  out << "Exchanges with drive " << options.Drive << ": " << options.Samples << " of each kind, "
      << options.Passes << " whole-image passes of " << BenchTracks << " tracks.\n"
      << "Floor: a null responder answering at once with prepared bytes on a pseudo-terminal.\n"
      << "Wire: the same bytes on a line at 10 bits per byte.\n\n";
  // The widths match PrintRow: 30 for the name, 10 for a cell, and 11 for the ratio because of its
  // trailing "x".
  char header[256];
  std::snprintf(header, sizeof header, "%-30s%10s%10s%10s%10s%11s%10s%10s\n", "", "server",
                "server", "floor", "floor", "server", "wire", "wire");
  out << header;
  std::snprintf(header, sizeof header, "%-30s%10s%10s%10s%10s%11s%10s%10s\n", "", "median", "p99",
                "median", "p99", "vs floor", "460800", "403200");
  out << header;
  PrintRow(out, TimeRow("STAT round trip (ms)", server.Stat, floor.Stat, StatBytes));
  PrintRow(out, TimeRow("READ 4384 round trip (ms)", server.Read, floor.Read, ReadBytes));
  PrintRow(out, TimeRow("WRIT 4384 round trip (ms)", server.Write, floor.Write, WriteBytes));
  PrintRow(out, RateRow("77-track read (tracks/s)", server.ReadPass, floor.ReadPass, ReadBytes));
  PrintRow(out,
           RateRow("77-track write (tracks/s)", server.WritePass, floor.WritePass, WriteBytes));
  // The wire columns count just the one STAT that is answered, not the noise or the polls that
  // failed before it.
  PrintRow(out,
           TimeRow("STAT after 20000 noise (ms)", server.AfterNoise, floor.AfterNoise, StatBytes));
  out << "\nFor tracks/s the p99 column is the slow end and \"vs floor\" is how many times "
         "faster the floor is.\n";
  if (server.ServerOwnKnown)
    PrintServerOwn(out, server, bitsPerSecond);
  return ExitOk;
}

}  // namespace vorlane
