// vorlane-board bench: how long a server takes per exchange, beside the floor this machine
// allows and the time the same bytes take on a real line.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "board_commands.h"
#include "server_figures.h"

namespace vorlane {

struct TBenchOptions {
  int Drive = 0;
  int Samples = 200;  // exchanges timed per kind
  int Passes = 3;     // whole-image read and write passes
  // The server's web side (http://HOST:PORT), for its own answer times beside the round trips.
  std::string Web;
};

// Fetches the server's own answer times since its start.
using TAnswerFetch = std::function<bool(TAnswerHistograms& times, std::string& reason)>;

inline constexpr int BenchTracks = 77;
inline constexpr std::size_t NoiseBytes = 20000;
inline constexpr int NoiseBursts = 5;

// Times of one kind of exchange, or of one whole pass, in milliseconds.
struct TBenchFigures {
  std::vector<double> Stat, Read, Write;
  // From the end of a burst of line noise to the answer of the first status poll after it.
  std::vector<double> AfterNoise;
  std::vector<double> ReadPass, WritePass;
  // The server's own times for the timed STAT, READ and WRIT exchanges (the WRIT's reply and
  // its WSTA), when it was asked for them.
  bool ServerOwnKnown = false;
  TAnswerHistograms ServerOwn{};
};

// Nearest-rank percentile (0 < p <= 100) of unsorted samples; 0 for none.
double Percentile(std::vector<double> samples, double p);

// Times the exchanges against whatever answers `client`. The drive must hold an image of at
// least 77 full tracks; every track written is written back with the bytes it held, so the
// image ends as it began. False, with why in `reason`, when an exchange fails; `peer` names what
// answers there ("the server", "the null responder"), so that a failure of the bench's own floor
// is not blamed on the server.
// With `fetch`, the server's own times are taken around each kind's timed exchanges.
bool MeasureExchanges(TBoardClient& client, const TBenchOptions& options, TBenchFigures& figures,
                      std::string& reason, const std::string& peer = "the server",
                      const TAnswerFetch& fetch = {});

// Measures the server on `session`, then a null responder on a pseudo-terminal of the bench's
// own, opened the same way at `bitsPerSecond`, and prints the table.
int RunBench(TBoardSession& session, unsigned bitsPerSecond, const TBenchOptions& options);

}  // namespace vorlane
